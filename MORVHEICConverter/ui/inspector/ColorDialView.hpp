#pragma once
// The colour dial: a hue wheel with a knob and "Reset to center" under it. The knob's direction is a hue
// angle in degrees (counter-clockwise from 3 o'clock), its distance from the centre a strength from 0 to 1.
// The dial keeps nothing: its owner feeds back what it reports.
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace morv {

class ColorDialView : public QWidget {
    Q_OBJECT
public:
    using ChangeHandler = std::function<void(double angle, double radius)>;
    using CommitHandler = std::function<void()>;

    struct Reading {
        double angle = 0;
        double radius = 0;
        bool operator==(const Reading&) const = default;
    };
    static constexpr int kAreaHeight = 200;

    // The angle and strength for a pointer at (x, y) in the wheel's square of `side`.
    static Reading reading(double x, double y, double side);
    // Whether a press at (x, y) lands on the wheel (the circle, not the square's corners).
    static bool hits(double x, double y, double side);
    // The knob's centre in the square; the radius is drawn clamped into [0, 1].
    static QPointF knobCentre(double angle, double radius, double side);

    ColorDialView(double angle, double radius, ChangeHandler onChange, CommitHandler onCommit, QWidget* parent = nullptr);
    void setValue(double angle, double radius);
    double angle() const { return angle_; }
    double radius() const { return radius_; }
    // The wheel's side in the dial area.
    double side() const;
    QAbstractButton* resetButton() const { return reset_; }

private:
    class Wheel;
    void retranslate();

    double angle_;
    double radius_;
    ChangeHandler onChange_;
    CommitHandler onCommit_;
    Wheel* wheel_ = nullptr;
    QAbstractButton* reset_ = nullptr;
};

} // namespace morv
