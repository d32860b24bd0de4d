#pragma once
// The darkroom's files on drives that may not answer (a card whose reader hangs), asked about off the window's
// thread: their canonical paths, the imports (each waiting only for the drives its own files lie on), which of the
// roll's files are gone, the frame in analysis whose drive is watched, and the drives exports under way write to.
#include "platform/DriveQuestion.hpp"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace morv {

class DarkroomViewModel;
struct DarkroomExportPlan;

class DarkroomDrives : public QObject {
    Q_OBJECT

public:
    explicit DarkroomDrives(DarkroomViewModel& vm);
    ~DarkroomDrives() override;

    // --- Canonical paths ---
    // Edge-print bookkeeping is keyed by file: links resolved, cleaned, letter case kept. It asks the drive: off
    // the window's thread only.
    static QString canonicalPath(const QString& path);
    static QHash<QString, QString> canonicalPaths(const QStringList& urls);
    // A source's canonical path as a worker learned it when the file came in (import, session read); a file not
    // learned is keyed by its cleaned absolute path. Asks no drive, whose card may not answer.
    QString sourceKey(const QString& url) const;
    void learnSourceKeys(const QHash<QString, QString>& keys);

    // --- Imports ---
    // What an import left out.
    struct ImportSkips {
        int unsupportedFormat = 0;
        int inaccessible = 0;
        int sameNameAsRaw = 0;
        int alreadyOnTable = 0;
        int emptyFolders = 0;
        // The parts of the non-zero counts joined with " · ", in the interface language; nothing when all are 0.
        std::optional<QString> summary() const;
        bool operator==(const ImportSkips&) const = default;
    };
    // What an import finds on the drives: the files it takes (companions of RAWs among them left out), their
    // canonical paths and what it left out. Made on any thread; it may wait for a drive (DarkroomImport.cpp).
    struct ImportFindings {
        QStringList files;
        QHash<QString, QString> keys;
        ImportSkips skips;
    };
    static ImportFindings examineImport(const QStringList& urls);
    // Files and folders dropped, chosen or watched (`plan` only from the watched folder), each drive's asked on a
    // thread of its own: its files join the roll once it has answered, at once when it does within
    // kImportPatience, so that drives that answer keep the order the imports were asked in. A drive that doesn't
    // holds back only its own files; once it has kept them waiting kDriveNotAnswering the banner names it. Held
    // while the saved roll is read.
    void importOffThread(const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan);
    // The saved roll has been read: the imports held for it are asked.
    void askHeldImports();
    // The drives that have kept an import waiting kDriveNotAnswering, and the banner's line naming them.
    QStringList drivesImportsWaitFor() const;
    static QString importWaitText(const QStringList& drives);

    // --- Which of the roll's files are gone ---
    // Asked on threads of their own and waited for kPresencePatience at most; an answer that comes later saves the
    // roll again. A question still open is not asked again: the last facts serve.
    void askWhichFilesAreGone(const QStringList& files);
    bool isGone(const QString& file) const { return goneSources_.contains(file); }

    // --- The frame in analysis, whose file is looked at now and then on a thread of its own ---
    // A look unanswered for kDriveSilence marks the frame as waiting for its drive (its tile says so); its answer
    // takes the mark away.
    void watchDriveOf(const QUuid& id, const QString& path);
    void endDriveWatch();
    const QSet<QUuid>& framesWaitingForDrive() const { return framesWaitingForDrive_; }
    static constexpr std::chrono::milliseconds kDriveSilence{1000};

    // --- The drives exports write to ---
    // Held by an export under way (a run, a comparison) for the drive it writes to (DarkroomExporter::outputDrive),
    // and let go of once it ends or is cancelled. While one is held the drive is looked at now and then on a thread
    // of its own: a look unanswered for kDriveNotAnswering names the drive among those exports wait for; its answer
    // takes it away.
    using ExportHold = std::shared_ptr<void>;
    ExportHold holdExportDrive(const QString& drive);
    const QStringList& drivesExportsWaitFor() const { return drivesExportsWaitFor_; }
    // The bar's line naming them, in the interface language.
    static QString exportWaitText(const QStringList& drives);

signals:
    void framesWaitingForDriveChanged();
    void drivesExportsWaitForChanged();

private:
    void askImport(const QStringList& urls, const std::shared_ptr<const DarkroomExportPlan>& plan);
    void sayWhichDrivesImportsWaitFor();
    void lookAtWatchedDrive();
    void setWaitingForDrive(const QUuid& id, bool waiting);
    void letGoOfExportDrive(const QString& drive);
    void lookAtExportDrive(const QString& drive);
    void setExportsWaitFor(const QString& drive, bool waiting);

    static constexpr std::chrono::milliseconds kImportPatience{50};
    static constexpr std::chrono::milliseconds kPresencePatience{50};

    DarkroomViewModel& vm_;
    QHash<QString, QString> sourceKeys_;

    // One question per drive of each import, until its files have joined the roll; imports held for the saved roll.
    std::list<std::unique_ptr<DriveQuestion>> importQuestions_;
    std::vector<std::pair<QStringList, std::shared_ptr<const DarkroomExportPlan>>> heldImports_;
    std::optional<QString> importWaitLine_;  // the banner's line naming the drives imports wait for

    DriveQuestion presenceQuestion_;
    bool presenceAsked_ = false;
    bool awaitingPresence_ = false;
    QSet<QString> goneSources_;

    DriveQuestion driveLook_;
    QTimer* driveLookTimer_ = nullptr;
    std::optional<QUuid> watchedFrame_;
    QString watchedPath_;
    std::optional<std::chrono::steady_clock::time_point> lookAskedAt_;
    QSet<QUuid> framesWaitingForDrive_;

    // Each drive an export holds: how many hold it, and its look.
    struct ExportDrive {
        int holds = 0;
        std::unique_ptr<DriveQuestion> look;
        std::unique_ptr<QTimer> rest;  // between an answer and the next look
    };
    std::map<QString, ExportDrive> exportDrives_;
    QStringList drivesExportsWaitFor_;
};

} // namespace morv
