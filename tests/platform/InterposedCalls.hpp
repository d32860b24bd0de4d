#pragma once
// What the calls this test program puts in the C library's place (ReplacementJournalTest.cpp,
// FolderListingTest.cpp) are told to do.
#include <QString>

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
