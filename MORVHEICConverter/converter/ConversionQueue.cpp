// The queue's entries: what each shows of what became of its photo, their removal, and the runs of those that wait
// for a drive once it is back. Adds are in ConversionQueueAdds.cpp, runs in ConversionQueueRuns.cpp.
#include "converter/ConversionQueue.hpp"

#include "platform/FileSystemIdentity.hpp"

#include <QDir>

#include <algorithm>

namespace morv {

ConversionQueue::ConversionQueue(SettingsSource settings, NotificationCenter& notifications, FileConverter convertFile,
                                 std::shared_ptr<PhotoRecords> photos, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), notifications_(notifications), convertFile_(std::move(convertFile)),
      photos_(std::move(photos)) {
    // A run's files in flight, plus as many of a cancelled run still finishing.
    workers_.setMaxThreadCount(2 * kMostPhotosInFlight);
    // A listed photo the watcher found again, or gone: its entry shows it, and what it waits for may have changed.
    listening_ = photos_->listen(*this, [this](PhotoRecords::Change change) {
        if (!change.listed) return;
        showRecords();
        emit tasksChanged();
    });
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

std::optional<PhotoRecords::Now> ConversionQueue::nowOf(const QUuid& entry) const {
    const auto file = listed_.constFind(entry);
    if (file == listed_.cend()) return std::nullopt;
    return photos_->now(file->photo);
}

std::optional<PhotoRecord> ConversionQueue::photoOf(const QUuid& entry) const {
    const auto file = listed_.constFind(entry);
    if (file == listed_.cend()) return std::nullopt;
    return photos_->photo(file->photo);
}

std::optional<PhotoRecord> ConversionQueue::watchedPhoto(const QUuid& entry) const {
    std::optional<PhotoRecord> photo = photoOf(entry);
    if (!photo || photo->added) return std::nullopt;
    return photo;
}

std::optional<AddedFile> ConversionQueue::addedFile(const QUuid& entry) const {
    const std::optional<PhotoRecord> photo = photoOf(entry);
    return photo ? photo->added : std::nullopt;
}

namespace {

// What an entry shows of what became of its photo: pending while it waits or is on its way to a run. False when it
// showed that already.
bool show(ConversionTask& task, PhotoRecord::State state, const QString& failure, bool mayMend) {
    using State = PhotoRecord::State;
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

void ConversionQueue::setPhotoState(ConversionTask& task, PhotoRecord::State state, PhotoRecord::Wait wait, const QString& failure,
                                    bool mayMend) {
    const auto record = listed_.find(task.id);
    if (record == listed_.end()) return;
    record->wait.reset();
    if (photos_->set(record->photo, state, wait, failure, mayMend)) {
        showRecord(task);
        return;
    }
    // A listed photo's record lasts as long as its entry: one gone leaves the entry to show what it was told.
    show(task, state, failure, mayMend);
}

bool ConversionQueue::showRecord(ConversionTask& task) const {
    const auto now = nowOf(task.id);
    return now && show(task, now->state, now->failure, now->mayMend);
}

bool ConversionQueue::leftToTheWatcher(const QUuid& entry) const {
    const auto now = nowOf(entry);
    return now && !now->added && (now->state == PhotoRecord::State::waitingForCard || now->state == PhotoRecord::State::settling);
}

bool ConversionQueue::showRecords() {
    bool changed = false;
    for (ConversionTask& task : tasks_) changed = showRecord(task) || changed;
    return changed;
}

qsizetype ConversionQueue::pendAgainWhatTheOutputDriveRefused() {
    qsizetype again = 0;
    for (ConversionTask& task : tasks_) {
        const PhotoWait* wait = entryWait(task.id);
        if (task.status != ConversionTask::Status::failed || !wait || !wait->refusedByOutputDrive()) continue;
        setPhotoState(task, PhotoRecord::State::read);
        ++again;
    }
    if (again > 0) emit tasksChanged();
    return again;
}

const PhotoWait* ConversionQueue::entryWait(const QUuid& entry) const {
    const auto record = listed_.constFind(entry);
    return record == listed_.cend() || !record->wait ? nullptr : &*record->wait;
}

bool ConversionQueue::behindStoppedConversion(const QUuid& entry) const {
    const PhotoWait* wait = entryWait(entry);
    return wait && wait->behindStoppedConversion();
}

std::optional<QString> ConversionQueue::waitNote(const ConversionTask& entry) const {
    if (entry.status != ConversionTask::Status::pending) return std::nullopt;
    const auto record = listed_.constFind(entry.id);
    if (record == listed_.cend()) return std::nullopt;
    // Its turn in a run is the entry's own: its photo's record knows nothing of it.
    if (record->wait && record->wait->behindStoppedConversion()) return morv::waitNote(*record->wait);
    const auto now = photos_->now(record->photo);
    if (!now) return std::nullopt;
    const std::optional<PhotoWait> wait = waitOf(now->state, now->wait);
    if (!now->added) return wait ? morv::waitNote(*wait) : std::nullopt;
    // What the output folder's drive said of itself, or the drive the file was added from, named.
    if (record->wait) return morv::waitNote(*record->wait);
    if (!wait || !wait->itsCard()) return std::nullopt;
    const std::optional<AddedFile> added = addedFile(entry.id);
    if (!added) return std::nullopt;
    return morv::waitNote(*wait, &*added);
}

std::optional<AddedFile> ConversionQueue::waitsForItsDrive(const ConversionTask& task) const {
    const auto now = nowOf(task.id);
    if (!now || !now->added || now->state != PhotoRecord::State::waitingForCard) return std::nullopt;
    return addedFile(task.id);
}

qsizetype ConversionQueue::waitingForOutputDrive() const {
    return std::count_if(tasks_.cbegin(), tasks_.cend(), [this](const ConversionTask& t) {
        const auto now = nowOf(t.id);
        return now && now->state == PhotoRecord::State::waitingForOutputDrive;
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
    photos_->forget(it->photo);
    entriesAt_.remove(it->key, id);
    listed_.erase(it);
}

void ConversionQueue::setIsConverting(bool on) {
    if (isConverting_ == on) return;
    isConverting_ = on;
    emit isConvertingChanged();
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
    for (const ConversionTask& t : tasks_) {
        if (!due.contains(t.id)) continue;
        const std::optional<AddedFile> f = waitsForItsDrive(t);
        if (!f || !canBeFoundElsewhere(f->identity.fileSystem)) continue;
        sought.insert(soughtDrive(f->identity.fileSystem, f->drive), {f->identity.fileSystem, f->drive});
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
        if (!due.contains(t.id) || f == listed_.end()) continue;
        const std::optional<AddedFile> added = waitsForItsDrive(t);
        if (!added || !canBeFoundElsewhere(added->identity.fileSystem)) continue;
        const auto now = found.constFind(soughtDrive(added->identity.fileSystem, added->drive));
        if (now == found.cend()) {
            notFound.insert(t.id);
            continue;
        }
        if (*now != added->drive) {
            const QString place = placeBelow(added->drive, f->key);
            if (place.isNull()) continue;
            const QString there = *now == u"/" ? place : *now + place;
            // The same file listed there meanwhile (added again from there) is that entry's, which this run takes.
            const ListedStamp stamp = listing(*f).stamp;
            const QList<QUuid> atThere = entriesAt_.values(there);
            const auto same = std::find_if(atThere.cbegin(), atThere.cend(), [&](const QUuid& other) {
                return listing(listed_.value(other)).stamp == stamp;
            });
            if (same != atThere.cend()) {
                listedThere.append(t.id);
                driveIn.insert(*same);
                continue;
            }
            entriesAt_.remove(f->key, t.id);
            entriesAt_.insert(there, t.id);
            f->key = there;
            photos_->changeAdded(f->photo, [&](AddedFile& file) { file.drive = *now; });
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
        if (t.status != ConversionTask::Status::pending || behindStoppedConversion(t.id)) return false;
        // Found, or the entry of the same file added again from where its drive is now, which stands for it.
        if (driveIn.contains(t.id)) return true;
        if (!due.contains(t.id)) return false;
        if (const auto f = waitsForItsDrive(t)) return !canBeFoundElsewhere(f->identity.fileSystem) && isMounted(f->drive);
        if (!outputDriveIn) return false;
        const auto now = nowOf(t.id);
        return now && now->state == PhotoRecord::State::waitingForOutputDrive;
    };
    if (showRecords()) emit tasksChanged();
    if (std::none_of(tasks_.cbegin(), tasks_.cend(), waits)) return;
    // A drive that still doesn't let them be written is no news: the run ends without a notice then.
    startRun(waits, true);
}

} // namespace morv

#include "moc_ConversionQueue.cpp"
#include "platform/WorkPools.hpp"
