#pragma once
// How many photos a run converts at once. One encode of a small photo keeps less than one core busy (its decode,
// scaling and write are one thread's, and a few rows of coding blocks give x265 little to share out), so two in
// flight left most of four cores idle; a large photo keeps more than one busy, and holds hundreds of MB.
#include <cstdint>

namespace morv {

// The most photos in flight, whatever the cores.
inline constexpr int kMostPhotosInFlight = 8;
// A picture of at most this many pixels as decoded is a small photo.
inline constexpr std::int64_t kSmallPhotoPixels = 2'500'000;

// Photos in flight on `cores` given cores once the largest picture a run has converted had `largestPixels` (0:
// none known yet): two, and one per core while every one has been small.
int photosInFlight(int cores, std::int64_t largestPixels);

} // namespace morv
