#pragma once
// A file written by the encoders: every write is checked, and the file counts as written only once it has
// been flushed to the disk and holds exactly what was written. A full disk or any other write failure
// throws ImageEncodeError with the system's reason ("No space left on device").
#include <QString>

#include <cstddef>
#include <cstdint>

namespace morv {

class CheckedFile {
public:
    // Creates or truncates `path`. Throws ImageEncodeError.
    explicit CheckedFile(const QString& path);
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Appends at the current position. Throws ImageEncodeError.
    void write(const void* data, std::size_t size);
    // For writers that go back and forth (libtiff): no throwing, -1 and the error kept for commit().
    std::int64_t writeAt(std::int64_t offset, const void* data, std::size_t size);
    std::int64_t readAt(std::int64_t offset, void* data, std::size_t size);
    std::int64_t end() const { return end_; }

    // Syncs to the disk, checks the size against everything written, closes. Throws ImageEncodeError,
    // also for an error kept by writeAt.
    void commit();

private:
    [[noreturn]] void fail(int error) const;
    int fd_ = -1;
    std::int64_t position_ = 0;
    std::int64_t end_ = 0;
    int keptError_ = 0;
};

} // namespace morv
