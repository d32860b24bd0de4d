#pragma once
// The content of the export settings popover: format, size, quality, colour space, HDR, the live-comparison
// MP4 option, the border and signature section and the save location, in one scrolling column 440 points
// wide whose height follows its content up to 620 points. Every control is bound to the shared output
// settings, which store each change; the panel keeps view state only (the typed long edge and HDR limit).
#include "ui/inspector/DarkroomBorderPreview.hpp"

#include <QScrollArea>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace morv {

class DarkroomBorderSection;
class MorvSegmented;
class OutputSettingsModel;

class DarkroomExportSettingsPanel : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;

    DarkroomExportSettingsPanel(OutputSettingsModel& settings, std::optional<DarkroomBorderPreviewInput> preview,
                                QWidget* parent = nullptr);
    // Commits the typed long edge, as closing the popover does.
    ~DarkroomExportSettingsPanel() override;

    // The folder dialog ("Choose…"): the chosen folder, or empty when cancelled. A modal dialog unless
    // replaced (tests).
    static std::function<QString(QWidget* parent)>& folderChooser();

    DarkroomBorderSection* borderSection() const { return border_; }
    void commitEdgeText();

    // The height the column wants (its content up to the panel's own limit) and a lower cap from the screen
    // the popover opens on; below the wanted height the column scrolls.
    int wantedHeight() const { return wantedHeight_; }
    void setHeightLimit(int limit);

signals:
    // The wanted height changed: rows appeared or went.
    void wantedHeightChanged();

protected:
    void hideEvent(QHideEvent* event) override;
    // The column's layout requests: the height follows rows that appear or disappear.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void sync();
    void syncHeight();
    QWidget* hdrRow();
    QWidget* saveControls();
    void rebuildCaptions();

    OutputSettingsModel& settings_;
    std::optional<DarkroomBorderPreviewInput> preview_;
    QWidget* column_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    int wantedHeight_ = 0;
    int heightLimit_ = QWIDGETSIZE_MAX;

    MorvSegmented* format_ = nullptr;
    QLabel* subtitle_ = nullptr;
    MorvSegmented* size_ = nullptr;
    QWidget* edgeControls_ = nullptr;
    QLineEdit* edge_ = nullptr;
    MorvSegmented* quality_ = nullptr;
    MorvSegmented* space_ = nullptr;
    QList<QLabel*> captions_;
    int captionsAt_ = 0;

    QCheckBox* hdrSwitch_ = nullptr;
    MorvSegmented* headroomChoice_ = nullptr;
    QLineEdit* headroom_ = nullptr;
    QLabel* headroomUnit_ = nullptr;
    QLabel* hdrReason_ = nullptr;
    QLabel* hdrDescription_ = nullptr;
    QLabel* hdrJpegNote_ = nullptr;
    QPushButton* hdrSizeLink_ = nullptr;

    QCheckBox* liveAlsoMP4_ = nullptr;
    DarkroomBorderSection* border_ = nullptr;
    QLabel* path_ = nullptr;
    QPushButton* defaultFolder_ = nullptr;
};

} // namespace morv
