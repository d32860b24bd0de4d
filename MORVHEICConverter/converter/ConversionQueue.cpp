#include "converter/ConversionQueue.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Notifications.hpp"
#include "converter/ConversionFailure.hpp"
#include "converter/FileConversion.hpp"
#include "converter/FolderWatcher.hpp"
#include "converter/PhotosInFlight.hpp"
#include "writer/HEICConverter.hpp"
#include "platform/ByteCountFormatter.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/FolderListing.hpp"
#include "platform/LocalizedError.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/WriteGate.hpp"
#include "imageio/WorkStop.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QPointer>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>

namespace morv {
namespace {

// What a worker hands back: the written file, or why nothing was written and what the drives said then.
struct Failure {
    std::exception_ptr error;
    FailureCause cause;
};
using Outcome = std::variant<ConvertedFile, Failure>;

// A path as one key for outputs in flight: links resolved, cleaned, letter case ignored (the writer's own
// clash test ignores case, so two outputs that differ only in case are kept apart too).
QString outputPathKey(const QString& path) { return normalizedPathComponents(path).join(u'/'); }
// The same of a path whose links are resolved already.
QString resolvedPathKey(const QString& resolved) { return resolved.toLower().split(u'/', Qt::SkipEmptyParts).join(u'/'); }

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LocalizedError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return localized("未知错误", "Unknown error", "未知錯誤", "不明なエラー");
}

// The worker's task: convert one file, catching whatever it throws so that the lane gets it as an outcome.
// Whatever name the output takes is this converter's own before the file is there, so that a watched folder
// never takes it in. It gives up when its run is stopped, and a file it finishes after that is not put in place.
// An added file is converted only where the file at its place is still it (whatIsAtItsPlace), from its first
// conversion on: a card swapped before Convert is as much another card as one swapped during a wait. Throws
// OtherFileAtItsPath where another file is there (another card's of that name, one copied over it). Where none is,
// or its content can't be read, it is not proven to be it and is not handed on: while cards are swapped the
// conversion would read whatever is at the path by then. It is a read its drive failed, and what the drive says
// decides (causeOf).
void requireTheAddedFile(const PhotoIdentity& identity, const QString& path) {
    const auto unread = [](int error) { return HEICConverter::ConversionError::cannotCreateSource(error != 0 ? error : EIO); };
    errno = 0;
    const auto now = fileStampAt(path);
    if (!now) throw unread(errno);
    // Listed without being seen (its drive didn't answer the add): nothing tells it from another.
    if (identity.stamp.size < 0) return;
    switch (whatIsAtItsPlace(identity, *now, [&] { return fileSystemIdentity(path); })) {
    case AtItsPlace::itsPhoto: return;
    case AtItsPlace::anotherFile: throw OtherFileAtItsPath();
    case AtItsPlace::askItsContent: break;
    }
    // Its print not taken (its drive failed the add's read): its size and times are all that tell it.
    if (identity.digest.isEmpty()) {
        if (now->sameContent(identity.stamp)) return;
        throw OtherFileAtItsPath();
    }
    errno = 0;
    const QString digest = fileContentDigest(path);
    if (digest.isEmpty()) throw unread(errno);
    if (!holdsThatPhoto(identity, digest)) throw OtherFileAtItsPath();
}

std::function<Outcome()> workFor(const FileConverter& convertFile, ConversionJob job, std::shared_ptr<OwnOutputs> own) {
    const FileConverter convert =
        convertFile ? convertFile : FileConverter([](const ConversionJob& j) { return convertFileWithImageWriter(j); });
    job.request.store.placing = [own](const QString& name) { own->insert(resolvedPath(name)); };
    return [convert, job = std::move(job), own]() -> Outcome {
        const WorkStopScope stoppable(job.request.store.stop);
        try {
            own->insert(resolvedPath(job.request.store.to));
            // A photo whose output folder's drive is out waits for it: known before its photo is read.
            if (!job.request.store.drive.isEmpty())
                HEICConverter::requireDrive(QFileInfo(job.request.store.to).path(), job.request.store.drive, job.request.store.driveIdentity);
            if (job.addedFrom) requireTheAddedFile(job.addedFrom->identity, job.sourceURL);
            return convert(job);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            return Failure{error, causeOf(error, job)};
        }
    };
}

// Where each pending entry of a run goes: its name as planned, and the name numbered from it should a file
// that is not ours hold it.
struct PlannedOutput {
    QString url;
    QString key;    // outputPathKey of `url`
    QString plain;  // the writer's name for it, before numbering
    int number = 1;
};

// Two sources of one run that map to one name (IMG_0042.DNG and IMG_0042.JPG as HEIC) would have the second
// replace the first: a later one takes the first free numbered name ("IMG_0042_2.heic"), never the name of a
// source of the run. Entries of one path (a photo replaced there while the earlier one's entry waits) share its
// name: one file is there, and the writer tells its photo by content. Asks the output folder's drive (and a
// source's only where a file lies at its name).
QList<PlannedOutput> planOutputs(const QStringList& sources, const QStringList& resolvedSources, const OutputMode& mode,
                                 OutputFormat format) {
    QSet<QString> taken;
    for (const QString& resolved : resolvedSources) taken.insert(resolvedPathKey(resolved));
    QHash<QString, qsizetype> atPath;
    QList<PlannedOutput> planned;
    planned.reserve(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (const auto same = atPath.constFind(resolvedSources[i]); same != atPath.cend() && !resolvedSources[i].isEmpty()) {
            planned.append(planned.at(*same));
            continue;
        }
        atPath.insert(resolvedSources[i], i);
        PlannedOutput p;
        p.plain = HEICConverter::outputURL(sources[i], resolvedSources[i], mode, format);
        p.url = p.plain;
        p.key = outputPathKey(p.url);
        for (int n = 2; taken.contains(p.key); ++n) {
            p.number = n;
            p.url = HEICConverter::numberedOutputURL(p.plain, n);
            p.key = outputPathKey(p.url);
        }
        taken.insert(p.key);
        planned.append(p);
    }
    return planned;
}

} // namespace

// One conversion run: the entries that were pending when it started, in queue order, named by id so that a
// removal during the run cannot shift them.
struct ConversionQueue::Run {
    QList<QUuid> entries;
    QHash<QUuid, PlannedOutput> planned;
    qsizetype next = 0;
    qsizetype fileCount = 0;
    int lanes = 0;
    // The pictures' sizes of its entries, as their headers said once each was next (0: they couldn't tell), and the
    // entry whose header is being read.
    QHash<QUuid, std::int64_t> pixels;
    QUuid readingSizeOf;
    bool cancelled = false;
    bool quietUnlessWritten = false;  // a run of entries that waited for a drive: its notice only once one is written
    qsizetype written = 0;
    std::stop_source stop;  // stopped with the run: its workers give up, and write nothing more
    ConversionJob settings;  // the run settings; the URLs are filled per file
};

struct ConversionQueue::Handout {
    QUuid id;
    QString outputKey;
    bool large = true;  // which of the photos in flight it is counted among
    ConversionJob job;
    DriveWaits::Clock::time_point triedAt;  // a drive back since then is not missed
};

// Suspends a lane until wakeLanes() resumes it, from the event loop rather than from inside the waker.
struct ConversionQueue::LaneWait {
    ConversionQueue* owner;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { owner->laneWaiters_.append(handle); }
    void await_resume() const noexcept {}
};

ConversionQueue::ConversionQueue(SettingsSource settings, NotificationCenter& notifications, FileConverter convertFile,
                                 std::shared_ptr<WatchedPhotos> photos, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), notifications_(notifications), convertFile_(std::move(convertFile)),
      photos_(std::move(photos)) {
    // A run's files in flight, plus as many of a cancelled run still finishing.
    workers_.setMaxThreadCount(2 * kMostPhotosInFlight);
    // A listed photo the watcher found again, or gone: its entry shows it, and what it waits for may have changed.
    listening_ = photos_->listen(*this, [this](WatchedPhotos::Change change) {
        if (!change.listed) return;
        showRecords();
        emit tasksChanged();
    });
}

ConversionQueue::~ConversionQueue() {
    if (conversionTask_) {
        conversionTask_->cancelled = true;
        stopWrites(conversionTask_->stop);
    }
    // An encode under way cannot be interrupted; wait for it so that no worker outlives the object it reports to.
    workers_.waitForDone();
}

int ConversionQueue::indexOfTask(const QUuid& id) const {
    for (qsizetype i = 0; i < tasks_.size(); ++i) {
        if (tasks_[i].id == id) return int(i);
    }
    return -1;
}

int ConversionQueue::completedCount() const {
    return int(std::count_if(tasks_.cbegin(), tasks_.cend(),
                             [](const ConversionTask& t) { return t.status == ConversionTask::Status::completed; }));
}

std::int64_t ConversionQueue::totalOriginalSize() const {
    std::int64_t sum = 0;
    for (const ConversionTask& t : tasks_) sum += t.originalSize;
    return sum;
}

std::int64_t ConversionQueue::totalConvertedSize() const {
    std::int64_t sum = 0;
    for (const ConversionTask& t : tasks_) sum += t.convertedSize.value_or(0);
    return sum;
}

// Only completed entries have saved anything: a pending or failed file's size is not a saving.
std::int64_t ConversionQueue::savedBytes() const {
    std::int64_t saved = 0;
    for (const ConversionTask& t : tasks_) {
        if (t.status == ConversionTask::Status::completed) saved += t.originalSize - t.convertedSize.value_or(0);
    }
    return std::max<std::int64_t>(saved, 0);
}

// An entry as far as it can be made off the main thread: its resolved key, its path, its size and where it
// would be written with the settings of the moment (a run sets that again when it starts).
struct ConversionQueue::PreparedEntry {
    QString key;
    QString sourceURL;
    QString outputURL;
    std::int64_t originalSize = 0;
    ListedStamp stamp;
    // Its content digest, taken only when an entry at its path may be the same file touched or one its times can't
    // tell from it, or when asked for (AddOptions); a watched photo's is its record's.
    QString digest;
    std::optional<WatchedPhoto> watched;
    QString drive;  // the mount point of the drive holding it
};

namespace {

using PreparedEntry = ConversionQueue::PreparedEntry;

// The identity of each file system an add meets, asked once per device.
using FileSystems = QHash<dev_t, QString>;

PreparedEntry prepareEntry(const QString& url, const ConversionQueue::Settings& settings, FileSystems& fileSystems,
                           const ConversionQueue::KnownContent& known, bool withContentWhereTimesCantTell,
                           const std::optional<WatchedPhoto>& watched = std::nullopt) {
    PreparedEntry e;
    e.key = resolvedPath(url);
    e.sourceURL = absolutePathOf(url);
    e.watched = watched;
    // Read from the table of mounts only: it answers while the drive hangs.
    e.drive = driveHolding(e.key);
    struct stat st {};
    if (::stat(encodePath(e.sourceURL).constData(), &st) == 0) {
        e.originalSize = std::int64_t(st.st_size);
        auto fileSystem = fileSystems.find(st.st_dev);
        if (fileSystem == fileSystems.end()) fileSystem = fileSystems.insert(st.st_dev, fileSystemIdentity(e.sourceURL));
        e.stamp = {*fileSystem, FileStamp::of(st)};
        // What the watcher read of it is what is there still: its digest is not taken again.
        if (watched && e.stamp.file.sameContent(FileStamp{0, 0, watched->known.size, watched->known.modifiedNs, watched->known.changedNs}))
            e.digest = watched->known.digest;
        // Its times alone changed since a conversion (a touch), or they can't tell it from the photo listed: its
        // content says whether it is that photo.
        const bool coarse = e.stamp.file.coarseTimes();
        for (const auto& converted : known.values(e.key)) {
            if (!e.digest.isEmpty()) break;
            if (converted.fileSystem == e.stamp.fileSystem && converted.file.size == e.stamp.file.size && (coarse || !(converted == e.stamp))) {
                e.digest = fileContentDigest(e.sourceURL);
                break;
            }
        }
        // An added file's print is its identity where its times change without its content (a chmod, a touch) or
        // can't tell it from another card's of its name: its conversion checks it (requireTheAddedFile).
        if ((!watched || (coarse && withContentWhereTimesCantTell)) && e.digest.isEmpty()) e.digest = fileContentDigest(e.sourceURL);
    }
    // The output folder's drive is asked only where it is the file's own: there the plain name may be the file
    // itself. On another drive (a card that may not answer) it is not waited for: the run settles the name.
    // Its links are followed only on the file's drive, which this thread asks already.
    const OutputMode& mode = settings.outputMode;
    const QString folder = QDir::cleanPath(absolutePathOf(mode.directoryURL()));
    const bool besideIt = driveHolding(folder) == e.drive && driveHolding(whereTheyLead({folder}).value(0)) == e.drive;
    e.outputURL = besideIt ? HEICConverter::outputURL(e.sourceURL, e.key, mode, settings.run.request.encode.format)
                           : HEICConverter::plainOutputURL(e.sourceURL, mode, settings.run.request.encode.format);
    return e;
}

// Depth first, hidden entries skipped; every entry whose name carries a supported extension is taken. Listed
// through the system's own names (PathCodec): one that isn't UTF-8 is a file like any other.
void walkSupportedFiles(const QString& folder, QStringList& out) {
    struct Found {
        QString path;
        bool folder, walk;
    };
    QList<Found> entries;
    const QString at = absolutePathOf(folder);
    listFolder(at, kMaxFolderEntries, [&](const char* name, int folderFd) {
        if (name[0] == '.') return true;
        struct stat st {}, link {};
        if (::fstatat(folderFd, name, &st, 0) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return true;
        const bool isLink = ::fstatat(folderFd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
        entries.append({pathInFolder(at, decodePath(name)), S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) && !isLink});
        return true;
    });
    // Files by name, then folders by name.
    std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) {
        return a.folder != b.folder ? b.folder : a.path < b.path;
    });
    for (const Found& entry : std::as_const(entries)) {
        if (HEICConverter::hasSupportedExtension(entry.path)) out.append(entry.path);
        if (entry.walk) walkSupportedFiles(entry.path, out);
    }
}

// The files named by a drop, a choice or a watch, folders walked, each prepared; a watched photo with its record.
QList<PreparedEntry> prepareAll(const QList<ConversionQueue::Incoming>& files, const ConversionQueue::Settings& settings,
                                const ConversionQueue::KnownContent& known, bool withContentWhereTimesCantTell,
                                const WatchedPhotos& photos) {
    QList<std::pair<QString, WatchedPhoto::Id>> candidates;
    for (const ConversionQueue::Incoming& file : files) {
        // Desktop drops and file dialogs name folders without a trailing slash, so the file system is asked.
        if (file.photo == 0 && (file.url.endsWith(u'/') || isFolderAt(file.url))) {
            QStringList walked;
            walkSupportedFiles(file.url, walked);
            for (const QString& w : std::as_const(walked)) candidates.append({w, 0});
        } else if (HEICConverter::hasSupportedExtension(file.url)) {
            candidates.append({file.url, file.photo});
        }
    }
    QList<PreparedEntry> out;
    out.reserve(candidates.size());
    FileSystems fileSystems;
    for (const auto& [url, photo] : std::as_const(candidates))
        out.append(prepareEntry(url, settings, fileSystems, known, withContentWhereTimesCantTell,
                                photo != 0 ? photos.photo(photo) : std::nullopt));
    return out;
}

} // namespace

void ConversionQueue::add(const QList<Incoming>& files, AddOptions options, Added added) {
    // Desktop drops and file dialogs name folders without a trailing slash, so the file system is asked: a slow
    // drive answers its own thread, never the main thread.
    QStringList urls;
    for (const Incoming& file : files) urls.append(file.url);
    prepareThenAppend(urls, [files, options, photos = photos_](const Settings& settings, const KnownContent& known) {
        return prepareAll(files, settings, known, options.withContentWhereTimesCantTell, *photos);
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
        QStringList candidates;
        walkSupportedFiles(folder, candidates);
        QList<PreparedEntry> prepared;
        FileSystems fileSystems;
        for (const QString& c : candidates) prepared.append(prepareEntry(c, settings, fileSystems, known, false));
        return prepared;
    }, {}, {});
}

void ConversionQueue::addTask(const QString& url) {
    prepareThenAppend({url}, [url](const Settings& settings, const KnownContent& known) {
        FileSystems fileSystems;
        return QList<PreparedEntry>{prepareEntry(url, settings, fileSystems, known, false)};
    }, {}, {});
}

std::pair<ConversionQueue::ListedStamp, QString> ConversionQueue::listing(const ListedFile& file) const {
    if (file.photo == 0) return {file.stamp, file.digest};
    const std::optional<WatchedPhoto> photo = photos_->photo(file.photo);
    if (!photo) return {};
    return {{cardFileSystem(photo->card), FileStamp{0, 0, photo->known.size, photo->known.modifiedNs, photo->known.changedNs}},
            photo->known.digest};
}

ConversionQueue::KnownContent ConversionQueue::knownContent() const {
    KnownContent known;
    for (const ListedFile& f : listed_) {
        const auto [stamp, digest] = listing(f);
        if (!digest.isEmpty()) known.insert(f.key, stamp);
    }
    return known;
}

DriveQuestion* ConversionQueue::onDrives(const QString& lane, const QStringList& paths, DriveQuestion::Question work,
                                        std::function<void()> slow) {
    DriveQuestion* question = driveWork_.emplace_back(std::make_unique<DriveQuestion>(lane)).get();
    if (slow) question->setOnSlow(kDriveNotAnswering, std::move(slow));
    question->askAbout(paths, [this, question, work = std::move(work)]() -> DriveQuestion::Answer {
        DriveQuestion::Answer answer = work();
        return [this, question, answer = std::move(answer)] {
            // Let go of once its answer has been heard: not from inside it.
            QMetaObject::invokeMethod(this, [this, question] {
                driveWork_.remove_if([&](const std::unique_ptr<DriveQuestion>& q) { return q.get() == question; });
            }, Qt::QueuedConnection);
            answer();
        };
    });
    if (question->isOpen()) return question;
    // No thread could be had for the drive.
    driveWork_.pop_back();
    return nullptr;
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
        const bool wasSlow = *asked && (*asked)->isSlow();
        std::erase(addQuestions_, *asked);
        const QList<QUuid> ids = appendPrepared(prepared, options);
        if (pendingAdds_ == 0 || wasSlow) emit isAddingChanged();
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
    for (const PreparedEntry& e : entries) {
        bool listed = false;
        std::optional<QUuid> failed;
        for (const QUuid& id : entriesAt_.values(e.key)) {
            const int index = indexOfTask(id);
            if (index < 0) continue;
            shown = showRecord(tasks_[index]) || shown;
            const bool hasFailed = tasks_[index].status == ConversionTask::Status::failed;
            if (hasFailed && !failed) failed = id;
            if (hasFailed && options.replacingFailed) continue;
            ListedFile& file = listed_[id];
            const auto [stamp, digest] = listing(file);
            // Times that can't tell two photos apart leave it to their content, where both are known.
            const bool otherContent = e.stamp.file.coarseTimes() && !digest.isEmpty() && !e.digest.isEmpty() && digest != e.digest;
            if (stamp == e.stamp && !otherContent) listed = true;
            // The same content under other times (a touch) is the same photo: listed, as it is now (a watched
            // photo's times are its record's, which the watcher keeps).
            if (!e.digest.isEmpty() && digest == e.digest && stamp.fileSystem == e.stamp.fileSystem) {
                if (file.photo == 0) file.stamp = e.stamp;
                listed = true;
            }
        }
        if (listed) {
            // A watched photo of a file listed already is that entry's: its record goes.
            if (e.watched) photos_->forget(e.watched->id);
            continue;
        }
        if (failed && options.replacingFailed) {
            tasks_.removeAt(indexOfTask(*failed));
            forget(*failed);
        }
        ConversionTask task;
        task.sourceURL = e.sourceURL;
        task.originalSize = e.originalSize;
        task.outputURL = e.outputURL;
        if (e.watched) {
            listed_.insert(task.id, {e.key, {}, {}, e.watched->id, {}});
            photos_->setListed(e.watched->id);
        } else {
            listed_.insert(task.id, {e.key, e.stamp, e.digest, 0, e.drive});
        }
        entriesAt_.insert(e.key, task.id);
        tasks_.append(task);
        added.append(task.id);
    }
    // One change for the whole batch: each signal makes the list view rebuild.
    if (!added.isEmpty() || shown) emit tasksChanged();
    return added;
}

std::optional<WatchedPhoto> ConversionQueue::watchedPhoto(const QUuid& entry) const {
    const auto file = listed_.constFind(entry);
    if (file == listed_.cend() || file->photo == 0) return std::nullopt;
    return photos_->photo(file->photo);
}

namespace {

// What an entry shows of what became of its photo: pending while it waits or is on its way to a run. False when it
// showed that already.
bool show(ConversionTask& task, WatchedPhoto::State state, const QString& failure, bool mayMend) {
    using State = WatchedPhoto::State;
    using Status = ConversionTask::Status;
    const Status status = state == State::converting ? Status::converting
                          : state == State::done     ? Status::completed
                          : state == State::failed   ? Status::failed
                                                     : Status::pending;
    const std::optional<QString> error = status == Status::failed ? std::optional(failure) : std::nullopt;
    mayMend = mayMend && status == Status::failed;
    // The run sets a converting or written entry's progress; one that waits or failed has none.
    const bool progressGoes = (status == Status::pending || status == Status::failed) && task.progress != 0;
    if (task.status == status && task.errorMessage == error && task.mayMend == mayMend && !progressGoes) return false;
    task.status = status;
    task.errorMessage = error;
    task.mayMend = mayMend;
    if (progressGoes) task.progress = 0;
    return true;
}

} // namespace

void ConversionQueue::setPhotoState(ConversionTask& task, WatchedPhoto::State state, WatchedPhoto::Wait wait, const QString& failure,
                                    bool mayMend) {
    task.outputDriveWait.reset();
    if (const auto file = listed_.find(task.id); file != listed_.end()) file->waitsForItsDrive = file->refusedByOutputDrive = false;
    if (const auto photo = watchedPhoto(task.id)) {
        photos_->set(photo->id, state, wait, failure, mayMend);
        showRecord(task);
        return;
    }
    show(task, state, failure, mayMend);
}

bool ConversionQueue::showRecord(ConversionTask& task) const {
    const auto photo = watchedPhoto(task.id);
    return photo && show(task, photo->state, photo->failure, photo->mayMend);
}

bool ConversionQueue::showRecords() {
    bool changed = false;
    for (ConversionTask& task : tasks_) changed = showRecord(task) || changed;
    return changed;
}

qsizetype ConversionQueue::pendAgainWhatTheOutputDriveRefused() {
    qsizetype again = 0;
    for (ConversionTask& task : tasks_) {
        const auto file = listed_.constFind(task.id);
        if (task.status != ConversionTask::Status::failed || file == listed_.cend() || !file->refusedByOutputDrive) continue;
        setPhotoState(task, WatchedPhoto::State::read);
        ++again;
    }
    if (again > 0) emit tasksChanged();
    return again;
}

std::optional<QString> ConversionQueue::itsDriveWaitNote(const QUuid& entry) const {
    const auto file = listed_.constFind(entry);
    if (file == listed_.cend() || !file->waitsForItsDrive) return std::nullopt;
    if (file->otherFileThere)
        return localized("现在那里是另一个文件:等待添加它时所在的磁盘(在 %1 寻找)",
                         "Another file is at its place now: waits for the drive it was added from, looked for at %1",
                         "現在那裡是另一個檔案:等待加入它時所在的磁碟(在 %1 尋找)",
                         "今その場所には別のファイルがあります:追加元のドライブを待っています(%1 で探しています)")
            .arg(file->drive);
    if (canBeFoundElsewhere(file->stamp.fileSystem))
        return localized("等待添加它时所在的磁盘(上次在 %1,挂载在哪里都会找到):磁盘接回后就会转换",
                         "Waits for the drive it was added from, last at %1 and looked for wherever it is mounted: it is "
                         "converted once the drive is back",
                         "等待加入它時所在的磁碟(上次在 %1,掛載在哪裡都會找到):磁碟接回後就會轉換",
                         "追加元のドライブを待っています(前回は %1、どこにマウントされても探します):ドライブが戻ると変換します")
            .arg(file->drive);
    return localized("等待添加它时所在的磁盘(在 %1 寻找):磁盘接回后就会转换",
                     "Waits for the drive it was added from, looked for at %1: it is converted once the drive is back",
                     "等待加入它時所在的磁碟(在 %1 尋找):磁碟接回後就會轉換",
                     "追加元のドライブを待っています(%1 で探しています):ドライブが戻ると変換します")
        .arg(file->drive);
}

qsizetype ConversionQueue::waitingForOutputDrive() const {
    return std::count_if(tasks_.cbegin(), tasks_.cend(), [this](const ConversionTask& t) {
        if (const auto photo = watchedPhoto(t.id)) return photo->state == WatchedPhoto::State::waitingForOutputDrive;
        return t.status == ConversionTask::Status::pending && t.outputDriveWait.has_value();
    });
}

void ConversionQueue::removeTask(const QUuid& taskId) {
    const QUuid id = taskId;  // the caller's reference may point into the list being changed
    const auto removed = tasks_.removeIf([&](const ConversionTask& t) { return t.id == id; });
    if (removed == 0) return;
    forget(id);
    emit tasksChanged();
}

void ConversionQueue::forget(const QUuid& id) {
    driveWaits_.forget(id);
    const auto it = listed_.constFind(id);
    if (it == listed_.cend()) return;
    if (it->photo != 0) photos_->forget(it->photo);
    entriesAt_.remove(it->key, id);
    listed_.erase(it);
}

void ConversionQueue::setIsConverting(bool on) {
    if (isConverting_ == on) return;
    isConverting_ = on;
    emit isConvertingChanged();
}

void ConversionQueue::startConversion() {
    startRun([](const ConversionTask& t) { return t.convertible(); });
}

namespace {

// A drive an added file waits for, as the look for it names it: its identity and the place it was last at.
QString soughtDrive(const QString& identity, const QString& place) { return identity + u'\n' + place; }

// Where `path` lies below the mount point `drive`: "" for the drive's own folder, else "/…"; null where it doesn't.
QString placeBelow(const QString& drive, const QString& path) {
    if (drive == u"/") return path;
    if (path == drive) return QStringLiteral("");
    if (path.startsWith(drive + u'/')) return path.mid(drive.size());
    return {};
}

} // namespace

void ConversionQueue::retryDriveWaits(const QSet<QUuid>& due, bool outputDriveIn) {
    if (isConverting_) {
        // Tried once the run has let them be: a run takes what it was given when it began.
        driveWaits_.putOff(due);
        return;
    }
    // A drive with an identity of its own is looked for wherever it is mounted: that reads the mounts' sources (a
    // card's image), never on this thread.
    QHash<QString, std::pair<QString, QString>> sought;
    QStringList places;
    for (auto f = listed_.cbegin(); f != listed_.cend(); ++f) {
        if (!due.contains(f.key()) || !f->waitsForItsDrive || !canBeFoundElsewhere(f->stamp.fileSystem)) continue;
        sought.insert(soughtDrive(f->stamp.fileSystem, f->drive), {f->stamp.fileSystem, f->drive});
        places.append(f->drive);
    }
    if (sought.isEmpty()) {
        runDriveWaits(due, outputDriveIn, {});
        return;
    }
    places.removeDuplicates();
    drivesSought_.askAbout(places, [this, due, sought, outputDriveIn]() -> DriveQuestion::Answer {
        QHash<QString, QString> found;
        for (auto it = sought.cbegin(); it != sought.cend(); ++it) {
            const auto& [identity, place] = *it;
            const DriveWhereabouts where = whereIsDrive(identity, place);
            // Where several drives have its identity, none is taken for it.
            if (where.seen == DriveSeen::atItsPlace) found.insert(it.key(), place);
            else if (where.seen == DriveSeen::elsewhere && !where.mountPoints.isEmpty()) found.insert(it.key(), where.mountPoints.front());
        }
        return [this, due, found = std::move(found), outputDriveIn] { runDriveWaits(due, outputDriveIn, found); };
    });
    if (!drivesSought_.isOpen()) runDriveWaits(due, outputDriveIn, {});
}

void ConversionQueue::runDriveWaits(const QSet<QUuid>& due, bool outputDriveIn, const QHash<QString, QString>& found) {
    if (isConverting_) {
        driveWaits_.putOff(due);
        return;
    }
    // A drive found at another place: its files are taken at their places there from now on, as if added there.
    QSet<QUuid> driveIn;
    QList<QUuid> listedThere;
    bool moved = false;
    // A drive's device links may come a moment after its mount: one not found is looked for again after a while.
    QSet<QUuid> notFound;
    for (ConversionTask& t : tasks_) {
        const auto f = listed_.find(t.id);
        if (!due.contains(t.id) || f == listed_.end() || !f->waitsForItsDrive || !canBeFoundElsewhere(f->stamp.fileSystem)) continue;
        const auto now = found.constFind(soughtDrive(f->stamp.fileSystem, f->drive));
        if (now == found.cend()) {
            notFound.insert(t.id);
            continue;
        }
        if (*now != f->drive) {
            const QString place = placeBelow(f->drive, f->key);
            if (place.isNull()) continue;
            const QString there = *now == u"/" ? place : *now + place;
            // The same file listed there meanwhile (added again from there) is that entry's, which this run takes.
            const QList<QUuid> atThere = entriesAt_.values(there);
            const auto same = std::find_if(atThere.cbegin(), atThere.cend(), [&](const QUuid& other) {
                return listing(listed_.value(other)).first == f->stamp;
            });
            if (same != atThere.cend()) {
                listedThere.append(t.id);
                driveIn.insert(*same);
                continue;
            }
            entriesAt_.remove(f->key, t.id);
            entriesAt_.insert(there, t.id);
            f->key = there;
            f->drive = *now;
            t.sourceURL = there;
            moved = true;
        }
        driveIn.insert(t.id);
    }
    for (const QUuid& id : std::as_const(listedThere)) {
        tasks_.removeIf([&](const ConversionTask& t) { return t.id == id; });
        forget(id);
    }
    if (moved || !listedThere.isEmpty()) emit tasksChanged();
    // A drive without an identity of its own is back once a drive is mounted at its place again (the table of
    // mounts says so, read once per drive; the drive is not asked): whether it is that drive, its conversion's
    // worker asks.
    QHash<QString, bool> mounted;
    const auto isMounted = [&mounted](const QString& drive) {
        auto known = mounted.find(drive);
        if (known == mounted.end()) known = mounted.insert(drive, driveHolding(drive) == drive);
        return *known;
    };
    driveWaits_.putOff(notFound);
    const auto waits = [&](const ConversionTask& t) {
        if (t.status != ConversionTask::Status::pending || t.waitsForStoppedConversion) return false;
        // Found, or the entry of the same file added again from where its drive is now, which stands for it.
        if (driveIn.contains(t.id)) return true;
        if (!due.contains(t.id)) return false;
        if (const auto f = listed_.constFind(t.id); f != listed_.cend() && f->waitsForItsDrive)
            return !canBeFoundElsewhere(f->stamp.fileSystem) && isMounted(f->drive);
        if (!outputDriveIn) return false;
        if (const auto photo = watchedPhoto(t.id)) return photo->state == WatchedPhoto::State::waitingForOutputDrive;
        return t.outputDriveWait.has_value();
    };
    if (showRecords()) emit tasksChanged();
    if (std::none_of(tasks_.cbegin(), tasks_.cend(), waits)) return;
    // A drive that still doesn't let them be written is no news: the run ends without a notice then.
    startRun(waits, true);
}

void ConversionQueue::startRun(const std::function<bool(const ConversionTask&)>& takes, bool quietUnlessWritten) {
    if (isConverting_ || tasks_.isEmpty()) return;
    setIsConverting(true);

    const Settings settings = settings_();
    auto run = std::make_shared<Run>();
    run->quietUnlessWritten = quietUnlessWritten;
    // The sources' paths were resolved when they were added: naming asks the output folder's drive.
    QStringList sources, resolvedSources;
    // What the watcher did to a record since it was last shown decides what the run takes.
    bool changed = showRecords();
    for (ConversionTask& t : tasks_) {
        if (!t.convertible() || !takes(t)) continue;
        // Failed for a reason that may have mended since: taken again, as pending.
        if (t.status == ConversionTask::Status::failed) {
            setPhotoState(t, WatchedPhoto::State::read);
            changed = true;
        }
        run->entries.append(t.id);
        sources.append(t.sourceURL);
        resolvedSources.append(listed_.value(t.id).key);
    }
    if (changed) emit tasksChanged();
    run->fileCount = run->entries.size();
    run->settings = settings.run;
    run->settings.request.store.drive = settings.outputMode.drive();
    run->settings.request.store.driveIdentity = settings.outputMode.driveIdentity();
    conversionTask_ = run;
    if (run->fileCount == 0) {
        run->lanes = 1;
        finishLane(run);
        return;
    }
    nameAndRun(run, std::move(sources), std::move(resolvedSources), settings);
}

void ConversionQueue::nameAndRun(std::shared_ptr<Run> run, QStringList sources, QStringList resolvedSources, Settings settings) {
    const OutputMode mode = settings.outputMode;
    const OutputFormat format = settings.run.request.encode.format;
    // The drives naming asks: the output folder's, and a source's where a file lies at its output's name. The
    // sources' links were resolved when they were added: their drives are the table's.
    QStringList drives = driveHoldingAll(resolvedSources).split(u'\n', Qt::SkipEmptyParts);
    drives.append(QDir::cleanPath(absolutePathOf(mode.directoryURL())));
    const bool asked = onDrives(QStringLiteral("naming"), drives, [this, run, sources, resolvedSources, mode, format]() -> DriveQuestion::Answer {
        auto planned = std::make_shared<const QList<PlannedOutput>>(planOutputs(sources, resolvedSources, mode, format));
        return [this, run, planned] {
            for (qsizetype i = 0; i < run->entries.size(); ++i) run->planned.insert(run->entries[i], planned->at(i));
            runNamed(run);
        };
    });
    if (asked) return;
    run->cancelled = true;
    runNamed(run);
}

void ConversionQueue::runNamed(const std::shared_ptr<Run>& run) {
    const bool latest = conversionTask_ == run;
    for (const QUuid& id : run->entries) {
        const auto planned = run->planned.constFind(id);
        const int index = indexOfTask(id);
        if (latest && planned != run->planned.cend() && index >= 0 && tasks_[index].status == ConversionTask::Status::pending)
            tasks_[index].outputURL = planned->url;
    }
    if (latest && !run->planned.isEmpty()) emit tasksChanged();
    // Stopped before a file was handed out: the run ends with nothing to say.
    if (run->cancelled) {
        run->fileCount = 0;
        run->lanes = 1;
        finishLane(run);
        return;
    }
    run->lanes = int(std::min<qsizetype>(photosInFlight(QThread::idealThreadCount()), run->fileCount));
    // Each lane converts one file at a time; a lane takes the next file when its own has finished and the next one
    // fits beside those in flight, so files start in queue order.
    for (int i = 0, n = run->lanes; i < n; ++i) runLane(run);
}

QCoro::Task<std::optional<ConversionQueue::Handout>> ConversionQueue::nextJob(std::shared_ptr<Run> run) {
    QPointer<ConversionQueue> self(this);
    for (;;) {
        if (run->cancelled || run->next >= run->entries.size()) co_return std::nullopt;
        const QUuid id = run->entries[run->next];
        int index = indexOfTask(id);
        if (index >= 0 && showRecord(tasks_[index])) {
            emit tasksChanged();
            index = indexOfTask(id);
        }
        // Removed meanwhile, finished by a cancelled run's late worker, or failed by the watcher since the run
        // began: not this run's to convert.
        if (index < 0 || tasks_[index].status != ConversionTask::Status::pending) {
            ++run->next;
            continue;
        }
        const PlannedOutput& planned = run->planned[id];
        const QString key = planned.key;
        if (const auto writing = outputsInFlight_.constFind(key); writing != outputsInFlight_.cend()) {
            // A worker of a stopped run is still writing that file (a run names its own outputs apart, and an
            // encode can't be cut short): the entry waits for it, and says so. Of this run, it is another entry
            // of its path: the entry waits its turn.
            if (*writing != run.get() && !tasks_[index].waitsForStoppedConversion) {
                tasks_[index].waitsForStoppedConversion = true;
                emit tasksChanged();
            }
            co_await LaneWait{this};
            if (!self) co_return std::nullopt;
            continue;
        }
        // Its size decides whether it fits beside the photos in flight: read from its header once it is next.
        const auto pixels = run->pixels.constFind(id);
        if (pixels == run->pixels.cend()) {
            if (run->readingSizeOf != id) readPictureSize(run, id, tasks_[index].sourceURL);
            // Known at once where no thread could be had to read it.
            if (!run->pixels.contains(id)) {
                co_await LaneWait{this};
                if (!self) co_return std::nullopt;
            }
            continue;
        }
        // A large one that doesn't fit yet holds back the small ones behind it, which would take its room.
        const bool large = isLargePhoto(*pixels);
        if (!mayStartBeside(QThread::idealThreadCount(), inFlight_, large)) {
            co_await LaneWait{this};
            if (!self) co_return std::nullopt;
            continue;
        }
        ++(large ? inFlight_.large : inFlight_.small);
        ++run->next;
        ConversionTask& task = tasks_[index];
        task.waitsForStoppedConversion = false;
        setPhotoState(task, WatchedPhoto::State::converting);
        task.progress = 0.1;
        task.outputURL = planned.url;
        outputsInFlight_.insert(key, run.get());
        emit tasksChanged();
        ConversionJob job = run->settings;
        job.sourceURL = task.sourceURL;
        job.watched = watchedPhoto(id);
        if (const ListedFile& file = listed_[id]; file.photo == 0)
            job.addedFrom = ConversionJob::AddedFrom{
                file.key, file.drive, {file.stamp.fileSystem, file.stamp.file, !file.stamp.file.coarseTimes(), file.digest}};
        job.request.store.to = planned.url;
        job.request.store.numbered = [plain = planned.plain](int n) { return HEICConverter::numberedOutputURL(plain, n); };
        job.request.store.firstNumber = planned.number;
        job.request.store.stop = run->stop.get_token();
        co_return Handout{id, key, large, std::move(job), driveWaits_.now()};
    }
}

QCoro::Task<void> ConversionQueue::runLane(std::shared_ptr<Run> run) {
    // Temporaries are kept out of the co_await expressions: GCC 12 mishandles their lifetime across a suspension.
    QPointer<ConversionQueue> self(this);
    for (;;) {
        std::optional<Handout> handout;
        handout = co_await nextJob(run);
        if (!self) co_return;
        if (!handout) break;

        const auto written = std::make_shared<std::atomic<bool>>(false);
        if (handout->job.watched) writing_.insert(handout->id, {handout->job.watched->id, written});
        QFuture<Outcome> future = runOn(workers_, [work = workFor(convertFile_, handout->job, ownOutputs_), written] {
            Outcome done = work();
            if (std::holds_alternative<ConvertedFile>(done)) written->store(true);
            return done;
        });
        Outcome outcome;
        outcome = co_await future;
        if (!self) co_return;
        writing_.remove(handout->id);
        --(handout->large ? inFlight_.large : inFlight_.small);

        outputsInFlight_.remove(handout->outputKey);
        const int index = indexOfTask(handout->id);
        // After a Stop, a worker that wrote nothing (it gave up, or its finished file was thrown away) leaves its
        // entry as the Stop did: pending, with no failure to report. One whose placement had begun before the
        // Stop completes it, whenever its drive let the file be put in place.
        const auto* failure = std::get_if<Failure>(&outcome);
        const bool stoppedUnwritten = run->cancelled && failure;
        const bool watched = handout->job.watched.has_value();
        using Then = FailureVerdict::Then;
        FailureVerdict verdict;
        if (failure) {
            FailureCause cause = failure->cause;
            cause.driveErrorsBefore = driveWaits_.before(handout->id);
            verdict = whatBecomesOf(cause);
        }
        const Then then = verdict.then;
        const bool waits = failure && then != Then::fails && then != Then::failsUntilConverted;
        // The wait is timed by the one scheduler, which also counts the tries in a row: a photo written or failed
        // starts again.
        if (index >= 0 && !stoppedUnwritten && waits) {
            const DriveWaits::Lane lane = then == Then::waitsForOutputDrive ? DriveWaits::Lane::outputDrive
                                          : watched                         ? DriveWaits::Lane::itsCard
                                                                            : DriveWaits::Lane::itsDrive;
            driveWaits_.waits(handout->id, lane, verdict.countsATry, handout->triedAt);
        } else if (!stoppedUnwritten) {
            driveWaits_.forget(handout->id);
        }
        if (index < 0 || stoppedUnwritten) {
            // Removed meanwhile, or pending as the Stop left it.
        } else if (waits) {
            // Not its photo, or its card or the output folder's drive out: the entry waits for what it needs; no
            // failure, since a drive coming back mends it.
            ConversionTask& task = tasks_[index];
            if (watched) {
                setPhotoState(task, then == Then::waitsForOutputDrive ? WatchedPhoto::State::waitingForOutputDrive : WatchedPhoto::State::waitingForCard,
                              then == Then::waitsForItsPhoto ? WatchedPhoto::Wait::anotherFileThere : WatchedPhoto::Wait::cardOut);
            } else if (then == Then::waitsForItsCard) {
                setPhotoState(task, WatchedPhoto::State::waitingForCard);
                if (const auto file = listed_.find(handout->id); file != listed_.end()) {
                    file->waitsForItsDrive = true;
                    file->otherFileThere = failure->cause.kind == FailureCause::Kind::otherFileThere;
                }
            } else {
                setPhotoState(task, WatchedPhoto::State::waitingForOutputDrive);
                task.outputDriveWait = failure->cause.kind == FailureCause::Kind::outputDriveOut ? describe(failure->error) : outputDriveWaitNote();
            }
            emit tasksChanged();
        } else {
            ConversionTask& task = tasks_[index];
            if (const auto* written = std::get_if<ConvertedFile>(&outcome)) {
                ++run->written;
                setPhotoState(task, WatchedPhoto::State::done);
                task.progress = 1.0;
                task.convertedSize = written->size;
                // Its own earlier output's name, or the next free one where a file that is not ours (kept) was.
                if (!written->writtenTo.isEmpty()) task.outputURL = written->writtenTo;
                if (!written->kept.isEmpty()) task.keptFileURL = written->kept;
                else task.keptFileURL.reset();
                if (const auto file = listed_.find(handout->id); file != listed_.end() && file->photo == 0 && !written->sourceDigest.isEmpty())
                    file->digest = written->sourceDigest;
                // Entries of the same photo whose output went for this one share it.
                if (!written->superseded.isEmpty()) {
                    const QString to = task.outputURL;
                    for (ConversionTask& other : tasks_) {
                        if (other.status == ConversionTask::Status::completed && written->superseded.contains(other.outputURL))
                            other.outputURL = to;
                    }
                }
            } else {
                const QString why = verdict.triesSpent ? driveKeptFailing(failure->cause.error, failure->cause.kind == FailureCause::Kind::outputUnwritable)
                                    : failure->cause.kind == FailureCause::Kind::goneFromItsCard ? goneFromWhereItWasAdded()
                                                                                                 : describe(failure->error);
                setPhotoState(task, WatchedPhoto::State::failed, {}, why, then == Then::failsUntilConverted);
                if (watched && then == Then::failsUntilConverted && failure->cause.kind == FailureCause::Kind::outputUnwritable &&
                    failure->cause.outputOnADrive)
                    listed_[handout->id].refusedByOutputDrive = true;
            }
            const bool failed = task.status == ConversionTask::Status::failed;
            const QString source = task.sourceURL;
            emit tasksChanged();
            if (failed) emit taskFailed(source);
        }
        wakeLanes();
    }
    finishLane(run);
}

void ConversionQueue::readPictureSize(const std::shared_ptr<Run>& run, const QUuid& id, const QString& path) {
    run->readingSizeOf = id;
    // The drive's thread holds it while the drive keeps it waiting: not the run, which is let go on this thread.
    const auto heard = [this, ofRun = std::weak_ptr<Run>(run), id](std::int64_t pixels) {
        const std::shared_ptr<Run> run = ofRun.lock();
        if (!run || run->readingSizeOf != id) return;
        run->readingSizeOf = QUuid();
        run->pixels.insert(id, pixels);
        wakeLanes();
    };
    // A drive that doesn't answer holds no run: its photo counts as large, as one whose header can't tell.
    const bool asked = onDrives(QStringLiteral("picture sizes"), {path}, [path, heard]() -> DriveQuestion::Answer {
        return [heard, pixels = headerPixels(path)] { heard(pixels); };
    }, [heard] { heard(0); });
    if (!asked) heard(0);
}

void ConversionQueue::finishLane(const std::shared_ptr<Run>& run) {
    if (--run->lanes > 0) return;
    // A run that a newer one has replaced ends quietly: the newer run owns the state and its own notice.
    if (conversionTask_ != run) return;
    setIsConverting(false);
    if (!run->quietUnlessWritten || run->written > 0) conversionDidFinish(run->fileCount);
    if (!run->cancelled) emit runFinished();
}

void ConversionQueue::cancelConversion() {
    if (conversionTask_) {
        conversionTask_->cancelled = true;
        // Nothing of the run is put in place from now on; a placement under way (its drive may hang) is not
        // waited for: its lane completes its entry once the file is in place.
        stopWrites(conversionTask_->stop);
    }
    setIsConverting(false);
    bool changed = false;
    for (ConversionTask& t : tasks_) {
        if (std::exchange(t.waitsForStoppedConversion, false)) changed = true;
        // An added file that waited for a drive is left to Convert, as what was pending is.
        const auto file = listed_.find(t.id);
        const bool waitsForItsDrive = file != listed_.end() && file->waitsForItsDrive;
        if (t.status == ConversionTask::Status::pending && !watchedPhoto(t.id) && (waitsForItsDrive || t.outputDriveWait)) {
            if (waitsForItsDrive) file->waitsForItsDrive = false;
            t.outputDriveWait.reset();
            // Nothing times it now; the run Convert starts begins its count afresh.
            driveWaits_.forget(t.id);
            changed = true;
        }
        if (t.status != ConversionTask::Status::converting) continue;
        setPhotoState(t, WatchedPhoto::State::read);
        changed = true;
    }
    if (changed) emit tasksChanged();
    wakeLanes();
}

void ConversionQueue::wakeLanes() {
    for (const std::coroutine_handle<> handle : std::exchange(laneWaiters_, {})) {
        QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
}

void ConversionQueue::conversionDidFinish(qsizetype fileCount) {
    if (fileCount < 2) return;
    const int completed = completedCount();
    const auto failed = std::count_if(tasks_.cbegin(), tasks_.cend(),
                                      [](const ConversionTask& t) { return t.status == ConversionTask::Status::failed; });
    const QString saved = ByteCountFormatter::fileString(savedBytes());
    const QString title = localized("转换完成", "Conversion complete");
    const QString body =
        failed > 0
            ? localized("成功 %1 · 失败 %2 · 节省 %3", "%1 ok · %2 failed · saved %3")
                  .arg(QString::number(completed), QString::number(failed), saved)
            : localized("完成 %1 个文件 · 节省 %2", "%1 files · saved %2").arg(QString::number(completed), saved);
    postLocalNotificationWhenAllowed(notifications_, title, body);
}

} // namespace morv

#include "moc_ConversionQueue.cpp"
#include "platform/WorkPools.hpp"
