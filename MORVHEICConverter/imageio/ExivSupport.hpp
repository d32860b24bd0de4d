#pragma once
// Internal to the image I/O layer: the bridge between ImageProperties and Exiv2's metadata containers.
// Exiv2 0.27 still hands out std::auto_ptr, so its users compile with deprecation warnings silenced.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "imageio/ImageProperties.hpp"

#include <exiv2/exiv2.hpp>

#include <memory>

namespace morv::exiv {

// Once per process: silences Exiv2's console log and readies its XMP parser for use from several threads.
void initialize();

std::unique_ptr<Exiv2::Value> makeValue(const PropertyValue& p);
PropertyValue toProperty(const Exiv2::Value& value);

// Sorts what a file holds into the five groups; everything else (thumbnails, image structure, XMP) is left out.
ImageProperties collect(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc);
// The entries of the groups as Exiv2 containers, ready to be written.
void fill(const ImageProperties& properties, Exiv2::ExifData& exif, Exiv2::IptcData& iptc);

} // namespace morv::exiv
