#pragma once
// The action bar's export settings button: one line summarising the next darkroom export (format, size,
// colour space, HDR, border, signature, folder), shortened in the middle when it does not fit; a click opens
// the export settings panel in a popup under it (above it when the screen has no room below), a second click
// or a click outside closes it. While it is open the edge next to the button holds still as rows come and go.
//
// Created by the darkroom's action bar with:
//   settings — the application's one OutputSettingsModel (shared with the converter), which must outlive it;
//   preview  — asked each time the panel opens for the selected frame's border-preview input (nothing when
//              no frame is selected).
// The action bar disables the button while an export runs; the summary follows every settings change.
#include "ui/inspector/DarkroomBorderPreview.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

namespace morv {

class DarkroomExportSettingsPanel;
class OutputSettingsModel;

class DarkroomExportSettingsButton : public QAbstractButton {
    Q_OBJECT
public:
    DarkroomExportSettingsButton(OutputSettingsModel& settings, DarkroomBorderPreviewProvider preview, QWidget* parent = nullptr);
    ~DarkroomExportSettingsButton() override;

    QString summary() const;
    bool isOpen() const { return popup_ && popup_->isVisible(); }
    // The panel while the popup is open.
    DarkroomExportSettingsPanel* panel() const;
    void setOpen(bool open);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Inside the screen under the button, or above it; the panel scrolls when the screen is too low for it.
    void place();
    // Rows came or went while open: the popup's edge next to the button stays, its other edge follows within
    // the screen.
    void refit();
    OutputSettingsModel& settings_;
    DarkroomBorderPreviewProvider preview_;
    QPointer<QWidget> popup_;
    QRect placed_;  // where the open popup was put, global

};

} // namespace morv
