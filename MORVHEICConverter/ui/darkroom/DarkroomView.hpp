#pragma once
// The darkroom's root view: the banners, the stage (empty state, light table or single frame) beside the
// inspector column, and the drop target for negatives dropped anywhere on it. It moves the view model
// between light table and single frame by the stage rules; everything lasting lives in the view model. While it
// is on screen, its view model is the darkroom the Edit menu's commands act on.
#include "ui/darkroom/DarkroomHost.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"

#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace morv {

class ConsentCardSlot;
class DarkroomActionBar;
class DarkroomEmptyState;
class DarkroomViewModel;
class FrameDetailView;
class InspectorView;
class LightTableGrid;
class UserDefaults;

class DarkroomView : public QWidget, public DarkroomFocusSource {
    Q_OBJECT
public:
    // `choose` runs the open panel for several files or for a folder; none when cancelled.
    enum class BrowseKind { files, folder };
    using ChooseFiles = std::function<std::optional<QStringList>(QWidget* parent, BrowseKind kind)>;
    // `host` carries the window's hand-ins; its equipment (may be null) goes to the inspector.
    DarkroomView(DarkroomViewModel& vm, UserDefaults& defaults, ChooseFiles choose, DarkroomHost host = {},
                 QWidget* parent = nullptr);

    bool isDropTargeted() const { return dropTargeted_; }
    DarkroomEmptyState* emptyState() const { return empty_; }
    LightTableGrid* lightTable() const { return grid_; }
    FrameDetailView* frameDetail() const { return detail_; }
    InspectorView* inspector() const { return inspector_; }
    QWidget* currentStage() const;
    DarkroomActionBar* actionBar() const { return actionBar_; }
    ConsentCardSlot* consentSlot() const { return consent_; }
    // The window's hand-ins; the inspector takes its equipment from here.
    const DarkroomHost& host() const { return host_; }

    // Asks for files or a folder under the empty state's Browse button, then browses for that.
    void browse();
    // Runs the open panel and imports what was chosen in one call.
    void browse(BrowseKind kind);
    void openDetail(const QUuid& id);
    // Back to the light table; a crop being edited on the selected frame is finished first.
    void leaveDetail();

    DarkroomCommandTarget* focusedDarkroom() override;

protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void setDropTargeted(bool targeted);
    void showStage();
    void applyStageRules();

    DarkroomViewModel& vm_;
    ChooseFiles choose_;
    DarkroomHost host_;
    DarkroomActionBar* actionBar_ = nullptr;
    ConsentCardSlot* consent_ = nullptr;
    QStackedLayout* stages_ = nullptr;
    DarkroomEmptyState* empty_ = nullptr;
    LightTableGrid* grid_ = nullptr;
    FrameDetailView* detail_ = nullptr;
    InspectorView* inspector_ = nullptr;
    bool dropTargeted_ = false;
    // The watched values as last seen: the rules react to changes only.
    bool wasEmpty_ = true, wasCropEditing_ = false, wasDustEditing_ = false;
};

} // namespace morv
