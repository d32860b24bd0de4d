#pragma once
// What the calls this test program puts in the C library's place (ReplacementJournalTest.cpp,
// FolderListingTest.cpp) are told to do.
#include <QString>
#include <QStringList>

#include <atomic>

namespace morv::test {

// The folder on a file system without locks: every flock on it or on a file in it fails with ENOLCK.
inline std::atomic<const QString*> noLocksIn{nullptr};
// The folder on a file system without the no-replace rename: renameat2 with RENAME_NOREPLACE there fails with
// EINVAL, as on some network and FUSE file systems.
inline std::atomic<const QString*> noExclusiveRenameIn{nullptr};
// The folder whose listing the drive breaks off: every readdir of it fails with EIO, as a card pulled mid-listing
// or a damaged FAT folder answers.
inline std::atomic<const QString*> listingBrokenOffIn{nullptr};
// The folder whose listing says nothing of what its entries are (d_type DT_UNKNOWN), as some drives list.
inline std::atomic<const QString*> typesUnknownIn{nullptr};

// The folders where a file's removal (unlink) fails with `error` the next `times` times, then passes, as on a drive
// that errs or has gone; `calls` counts the removals asked there.
struct FailingRemovals {
    QStringList folders;
    int error = 0;
    mutable std::atomic<int> times{0};
    mutable std::atomic<int> calls{0};
};
inline std::atomic<const FailingRemovals*> removalsFailIn{nullptr};

// Sets `slot` for as long as it lives, whatever the test found.
template <typename T>
class Armed {
public:
    Armed(std::atomic<const T*>& slot, const T& value) : slot_(slot) { slot_ = &value; }
    ~Armed() { slot_ = nullptr; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

private:
    std::atomic<const T*>& slot_;
};

} // namespace morv::test
