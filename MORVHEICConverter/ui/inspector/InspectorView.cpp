/*
 * Builds the whole column of cards once, then shows, hides, gates and pins them as the state
 * changes. The constructor records each card's widget by its key, through addSection() or, for the
 * inversion block, by hand. refresh() gathers film type, selection and tool state into one input,
 * lets InspectorRules::column() decide, and applies each answer to the widget found under its
 * card. Cards inside group_ share one gate set on the group, while those above it are gated one by
 * one. The context passed to the card contents also tells the view when to refresh.
 */
#include "ui/inspector/InspectorView.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FrameEdits.hpp"
#include "ui/inspector/FrameGate.hpp"
#include "ui/inspector/InspectorCards.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorSection.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace morv {

using InspectorRules::Card;
using Flag = InspectorContext::OpenFlag;

namespace {

// Returns a function rather than a string, so that a section can ask for its title again after a
// language change. The inversion card gets an empty function, which must not be called; it has no
// section and so never needs one. With no default case, a compiler that checks enum switches can
// point out a card added without a title.
InspectorSection::Title cardTitle(Card card) {
    switch (card) {
    case Card::finishing: return [] { return localized("修整", "Finishing", "修整", "仕上げ"); };
    case Card::filmBase: return [] { return localized("片基", "Film base", "片基", "ベース"); };
    case Card::film: return [] { return localized("胶片", "Film", "膠片", "フィルム"); };
    case Card::look: return [] { return localized("风格", "Look", "風格", "ルック"); };
    case Card::tone: return [] { return localized("基础", "Basic", "基礎", "基本"); };
    case Card::histogram: return [] { return localized("直方图", "Histogram", "直方圖", "ヒストグラム"); };
    case Card::color: return [] { return localized("色彩", "Color", "色彩", "カラー"); };
    case Card::levels: return [] { return localized("逐通道色阶", "Per-channel levels", "逐通道色階", "チャンネル別レベル"); };
    case Card::curves: return [] { return localized("曲线", "Curves", "曲線", "トーンカーブ"); };
    case Card::exif: return [] { return QStringLiteral("EXIF"); };
    case Card::presets: return [] { return localized("预设", "Presets", "預設", "プリセット"); };
    case Card::inversion: return {};
    }
    return {};
}

// Decides which cards fold: addSection() builds a collapsible section for a card with a flag and a
// static one for the rest. A new card stays static until it is listed here.
std::optional<Flag> openFlag(Card card) {
    switch (card) {
    case Card::finishing: return Flag::finishing;
    case Card::levels: return Flag::levels;
    case Card::curves: return Flag::curve;
    case Card::exif: return Flag::exif;
    case Card::presets: return Flag::presets;
    default: return std::nullopt;
    }
}

} // namespace

InspectorView::InspectorView(DarkroomViewModel& vm, EquipmentProvider* equipment, UserDefaults& defaults, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("inspector"));
    // Made before any card, because the contents take a reference to it. As a child of the view it
    // is deleted with the view.
    context_ = new InspectorContext(vm, equipment, defaults, this);
    context_->setDialogParent(this);
    setFixedWidth(kWidth);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    Theme::fillBackground(*this, Theme::surface());
    Theme::fillBackground(*viewport(), Theme::surface());

    column_ = new QWidget;
    column_->setObjectName(QStringLiteral("inspectorColumn"));
    Theme::fillBackground(*column_, Theme::surface());
    auto* col = new QVBoxLayout(column_);
    col->setContentsMargins(Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel);
    col->setSpacing(18);

    // refresh() hides this holder rather than the label, so the 40-point space above the text goes
    // away with it.
    emptyHolder_ = new QWidget(column_);
    auto* emptyLayout = makeColumn(emptyHolder_, 0);
    emptyLayout->setContentsMargins(0, 40, 0, 0);
    empty_ = makeLabel(QString(), Theme::systemFont(12), Theme::textTertiary(), emptyHolder_);
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setWordWrap(true);
    emptyLayout->addWidget(empty_);
    col->addWidget(emptyHolder_);

    InspectorContext& ctx = *context_;
    col->addWidget(addSection(Card::finishing, makeFinishingContent(ctx, nullptr), column_));
    col->addWidget(addSection(Card::filmBase, makeFilmBaseContent(ctx, nullptr), column_));
    col->addWidget(addSection(Card::film, makeFilmContent(ctx, nullptr), column_));

    // The adjustment group: one gate over all of it.
    group_ = new QWidget(column_);
    group_->setObjectName(QStringLiteral("adjustmentGroup"));
    auto* g = makeColumn(group_, 18);
    auto* inversion = new QWidget(group_);
    makeColumn(inversion, 6)->addWidget(makeInversionBlock(ctx, inversion));
    // Entered in widgets_ but not in sections_: refresh() can show or hide the block, while card()
    // returns null for it and no pin is applied.
    widgets_[Card::inversion] = inversion;
    g->addWidget(inversion);
    g->addWidget(addSection(Card::look, makeLookContent(ctx, nullptr), group_));
    g->addWidget(makeInspectorRule(group_));
    g->addWidget(addSection(Card::tone, makeToneContent(ctx, nullptr), group_));
    g->addWidget(addSection(Card::histogram, makeHistogramContent(ctx, nullptr), group_));
    g->addWidget(addSection(Card::color, makeColorContent(ctx, nullptr), group_));

    // The foldable cards follow one another directly, each parted only by its own top rule.
    auto* folds = new QWidget(group_);
    auto* f = makeColumn(folds, 0);
    auto* levels = new QWidget;
    auto* levelRows = makeColumn(levels, 10);
    const QStringList names{QStringLiteral("R"), QStringLiteral("G"), QStringLiteral("B")};
    for (int channel = 0; channel < 3; ++channel) {
        // Each channel row sits in a holder of its own, so the 4-point spacing inside a row stays
        // apart from the 10 points between rows.
        auto* holder = new QWidget(levels);
        makeColumn(holder, 4)->addWidget(makeLevelsChannelRow(ctx, names, channel, holder));
        levelRows->addWidget(holder);
    }
    f->addWidget(addSection(Card::levels, levels, folds));
    f->addWidget(addSection(Card::curves, makeCurvesContent(ctx, nullptr), folds));
    f->addWidget(addSection(Card::exif, makeExifContent(ctx, nullptr), folds));
    f->addWidget(addSection(Card::presets, makePresetsContent(ctx, nullptr), folds));
    g->addWidget(folds);
    col->addWidget(group_);
    col->addStretch(1);
    // The scroll area takes ownership of column_, which was created without a parent. The column's
    // layout has to be set before this call for the content to show.
    setWidget(column_);

    // The 1-point rule along the leading edge, over the scrolled content.
    leadingRule_ = new QWidget(this);
    Theme::fillBackground(*leadingRule_, Theme::charcoalColor());
    // Lets clicks on this strip through to what lies under it.
    leadingRule_->setAttribute(Qt::WA_TransparentForMouseEvents);

    using S = InspectorContext::Shown;
    context_->follow(this, S::frame | S::film | S::tools | S::language, [this] { refresh(); });
    // The first pass sets visibility, gates and pins, and needs both maps and group_ to be filled.
    refresh();
}

InspectorView::~InspectorView() = default;

InspectorSection* InspectorView::addSection(Card card, QWidget* content, QWidget* parent) {
    InspectorSection* section = nullptr;
    // The flag alone picks the constructor: levels has one and folds, tone has none and stays
    // open.
    if (const std::optional<Flag> flag = openFlag(card))
        section = new InspectorSection(cardTitle(card), InspectorRules::tag(card), content, *context_, *flag, parent);
    else
        section = new InspectorSection(cardTitle(card), InspectorRules::tag(card), content, parent);
    // A card without a tag is named "card-EXIF".
    section->setObjectName(QStringLiteral("card-%1").arg(InspectorRules::tag(card).value_or(QStringLiteral("EXIF"))));
    sections_[card] = section;
    widgets_[card] = section;
    return section;
}

InspectorSection* InspectorView::card(Card card) const {
    // find() adds no entry for an unknown card, so a lookup leaves the map as it was and gives
    // null.
    const auto it = sections_.find(card);
    return it == sections_.end() ? nullptr : it->second;
}

QWidget* InspectorView::cardWidget(Card card) const {
    const auto it = widgets_.find(card);
    return it == widgets_.end() ? nullptr : it->second;
}

std::optional<NegativeLook> InspectorView::currentLook() const {
    return InspectorRules::currentLook(context_->edits().selectedAdjustments());
}

// Safe to repeat: it reads the current state afresh and sets every result outright, so nothing
// depends on the previous pass.
void InspectorView::refresh() {
    const DarkroomViewModel& vm = context_->vm();
    InspectorRules::ColumnInput in;
    in.filmType = vm.filmType();
    in.frameSelected = context_->frameSelected();
    in.frameReady = context_->frameReady();
    in.cropEditing = vm.tools().cropEditingActive();
    in.dustEditing = vm.tools().dustEditingActive();
    in.picker = vm.tools().picker();

    empty_->setText(localized("选一张开始", "Select a frame to start", "選一張開始", "フレームを選んでください"));
    emptyHolder_->setVisible(!in.frameSelected);
    for (const InspectorRules::CardState& s : InspectorRules::column(in)) {
        QWidget* w = cardWidget(s.card);
        // The table may name a card that has no widget here; it is passed over.
        if (!w) continue;
        w->setVisible(s.exists);
        // Cards in the adjustment group are left out because the gate on group_ below covers them
        // together.
        if (!InspectorRules::inAdjustmentGroup(s.card)) FrameGate::apply(*w, s.enabled);
        if (InspectorSection* section = card(s.card)) section->setPinnedOpen(s.pinnedOpen);
    }
    // The group's gate follows frameReady, not frameSelected, so a selected frame that isn't ready
    // yet leaves the adjustments gated.
    FrameGate::apply(*group_, in.frameReady);
}

void InspectorView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // No layout manages the rule, so its height has to follow the view by hand; raise() keeps it
    // above the viewport.
    leadingRule_->setGeometry(0, 0, 1, height());
    leadingRule_->raise();
}

} // namespace morv

#include "moc_InspectorView.cpp"
