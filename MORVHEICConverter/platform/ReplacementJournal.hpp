#pragma once
// Files that replace others as one set (a live photo's still and movie): a rename per file can't be made
// atomic together, so the set's renames are written down first, and whoever finds the note of a process that
// died half way completes the set, or undoes it when the process was already putting the earlier set back.
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace morv {

class ReplacementJournal {
public:
    struct Entry {
        QString from;     // the new file, a held temporary (createTemporaryBeside)
        QString to;       // its final name
        QString earlier;  // a second name of the file `to` held before (keepBeside), or empty when none
    };

    // Writes the journal beside the first target, ".<its name>.<32 hex digits>.replace", synced and locked for
    // as long as the object lives: the names, and each file's identity (device, inode, size, modification
    // time), a target's too or that it had none. All paths are in one folder, `from` and `earlier` temporaries
    // of their target. The journal gets its name only once it is locked and written, so no sweep ever finds
    // it unlocked or half written while its writer lives; where the file system has no locks (ENOLCK) it is
    // written without one. Nothing, with the errno in `error`, when it can't be written.
    static std::unique_ptr<ReplacementJournal> begin(const std::vector<Entry>& entries, int* error);
    ~ReplacementJournal();
    ReplacementJournal(const ReplacementJournal&) = delete;
    ReplacementJournal& operator=(const ReplacementJournal&) = delete;

    // From now on a recovery puts the earlier files back instead of completing the set.
    void undoing();
    // The set is whole, one way or the other: the journal goes.
    void end();

private:
    ReplacementJournal(QByteArray path, int fd) : path_(path), key_(std::move(path)), fd_(fd) {}
    QByteArray path_;
    QByteArray key_;  // its first name, which the end of the process knows it by
    int fd_;
};

// Finishes the sets in `folder` whose journal no process holds: a ".replace" journal is completed (every new
// file still under its temporary name is moved to its final name), a ".restore" one undone (every earlier file
// back under its name, a new file where there was none removed). A journal is outside input: one whose name
// lacks our mark (carriesOurMark) is not ours and is left as it is, unread. One of ours is carried out only when
// it names what its writer could have written and the folder is as it left it (named after its first target,
// every target a plain name in the folder, every other name a temporary of its target with our mark, every
// file the very one it recorded, every target as it was or still absent, every rename one the journal needs).
// Anything else, a journal that doesn't read or one from an earlier format included, is set aside
// ("<name>.corrupt-<seconds>.replace") and nothing is renamed or removed. A set whose renames can't all be made
// keeps its journal for the next sweep and loses no file. Once a set is whole, its journal goes, with the
// temporaries it named that no process holds: only the process that carried the set out removes them.
// Returns how many sets were finished.
int recoverReplacements(const QString& folder);

// Adds to `names` the temporaries (every plain name as a `from` or an `earlier`) that the journals of ours (this
// user's, their names with our mark) in `folder` name, waiting, held by another process or set aside: while a
// journal is there, they may hold the only copy of a file. A file named like a journal without our mark is not
// read. False when a journal of ours can't be read whole (it can't be opened, or it doesn't parse while a
// process holds it): it may name any temporary of the folder.
bool temporariesNamedByJournals(const QString& folder, QSet<QString>* names);

} // namespace morv
