#pragma once
// The converter's work on one file: read the source's first image (and its metadata when kept) and write it
// with the shared image writer.
#include "converter/ConversionQueue.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace morv {

class ImageSource;
class OutputRecord;

// A file at the output's name is replaced only when `record` says this application wrote it from the same
// source (at sourcePlace, with the same content) and it is still that file; any other file there is kept, and
// the output takes the next free numbered name (`request.store.numbered`, else "<base>_2.<ext>",
// "<base>_3.<ext>", …). The source's own earlier output at any of those names is the one replaced. The written
// file is then recorded. Returns its size and name, and the name that was held by a file that was kept. A
// watched photo (`job.watched`) is read from its card once, into a copy that is decoded as it arrives, and
// converted only if the copy is that photo (else OtherFileAtItsPath, before anything is stored). Throws HEICConverter::ConversionError (cannotCreateSource, cannotReadImage;
// outOfMemory when the conversion doesn't fit under any of the process's limits, or a watched photo's copy can't
// be made) or whatever the writer throws.
ConvertedFile convertFileWithImageWriter(const ConversionJob& job, const std::shared_ptr<OutputRecord>& record);
// The same with the data folder's record (OutputRecord::shared).
ConvertedFile convertFileWithImageWriter(const ConversionJob& job);
// The same for the job's source, already open; for a watched job (its `watched`), the photo as checked and held
// by the conversion of its file.
ConvertedFile convertSourceWithImageWriter(const ImageSource& source, const ConversionJob& job,
                                           const std::shared_ptr<OutputRecord>& record);

// Where the job's source is, as the record of outputs names what an output was made from: an added file's path
// (OutputRecord::placeOfFile), or a watched photo's card and its place below the watched folder (placeOnCard).
QString sourcePlace(const ConversionJob& job);

// For tests: `observer` is called after each part of a watched photo's copy from its card, with the bytes copied so
// far (on the thread that copies it; the first part is the photo's first MiB); empty, nothing is.
void observeWatchedCopy(std::function<void(std::int64_t copied)> observer);

} // namespace morv
