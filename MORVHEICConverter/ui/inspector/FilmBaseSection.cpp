// The FILM BASE card: the pick button (and "Clear" when the frame has a base), then either the no-base note
// or the base's swatch and values with the note on where the base in force comes from.
#include "ui/inspector/InspectorCards.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "ui/inspector/FilmBaseRows.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/LabelText.hpp"
#include "ui/inspector/LeadingSymbolChip.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace morv {

namespace F = FilmBaseRows;

namespace {

// 20 × 20, corner radius 3, filled with the base as an sRGB colour.
class BaseSwatch : public QWidget {
public:
    explicit BaseSwatch(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("filmBaseSwatch"));
        setFixedSize(20, 20);
    }
    // The finite check comes first because clamp would let NaN through. An infinity or NaN becomes
    // 0, 1.2 becomes 1 and -0.1 becomes 0.
    void setBase(const Vec3& base) {
        // A colour holds 0…1; values outside are shown as they are in the text only.
        const auto unit = [](double v) { return std::isfinite(v) ? float(std::clamp(v, 0.0, 1.0)) : 0.0f; };
        const QColor c = QColor::fromRgbF(unit(base[0]), unit(base[1]), unit(base[2]));
        // The colour starts out invalid and so differs from any real one, which means the first
        // base is always painted; after that, an unchanged base costs no repaint.
        if (c == color_) return;
        color_ = c;
        update();
    }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Nothing is painted outside the rounded path, so the parent's background shows at the
        // corners.
        p.fillPath(roundedCornerShape(QRectF(rect()), 3), color_);
    }

private:
    QColor color_;
};

// Creates all its widgets once and afterwards only shows, hides and relabels them in sync. The
// buttons change the view model and do not touch the widgets themselves; the new state comes back
// through the groups followed in the constructor.
class FilmBaseSection : public QWidget {
public:
    FilmBaseSection(InspectorContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {
        setObjectName(QStringLiteral("filmBaseContent"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(Theme::Metric::roomy);

        auto* pickRow = new QHBoxLayout;
        pickRow->setSpacing(Theme::Metric::regular);
        // Made without text, as the link button and the notes are: sync supplies the wording, so a
        // change of language goes through the same path as the first display.
        pick_ = new LeadingSymbolChip(QStringLiteral("eyedropper"), QString(), this);
        pick_->setObjectName(QStringLiteral("pickFilmBase"));
        clear_ = makeLinkButton(QString(), 11, this);
        clear_->setObjectName(QStringLiteral("clearFilmBase"));
        pickRow->addWidget(pick_);
        pickRow->addWidget(clear_);
        pickRow->addStretch(1);
        column->addLayout(pickRow);

        noBase_ = note(QStringLiteral("noBaseNote"));
        column->addWidget(noBase_);
        // The swatch and values share one container, so a single call shows or hides them in
        // exchange for the no-base note.
        baseRow_ = new QWidget(this);
        auto* base = new QHBoxLayout(baseRow_);
        base->setContentsMargins(0, 0, 0, 0);
        base->setSpacing(Theme::Metric::regular);
        swatch_ = new BaseSwatch(baseRow_);
        values_ = makeLabel(QString(), Theme::monoFont(10), Theme::textSecondary(), baseRow_);
        values_->setObjectName(QStringLiteral("filmBaseValues"));
        base->addWidget(swatch_, 0, Qt::AlignVCenter);
        base->addWidget(values_, 0, Qt::AlignVCenter);
        base->addStretch(1);
        column->addWidget(baseRow_);
        rollNote_ = note(QStringLiteral("rollBaseNote"));
        column->addWidget(rollNote_);
        autoNote_ = note(QStringLiteral("autoBaseNote"));
        column->addWidget(autoNote_);

        DarkroomViewModel& vm = ctx_.vm();
        // The picker is read at the moment of the click, so the toggle acts on the current state,
        // even if something else has armed or replaced the picker since the last sync. The capture
        // refers to the view model itself, which has to outlive the section.
        connect(pick_, &QAbstractButton::clicked, this, [&vm] { vm.tools().setPicker(F::toggledPicker(vm.tools().picker())); });
        connect(clear_, &QPushButton::clicked, this, [&vm] { vm.tools().clearSampledBase(); });
        using S = InspectorContext::Shown;
        // Covers what the rows depend on: the selected frame, the armed picker and the language.
        ctx_.follow(this, S::frame | S::tools | S::language, [this] { sync(); });
        sync();
    }

private:
    QLabel* note(const QString& name) {
        QLabel* label = makeNoteLabel(QString(), this);
        label->setObjectName(name);
        return label;
    }

    // Works everything out again from the view model and remembers nothing between calls, so it
    // can run at any time and in any number.
    void sync() {
        const F::Rows rows = F::rows(ctx_.vm());
        pick_->setText(F::pickTitle(rows.pickerArmed));
        pick_->setToolTip(F::pickHelp());
        // The title switches between picking and cancelling and varies with the language, so the
        // layout has to ask for the button's size again.
        pick_->updateGeometry();
        clear_->setText(F::clearTitle());
        clear_->setVisible(rows.base.has_value());
        noBase_->setVisible(!rows.base);
        baseRow_->setVisible(rows.base.has_value());
        // Without a base the swatch and values keep their last content, which is not seen because
        // their row is hidden.
        if (rows.base) {
            swatch_->setBase(*rows.base);
            setLabelText(values_, F::valuesText(*rows.base));
        }
        rollNote_->setVisible(rows.rollNote);
        autoNote_->setVisible(rows.autoNote);
        setLabelText(noBase_, F::noBaseNote());
        setLabelText(rollNote_, F::rollNote());
        setLabelText(autoNote_, F::autoNote());
    }

    // Borrowed, not owned: the context has to outlive the section, whose handlers go on using it.
    InspectorContext& ctx_;
    // The widget pointers are not owning either; Qt's parent chain deletes the widgets together
    // with the section.
    LeadingSymbolChip* pick_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* noBase_ = nullptr;
    QWidget* baseRow_ = nullptr;
    BaseSwatch* swatch_ = nullptr;
    QLabel* values_ = nullptr;
    QLabel* rollNote_ = nullptr;
    QLabel* autoNote_ = nullptr;
};

} // namespace

QWidget* makeFilmBaseContent(InspectorContext& context, QWidget* parent) { return new FilmBaseSection(context, parent); }

} // namespace morv
