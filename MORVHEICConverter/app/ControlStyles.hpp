#pragma once
// The shared button looks, painted with QPainter from the theme palette: the call-to-action button, the
// glass chip, the icon toggle and the segmented control.
#include <QAbstractButton>
#include <QIcon>
#include <QPainterPath>
#include <QVariant>
#include <QWidget>

class QVariantAnimation;

namespace morv {

// A rounded rectangle with one corner radius on all four corners.
QPainterPath roundedCornerShape(const QRectF& rect, double radius);

// Base for the painted buttons: tracks a pressed progress (0…1) animated with a short ease-out.
class MorvButtonBase : public QAbstractButton {
    Q_OBJECT
public:
    explicit MorvButtonBase(QWidget* parent = nullptr);
    double pressProgress() const { return pressProgress_; }

protected:
    void setPressAnimationMs(int ms) { pressAnimationMs_ = ms; }
    bool showsPressed() const { return isDown() && isEnabled(); }

private:
    void animatePress(bool down);
    double pressProgress_ = 0;
    int pressAnimationMs_ = 80;
    QVariantAnimation* animation_ = nullptr;
};

// The raised amber button for the one primary action of a place.
class MorvCtaButton : public MorvButtonBase {
    Q_OBJECT
public:
    explicit MorvCtaButton(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// The transparent outlined chip for secondary actions.
class MorvGlassChip : public MorvButtonBase {
    Q_OBJECT
public:
    explicit MorvGlassChip(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A small square toggle around an icon or a short glyph.
class MorvIconToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit MorvIconToggle(const QIcon& icon = {}, const QString& glyph = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString glyph_;
};

// A row of segments, one per option; the option equal to the selection is drawn selected (none when no
// option equals it) and choosing a segment writes its value.
class MorvSegmented : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QVariant value;
        QString label;
    };
    explicit MorvSegmented(QWidget* parent = nullptr);

    void setOptions(const QList<Option>& options);
    const QList<Option>& options() const { return options_; }
    QVariant selection() const { return selection_; }
    void setSelection(const QVariant& value);
    int selectedIndex() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Emitted when the user chooses a segment.
    void selectionChanged(const QVariant& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QRectF segmentRect(int index) const;
    QList<Option> options_;
    QVariant selection_;
};

} // namespace morv
