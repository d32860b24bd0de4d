// A conversion run: its entries named, then handed out to its lanes in queue order as each fits beside the photos
// in flight; each lane's worker converts one file, and the lane settles what its outcome makes of the entry.
#include "converter/ConversionQueue.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Notifications.hpp"
#include "converter/AddedPhotoCheck.hpp"
#include "converter/ConversionFailure.hpp"
#include "converter/FileConversion.hpp"
#include "converter/FolderWatcher.hpp"
#include "converter/PhotosInFlight.hpp"
#include "writer/HEICConverter.hpp"
#include "platform/ByteCountFormatter.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/LocalizedError.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Paths.hpp"
#include "platform/WorkPools.hpp"
#include "platform/WriteGate.hpp"
#include "imageio/WorkStop.hpp"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <utility>
#include <variant>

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
// An added file is converted only where the file at its place is still it (requireTheAddedFile).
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
            if (job.addedFrom) requireTheAddedFile(job.addedFrom->file.identity, job.sourceURL);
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

ConversionQueue::~ConversionQueue() {
    if (conversionTask_) {
        conversionTask_->cancelled = true;
        stopWrites(conversionTask_->stop);
    }
    // An encode under way cannot be interrupted; wait for it so that no worker outlives the object it reports to.
    workers_.waitForDone();
}

void ConversionQueue::startConversion() {
    startRun([](const ConversionTask& t) { return t.convertible(); });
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
        if (!t.convertible() || !takes(t) || leftToTheWatcher(t.id)) continue;
        // Failed for a reason that may have mended since: taken again, as pending.
        if (t.status == ConversionTask::Status::failed) {
            setPhotoState(t, PhotoRecord::State::read);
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
            if (*writing != run.get() && !behindStoppedConversion(id)) {
                listed_[id].wait = PhotoWait{PhotoWait::BehindStoppedConversion{}};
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
        // What the photos before it freed is given back before it takes its hundreds of MB: the heap keeps free
        // pages of small photos' buffers (scattered between those in use) that a large one's blocks don't fit in.
        if (large) releaseFreeHeap();
        ++run->next;
        ConversionTask& task = tasks_[index];
        setPhotoState(task, PhotoRecord::State::converting);
        task.progress = 0.1;
        task.outputURL = planned.url;
        outputsInFlight_.insert(key, run.get());
        emit tasksChanged();
        ConversionJob job = run->settings;
        job.sourceURL = task.sourceURL;
        job.watched = watchedPhoto(id);
        if (std::optional<AddedFile> added = addedFile(id)) job.addedFrom = ConversionJob::AddedFrom{listed_.value(id).key, std::move(*added)};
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
            // failure, since a drive coming back mends it. An added file's card is the drive it was added from.
            ConversionTask& task = tasks_[index];
            if (then == Then::waitsForOutputDrive) {
                setPhotoState(task, PhotoRecord::State::waitingForOutputDrive);
                // An added file's entry says what the drive said of itself.
                if (!watched)
                    listed_[task.id].wait = PhotoWait{PhotoWait::OutputDrive{
                        failure->cause.kind == FailureCause::Kind::outputDriveOut ? describe(failure->error) : outputDriveWaitNote()}};
            } else {
                setPhotoState(task, PhotoRecord::State::waitingForCard,
                              failure->cause.kind == FailureCause::Kind::otherFileThere ? PhotoRecord::Wait::anotherFileThere
                                                                                       : PhotoRecord::Wait::cardOut);
            }
            emit tasksChanged();
        } else {
            ConversionTask& task = tasks_[index];
            if (const auto* written = std::get_if<ConvertedFile>(&outcome)) {
                ++run->written;
                setPhotoState(task, PhotoRecord::State::done);
                task.progress = 1.0;
                task.convertedSize = written->size;
                // Its own earlier output's name, or the next free one where a file that is not ours (kept) was.
                if (!written->writtenTo.isEmpty()) task.outputURL = written->writtenTo;
                if (!written->kept.isEmpty()) task.keptFileURL = written->kept;
                else task.keptFileURL.reset();
                if (!written->sourceDigest.isEmpty())
                    photos_->changeAdded(listed_.value(handout->id).photo, [&](AddedFile& added) { added.identity.digest = written->sourceDigest; });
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
                setPhotoState(task, PhotoRecord::State::failed, {}, why, then == Then::failsUntilConverted);
                if (watched && then == Then::failsUntilConverted && failure->cause.kind == FailureCause::Kind::outputUnwritable &&
                    failure->cause.outputOnADrive)
                    listed_[task.id].wait = PhotoWait{PhotoWait::RefusedByOutputDrive{}};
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
        // An added file that waited for a drive is left to Convert, as what was pending is; any entry's turn behind
        // a stopped conversion ends. A watched photo's own wait is in its record, and lasts.
        const auto record = listed_.find(t.id);
        if (t.status == ConversionTask::Status::pending && record != listed_.end()) {
            if (record->wait && record->wait->behindStoppedConversion()) {
                record->wait.reset();
                changed = true;
            }
            const auto now = photos_->now(record->photo);
            if (now && now->added && (now->state == PhotoRecord::State::waitingForCard || now->state == PhotoRecord::State::waitingForOutputDrive)) {
                setPhotoState(t, PhotoRecord::State::read);
                // Nothing times it now; the run Convert starts begins its count afresh.
                driveWaits_.forget(t.id);
                changed = true;
            }
        }
        if (t.status != ConversionTask::Status::converting) continue;
        setPhotoState(t, PhotoRecord::State::read);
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
