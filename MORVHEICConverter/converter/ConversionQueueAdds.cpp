// What an add does: the files named listed (folders walked), each prepared on its drive's thread, then appended to
// the queue on the main thread where no entry holds that file already.
#include "converter/ConversionQueue.hpp"

#include "converter/CardReturn.hpp"

#include "writer/HEICConverter.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/FolderListing.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"

#include <QDir>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace morv {

// An entry as far as it can be made off the main thread: its resolved key, its path, its size and where it
// would be written with the settings of the moment (a run sets that again when it starts).
struct ConversionQueue::PreparedEntry {
    QString key;
    QString sourceURL;
    QString outputURL;
    std::int64_t originalSize = 0;
    ListedStamp stamp;
    // Its content digest, taken only when an entry at its path known by one may be the same file touched or one its
    // times can't tell from it, or when asked for (AddOptions); a watched photo's is its record's.
    QString digest;
    // An added file's identity beside its size and times (requireTheAddedFile), and a watched one's where an entry
    // at its path known by one may be the same file: a few blocks read, never the whole file for each add.
    HeadPrint head;
    std::optional<PhotoRecord> watched;
    QString drive;  // the mount point of the drive holding it
};

namespace {

using PreparedEntry = ConversionQueue::PreparedEntry;

// Whether an added file's unchanged times say it is unchanged: not where they are kept to the second, which two files
// written in one step share.
bool timesTell(const FileStamp& stamp) { return !stamp.coarseTimes(); }
using Candidates = QList<std::pair<QString, PhotoRecord::Id>>;

// What every file of one add shares, read once for them all: an add of a folder of 10,000 photos asks each of them
// only what is its own.
class AddBatch {
public:
    AddBatch(const ConversionQueue::Settings& settings, const ConversionQueue::KnownContent& known, bool withContentWhereTimesCantTell)
        : known(known), withContentWhereTimesCantTell(withContentWhereTimesCantTell),
          mountPoints(mountPointsOf(ownMountTable())),
          outputs(settings.outputMode, settings.run.request.encode.format),
          outputFolder(absolutePathOf(outputs.path())), outputDrive(driveHolding(mountPoints, outputFolder)) {}

    // resolvedPath of the file at `path` (absolute, cleaned) whose status without its links followed is `st`
    // (nothing: it can't be read): a file that isn't a link is its folder's resolved path with its name, and a
    // folder's is asked once.
    QString resolved(const QString& path, const struct stat* st) {
        const qsizetype slash = path.lastIndexOf(u'/');
        if (!st || S_ISLNK(st->st_mode) || slash < 0) return resolvedPath(path);
        const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
        auto it = folders_.constFind(folder);
        if (it == folders_.cend()) it = folders_.insert(folder, resolvedPath(folder));
        return pathInFolder(*it, path.mid(slash + 1));
    }
    // The identity of the file system of device `device`, which holds `path`.
    const QString& fileSystem(dev_t device, const QString& path) {
        auto it = fileSystems_.constFind(device);
        if (it == fileSystems_.cend()) it = fileSystems_.insert(device, fileSystemIdentity(path));
        return *it;
    }
    // Whether the output folder lies on `drive`, as written and where its links lead: the plain name may then be
    // the file itself. Its links are followed only on that drive, which this thread asks already.
    bool outputsOn(const QString& drive) {
        if (outputDrive != drive) return false;
        if (!outputLeadsTo_) outputLeadsTo_ = driveHolding(mountPoints, whereItLeads(mountPoints, outputFolder));
        return *outputLeadsTo_ == drive;
    }

    const ConversionQueue::KnownContent& known;
    const bool withContentWhereTimesCantTell;
    // The table of mounts as the add began (it answers while a drive hangs).
    const QStringList mountPoints;
    HEICConverter::OutputFolder outputs;
    const QString outputFolder;
    const QString outputDrive;

private:
    QHash<QString, QString> folders_;
    QHash<dev_t, QString> fileSystems_;
    std::optional<QString> outputLeadsTo_;
};

PreparedEntry prepareEntry(const QString& url, AddBatch& batch, const std::optional<PhotoRecord>& watched = std::nullopt) {
    PreparedEntry e;
    e.sourceURL = absolutePathOf(url);
    e.watched = watched;
    // One look at it tells whether it is a link and, where it isn't, all the rest.
    const QByteArray name = encodePath(e.sourceURL);
    struct stat st {};
    bool found = ::lstat(name.constData(), &st) == 0;
    e.key = batch.resolved(e.sourceURL, found ? &st : nullptr);
    if (found && S_ISLNK(st.st_mode)) found = ::stat(name.constData(), &st) == 0;
    // Read from the table of mounts only: it answers while the drive hangs.
    e.drive = driveHolding(batch.mountPoints, e.key);
    if (found) {
        e.originalSize = std::int64_t(st.st_size);
        e.stamp = {batch.fileSystem(st.st_dev, e.sourceURL), FileStamp::of(st)};
        // What the watcher read of it is what is there still: its digest is not taken again.
        if (watched && e.stamp.file.sameContent(FileStamp{0, 0, watched->known.size, watched->known.modifiedNs, watched->known.changedNs}))
            e.digest = watched->known.digest;
        // Its times alone changed since it was listed (a touch), or they can't tell it from the photo listed: its
        // content says whether it is that photo, by a print of the kind that entry has.
        const bool coarse = e.stamp.file.coarseTimes();
        for (auto [it, end] = batch.known.equal_range(e.key); it != end; ++it) {
            const ConversionQueue::KnownPrint& listed = *it;
            if (listed.stamp.fileSystem != e.stamp.fileSystem || listed.stamp.file.size != e.stamp.file.size || (!coarse && listed.stamp == e.stamp))
                continue;
            if (listed.whole && e.digest.isEmpty()) e.digest = fileContentDigest(e.sourceURL);
            if (listed.head && !e.head.known()) e.head = headPrintOf(e.sourceURL);
        }
        // An added file's first blocks are its identity where its times change without its content (a chmod, a
        // touch) or can't tell it from another card's of its name: its conversion checks them (requireTheAddedFile).
        if (!watched && !e.head.known()) e.head = headPrintOf(e.sourceURL);
        if (coarse && batch.withContentWhereTimesCantTell && e.digest.isEmpty()) e.digest = fileContentDigest(e.sourceURL);
    }
    // The output folder's drive is asked only where it is the file's own: there the plain name may be the file
    // itself. On another drive (a card that may not answer) it is not waited for: the run settles the name.
    e.outputURL = batch.outputsOn(e.drive) ? batch.outputs.url(e.sourceURL, e.key) : batch.outputs.plainURL(e.sourceURL);
    return e;
}

// Depth first, hidden entries skipped; every entry whose name carries a supported extension is taken. Listed
// through the system's own names (PathCodec): one that isn't UTF-8 is a file like any other.
void walkSupportedFiles(const QString& folder, Candidates& out) {
    struct Found {
        QString path;
        bool folder, walk;
    };
    QList<Found> entries;
    const QString at = absolutePathOf(folder);
    listFolder(at, kMaxFolderEntries, [&](const char* name, int folderFd) {
        // Each entry read is the drive answering: a long listing is not a drive that hangs.
        DriveQuestion::driveAnswered();
        if (name[0] == '.') return true;
        // A link is looked through; anything else is what one look without following it says.
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        const bool isLink = S_ISLNK(st.st_mode);
        if (isLink && ::fstatat(folderFd, name, &st, 0) != 0) return true;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return true;
        entries.append({pathInFolder(at, decodePath(name)), S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) && !isLink});
        return true;
    });
    // Files by name, then folders by name.
    std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) {
        return a.folder != b.folder ? b.folder : a.path < b.path;
    });
    for (const Found& entry : std::as_const(entries)) {
        if (HEICConverter::hasSupportedExtension(entry.path)) out.append({entry.path, 0});
        if (entry.walk) walkSupportedFiles(entry.path, out);
    }
}

// Each of `candidates` prepared, a watched photo with its record.
QList<PreparedEntry> prepareEach(const Candidates& candidates, AddBatch& batch, const PhotoRecords* photos = nullptr) {
    QList<PreparedEntry> out;
    out.reserve(candidates.size());
    for (const auto& [url, photo] : candidates) {
        out.append(prepareEntry(url, batch, photo != 0 && photos ? photos->photo(photo) : std::nullopt));
        DriveQuestion::driveAnswered();
    }
    return out;
}

// The files named by a drop, a choice or a watch, folders walked, each prepared; a watched photo with its record.
QList<PreparedEntry> prepareAll(const QList<ConversionQueue::Incoming>& files, AddBatch& batch, const PhotoRecords& photos) {
    Candidates candidates;
    for (const ConversionQueue::Incoming& file : files) {
        // Desktop drops and file dialogs name folders without a trailing slash, so the file system is asked.
        if (file.photo == 0 && (file.url.endsWith(u'/') || isFolderAt(file.url))) walkSupportedFiles(file.url, candidates);
        else if (HEICConverter::hasSupportedExtension(file.url)) candidates.append({file.url, file.photo});
    }
    return prepareEach(candidates, batch, &photos);
}

} // namespace

void ConversionQueue::add(const QList<Incoming>& files, AddOptions options, Added added) {
    // Desktop drops and file dialogs name folders without a trailing slash, so the file system is asked: a slow
    // drive answers its own thread, never the main thread.
    QStringList urls;
    for (const Incoming& file : files) urls.append(file.url);
    prepareThenAppend(urls, [files, options, photos = photos_](const Settings& settings, const KnownContent& known) {
        AddBatch batch(settings, known, options.withContentWhereTimesCantTell);
        return prepareAll(files, batch, *photos);
    }, options, std::move(added));
}

void ConversionQueue::addFiles(const QStringList& urls, AddOptions options, Added added) {
    QList<Incoming> files;
    for (const QString& url : urls) files.append({url});
    add(files, options, std::move(added));
}

void ConversionQueue::addFiles(const QStringList& urls) { addFiles(urls, {}, {}); }

void ConversionQueue::collectSupportedFiles(const QString& folder) {
    prepareThenAppend({folder}, [folder](const Settings& settings, const KnownContent& known) {
        Candidates candidates;
        walkSupportedFiles(folder, candidates);
        AddBatch batch(settings, known, false);
        return prepareEach(candidates, batch);
    }, {}, {});
}

void ConversionQueue::addTask(const QString& url) {
    prepareThenAppend({url}, [url](const Settings& settings, const KnownContent& known) {
        AddBatch batch(settings, known, false);
        return QList<PreparedEntry>{prepareEntry(url, batch)};
    }, {}, {});
}

ConversionQueue::KnownFile ConversionQueue::listing(const EntryRecord& file) const {
    const std::optional<PhotoIdentity> photo = photos_->identity(file.photo);
    if (!photo) return {};
    return {{photo->fileSystem, photo->stamp}, photo->digest, photo->head};
}

ConversionQueue::KnownContent ConversionQueue::knownContent() const {
    KnownContent known;
    for (const EntryRecord& f : listed_) {
        const KnownFile file = listing(f);
        if (!file.digest.isEmpty() || file.head.known()) known.insert(f.key, {file.stamp, !file.digest.isEmpty(), file.head.known()});
    }
    return known;
}

QStringList ConversionQueue::addsWaitFor() const {
    QStringList drives;
    for (const DriveQuestion* question : addQuestions_) {
        if (question->isSlow() && !drives.contains(question->drive())) drives.append(question->drive());
    }
    return drives;
}

void ConversionQueue::prepareThenAppend(const QStringList& urls,
                                        std::function<QList<PreparedEntry>(const Settings&, const KnownContent&)> prepare,
                                        AddOptions options, Added added) {
    const Settings settings = settings_();
    const KnownContent known = knownContent();
    if (pendingAdds_++ == 0) emit isAddingChanged();
    auto asked = std::make_shared<const DriveQuestion*>(nullptr);
    const auto append = [this, options, added = std::move(added), asked](const QList<PreparedEntry>& prepared) {
        --pendingAdds_;
        std::erase(addQuestions_, *asked);
        const QList<QUuid> ids = appendPrepared(prepared, options);
        // Told at every end, not only the last: the add may have been one the adds were said to wait for, which
        // its question no longer tells once its answer is heard (before this runs).
        emit isAddingChanged();
        if (added) added(ids);
    };
    // The drives the add asks: its files' (through their links). The output folder's is not among them: a card
    // there that doesn't answer would hold every add of local files, and the names are the run's to settle.
    // A folder walk may take long: adds keep to a lane of their own, which no naming waits behind.
    QStringList paths;
    for (const QString& url : urls) paths.append(QDir::cleanPath(absolutePathOf(url)));
    *asked = onDrives(
        QStringLiteral("adds"), paths,
        [prepare = std::move(prepare), settings, known, append]() -> DriveQuestion::Answer {
            auto prepared = std::make_shared<const QList<PreparedEntry>>(prepare(settings, known));
            return [append, prepared] { append(*prepared); };
        },
        [this] { emit isAddingChanged(); });
    if (*asked) addQuestions_.push_back(*asked);
    else append({});
}

QList<QUuid> ConversionQueue::appendPrepared(const QList<PreparedEntry>& entries, AddOptions options) {
    // Two spellings of one file (through a link, with "..") are one path: each new file is looked up among the
    // entries listed at its resolved path, so adding n files costs n look-ups, not n × queue length.
    QList<QUuid> added;
    bool shown = false;
    // Whether a listed file and a new one at its path hold the same content, as far as prints of one kind tell: their
    // whole prints where both have one, else their first blocks' at one size; nothing where no pair is known.
    const auto sameContent = [](const KnownFile& was, const PreparedEntry& e) -> std::optional<bool> {
        if (!was.digest.isEmpty() && !e.digest.isEmpty()) return was.digest == e.digest;
        if (was.head.known() && e.head.known()) return was.stamp.file.size == e.stamp.file.size && was.head == e.head;
        return std::nullopt;
    };
    // Where each entry is in the list, made once the first new file at a listed path is met (a folder added again):
    // a look-up each, not a walk down the list.
    QHash<QUuid, qsizetype> at;
    const auto indexOf = [&](const QUuid& id) -> qsizetype {
        if (at.isEmpty()) {
            at.reserve(tasks_.size());
            for (qsizetype i = 0; i < tasks_.size(); ++i) at.insert(tasks_[i].id, i);
        }
        return at.value(id, -1);
    };
    // Room for all of them at once: a list grown entry by entry copies every entry again and again.
    tasks_.reserve(tasks_.size() + entries.size());
    listed_.reserve(listed_.size() + entries.size());
    entriesAt_.reserve(entriesAt_.size() + entries.size());
    QSet<QUuid> replaced;
    for (const PreparedEntry& e : entries) {
        bool listed = false;
        std::optional<QUuid> failed;
        for (auto [it, end] = std::as_const(entriesAt_).equal_range(e.key); it != end; ++it) {
            const QUuid& id = *it;
            const qsizetype index = indexOf(id);
            if (index < 0) continue;
            shown = showRecord(tasks_[index]) || shown;
            const bool hasFailed = tasks_[index].status == ConversionTask::Status::failed;
            const EntryRecord& file = listed_[id];
            const KnownFile was = listing(file);
            const std::optional<bool> same = sameContent(was, e);
            // Delivered again, a file that failed for what it holds is taken anew only once it is not the one that
            // failed: of the same size and times (a drive's coarse step keeps them over a rewrite) and no other
            // content known, it is that file, and stays failed until it changes.
            if (hasFailed && options.replacingFailed) {
                if (!tasks_[index].mayMend && was.stamp == e.stamp && same != false) listed = true;
                else if (!failed) failed = id;
                continue;
            }
            // Times that can't tell two photos apart leave it to their content, where both are known.
            const bool otherContent = e.stamp.file.coarseTimes() && same == false;
            if (was.stamp == e.stamp && !otherContent) listed = true;
            // The same content under other times (a touch) is the same photo: listed, as it is now (a watched
            // photo's times are its record's, which the watcher keeps).
            if (same == true && was.stamp.fileSystem == e.stamp.fileSystem) {
                photos_->changeAdded(file.photo, [&](AddedFile& added) {
                    added.identity.stamp = e.stamp.file;
                    added.identity.timesTell = timesTell(e.stamp.file);
                });
                listed = true;
            }
        }
        if (listed) {
            // A watched photo of a file listed already is that entry's: its record goes.
            if (e.watched) photos_->forget(e.watched->id);
            continue;
        }
        if (failed && options.replacingFailed) {
            // Its entry leaves the list once the batch is in: where the others are found stays true meanwhile.
            replaced.insert(*failed);
            forget(*failed);
        }
        ConversionTask task;
        task.sourceURL = e.sourceURL;
        task.originalSize = e.originalSize;
        task.outputURL = e.outputURL;
        EntryRecord record;
        record.key = e.key;
        if (e.watched) {
            record.photo = e.watched->id;
            photos_->setListed(e.watched->id);
        } else {
            record.photo = photos_->list({{e.stamp.fileSystem, e.stamp.file, timesTell(e.stamp.file), e.digest, e.head}, e.drive});
        }
        listed_.insert(task.id, std::move(record));
        entriesAt_.insert(e.key, task.id);
        added.append(task.id);
        if (!at.isEmpty()) at.insert(task.id, tasks_.size());
        tasks_.append(std::move(task));
    }
    if (!replaced.isEmpty()) tasks_.removeIf([&](const ConversionTask& task) { return replaced.contains(task.id); });
    // One change for the whole batch: each signal makes the list view rebuild.
    if (!added.isEmpty() || shown) emit tasksChanged();
    return added;
}

} // namespace morv
