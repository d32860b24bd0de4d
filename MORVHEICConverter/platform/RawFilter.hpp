#pragma once
// Stand-in for the system's camera RAW filter: renders a RAW file in linear sRGB at a reduced scale, with tone
// boost and local tone mapping off. This system has no such filter; the one installed by default opens
// nothing, so the routes that need it report their errors. Tests install fakes.
#include "platform/Image.hpp"

#include <QString>

#include <memory>
#include <optional>

namespace morv {

class RawFilter {
public:
    virtual ~RawFilter() = default;
    // The full-size pixel size of the file, or nothing when the filter can't open it.
    virtual std::optional<cv::Size> nativeSize(const QString& path) const = 0;
    // The picture at `scaleFactor` (≤ 1) of the native size, turned by the EXIF orientation (1…8) when one is
    // given, as float RGBA in linear sRGB. An empty image when it renders nothing.
    virtual Image outputImage(const QString& path, float scaleFactor, std::optional<int> orientation) const = 0;
};

// The installed filter. Installed once before any frame is loaded; readers need no lock.
const RawFilter& rawFilter();
// Installs a filter; null restores the default one, which opens nothing.
void setRawFilter(std::shared_ptr<const RawFilter> filter);

} // namespace morv
