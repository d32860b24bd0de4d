/*
 * Declares three inspector widgets of the same shape: each owns a port onto the inspector context
 * and a controller, and keeps plain pointers to the controls it shows. Values go from the controls
 * through the controller and the port into the selected frame's edits, and refresh() is the public
 * entry for the way back. The const accessors hand out the inner controls without giving up
 * ownership.
 */
#pragma once
// The widgets of the COLOR card, of one LEVELS channel and of the CURVES card (InspectorCards.hpp's
// factories build them). Each keeps its controller and follows what it shows through the context's follow().
#include "ui/inspector/ColourEditPort.hpp"

#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QPushButton;

namespace morv {

class ColorDialView;
class ColourSectionController;
class CurvesSectionController;
class DropperButton;
class InspectorContext;
class InspectorSliderRow;
class LevelsChannelController;
class ToneCurveEditor;

class ColourCardContent : public QWidget {
    Q_OBJECT
public:
    ColourCardContent(InspectorContext& context, QWidget* parent = nullptr);
    // Defined out of line because the controller type is only forward declared here, and
    // unique_ptr needs the complete type to delete it.
    ~ColourCardContent() override;
    void refresh();

    QLabel* blackAndWhiteNote() const { return note_; }
    QWidget* controls() const { return controls_; }
    ColorDialView* dial() const { return dial_; }
    QWidget* fadeRestoreBlock() const { return fade_; }
    // The axis is used unchecked as an array index, so it has to be 0, 1 or 2; a negative value
    // would turn into a huge index.
    QPushButton* readout(int axis) const { return readouts_[std::size_t(axis)]; }

private:
    // Declared before the controller, which keeps a reference to it: members are destroyed in
    // reverse order, so the controller goes first.
    std::unique_ptr<ContextColourPort> port_;
    std::unique_ptr<ColourSectionController> controller_;
    QLabel* note_ = nullptr;
    QWidget* controls_ = nullptr;
    ColorDialView* dial_ = nullptr;
    QWidget* fade_ = nullptr;
    InspectorSliderRow* fadeRow_ = nullptr;
    QLabel* fadeCaption_ = nullptr;
    std::array<QPushButton*, 3> readouts_{};
    QLabel* nudgeHint_ = nullptr;
    InspectorSliderRow* temperatureRow_ = nullptr;
    InspectorSliderRow* tintRow_ = nullptr;
};

class LevelsChannelBlock : public QWidget {
    Q_OBJECT
public:
    LevelsChannelBlock(InspectorContext& context, const QString& caption, int channel, QWidget* parent = nullptr);
    ~LevelsChannelBlock() override;
    void refresh();
    // Black, Gamma, White.
    InspectorSliderRow* row(int index) const { return rows_[std::size_t(index)]; }

private:
    std::unique_ptr<ContextColourPort> port_;
    std::unique_ptr<LevelsChannelController> controller_;
    QLabel* caption_ = nullptr;
    std::array<InspectorSliderRow*, 3> rows_{};
};

class CurvesCardContent : public QWidget {
    Q_OBJECT
public:
    CurvesCardContent(InspectorContext& context, QWidget* parent = nullptr);
    ~CurvesCardContent() override;
    void refresh();

    DropperButton* dropper(int index) const { return droppers_[std::size_t(index)]; }
    QLabel* hint() const { return hint_; }
    ToneCurveEditor* editor() const { return editor_; }
    QPushButton* resetButton() const { return reset_; }

private:
    std::unique_ptr<ContextColourPort> port_;
    std::unique_ptr<CurvesSectionController> controller_;
    // The slots start out null, so dropper() returns null for one that has not been filled yet.
    std::array<DropperButton*, 3> droppers_{};
    QLabel* hint_ = nullptr;
    ToneCurveEditor* editor_ = nullptr;
    QLabel* curveHint_ = nullptr;
    QPushButton* reset_ = nullptr;
};

} // namespace morv
