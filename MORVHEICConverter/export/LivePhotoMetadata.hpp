#pragma once
// The bytes that pair a photo with a movie: the movie's content identifier (`moov/meta`) and still-image-time
// metadata track, added to a finished QuickTime file, and the photo's Exif block with the identifier in an
// Apple maker note. Readers of both for the pair check, over untrusted files.
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morv::LivePhotoMetadata {

inline constexpr char kContentIdentifierKey[] = "com.apple.quicktime.content.identifier";
inline constexpr char kStillImageTimeKey[] = "com.apple.quicktime.still-image-time";
inline constexpr char kStillImageTimeIdentifier[] = "mdta/com.apple.quicktime.still-image-time";
// Maker-note entry that holds the content identifier.
inline constexpr std::uint16_t kMakerNoteContentIdentifierTag = 17;

// Adds to the QuickTime file at `path`: a movie-level content identifier and a timed metadata track whose
// one sample (still-image-time, value 0) starts at `stillTime` seconds and lasts `stillDuration`. The sample
// goes into a new `mdat` at the end, the old `moov` becomes `free` and a new `moov` follows. The media
// data already in the file doesn't move. Throws std::runtime_error (isobmff::ParseError for a bad file).
void addLivePhotoMetadata(const QString& path, const std::string& identifier, double stillTime, double stillDuration);

struct MovieInfo {
    std::optional<std::string> contentIdentifier;
    // Identifiers ("namespace/key") of every key in every metadata track's sample descriptions.
    std::vector<std::string> metadataTrackIdentifiers;
    bool hasStillImageTime() const;
};
// Reads a movie's bytes. Throws isobmff::ParseError for damaged box structure.
MovieInfo readMovieInfo(std::span<const std::uint8_t> file);

// A big-endian Exif block (TIFF header, IFD0 with the orientation, the Exif IFD with the maker note) whose
// Apple maker note carries `identifier` as entry 17.
std::vector<std::uint8_t> buildKeyPhotoExif(const std::string& identifier, int orientation);
// Entry 17 of an Apple maker note in an Exif block (TIFF header first), or nothing. Never throws.
std::optional<std::string> readMakerNoteContentIdentifier(std::span<const std::uint8_t> exif);
// The Exif block (from the TIFF header on) of a HEIF file's Exif item, or nothing. Never throws.
std::optional<std::vector<std::uint8_t>> heifExifBlock(std::span<const std::uint8_t> file);

} // namespace morv::LivePhotoMetadata
