// The darkroom's files on drives that may not answer: canonical paths, imports, the roll's gone files, the frame in
// analysis whose drive is watched and the drives exports write to, each asked of its own drives off the window's
// thread.
#include "darkroom/DarkroomDrives.hpp"
#include "platform/PathCodec.hpp"

#include "darkroom/DarkroomErrorText.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>

#include <sys/statfs.h>

namespace morv {

DarkroomDrives::DarkroomDrives(DarkroomViewModel& vm) : vm_(vm) {}

DarkroomDrives::~DarkroomDrives() = default;

QString DarkroomDrives::canonicalPath(const QString& path) { return resolvedPath(path); }

QHash<QString, QString> DarkroomDrives::canonicalPaths(const QStringList& urls) {
    QHash<QString, QString> keys;
    for (const QString& url : urls)
        if (!keys.contains(url)) keys.insert(url, canonicalPath(url));
    return keys;
}

QString DarkroomDrives::sourceKey(const QString& url) const {
    if (const auto it = sourceKeys_.constFind(url); it != sourceKeys_.cend()) return *it;
    return absolutePathOf(url);
}

void DarkroomDrives::learnSourceKeys(const QHash<QString, QString>& keys) { sourceKeys_.insert(keys); }

// --- Imports ---

void DarkroomDrives::importOffThread(const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan) {
    // The saved roll comes first: an import now would drop it, and its save would write over the file.
    if (vm_.isRestoringSession()) {
        heldImports_.emplace_back(urls, std::move(plan));
        return;
    }
    askImport(urls, plan);
}

void DarkroomDrives::askHeldImports() {
    for (auto& [urls, plan] : std::exchange(heldImports_, {})) askImport(urls, plan);
}

void DarkroomDrives::askImport(const QStringList& urls, const std::shared_ptr<const DarkroomExportPlan>& plan) {
    // Each drive's files apart, as written (a link is followed on its drive's thread).
    QStringList drives;
    QHash<QString, QStringList> byDrive;
    for (const QString& url : urls) {
        const QString drive = driveHolding(absolutePathOf(url));
        if (!byDrive.contains(drive)) drives.append(drive);
        byDrive[drive].append(url);
    }
    for (const QString& drive : drives) {
        const QStringList given = byDrive.value(drive);
        QStringList paths;
        for (const QString& url : given) paths.append(absolutePathOf(url));
        DriveQuestion* question = importQuestions_.emplace_back(std::make_unique<DriveQuestion>()).get();
        question->setOnSlow(kDriveNotAnswering, [this] { sayWhichDrivesImportsWaitFor(); });
        question->askAbout(paths, [this, question, given, plan]() -> DriveQuestion::Answer {
            auto found = std::make_shared<ImportFindings>(examineImport(given));
            return [this, question, found, plan] {
                // Let go of once its answer has been heard.
                QMetaObject::invokeMethod(this, [this, question] {
                    importQuestions_.remove_if([&](const std::unique_ptr<DriveQuestion>& q) { return q.get() == question; });
                }, Qt::QueuedConnection);
                sayWhichDrivesImportsWaitFor();
                vm_.applyImport(std::move(*found), plan);
            };
        });
        // Drives that answer do so at once: their files join the roll in the turn they were given, as a hand
        // expects of a drop. A card that doesn't answer holds only this short wait, and no other drive's files.
        question->hearWithin(kImportPatience);
    }
}

QStringList DarkroomDrives::drivesImportsWaitFor() const {
    QStringList drives;
    for (const auto& question : importQuestions_)
        if (question->isSlow())
            for (const QString& drive : question->drive().split(u'\n'))
                if (!drives.contains(drive)) drives.append(drive);
    return drives;
}

QString DarkroomDrives::importWaitText(const QStringList& drives) {
    QStringList shown;
    for (const QString& drive : drives) shown.append(QDir::toNativeSeparators(drive));
    const QString names = shown.join(QStringLiteral(", "));
    return localized("正在等待磁盘 %1 响应 —— 响应后,其中的文件会加入这一卷",
                     "Waiting for the drive %1 to answer — its files join the roll once it does",
                     "正在等待磁碟 %1 回應 —— 回應後,其中的檔案會加入這一捲",
                     "ドライブ %1 の応答を待っています —— 応答があり次第、そのファイルをロールに加えます")
        .arg(names);
}

void DarkroomDrives::sayWhichDrivesImportsWaitFor() {
    const QStringList drives = drivesImportsWaitFor();
    const std::optional<QString> line = drives.isEmpty() ? std::nullopt : std::optional(importWaitText(drives));
    if (line == importWaitLine_) return;
    std::optional<QString> banner = vm_.errorBanner();
    if (importWaitLine_) banner = bannerWithoutLine(banner, *importWaitLine_);
    if (line) banner = bannerWithLine(banner, *line);
    importWaitLine_ = line;
    vm_.setErrorBanner(banner);
}

// --- Which of the roll's files are gone ---

void DarkroomDrives::askWhichFilesAreGone(const QStringList& files) {
    if (presenceAsked_) return;
    presenceAsked_ = true;
    presenceQuestion_.askAbout(files, [this, files]() -> DriveQuestion::Answer {
        QSet<QString> gone;
        for (const QString& file : files)
            if (!QFileInfo::exists(file)) gone.insert(file);
        return [this, files, gone] {
            presenceAsked_ = false;
            for (const QString& file : files) goneSources_.remove(file);
            goneSources_.unite(gone);
            if (!awaitingPresence_) vm_.saveSession();
        };
    });
    // Files that answer do so at once: the save records what they say. A card that doesn't answer holds only
    // this short wait, once until it answers.
    awaitingPresence_ = true;
    presenceQuestion_.hearWithin(kPresencePatience);
    awaitingPresence_ = false;
}

// --- The frame in analysis ---

void DarkroomDrives::watchDriveOf(const QUuid& id, const QString& path) {
    endDriveWatch();
    watchedFrame_ = id;
    watchedPath_ = absolutePathOf(path);
    if (!driveLookTimer_) {
        driveLookTimer_ = new QTimer(this);
        driveLookTimer_->setInterval(kDriveSilence / 4);
        connect(driveLookTimer_, &QTimer::timeout, this, &DarkroomDrives::lookAtWatchedDrive);
    }
    driveLookTimer_->start();
    lookAtWatchedDrive();
}

void DarkroomDrives::endDriveWatch() {
    if (driveLookTimer_) driveLookTimer_->stop();
    driveLook_.forget();
    lookAskedAt_.reset();
    if (const std::optional<QUuid> id = std::exchange(watchedFrame_, std::nullopt)) setWaitingForDrive(*id, false);
}

void DarkroomDrives::lookAtWatchedDrive() {
    if (!watchedFrame_) return;
    const auto now = std::chrono::steady_clock::now();
    if (lookAskedAt_) {
        if (now - *lookAskedAt_ >= kDriveSilence) setWaitingForDrive(*watchedFrame_, true);
        return;
    }
    lookAskedAt_ = now;
    driveLook_.askAbout({watchedPath_}, [this, id = *watchedFrame_, path = watchedPath_]() -> DriveQuestion::Answer {
        (void)QFileInfo::exists(path);
        return [this, id] {
            lookAskedAt_.reset();
            setWaitingForDrive(id, false);
        };
    });
}

void DarkroomDrives::setWaitingForDrive(const QUuid& id, bool waiting) {
    if (framesWaitingForDrive_.contains(id) == waiting) return;
    if (waiting) framesWaitingForDrive_.insert(id);
    else framesWaitingForDrive_.remove(id);
    emit framesWaitingForDriveChanged();
}

// --- The drives exports write to ---

namespace {
// How long a drive that answered rests before it is looked at again.
constexpr std::chrono::milliseconds kExportLookRest{250};
} // namespace

DarkroomDrives::ExportHold DarkroomDrives::holdExportDrive(const QString& drive) {
    ExportDrive& held = exportDrives_[drive];
    if (held.holds++ == 0) {
        held.look = std::make_unique<DriveQuestion>();
        held.look->setOnSlow(kDriveNotAnswering, [this, drive] { setExportsWaitFor(drive, true); });
        held.rest = std::make_unique<QTimer>();
        held.rest->setSingleShot(true);
        held.rest->setInterval(kExportLookRest);
        connect(held.rest.get(), &QTimer::timeout, this, [this, drive] { lookAtExportDrive(drive); });
        lookAtExportDrive(drive);
    }
    return ExportHold(nullptr, [self = QPointer<DarkroomDrives>(this), drive](void*) {
        if (self) self->letGoOfExportDrive(drive);
    });
}

void DarkroomDrives::letGoOfExportDrive(const QString& drive) {
    const auto it = exportDrives_.find(drive);
    if (it == exportDrives_.end() || --it->second.holds > 0) return;
    exportDrives_.erase(it);
    setExportsWaitFor(drive, false);
}

void DarkroomDrives::lookAtExportDrive(const QString& drive) {
    const auto it = exportDrives_.find(drive);
    if (it == exportDrives_.end()) return;
    // Asked of the file system itself, which answers no look from what the system keeps of it.
    it->second.look->ask(drive, [this, drive]() -> DriveQuestion::Answer {
        struct statfs st {};
        (void)::statfs(encodePath(drive).constData(), &st);
        return [this, drive] {
            setExportsWaitFor(drive, false);
            if (const auto held = exportDrives_.find(drive); held != exportDrives_.end()) held->second.rest->start();
        };
    });
}

void DarkroomDrives::setExportsWaitFor(const QString& drive, bool waiting) {
    if (drivesExportsWaitFor_.contains(drive) == waiting) return;
    if (waiting) drivesExportsWaitFor_.append(drive);
    else drivesExportsWaitFor_.removeAll(drive);
    emit drivesExportsWaitForChanged();
}

QString DarkroomDrives::exportWaitText(const QStringList& drives) {
    QStringList shown;
    for (const QString& drive : drives) shown.append(QDir::toNativeSeparators(drive));
    return localized("正在等待磁盘 %1 响应 —— 响应后导出会继续", "Waiting for the drive %1 to answer — the export goes on once it does",
                     "正在等待磁碟 %1 回應 —— 回應後匯出會繼續", "ドライブ %1 の応答を待っています —— 応答があり次第、書き出しを続けます")
        .arg(shown.join(QStringLiteral(", ")));
}

} // namespace morv
