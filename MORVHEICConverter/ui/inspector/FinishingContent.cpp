/*
 * Builds the inspector's finishing controls and the block that picks the inversion mode, and keeps
 * both in step with the view model. Widgets are created once without text; user input goes out
 * through a controller or straight to the view model and its tools, and changes come back through
 * the context's follow callback, which runs refresh. Each refresh derives one presentation from
 * the current state and writes it into the widgets. Signal blockers cover the writes that could
 * otherwise return as user input. Editors must exist before their keys are bound, and texts before
 * the selections that rely on them.
 */
#include "ui/inspector/FinishingContent.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FinishingWidgets.hpp"
#include "ui/inspector/FlowRow.hpp"
#include "ui/inspector/InspectorCards.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorSection.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace morv {

namespace {

// The literals hold UTF-8 and are decoded explicitly. The order is Simplified Chinese, English,
// Traditional Chinese, Japanese, and swapping two arguments compiles without complaint.
QString tr4(const char* zh, const char* en, const char* zhHant, const char* ja) {
    return localized(QString::fromUtf8(zh), QString::fromUtf8(en), QString::fromUtf8(zhHant), QString::fromUtf8(ja));
}

// The layout starts without a parent. The caller has to add it to another layout or set it on a
// widget, which then takes ownership.
QHBoxLayout* row(int spacing) {
    auto* l = new QHBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QLabel* rowLabel(QWidget* parent) { return makeLabel(QString(), Theme::systemFont(11), Theme::textSecondary(), parent); }

QLabel* monoValue(const QColor& color, QWidget* parent) { return makeLabel(QString(), Theme::monoFont(10), color, parent); }

// A chip starts with an empty caption and gets its text in retranslate, so a new chip needs a line
// there too.
MorvGlassChip* chip(QWidget* parent) {
    auto* c = new MorvGlassChip(QString(), parent);
    c->setFont(Theme::systemFont(11));
    c->setCursor(Qt::PointingHandCursor);
    return c;
}

// A label, a flexible space and a muted mono value over a slider, 2 points apart.
struct SliderBlock {
    // These pointers own nothing. The label, value and slider are children of block and die with
    // it, and hiding block hides all three.
    QWidget* block;
    QLabel* label;
    QLabel* value;
    RangeSlider* slider;
};
// Builds the widgets and hands them back unconnected, so the caller decides what a movement does
// and which pointers it keeps for later refreshes.
SliderBlock sliderBlock(double lower, double upper, int steps, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* l = makeColumn(block, 2);
    auto* header = row(6);
    SliderBlock out{block, rowLabel(block), monoValue(Theme::textTertiary(), block), new RangeSlider(lower, upper, steps, block)};
    header->addWidget(out.label);
    header->addStretch(1);
    header->addWidget(out.value);
    l->addLayout(header);
    l->addWidget(out.slider);
    return out;
}

// An unchanged text returns early, which spares a layout pass. After a real change updateGeometry
// tells the layout that the size hint may differ, so a longer translation gets its room.
void setText(QAbstractButton* b, const QString& text) {
    if (b->text() == text) return;
    b->setText(text);
    b->updateGeometry();
}

// Return and Enter (the default action) or Esc (the cancel action) of the window while `owner` is shown.
void bindKeys(QWidget* owner, std::initializer_list<Qt::Key> keys, std::function<void()> action) {
    // Return and the keypad's Enter are separate keys in Qt, hence one shortcut for each key in
    // the list.
    for (const Qt::Key key : keys) {
        // Making owner the parent ties the shortcut to its visibility and lifetime. Two shown
        // owners with the same key in one window would be ambiguous to Qt, and activated would
        // then fire for neither, so editors that share a key must not be shown together.
        auto* shortcut = new QShortcut(QKeySequence(key), owner);
        // Window context lets the key work wherever the focus is in the window, and not just
        // inside the editor.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, owner, action);
    }
}

} // namespace

FinishingContent::FinishingContent(InspectorContext& context, QWidget* parent)
    : QWidget(parent), context_(context), controller_(context) {
    setObjectName(QStringLiteral("finishingContent"));
    // The column's order is the order on screen: orientation, crop, dust, edges. The first two are
    // wrapped in holders of their own.
    auto* blocks = makeColumn(this, 14);
    auto* orientation = new QWidget(this);
    makeColumn(orientation, 6)->addWidget(buildOrientation());
    blocks->addWidget(orientation);
    auto* crop = new QWidget(this);
    makeColumn(crop, 6)->addWidget(buildCrop());
    blocks->addWidget(crop);
    blocks->addWidget(buildDust());
    blocks->addWidget(buildEdges());
    // This has to follow buildCrop and buildDust, because the shortcuts take the two editors as
    // parents and the handlers read their buttons.
    defaultKeys();
    // The preview too: the crop and dust tools open only on a frame whose preview source is loaded.
    using S = InspectorContext::Shown;
    context_.follow(this, S::frame | S::film | S::tools | S::preview | S::history | S::viewState | S::language,
                    [this] { refresh(); });
    // The widgets have been built without text or state, so this first pass fills them before the
    // card is shown.
    refresh();
}

// The four chips report clicks only. Whether mirror and flip are lit is not decided here but in
// refresh, from the stored state, so undo or a change of frame shows correctly as well.
QWidget* FinishingContent::buildOrientation() {
    auto* block = new QWidget(this);
    auto* l = makeColumn(block, 6);
    orientationTitle_ = rowLabel(block);
    l->addWidget(orientationTitle_);
    auto* buttons = row(6);
    parts_.rotateLeft = new SymbolChip(QStringLiteral("rotate.left"), block);
    parts_.rotateRight = new SymbolChip(QStringLiteral("rotate.right"), block);
    parts_.mirror = new SymbolChip(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"), block);
    parts_.flip = new SymbolChip(QStringLiteral("arrow.up.and.down.righttriangle.up.righttriangle.down"), block);
    for (SymbolChip* b : {parts_.rotateLeft, parts_.rotateRight, parts_.mirror, parts_.flip}) buttons->addWidget(b);
    l->addLayout(buttons);
    orientationHint_ = makeNoteLabel(QString(), block);
    l->addWidget(orientationHint_);
    // The sign carries the direction: -1 turns left and +1 turns right.
    connect(parts_.rotateLeft, &QAbstractButton::clicked, this, [this] { controller_.rotate(-1); });
    connect(parts_.rotateRight, &QAbstractButton::clicked, this, [this] { controller_.rotate(+1); });
    connect(parts_.mirror, &QAbstractButton::clicked, this, [this] { controller_.toggleMirror(); });
    connect(parts_.flip, &QAbstractButton::clicked, this, [this] { controller_.toggleFlip(); });
    return block;
}

// Creates both faces of the crop block, the button that begins editing and the editor itself, in
// one column. Refresh shows one and hides the other, so neither is created or destroyed while the
// card lives.
QWidget* FinishingContent::buildCrop() {
    DarkroomViewModel& vm = context_.vm();
    auto* block = new QWidget(this);
    auto* l = makeColumn(block, 6);
    auto* header = row(6);
    cropTitle_ = rowLabel(block);
    parts_.croppedBadge = makeLabel(QString(), Theme::systemFont(10), Theme::accent(), block);
    header->addWidget(cropTitle_);
    header->addStretch(1);
    header->addWidget(parts_.croppedBadge);
    l->addLayout(header);
    parts_.cropBegin = chip(block);
    parts_.cropBegin->setFont(Theme::systemFont(12.5));
    l->addWidget(parts_.cropBegin, 0, Qt::AlignLeft);
    // The lambda keeps a reference to the view model, which therefore has to outlive this widget.
    // Passing this as context drops the connection when the widget is destroyed.
    connect(parts_.cropBegin, &QAbstractButton::clicked, this, [&vm] { vm.tools().beginCropEditing(); });

    auto* editor = parts_.cropEditor = new QWidget(block);
    editor->setObjectName(QStringLiteral("cropEditor"));
    auto* e = makeColumn(editor, 8);
    auto* aspectRow = row(8);
    aspectLabel_ = rowLabel(editor);
    parts_.aspect = new QComboBox(editor);
    parts_.aspect->setFont(Theme::systemFont(11));
    aspectRow->addWidget(aspectLabel_);
    aspectRow->addWidget(parts_.aspect, 1);
    e->addLayout(aspectRow);
    // activated fires only when the user picks an entry, unlike currentIndexChanged, so a refresh
    // that moves the selection does not choose an aspect again.
    connect(parts_.aspect, &QComboBox::activated, this, [this](int index) {
        const auto options = FinishingRules::aspectOptions();
        // The combo box stores labels only, and its index is looked up in a freshly read option
        // list. That works because retranslate fills the box in the same order; the range test
        // covers -1 and a list that has become shorter.
        if (index >= 0 && index < int(options.size())) controller_.chooseAspect(options[std::size_t(index)].aspect);
    });
    parts_.portrait = new QCheckBox(editor);
    parts_.portrait->setFont(Theme::systemFont(11));
    parts_.portrait->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(Theme::textSecondary().name()));
    e->addWidget(parts_.portrait);
    // clicked comes from the user alone, whereas toggled would also fire for setChecked in
    // refresh.
    connect(parts_.portrait, &QCheckBox::clicked, this, [this](bool on) { controller_.choosePortrait(on); });

    // The limits mirror each other, so an angle of 0, no correction, is the middle of the range.
    const SliderBlock straighten = sliderBlock(-FinishingRules::kAngleLimit, FinishingRules::kAngleLimit, 2000, editor);
    straightenLabel_ = straighten.label;
    parts_.angleValue = straighten.value;
    parts_.angle = straighten.slider;
    e->addWidget(straighten.block);
    // The signal carries the slider's integer position, and valueAt turns it into an angle. Each
    // change goes to the crop draft at once, without waiting for the release.
    connect(parts_.angle, &QSlider::valueChanged, this, [this, &vm](int v) { vm.tools().setCropAngle(parts_.angle->valueAt(v)); });

    cropHint_ = makeNoteLabel(QString(), editor);
    e->addWidget(cropHint_);
    auto* buttons = row(6);
    parts_.cropReset = chip(editor);
    parts_.cropCancel = chip(editor);
    parts_.cropDone = chip(editor);
    buttons->addWidget(parts_.cropReset);
    buttons->addStretch(1);
    buttons->addWidget(parts_.cropCancel);
    buttons->addWidget(parts_.cropDone);
    e->addLayout(buttons);
    // Reset acts on the draft and leaves the editor's ending to the other two buttons. Cancel goes
    // through the controller and Done straight to the tools; the shortcuts in defaultKeys make the
    // same two calls, so a change to either ending belongs in both places.
    connect(parts_.cropReset, &QAbstractButton::clicked, this, [&vm] { vm.tools().resetCropDraft(); });
    connect(parts_.cropCancel, &QAbstractButton::clicked, this, [this] { controller_.cancelCropEditing(); });
    connect(parts_.cropDone, &QAbstractButton::clicked, this, [&vm] { vm.tools().finishCropEditing(); });
    l->addWidget(editor);
    return block;
}

// Stacks a summary line, the roll check's progress, the begin button and the editor. The summary
// and the progress row sit outside the editor, so they can stay visible while it is closed.
QWidget* FinishingContent::buildDust() {
    DarkroomViewModel& vm = context_.vm();
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("dustSection"));
    auto* l = makeColumn(section, 6);

    auto* summary = row(6);
    dustTitle_ = rowLabel(section);
    parts_.healed = makeLabel(QString(), Theme::systemFont(10), Theme::accent(), section);
    parts_.toReview = makeLabel(QString(), Theme::systemFont(10), Theme::accentBright(), section);
    summary->addWidget(dustTitle_);
    summary->addStretch(1);
    summary->addWidget(parts_.healed);
    summary->addWidget(parts_.toReview);
    l->addLayout(summary);

    // The whole-roll check's progress, shown whether or not the editor is open.
    parts_.rollRow = new QWidget(section);
    auto* progress = new QHBoxLayout(parts_.rollRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(Theme::Metric::small);
    parts_.rollBar = new QProgressBar(parts_.rollRow);
    // The bar counts in thousandths, since QProgressBar takes integers. Refresh scales the
    // fraction to match, so the two factors have to change together.
    parts_.rollBar->setRange(0, 1000);
    parts_.rollBar->setTextVisible(false);
    parts_.rollBar->setFixedHeight(6);
    parts_.rollBar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                                 "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                      .arg(Theme::border().name(), Theme::accent().name()));
    parts_.rollText = monoValue(Theme::textTertiary(), parts_.rollRow);
    parts_.rollCancel = chip(parts_.rollRow);
    progress->addWidget(parts_.rollBar, 1);
    progress->addWidget(parts_.rollText);
    progress->addWidget(parts_.rollCancel);
    l->addWidget(parts_.rollRow);
    // This stops the check of the roll; the row itself disappears only when a refresh finds no
    // progress text.
    connect(parts_.rollCancel, &QAbstractButton::clicked, this, [&vm] { vm.tools().stopSuspectCheck(); });

    parts_.dustBegin = chip(section);
    parts_.dustBegin->setFont(Theme::systemFont(12.5));
    l->addWidget(parts_.dustBegin, 0, Qt::AlignLeft);
    connect(parts_.dustBegin, &QAbstractButton::clicked, this, [&vm] { vm.tools().beginDustEditing(); });

    auto* editor = parts_.dustEditor = new QWidget(section);
    editor->setObjectName(QStringLiteral("dustEditor"));
    auto* e = makeColumn(editor, 8);
    // The suspects come first in the editor, above the rule, and the manual brush with its history
    // below it.
    e->addWidget(buildSuspects(editor));
    e->addWidget(makeInspectorRule(editor));

    const SliderBlock brush = sliderBlock(FinishingRules::kBrushMin, FinishingRules::kBrushMax, 460, editor);
    brushLabel_ = brush.label;
    parts_.brushValue = brush.value;
    parts_.brush = brush.slider;
    e->addWidget(brush.block);
    // The press is reported before the slider has moved, so the controller learns of a drag even
    // when the value never changes.
    connect(parts_.brush, &QSlider::sliderPressed, this, [this] { controller_.moveBrush(parts_.brush->doubleValue(), true); });
    // The second argument tells a drag from a single step: it is true while the handle is held and
    // false for a change by key.
    connect(parts_.brush, &QSlider::valueChanged, this,
            [this](int v) { controller_.moveBrush(parts_.brush->valueAt(v), parts_.brush->isSliderDown()); });
    // Every reported press needs this counterpart, or the controller would not hear that the drag
    // is over.
    connect(parts_.brush, &QSlider::sliderReleased, this, [this] { controller_.endBrushDrag(); });

    auto* history = row(6);
    parts_.undo = new SymbolChip(QStringLiteral("arrow.uturn.backward"), editor);
    parts_.redo = new SymbolChip(QStringLiteral("arrow.uturn.forward"), editor);
    parts_.clearAll = chip(editor);
    history->addWidget(parts_.undo);
    history->addWidget(parts_.redo);
    history->addWidget(parts_.clearAll);
    history->addStretch(1);
    e->addLayout(history);
    // Undo and redo go to the view model itself and not to the dust tools, so they act on the
    // history it keeps.
    connect(parts_.undo, &QAbstractButton::clicked, this, [&vm] { vm.undo(); });
    connect(parts_.redo, &QAbstractButton::clicked, this, [&vm] { vm.redo(); });
    connect(parts_.clearAll, &QAbstractButton::clicked, this, [this] { controller_.askClearAllDust(); });

    auto* beforeAndDone = row(6);
    parts_.holdBefore = new HoldCapsule(editor);
    parts_.dustDone = chip(editor);
    beforeAndDone->addWidget(parts_.holdBefore);
    beforeAndDone->addStretch(1);
    beforeAndDone->addWidget(parts_.dustDone);
    e->addLayout(beforeAndDone);
    // One signal serves both edges: true when the capsule is pressed and false when it is let go.
    // Both have to reach the controller, otherwise the view before healing would stay on.
    connect(parts_.holdBefore, &HoldCapsule::held, this, [this](bool pressed) { controller_.holdBefore(pressed); });
    connect(parts_.dustDone, &QAbstractButton::clicked, this, [&vm] { vm.tools().endDustEditing(); });
    l->addWidget(editor);
    return section;
}

// Lays out the search for likely dust: the two find buttons, then the sensitivity slider or the
// note for slides, then the controls that walk through the candidates. What is shown of these is
// decided in refresh, so all of them are built here in any case.
QWidget* FinishingContent::buildSuspects(QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("suspectDustBlock"));
    auto* l = makeColumn(block, 6);

    auto* find = row(6);
    parts_.findOne = chip(block);
    // The spinner stands beside the single-frame button and is only shown or hidden by refresh;
    // the buttons are disabled through a separate flag.
    parts_.findBusy = new Spinner(12, block);
    parts_.findRoll = chip(block);
    find->addWidget(parts_.findOne);
    find->addWidget(parts_.findBusy);
    find->addStretch(1);
    find->addWidget(parts_.findRoll);
    l->addLayout(find);
    connect(parts_.findOne, &QAbstractButton::clicked, this, [this] { controller_.findSuspects(); });
    connect(parts_.findRoll, &QAbstractButton::clicked, this, [this] { controller_.findSuspectsInRoll(); });

    parts_.slidesNote = makeNoteLabel(QString(), block);
    l->addWidget(parts_.slidesNote);
    const SliderBlock sensitivity = sliderBlock(0, 1, 1000, block);
    // The whole block is kept, and not just the slider, so that refresh can hide label, value and
    // slider in one call.
    parts_.sensitivityControl = sensitivity.block;
    sensitivityLabel_ = sensitivity.label;
    parts_.sensitivityValue = sensitivity.value;
    parts_.sensitivity = sensitivity.slider;
    l->addWidget(parts_.sensitivityControl);
    // A drag stores as it moves and checks again on release; a key or a click on the track is a whole change.
    connect(parts_.sensitivity, &QSlider::valueChanged, this, [this](int v) {
        controller_.setSensitivity(parts_.sensitivity->valueAt(v), !parts_.sensitivity->isSliderDown());
    });
    // Letting go does not change the value, so valueChanged stays silent at that moment. Without
    // this connection a drag would end with the value stored but never reported as complete.
    connect(parts_.sensitivity, &QSlider::sliderReleased, this,
            [this] { controller_.setSensitivity(parts_.sensitivity->doubleValue(), true); });

    DarkroomViewModel& vm = context_.vm();
    parts_.suspectList = new QWidget(block);
    auto* list = makeColumn(parts_.suspectList, 6);
    // The stepper at the left and Adopt and Ignore at the right end of one row, or of the next where the
    // column is too narrow for both.
    auto* nav = new QWidget(parts_.suspectList);
    // The flow layout wraps between its items, so what has to stay on one line must be added as
    // one item.
    auto* flow = new FlowRowLayout(6, nav);
    parts_.previous = new SymbolChip(QStringLiteral("chevron.left"), nav);
    parts_.likely = monoValue(Theme::accentBright(), nav);
    parts_.likely->setAlignment(Qt::AlignCenter);
    parts_.next = new SymbolChip(QStringLiteral("chevron.right"), nav);
    parts_.adopt = chip(nav);
    parts_.ignore = chip(nav);
    // Wraps the given widgets in a holder, so that the flow moves them to the next row together.
    // The inner l is the holder's row and hides the outer column of the same name.
    const auto group = [&](std::initializer_list<QWidget*> members, Qt::Alignment alignment) {
        auto* holder = new QWidget(nav);
        auto* l = row(6);
        for (QWidget* w : members) l->addWidget(w);
        // setLayout makes the holder the parent of the widgets, which were created as children of
        // nav.
        holder->setLayout(l);
        flow->addWidget(holder);
        // The alignment can be set only after addWidget, because QLayout looks the widget up among
        // its items and ignores one it does not hold.
        flow->setAlignment(holder, alignment | Qt::AlignVCenter);
    };
    group({parts_.previous, parts_.likely, parts_.next}, Qt::AlignLeft);
    group({parts_.adopt, parts_.ignore}, Qt::AlignRight);
    list->addWidget(nav);
    auto* all = row(6);
    // Ignoring all candidates sits on a row of its own, apart from the buttons for the current
    // one, but still inside the list widget, so it is hidden together with them.
    parts_.ignoreAll = chip(parts_.suspectList);
    all->addStretch(1);
    all->addWidget(parts_.ignoreAll);
    list->addLayout(all);
    l->addWidget(parts_.suspectList);
    // The argument is a step and not a position: -1 goes to the previous candidate and +1 to the
    // next.
    connect(parts_.previous, &QAbstractButton::clicked, this, [&vm] { vm.tools().stepSuspect(-1); });
    connect(parts_.next, &QAbstractButton::clicked, this, [&vm] { vm.tools().stepSuspect(+1); });
    connect(parts_.adopt, &QAbstractButton::clicked, this, [&vm] { vm.tools().adoptSuspect(); });
    connect(parts_.ignore, &QAbstractButton::clicked, this, [&vm] { vm.tools().ignoreSuspect(); });
    connect(parts_.ignoreAll, &QAbstractButton::clicked, this, [&vm] { vm.tools().ignoreAllSuspects(); });

    legend_ = makeNoteLabel(QString(), block);
    l->addWidget(legend_);
    return block;
}

// Adds the two check rows with their notes. The keep-edge row has two: a help text that depends on
// the state and is written by refresh, and a fixed warning that refresh only shows or hides.
QWidget* FinishingContent::buildEdges() {
    DarkroomViewModel& vm = context_.vm();
    auto* block = new QWidget(this);
    auto* l = makeColumn(block, 14);
    parts_.frameEdge = new CheckRow(block);
    frameEdgeHelp_ = parts_.frameEdge->addNote(Theme::textTertiary());
    l->addWidget(parts_.frameEdge);
    connect(parts_.frameEdge, &CheckRow::toggled, this, [&vm](bool on) { vm.setFrameDetection(on); });
    parts_.keepFilmEdge = new CheckRow(block);
    parts_.keepFilmEdgeHelp = parts_.keepFilmEdge->addNote(Theme::textTertiary());
    parts_.keepFilmEdgeNote = parts_.keepFilmEdge->addNote(Theme::accent());
    l->addWidget(parts_.keepFilmEdge);
    connect(parts_.keepFilmEdge, &CheckRow::toggled, this, [&vm](bool on) { vm.setKeepFilmEdge(on); });
    return block;
}

// Gives the editors their keyboard endings. A key does what the matching button does and respects
// its enabled state; isEnabled also counts disabled ancestors, so a key cannot act where a click
// could not. The dust editor has no cancel button and thus no Esc here.
void FinishingContent::defaultKeys() {
    DarkroomViewModel& vm = context_.vm();
    bindKeys(parts_.cropEditor, {Qt::Key_Return, Qt::Key_Enter}, [this, &vm] {
        if (parts_.cropDone->isEnabled()) vm.tools().finishCropEditing();
    });
    bindKeys(parts_.cropEditor, {Qt::Key_Escape}, [this] {
        if (parts_.cropCancel->isEnabled()) controller_.cancelCropEditing();
    });
    bindKeys(parts_.dustEditor, {Qt::Key_Return, Qt::Key_Enter}, [this, &vm] {
        if (parts_.dustDone->isEnabled()) vm.tools().endDustEditing();
    });
}

// Writes every text that depends on the language alone. Texts that also depend on the state, such
// as the counts, the angle and the roll progress, are written by refresh from the presentation, so
// a new label belongs here only if its wording is fixed.
void FinishingContent::retranslate() {
    orientationTitle_->setText(tr4("朝向", "Orientation", "朝向", "向き"));
    parts_.rotateLeft->setCaption(tr4("左转", "Rotate left", "左轉", "左回転"));
    parts_.rotateRight->setCaption(tr4("右转", "Rotate right", "右轉", "右回転"));
    parts_.mirror->setCaption(tr4("左右翻", "Mirror", "左右翻", "左右反転"));
    parts_.flip->setCaption(tr4("上下翻", "Flip", "上下翻", "上下反転"));
    orientationHint_->setText(tr4("画面里的字是反的 → 按「左右翻」(翻拍时药膜面朝反了)",
                                  "Text in the frame reads backwards → tap Mirror (the emulsion side was facing the wrong way)",
                                  "畫面裡的字是反的 → 按「左右翻」(翻拍時藥膜面朝反了)",
                                  "文字が裏返って見える → 「左右反転」を押してください(乳剤面が逆向きでした)"));

    cropTitle_->setText(tr4("裁剪", "Crop", "裁剪", "切り抜き"));
    parts_.croppedBadge->setText(tr4("已裁剪", "Cropped", "已裁剪", "切り抜き済み"));
    setText(parts_.cropBegin, tr4("裁剪 / 水平校正…", "Crop / Straighten…", "裁剪 / 水平校正…", "切り抜き / 傾き補正…"));
    aspectLabel_->setText(tr4("比例", "Aspect", "比例", "比率"));
    {
        // Clearing and refilling moves the combo box's current index, and the blocker keeps those
        // moves silent. The index is not restored here: refresh sets it right after this method
        // returns.
        const QSignalBlocker block(parts_.aspect);
        const auto options = FinishingRules::aspectOptions();
        // The items are rebuilt only when their number differs, as on the first run with an empty
        // box. Otherwise the loop below replaces the labels in place, which leaves the selection
        // alone.
        if (parts_.aspect->count() != int(options.size())) {
            parts_.aspect->clear();
            for (const auto& o : options) parts_.aspect->addItem(o.label);
        }
        for (std::size_t i = 0; i < options.size(); ++i) parts_.aspect->setItemText(int(i), options[i].label);
    }
    parts_.portrait->setText(tr4("竖向", "Portrait", "直向", "縦向き"));
    straightenLabel_->setText(tr4("水平校正", "Straighten", "水平校正", "傾き補正"));
    cropHint_->setText(tr4("在中间的画面上拖框内平移、拖四角改大小。", "Drag inside the frame on the preview to move it; drag a corner to resize.",
                           "在中間的畫面上拖框內平移、拖四角改大小。", "中央のプレビューで枠内をドラッグして移動、角をドラッグしてサイズ変更。"));
    setText(parts_.cropReset, tr4("复位", "Reset", "復位", "リセット"));
    // Both words are used twice, for the crop editor and for the dust section, so they are
    // translated once and cannot drift apart.
    const QString cancel = tr4("取消", "Cancel", "取消", "キャンセル");
    const QString done = tr4("完成", "Done", "完成", "完了");
    setText(parts_.cropCancel, cancel);
    setText(parts_.cropDone, done);

    dustTitle_->setText(tr4("去尘", "Dust removal", "去塵", "ゴミ取り"));
    setText(parts_.rollCancel, cancel);
    setText(parts_.dustBegin, tr4("去尘 / 修划痕…", "Remove dust / scratches…", "去塵 / 修刮痕…", "ゴミ取り / 傷補修…"));
    brushLabel_->setText(tr4("画笔大小", "Brush size", "畫筆大小", "ブラシサイズ"));
    parts_.undo->setToolTip(tr4("上一步", "Undo", "上一步", "元に戻す"));
    parts_.redo->setToolTip(tr4("下一步", "Redo", "下一步", "やり直す"));
    setText(parts_.clearAll, tr4("全部清除", "Clear all", "全部清除", "すべて消去"));
    parts_.holdBefore->setText(tr4("按住看修前", "Hold for before", "按住看修前", "長押しで修復前"));
    setText(parts_.dustDone, done);

    setText(parts_.findOne, tr4("找疑似尘点", "Find likely dust", "找疑似塵點", "ゴミ候補を検出"));
    setText(parts_.findRoll, tr4("整卷逐帧检测", "Every frame", "整卷逐幀偵測", "全コマを検出"));
    parts_.findRoll->setToolTip(tr4("每一帧各自检测自己的灰,只列出候选,不会改任何一帧的标记",
                                    "Each frame is checked on its own; it only lists candidates and never changes any marks",
                                    "每一幀各自偵測自己的灰,只列出候選,不會改任何一幀的標記",
                                    "各コマを個別に検出し、候補を表示するだけです。どのコマの印も変更しません"));
    parts_.slidesNote->setText(tr4("正片模式不检测疑似尘点:画面里细小的暗物与灰尘分不开,请手动去尘",
                                   "Dust checking is off for slides: fine dark details look just like dust, so heal by hand",
                                   "正片模式不偵測疑似塵點:畫面裡細小的暗物與灰塵分不開,請手動去塵",
                                   "リバーサルではゴミ候補を検出しません。細かい暗部とゴミを見分けられないため、手動で修復してください"));
    sensitivityLabel_->setText(tr4("灵敏度", "Sensitivity", "靈敏度", "感度"));
    parts_.previous->setToolTip(tr4("上一个", "Previous", "上一個", "前へ"));
    parts_.next->setToolTip(tr4("下一个", "Next", "下一個", "次へ"));
    setText(parts_.adopt, tr4("采用", "Adopt", "採用", "採用"));
    parts_.adopt->setToolTip(tr4("修掉这一处(与手动点一样,可撤销)", "Heal this spot (same as a manual mark, undoable)",
                                 "修掉這一處(與手動點一樣,可撤銷)", "この箇所を修復(手動の印と同じく元に戻せます)"));
    setText(parts_.ignore, tr4("忽略", "Ignore", "忽略", "無視"));
    parts_.ignore->setToolTip(tr4("这一处不是灰,不修", "Not dust, leave it", "這一處不是灰,不修", "ゴミではないので修復しない"));
    setText(parts_.ignoreAll, tr4("全部忽略", "Ignore all", "全部忽略", "すべて無視"));
    legend_->setText(tr4("金色虚线圈 = 疑似尘点,逐个采用才会修;白圈 = 已修",
                         "Gold dashed = likely dust, healed only when you adopt it; white = healed",
                         "金色虛線圈 = 疑似塵點,逐個採用才會修;白圈 = 已修",
                         "金の点線 = ゴミ候補(採用したものだけ修復)、白 = 修復済み"));

    parts_.frameEdge->setTitle(tr4("自动识别片框", "Detect frame edges", "自動識別片框", "フレーム端を自動検出"));
    frameEdgeHelp_->setText(tr4("按片基边找画面边界来裁,认不出的那一边照旧裁掉固定的一圈。裁错了就关掉。",
                                "Crops to the image edge found against the film rebate; any side it can't find keeps the usual "
                                "fixed trim. Turn off if it cuts wrong.",
                                "按片基邊找畫面邊界來裁,認不出的那一邊照舊裁掉固定的一圈。裁錯了就關掉。",
                                "フィルムの余白から画像の境界を見つけてトリミングします。見つからない辺は従来どおり一定幅を切り落とします。誤っている場合はオフにしてください。"));
    parts_.keepFilmEdge->setTitle(tr4("保留片边(含齿孔)", "Keep film edge (with sprocket holes)", "保留片邊(含齒孔)",
                                      "フィルムの縁を残す(パーフォレーション含む)"));
    parts_.keepFilmEdgeNote->setText(tr4("还没有片基参考,齿孔会和片边一起变黑 —— 用片基吸管点一下片边即可。",
                                         "No film-base reference yet, so the holes turn black with the rebate — tap the rebate once "
                                         "with the film-base picker.",
                                         "還沒有片基參考,齒孔會和片邊一起變黑 —— 用片基吸管點一下片邊即可。",
                                         "フィルムベースの基準がまだないため、穴は縁と一緒に黒くなります。ベーススポイトで縁を一度タップしてください。"));
}

// Brings the whole card up to date, whatever changed, so it must be cheap and free of side effects
// on the model. The language comes first because the aspect index below needs the items that
// retranslate creates.
void FinishingContent::refresh() {
    // Texts only change with the interface language, but refresh runs on every change of what the card shows.
    const auto locale = LanguageManager::shared().locale();
    if (locale != shownLocale_) {
        // The locale is recorded before the texts are written, and from then on a refresh in the
        // same language skips them.
        shownLocale_ = locale;
        retranslate();
    }
    // All flags below come from this one snapshot, so the parts of the card cannot show different
    // moments. Only the sensitivity is read separately, from the context.
    const FinishingPresentation p = FinishingPresentation::present(FinishingState::read(context_.vm()));

    parts_.mirror->setLit(p.mirrorLit);
    parts_.flip->setLit(p.flipLit);

    parts_.croppedBadge->setVisible(p.croppedBadge);
    // The begin button and the editor are exact opposites: one flag drives both, and one of them
    // is always the hidden one.
    parts_.cropBegin->setVisible(!p.cropEditor);
    parts_.cropBegin->setEnabled(p.cropBeginEnabled);
    // Hiding the editor also takes its Return, Enter and Esc shortcuts out of play, since they
    // belong to it.
    parts_.cropEditor->setVisible(p.cropEditor);
    {
        // Setting the index by code must look different from a choice by the user, so the box
        // stays silent for this line.
        const QSignalBlocker block(parts_.aspect);
        parts_.aspect->setCurrentIndex(p.aspectIndex);
    }
    parts_.portrait->setVisible(p.portraitShown);
    {
        const QSignalBlocker block(parts_.portrait);
        parts_.portrait->setChecked(p.portraitChecked);
    }
    // The text and the slider are fed from the same presentation, so the number and the handle
    // agree after a reset or a change of frame.
    parts_.angleValue->setText(p.angleText);
    parts_.angle->showValue(p.angle);

    // An absent value hides the label and also clears it, so no count from an earlier frame is
    // left behind in the hidden widget.
    parts_.healed->setVisible(p.healed.has_value());
    parts_.healed->setText(p.healed.value_or(QString()));
    parts_.toReview->setVisible(p.toReview.has_value());
    parts_.toReview->setText(p.toReview.value_or(QString()));
    // The presence of the progress text decides about the whole row, including the bar and its
    // cancel button.
    parts_.rollRow->setVisible(p.rollText.has_value());
    // The fraction is scaled to the bar's 0 to 1000 and cut off, not rounded: 0.4567 gives 456.
    parts_.rollBar->setValue(int(p.rollFraction * 1000));
    parts_.rollText->setText(p.rollText.value_or(QString()));
    parts_.dustBegin->setVisible(!p.dustEditor);
    parts_.dustBegin->setEnabled(p.dustBeginEnabled);
    parts_.dustEditor->setVisible(p.dustEditor);

    // One flag governs both searches, so the single-frame and the whole-roll button are available
    // or blocked together.
    parts_.findOne->setEnabled(p.findEnabled);
    parts_.findRoll->setEnabled(p.findEnabled);
    parts_.findBusy->setVisible(p.findBusy);
    parts_.slidesNote->setVisible(p.slidesNote);
    // The slider gives way to the note for slides: where no check takes place there is no
    // sensitivity to set.
    parts_.sensitivityControl->setVisible(!p.slidesNote);
    parts_.sensitivity->setEnabled(p.sensitivityEnabled);
    // This value comes from the context and is not part of the presentation, so the text and the
    // handle are both derived from the one copy read here.
    const double sensitivity = context_.suspectSensitivity();
    parts_.sensitivityValue->setText(FinishingRules::sensitivityText(sensitivity));
    parts_.sensitivity->showValue(sensitivity);
    parts_.suspectList->setVisible(p.suspectList);
    parts_.likely->setText(p.likelyText);
    // Stepping keeps the buttons beside the count where they are.
    parts_.likely->setMinimumWidth(parts_.likely->fontMetrics().horizontalAdvance(p.likelyWidest));
    // Adopt and Ignore share a flag, as both act on the current candidate. Ignoring all has no
    // flag of its own and follows the visibility of the list.
    parts_.adopt->setEnabled(p.adoptEnabled);
    parts_.ignore->setEnabled(p.adoptEnabled);

    // Brush text and handle are written from the presentation even in the middle of a drag, so the
    // controller's value is what ends up on screen.
    parts_.brushValue->setText(p.brushText);
    parts_.brush->showValue(p.brush);
    parts_.undo->setEnabled(p.undoEnabled);
    parts_.redo->setEnabled(p.redoEnabled);
    parts_.clearAll->setEnabled(p.clearEnabled);
    parts_.holdBefore->setAccent(p.beforeAccent);

    parts_.frameEdge->setChecked(p.frameEdgeChecked);
    parts_.frameEdge->setEnabled(p.frameEdgeEnabled);
    parts_.keepFilmEdge->setChecked(p.keepFilmEdgeChecked);
    parts_.keepFilmEdgeHelp->setText(p.keepFilmEdgeHelp);
    // Only the visibility changes here; the wording was set by retranslate. The layout closes the
    // gap when the note is hidden.
    parts_.keepFilmEdgeNote->setVisible(p.keepFilmEdgeNote);
}

// --- Inversion block ---

InversionBlock::InversionBlock(InspectorContext& context, QWidget* parent)
    : QWidget(parent), context_(context), controller_(context) {
    // Builds a segmented choice with two explanatory notes below it. The options are missing at
    // this point, and the refresh at the end of the constructor supplies them before a selection
    // can be made.
    setObjectName(QStringLiteral("inversionBlock"));
    auto* l = makeColumn(this, 6);
    auto* modeRow = row(10);
    label_ = makeLabel(QString(), Theme::systemFont(12, Theme::Weight::medium), Theme::textSecondary(), this);
    modes_ = new MorvSegmented(this);
    modeRow->addWidget(label_);
    modeRow->addWidget(modes_);
    modeRow->addStretch(1);
    l->addLayout(modeRow);
    help_ = makeNoteLabel(QString(), this);
    explanation_ = makeNoteLabel(QString(), this);
    l->addWidget(help_);
    l->addWidget(explanation_);
    // The option values are booleans, true for density and false for classic, so toBool recovers
    // the choice directly. A third mode would need another value type here and in the options.
    connect(modes_, &MorvSegmented::selectionChanged, this, [this](const QVariant& v) { controller_.setInversionMode(v.toBool()); });
    using S = InspectorContext::Shown;
    // Only the frame and the language affect this block, so it follows fewer changes than the
    // larger card.
    context_.follow(this, S::frame | S::language, [this] { refresh(); });
    refresh();
}

// Rewrites everything on each call. Unlike the card above it keeps no record of the locale and
// compares the option labels instead.
void InversionBlock::refresh() {
    label_->setText(tr4("反相方式", "Inversion", "反相方式", "反転方式"));
    const QList<MorvSegmented::Option> options{{true, tr4("密度域", "Density", "密度域", "濃度")},
                                               {false, tr4("经典", "Classic", "經典", "クラシック")}};
    // The size is compared first, and the short circuit keeps the index accesses away from the
    // empty list of the first run. Setting the options only after a real change leaves the control
    // undisturbed during ordinary refreshes.
    if (modes_->options().size() != options.size() || modes_->options()[0].label != options[0].label ||
        modes_->options()[1].label != options[1].label)
        modes_->setOptions(options);
    const FinishingPresentation p = FinishingPresentation::present(FinishingState::read(context_.vm()));
    {
        // Without the blocker a selection made by code could reach the controller as if the user
        // had chosen the mode, and merely showing a frame would edit it. This comes after
        // setOptions, since the value must exist among the options.
        const QSignalBlocker block(modes_);
        modes_->setSelection(p.densitySelected);
    }
    // The two notes are independent of the selected mode: both describe the pair of modes, so
    // switching does not change the height of the block.
    help_->setText(tr4("不同底片适合的不一样:两种都点一下对比,选看着顺眼的。只改这一张,整卷一样用(应用到全卷)。",
                       "Different negatives suit different modes: click both and keep the one that looks right. Only this frame "
                       "changes; use Apply to roll for the whole roll.",
                       "不同底片適合的不一樣:兩種都點一下對比,選看著順眼的。只改這一張,整卷一樣用(套用到全卷)。",
                       "ネガによって合う方式が違います。両方押して比べ、見た目の良い方を選んでください。変わるのはこのコマだけです。ロール全体にはロール全体に適用を使います。"));
    explanation_->setText(tr4("密度域:按底片真实的光学密度去色罩,高光和阴影的颜色更一致。经典:原来的色阶反相。",
                              "Density removes the orange mask in optical density, the way film records light, so highlights and "
                              "shadows stay consistent in color. Classic is the original levels inversion.",
                              "密度域:按底片真實的光學密度去色罩,高光和陰影的顏色更一致。經典:原來的色階反相。",
                              "濃度:フィルムが光を記録する光学濃度でオレンジマスクを除去し、ハイライトとシャドウの色味を揃えます。クラシック:従来のレベル反転です。"));
}

// --- The factories of the inspector's card table ---

QWidget* makeFinishingContent(InspectorContext& context, QWidget* parent) { return new FinishingContent(context, parent); }

// Returns a plain QWidget, so the caller needs no knowledge of the class. The parent owns the
// block by Qt's rules; with a null parent the caller has to delete it. The context is kept by
// reference and must outlive the widget.
QWidget* makeInversionBlock(InspectorContext& context, QWidget* parent) { return new InversionBlock(context, parent); }

} // namespace morv

#include "moc_FinishingContent.cpp"
