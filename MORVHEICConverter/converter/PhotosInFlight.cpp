#include "converter/PhotosInFlight.hpp"

#include "imageio/ImageHeader.hpp"
#include "imageio/ImageSource.hpp"

#include <algorithm>
#include <limits>

namespace morv {

int photosInFlight(int cores) { return std::clamp(cores, 2, kMostPhotosInFlight); }

bool isLargePhoto(std::int64_t pixels) { return pixels <= 0 || pixels > kSmallPhotoPixels; }

// In halves of a lane: a small photo takes a lane, a large one half of them, so that a large one goes beside half
// the cores' small ones, and two large ones fill every lane.
bool mayStartBeside(int cores, PhotosAtOnce now, bool large) {
    const int lanes = photosInFlight(cores);
    const int taken = 2 * now.small + lanes * now.large;
    return taken + (large ? lanes : 2) <= 2 * lanes;
}

std::int64_t headerPixels(const QString& path) {
    try {
        const ImageSource source = ImageSource::open(path);
        const auto header = readImageHeader(source.readPath(), source.type());
        if (!header || header->width <= 0 || header->height <= 0) return 0;
        // A damaged header may name sides whose product overflows: that picture is as large as can be.
        if (header->width > std::numeric_limits<std::int64_t>::max() / header->height) return std::numeric_limits<std::int64_t>::max();
        return header->width * header->height;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace morv
