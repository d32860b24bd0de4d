#pragma once
// The small painted pieces of the FINISHING card: a glass chip with a symbol (over a caption) and an optional
// accent ring, the press-and-hold "before" capsule, a checkbox with a title and wrapping help lines, and a
// slider over a range of doubles.
#include "app/Controls.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"

#include <QWidget>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace morv {

// A glass chip (the outline and press fill of MorvGlassChip) showing a symbol, or a symbol over a caption;
// `lit` strokes the accent ring (1.5 pt, radius 3) inside its edge. Expands to share its row when it has a caption.
class SymbolChip : public MorvButtonBase {
    Q_OBJECT
public:
    SymbolChip(const QString& symbol, QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    QString caption() const { return caption_; }
    void setLit(bool lit);
    bool isLit() const { return lit_; }
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    QString caption_;
    bool lit_ = false;
};

// "Hold for before": a capsule outline around a label that reports press and release; leaving the screen
// while pressed counts as a release.
class HoldCapsule : public QWidget {
    Q_OBJECT
public:
    explicit HoldCapsule(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setAccent(bool accent);
    bool isAccent() const { return accent_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void held(bool pressed);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QString text_;
    bool accent_ = false;
    bool pressed_ = false;
};

// A checkbox whose label is a title (system 12 medium) over help lines (system 10, muted, wrapping); clicking
// the title toggles it like the box. Only user clicks emit toggled().
class CheckRow : public QWidget {
    Q_OBJECT
public:
    explicit CheckRow(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QLabel* addNote(const QColor& color);
    void setChecked(bool checked);
    bool isChecked() const;
    QCheckBox* box() const { return box_; }
    QLabel* title() const { return title_; }

signals:
    void toggled(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCheckBox* box_ = nullptr;
    QLabel* title_ = nullptr;
    QVBoxLayout* labels_ = nullptr;
};

// An InspectorSlider over [lower, upper] in `steps` even steps, read and written as doubles.
class RangeSlider : public InspectorSlider {
    Q_OBJECT
public:
    RangeSlider(double lower, double upper, int steps, QWidget* parent = nullptr);
    double doubleValue() const;
    // Shows the value (clamped) with signals blocked; a slider being dragged is left alone.
    void showValue(double value);
    double valueAt(int position) const;

private:
    double lower_, upper_;
    int steps_;
};

} // namespace morv
