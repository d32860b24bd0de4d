// The HISTOGRAM card: the developed preview's histogram with its clip figures, the film-edge note, one clip
// recovery button (Recover or Undo) and the explanation.
#include "ui/inspector/InspectorCards.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "ui/inspector/HistogramRows.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/LabelText.hpp"
#include "ui/inspector/NegativeHistogramView.hpp"
#include "ui/inspector/LeadingSymbolChip.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace morv {

namespace H = HistogramRows;

namespace {

// Creates its widgets once, with empty texts, and leaves all content to sync(), which runs at the
// end of construction and again on the changes it follows. A click does not alter the card
// directly: it calls the view model's tools, and the card catches up through sync().
class HistogramSection : public QWidget {
public:
    HistogramSection(InspectorContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {
        setObjectName(QStringLiteral("histogramContent"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(Theme::Metric::roomy);
        histogram_ = new NegativeHistogramView(this);
        column->addWidget(histogram_);
        filmEdge_ = makeNoteLabel(QString(), this);
        filmEdge_->setObjectName(QStringLiteral("filmEdgeNote"));
        column->addWidget(filmEdge_);
        auto* row = new QHBoxLayout;
        row->setSpacing(Theme::Metric::small);
        // Two alternatives rather than one relabelled button: the swap replaces the control.
        recover_ = new LeadingSymbolChip(QStringLiteral("arrow.left.and.right"), QString(), this);
        recover_->setObjectName(QStringLiteral("recoverClipping"));
        undo_ = new LeadingSymbolChip(QStringLiteral("arrow.uturn.backward"), QString(), this);
        undo_->setObjectName(QStringLiteral("undoRecovery"));
        row->addWidget(recover_);
        row->addWidget(undo_);
        row->addStretch(1);
        column->addLayout(row);
        explanation_ = makeNoteLabel(QString(), this);
        explanation_->setObjectName(QStringLiteral("clipExplanation"));
        column->addWidget(explanation_);

        DarkroomViewModel& vm = ctx_.vm();
        // The capture refers to the view model itself, not to the constructor's local name for it,
        // so it stays valid after the constructor returns. The view model must still be there
        // whenever a button is clicked.
        connect(recover_, &QAbstractButton::clicked, this, [&vm] { vm.tools().recoverClipping(); });
        connect(undo_, &QAbstractButton::clicked, this, [&vm] { vm.tools().undoClipRecovery(); });
        using S = InspectorContext::Shown;
        // Language is followed too because sync() sets every text again.
        ctx_.follow(this, S::frame | S::tools | S::preview | S::language, [this] { sync(); });
        sync();
    }

private:
    void sync() {
        const H::Rows rows = H::rows(ctx_.vm());
        // Measured again only for another image, as the view model publishes a new one for every render.
        if (rows.input.cacheKey() != shownKey_) {
            // Copies of a QImage that share their data share a key, so changes to tools or
            // language do not measure the same picture again. Switching to the crop canvas gives
            // key 0 and passes the null image on once; returning to the preview measures it again.
            shownKey_ = rows.input.cacheKey();
            histogram_->setImage(rows.input);
        }
        filmEdge_->setVisible(rows.filmEdgeNote);
        setLabelText(filmEdge_, H::filmEdgeNote());
        // The two conditions exclude each other, so one button shows at a time.
        recover_->setVisible(rows.button == H::ClipButton::recover);
        undo_->setVisible(rows.button == H::ClipButton::undo);
        recover_->setText(H::recoverTitle());
        undo_->setText(H::undoTitle());
        // A title in another language can have another width, so the row must ask both buttons for
        // their size again.
        recover_->updateGeometry();
        undo_->updateGeometry();
        setLabelText(explanation_, H::explanation());
    }

    // Held by reference and read on every sync(), so the context must outlive this widget.
    InspectorContext& ctx_;
    NegativeHistogramView* histogram_ = nullptr;
    QLabel* filmEdge_ = nullptr;
    LeadingSymbolChip* recover_ = nullptr;
    LeadingSymbolChip* undo_ = nullptr;
    QLabel* explanation_ = nullptr;
    qint64 shownKey_ = 0;  // a null image's key: nothing measured yet
};

} // namespace

// The Qt parent deletes the section; with a null parent that falls to the caller.
QWidget* makeHistogramContent(InspectorContext& context, QWidget* parent) { return new HistogramSection(context, parent); }

} // namespace morv
