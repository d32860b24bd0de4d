#pragma once
// The selected frame's comparisons, beside the export run: the comparison image and the live comparison (each one
// at a time, cancellable) and the frame developed for a post. The comparisons develop with the roll's shared base:
// asked for while it is derived they wait for it, and a frame that has left the roll meanwhile starts nothing.
// A live comparison starts, as a manual export run does, by clearing the export-done banner and the notes, so an
// earlier run's tip never stands beside it. Cancel ends a comparison at once for the screens, and a live one says
// so in the notes banner; closing the roll cancels a live comparison without a word; a failure shows the view
// model's error banner. A cancelled comparison that still waits on its drive (a card that hangs) puts nothing in
// place when the drive answers, holds nothing of another drive's, and no comparison is stacked behind it there.
#include "darkroom/DarkroomTask.hpp"
#include "export/DarkroomExporter.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace morv {

class DarkroomViewModel;

class DarkroomComparisons : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool liveRunning READ liveRunning NOTIFY liveRunningChanged)
    Q_PROPERTY(bool comparisonRunning READ comparisonRunning NOTIFY comparisonRunningChanged)
public:
    // Shows written files in the file manager.
    using Reveal = std::function<void(const QStringList& paths)>;
    // Takes the developed frame with the film stock line of the post.
    using Posted = std::function<void(const DecodedImage& image, const QString& filmStock)>;

    explicit DarkroomComparisons(DarkroomViewModel& vm);

    // Each works on the selected done frame and does nothing without one, nor while one of its kind is made or
    // a cancelled one still waits on the drive of the mode's folder (canStartOn).
    // Writes "<name>-compare.png" into the mode's folder and reveals it.
    void exportComparison(const OutputMode& mode, Reveal reveal);
    // Its files are revealed and announced in the export-done banner.
    void startLiveComparison(const OutputMode& mode, bool alsoMP4, Reveal reveal);
    // The user's Cancel: the comparison stops at once for the screens; a live one's notes banner says so.
    void cancelComparison();
    void cancelLiveComparison();
    bool comparisonRunning() const { return comparison_.task != nullptr; }
    bool liveRunning() const { return live_.task != nullptr; }
    // Whether a comparison may write into `mode`'s folder: no cancelled one still waits on its drive.
    bool canStartOn(const OutputMode& mode) const;
    // Develops the frame off the main thread from its source loaded at most the preview's size, and hands the
    // image over on the main thread.
    void renderForPost(Posted posted);

    // Called by the view model when it closes the roll.
    void rollClosed();

    // The exporter's heavy steps the comparisons run (tests put gated ones in).
    void setSteps(DarkroomExporter::Steps steps) { steps_ = std::move(steps); }

signals:
    void liveRunningChanged();
    void comparisonRunningChanged();
    // A cancelled comparison has ended: canStartOn may say otherwise.
    void cancelledEnded();

private:
    // A comparison under way: its task, the drive it writes to, and its hold on that drive (DarkroomDrives).
    struct Running {
        DarkroomTask::Handle task;
        QString drive;
        std::shared_ptr<void> held;
    };
    Running start(const OutputMode& mode, DarkroomTask::Body body);
    // The task ended; false when it was cancelled before (the screens were told then).
    bool ended(Running& running, const DarkroomTask::Handle& task);
    void cancel(Running& running);

    DarkroomViewModel& vm_;
    DarkroomExporter::Steps steps_ = DarkroomExporter::Steps::standard();
    Running comparison_, live_;
    // Cancelled comparisons still under way, with the drives they write to.
    std::vector<std::pair<DarkroomTask::Handle, QString>> cancelled_;
};

} // namespace morv
