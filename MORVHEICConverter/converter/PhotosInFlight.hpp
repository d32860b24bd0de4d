#pragma once
// How many photos a run converts at once. One encode of a small photo keeps less than one core busy (its decode,
// scaling and write are one thread's, and a few rows of coding blocks give x265 little to share out), so small
// photos go one per core; a large photo keeps more than one busy and holds hundreds of MB, so two of them at most
// are in flight, whatever the cores, and a large one beside small ones takes the room of half the cores.
#include <QString>

#include <cstdint>

namespace morv {

// The most photos in flight, whatever the cores.
inline constexpr int kMostPhotosInFlight = 8;
// A picture of at most this many pixels as stored is a small photo.
inline constexpr std::int64_t kSmallPhotoPixels = 2'500'000;

// The photos a run has in flight, by size.
struct PhotosAtOnce {
    int small = 0;
    int large = 0;
};

// Photos in flight on `cores` given cores while every one is small: one per core, two at least.
int photosInFlight(int cores);
// Whether a photo of `pixels` (0: its header couldn't tell) counts as large.
bool isLargePhoto(std::int64_t pixels);
// Whether a photo, large or not, may start beside `now` on `cores` given cores. One always may where none is in
// flight.
bool mayStartBeside(int cores, PhotosAtOnce now, bool large);
// The pixels of the picture at `path` as its header says, read without decoding; 0 where the header can't tell
// (not an image, not readable). It reads the file: never on the window's thread.
std::int64_t headerPixels(const QString& path);

} // namespace morv
