#pragma once
// The selected frame's comparisons, beside the export run: the comparison image, the live comparison (one at
// a time, cancellable) and the frame developed for a post. The comparisons develop with the roll's shared base:
// asked for while it is derived they wait for it, and a frame that has left the roll meanwhile starts nothing.
// A live comparison starts, as a manual export run does, by clearing the export-done banner and the notes, so an
// earlier run's tip never stands beside it. Closing the roll cancels a live comparison under way without a word;
// Cancel says so in the notes banner once the comparison has stopped; a failure shows the view model's error banner.
#include "darkroom/DarkroomTask.hpp"
#include "export/DarkroomExporter.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace morv {

class DarkroomViewModel;

class DarkroomComparisons : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool liveRunning READ liveRunning NOTIFY liveRunningChanged)
public:
    // Shows written files in the file manager.
    using Reveal = std::function<void(const QStringList& paths)>;
    // Takes the developed frame with the film stock line of the post.
    using Posted = std::function<void(const DecodedImage& image, const QString& filmStock)>;

    explicit DarkroomComparisons(DarkroomViewModel& vm);

    // Each works on the selected done frame and does nothing without one.
    // Writes "<name>-compare.png" into the mode's folder and reveals it.
    void exportComparison(const OutputMode& mode, Reveal reveal);
    // Nothing while one is made. Its files are revealed and announced in the export-done banner.
    void startLiveComparison(const OutputMode& mode, bool alsoMP4, Reveal reveal);
    // The user's Cancel: the comparison stops and, once it has, the notes banner says it was cancelled.
    void cancelLiveComparison();
    bool liveRunning() const { return liveTask_ != nullptr; }
    // Develops the frame off the main thread from its source loaded at most the preview's size, and hands the
    // image over on the main thread.
    void renderForPost(Posted posted);

    // Called by the view model when it closes the roll.
    void rollClosed();

    // The exporter's heavy steps the comparisons run (tests put gated ones in).
    void setSteps(DarkroomExporter::Steps steps) { steps_ = std::move(steps); }

signals:
    void liveRunningChanged();

private:
    void liveEnded(const DarkroomTask::Handle& task, bool stopped);

    DarkroomViewModel& vm_;
    DarkroomExporter::Steps steps_ = DarkroomExporter::Steps::standard();
    DarkroomTask::Handle liveTask_;
    bool liveCancelQuiet_ = false;  // the roll was closed under it: its end says nothing
};

} // namespace morv
