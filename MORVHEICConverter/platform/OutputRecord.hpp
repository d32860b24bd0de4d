#pragma once
// The record of the files this application wrote and what each was made from: "outputs.jsonl" in the data
// folder, kept across runs and shared by every process of ours (the application, the command-line writer), so
// that a file at an output's name is replaced only when it is still the very file we wrote there from the same
// source: the same photo, by its place and its content. Anything else at the name (an original, another card's
// photo of the same name, another photo of the same bytes, a file of ours the user changed since) is kept. What
// the record says is checked against the file itself before it counts, so the record never needs the output's
// file system to keep metadata, times or locks.
//
// One JSON object a line, each appended in one write: {"path":…,"place":…,"size":…,"source":…,"xxh128":…}: the
// file's absolute path (its folder's links resolved), its size and content digest (FileDigest), and what it was
// made from: the source's place and content digest. A line without a place (an earlier version's) says the file is
// ours, from a photo it can't tell: the first photo whose content is what the line recorded of its source, and
// whose name the file's name is, plain, numbered or cut (mayClaim), claims it once (that photo's next line names its place). A line that
// doesn't read so (a torn append, anything else) is skipped; the last line of a path counts. Past kRewriteAtBytes the newest kMaxEntries
// are written afresh, atomically. Two processes writing at once can at worst lose a line: a file of ours then
// looks like anyone's and is kept, never the other way.
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace morv {

class OutputRecord {
public:
    // A written file: its size and content digest, and the source it was made from: its content digest and its
    // place (where that photo is: placeOfFile, or its watched place as the converter names it; empty: not known).
    struct Written {
        std::int64_t size = 0;
        QString digest;
        QString source;
        QString place;
        bool operator==(const Written&) const = default;
    };

    // The record kept in `file`, made when first written (its folder too).
    explicit OutputRecord(QString file);
    // The record of this user's data folder, "<data folder>/<application identifier>/outputs.jsonl"; nothing
    // when there is no data folder (no file is then known as ours).
    static std::shared_ptr<OutputRecord> shared();

    // Whether the file at `path` is what this record says we wrote there from the source at `place` whose digest
    // is `source`: a regular file (not a link) of the recorded size and digest. Another place is another source
    // whatever its bytes; none recorded (an earlier version's line) is this one's where it may claim it
    // (mayClaim). Reads the file: off the main thread.
    bool wroteFrom(const QString& path, const QString& source, const QString& place);
    // Whether the file at `path` is what this record says we wrote there, from whatever source.
    bool wroteAny(const QString& path);
    // The files the record says we wrote from the source at `place` whose digest is `source` (or that it may claim),
    // as it names them (absolute, their folders' links resolved); whether each is still that file is wroteFrom's to say.
    QStringList pathsFrom(const QString& source, const QString& place);
    // Records that `path` now holds what we wrote from `written.source`. A record that can't be written is said
    // on the log: the file then looks like anyone's, and is kept.
    void add(const QString& path, const Written& written);

    // How the record names the file at `path`: absolute, its folder's links resolved (the file itself, a link,
    // is never followed).
    static QString keyOf(const QString& path);
    // What the regular file at `path` holds (size and digest), made from `source` at `place`; nothing when it
    // can't be read.
    static std::optional<Written> describe(const QString& path, const QString& source, const QString& place);
    // The place of a source that is a file of its own (one added, a darkroom's scan): its path as keyOf names it.
    static QString placeOfFile(const QString& path);
    // The place of a watched photo: its card (a key the watcher gives, its file system's identity) and its name below
    // the watched folder. Not where either is mounted: the card put in elsewhere, or its watched folder renamed,
    // holds the same photo. An earlier version's place named the watched folder's absolute path before the name:
    // a line of it is this photo's where it names the same card and its path ends in the name.
    static QString placeOnCard(const QString& card, const QString& name);
    // Whether a line recorded from a source at `recorded` was made from the one at `place`.
    static bool samePlace(const QString& recorded, const QString& place);
    // Whether the source at `place` may claim a line that names no place, for the file at `path` (as keyOf names
    // it): the file's name less its extension is the source's, numbered after it ("IMG_2" of "IMG"), or cut to fit
    // the longest name. The line's digest of its source decides between photos the name fits (IMG_2.heic may be
    // IMG_2.jpg's plain output as well as IMG.jpg's second).
    static bool mayClaim(const QString& path, const QString& place);

    // The entries kept when the record is written afresh, once it has grown past kRewriteAtBytes.
    static constexpr int kMaxEntries = 20000;
    static constexpr std::int64_t kRewriteAtBytes = std::int64_t(8) << 20;
    // The most read of it: a record past that (or not a regular file of this user's) is set aside and begun afresh.
    static constexpr std::int64_t kMaxBytes = std::int64_t(32) << 20;
    // The longest place a line may name (a card's identity, a watched folder and a name below it).
    static constexpr std::size_t kMaxPlaceBytes = 10000;

private:
    struct Entry {
        Written written;
        std::uint64_t serial = 0;  // order of its line: the newest is kept when the record is written afresh
    };
    // With the mutex held: takes in what was appended since the last look, or reads the record anew when it is
    // another file now (written afresh by someone); sets aside what can't be ours.
    void sync();
    // Whether the file at `path` is what the record says we wrote there (from `source` at `place`, when given).
    bool wrote(const QString& path, const QString* source, const QString* place);
    void take(std::string_view lines);
    void setAside(const char* why);
    void rewrite();

    QString file_;
    std::mutex mutex_;
    QHash<QString, Entry> entries_;
    std::uint64_t serial_ = 0;
    // The record file read so far: its identity and how many bytes of it (whole lines only).
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::int64_t consumed_ = -1;  // -1: nothing read yet
    std::int64_t seenSize_ = 0;
};

} // namespace morv
