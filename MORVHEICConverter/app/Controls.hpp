#pragma once
// The widget kit every window is built from, painted with QPainter from the theme palette: symbols tinted from
// the icon theme, the glass chip, the icon toggle, the segmented control, the capsule button every chip, badge
// and call to action is made of, the rounded cards, the spinner and small label helpers.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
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

    // The default button of its window: Return and Enter there click it while it is shown and enabled. A text
    // field with the focus keeps Return for its own action. Of several default buttons, the one shown acts.
    void setDefault(bool on);
    bool isDefault() const { return default_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void setPressAnimationMs(int ms) { pressAnimationMs_ = ms; }
    // The glass body the chips share: `restFill` white (none while disabled) plus the press, and the outline.
    // Returns the ink for what the chip draws on it.
    QColor paintGlassBody(QPainter& p, const QRectF& body, double radius = 10, double restFill = 0) const;
    bool showsPressed() const { return isDown() && isEnabled(); }

private:
    void animatePress(bool down);
    bool default_ = false;
    double pressProgress_ = 0;
    int pressAnimationMs_ = 80;
    QVariantAnimation* animation_ = nullptr;
};


// The amber call-to-action button.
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

    // A segment's colours: its fill (the control's surface when none) and its text. A disabled control keeps
    // its selected segment legible, on a dimmed fill.
    struct SegmentLook {
        std::optional<QColor> fill;
        QColor text;
    };
    static SegmentLook segmentLook(bool enabled, bool selected);

    // Where a segment and its text lie, and the text shown there. Each text keeps `kTextPadding` from both sides
    // of its segment: segments are as wide as their texts need, equal where that fits, and a control squeezed
    // below its size hint shortens its texts rather than the padding.
    static constexpr int kTextPadding = 10;
    struct SegmentPlace {
        QRectF segment;
        QRectF text;
        QString shown;
    };
    QList<SegmentPlace> segmentPlaces() const;

signals:
    // Emitted when the user chooses a segment.
    void selectionChanged(const QVariant& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QList<Option> options_;
    QVariant selection_;
};


// Takes a rebuilt part of a view out of the window at once, so no lookup or paint finds it again, and deletes it
// once the handler that may be running inside it has returned.
void discardLater(QWidget* widget);

// A named symbol (the names the rest of the window uses) drawn from the freedesktop icon theme in a colour.
namespace Symbols {
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal dpr = 1.0);
void paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color);
// Every name this draws: the icon-theme map's and the drawn shapes'.
QStringList knownNames();
} // namespace Symbols

// A fixed-size widget showing one symbol.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, int size, const QColor& color, QWidget* parent = nullptr, int boxWidth = 0);
    QString symbol() const { return name_; }
    void setSymbol(const QString& name, const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    int size_;
    QColor color_;
};

// A button whose whole label is a filled shape (capsule or rounded rectangle) holding an optional symbol,
// a text and an optional trailing symbol.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QFont font{};
        QColor foreground{};
        QColor fill = Qt::transparent;
        std::optional<QColor> border{};
        QString symbol{};
        int symbolSize = 12;
        QString trailingSymbol{};
        int trailingSize = 8;
        int padX = 10;
        int padY = 5;
        int spacing = 5;
        double radius = -1;  // below 0: a capsule
        bool fullWidth = false;
        int minWidth = 0;
        int minHeight = 0;
        bool elideMiddle = false;
    };
    explicit CapsuleButton(const QString& text, Look look, QWidget* parent = nullptr);
    const Look& look() const { return look_; }
    void setLook(Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Look look_;
};

// The one choice chip of the window, and its look in either state.
CapsuleButton::Look chipLook(bool selected);
CapsuleButton* settingsChip(const QString& text, bool selected, QWidget* parent);

// A rounded rectangle behind its children: fill, optional dashed border, optional soft shadow.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    CardFrame(QColor fill, double radius, QWidget* parent = nullptr);
    void setDashedBorder(QColor color) { dashed_ = color; }
    void setShadow(bool on) { shadow_ = on; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_;
    double radius_;
    std::optional<QColor> dashed_;
    bool shadow_ = false;
};

// The small indeterminate circular progress indicator.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int angle_ = 0;
    int timer_ = 0;
};

// The spinner's picture, turned by `angle` degrees (it steps by 30 every 80 ms), for views that paint their own.
void paintSpinner(QPainter& p, QPointF centre, double diameter, int angle);

// A one-line label whose too-long text loses characters from its middle. A line break in the text (a file name
// may hold one) shows as "⏎": cut there, the text would read as another.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    // The line it shows at its width.
    QString shown() const;
    // How a line too long for its width is shortened there, where its middle can't go (a sentence with a path in
    // it: fitShorteningPaths, the sentence made anew from the one the label holds).
    void setFit(std::function<QString(const QFontMetrics& metrics, int width)> fit);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QString line_;  // the text on one line
    QColor color_;
    std::function<QString(const QFontMetrics&, int)> fit_;
};

// A text that holds paths (`compose` makes it with each path given through the function it is handed), within
// `width` px of `metrics`: whole where it fits; else with its paths shortened in their middle, their last name (a
// drive's, a folder's) kept whole, all to one room, as little as that can be; and only where even their shortest
// ("…/name") doesn't fit, that shortened at its end, which keeps the paths the sentences name early.
using PathsShown = std::function<QString(const QString& path)>;
QString fitShorteningPaths(const QFontMetrics& metrics, int width, const std::function<QString(const PathsShown& shown)>& compose);

// The system font's monospaced design at a size and weight.
QFont systemMono(double size, int weight = QFont::Normal);

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// Draws a group at 40 % and lets no click through while it does not apply.
void setApplies(QWidget* group, bool applies);

// Browse's choice: one open panel cannot offer files and folders together, so a menu under the anchor asks
// which ("Add files…", "Add folder…"). It deletes itself once closed.
QMenu* showFilesOrFolderMenu(QWidget* anchor, std::function<void()> files, std::function<void()> folder);

} // namespace morv
