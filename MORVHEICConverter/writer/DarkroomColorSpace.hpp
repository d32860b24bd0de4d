#pragma once
// The colour space a darkroom export is converted into before it is encoded.
#include "imageio/DecodedImage.hpp"
#include "platform/StoredChoice.hpp"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace morv {

struct DarkroomColorSpaceCases {
    enum Value : std::uint8_t { sRGB, displayP3, adobeRGB, rec2020 };
    // Stored exactly, case-sensitive; labels are not accepted.
    static constexpr std::array rawValues{"sRGB", "displayP3", "adobeRGB", "rec2020"};
};

class DarkroomColorSpace : public StoredChoice<DarkroomColorSpace, DarkroomColorSpaceCases> {
public:
    using StoredChoice::StoredChoice;

    // The same in every interface language.
    QString label() const;
    bool isWideGamut() const { return v_ == adobeRGB || v_ == rec2020; }

    // The image converted into this space (relative colorimetric) and tagged with its profile, at 16 bits
    // per component when `sixteenBit`, else 8. An untagged image is read as sRGB. `sRGB` hands back the
    // input itself. Absent when the conversion can't be made. Safe from any thread.
    std::optional<DecodedImage> convert(const DecodedImage& image, bool sixteenBit) const;

    // The ICC profile of the space, built from its primaries and tone curve; the same bytes every call.
    QByteArray iccProfile() const;
};

// The image converted into the colour space of an ICC profile (relative colorimetric, float transform) and
// tagged with it; an untagged image is read as sRGB. Absent when either profile can't be used.
std::optional<DecodedImage> convertToProfile(const DecodedImage& image, const QByteArray& targetProfile, bool sixteenBit);

} // namespace morv
