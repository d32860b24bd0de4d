#pragma once
// The header's two popovers: the folder watch and the text watermark. Each is a popup under its button that
// edits the converter view model directly and keeps no state of its own.
#include "app/LiveTexts.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;

namespace morv {

class ConverterViewModel;
class MainWindowController;
class CapsuleButton;

// A popup panel with the window's surface look; says when it closes. It opens under its anchor inside the
// screen (above it when there is no room below) and its column scrolls when the screen is too low for it;
// while open it keeps the edge it opened from as its content changes.
class PopoverPanel : public QWidget {
    Q_OBJECT
public:
    PopoverPanel(int width, QWidget* anchorWindow);
    void openFrom(QWidget* anchor);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;
    // Closed, where it opens; open, at the height its content wants now (above).
    void place();
    QVBoxLayout* column_ = nullptr;

private:
    void placeAfresh();
    QPointer<QWidget> anchor_;
    QRect placed_; // where the open panel was put, global
};

class WatchPopover : public PopoverPanel {
    Q_OBJECT
public:
    WatchPopover(MainWindowController& controller, QWidget* anchorWindow);

private:
    void rebuild();
    MainWindowController& controller_;
    QWidget* body_ = nullptr;
};

// The small on/off switch of the watermark popover.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {30, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

class WatermarkPopover : public PopoverPanel {
    Q_OBJECT
public:
    WatermarkPopover(ConverterViewModel& vm, QWidget* anchorWindow);
    void refresh();

private:
    ConverterViewModel& vm_;
    SwitchToggle* toggle_ = nullptr;
    QLineEdit* text_ = nullptr;
    QWidget* dimmed_ = nullptr;
    QList<QAbstractButton*> cells_;
    QList<CapsuleButton*> fontChips_;
    QList<CapsuleButton*> colorChips_;
    QSlider* size_ = nullptr;
    QSlider* opacity_ = nullptr;
    QLabel* sizeValue_ = nullptr;
    QLabel* opacityValue_ = nullptr;
    // Built once and kept: its texts follow the language.
    LiveTexts texts_{this};
};

} // namespace morv
