// How many photos a run converts at once, from the cores given and the largest picture it has converted.
#include "converter/PhotosInFlight.hpp"

#include <gtest/gtest.h>

namespace morv::test {
namespace {

TEST(PhotosInFlightTest, OnePerCoreWhileEveryPhotoIsSmallTwoOtherwise) {
    struct Case {
        int cores;
        std::int64_t largestPixels;
        int inFlight;
    } const cases[] = {
        {4, 0, 2},                      // nothing converted yet: not known to be small
        {4, 300'000, 4},                // 0.3 MP
        {4, 2'000'000, 4},              // 2 MP
        {4, kSmallPhotoPixels, 4},      // the bound is small
        {4, kSmallPhotoPixels + 1, 2},  // just over it
        {4, 24'000'000, 2},             // a camera's 24 MP
        {1, 1'000'000, 2},              // one core: two still, one reading while the other encodes
        {2, 1'000'000, 2},
        {6, 1'000'000, 6},
        {64, 1'000'000, kMostPhotosInFlight},  // a large machine: memory and the drives bound it
        {64, 24'000'000, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(photosInFlight(c.cores, c.largestPixels), c.inFlight) << c.cores << " cores, " << c.largestPixels << " pixels";
}

} // namespace
} // namespace morv::test
