#include "converter/PhotosInFlight.hpp"

#include <algorithm>

namespace morv {

int photosInFlight(int cores, std::int64_t largestPixels) {
    if (largestPixels <= 0 || largestPixels > kSmallPhotoPixels) return 2;
    return std::clamp(cores, 2, kMostPhotosInFlight);
}

} // namespace morv
