#include "ui/darkroom/DarkroomActionBar.hpp"

#include "app/Controls.hpp"
#include "app/PopupPlacement.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomBorderPreview.hpp"
#include "darkroom/DarkroomComparisons.hpp"
#include "darkroom/DarkroomDrives.hpp"
#include "darkroom/DarkroomMenuCommands.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/darkroom/ActionBarFit.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace morv {

namespace C = DarkroomScreenController;

namespace {

const QColor kMonoText(207, 200, 189);

QString cancelText() {
    return localized(QStringLiteral("取消"), QStringLiteral("Cancel"), QStringLiteral("取消"), QStringLiteral("キャンセル"));
}

QLabel* monoLabel(const QString& text, QWidget* parent) { return makeLabel(text, Theme::monoFont(11), kMonoText, parent); }

QString comparisonRunningText() {
    return localized(QStringLiteral("正在导出对比图…"), QStringLiteral("Exporting comparison…"), QStringLiteral("正在匯出對比圖…"),
                     QStringLiteral("比較を書き出し中…"));
}

QString liveRunningText() {
    return localized(QStringLiteral("正在生成 Live 对比…"), QStringLiteral("Making Live comparison…"), QStringLiteral("正在生成 Live 對比…"),
                     QStringLiteral("Live 比較を作成中…"));
}

// Widest the export settings summary grows in the bar.
constexpr int kSettingsSummaryWidth = 260;

} // namespace

namespace {

// A chip of the bar; titles are never shortened (what does not fit moves into the overflow menu).
QAbstractButton* chip(const QString& text, const char* name, QWidget* parent) {
    auto* b = new MorvGlassChip(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QCheckBox* checkbox(const QString& text, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(Theme::monoFont(11));
    box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; } QCheckBox:disabled { color: %2; }")
                           .arg(kMonoText.name(), Theme::withOpacity(kMonoText, 0.4).name(QColor::HexArgb)));
    return box;
}

QHBoxLayout* row(QWidget* w, int spacing) {
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// Work under way: a spinner, its text and a Cancel button.
QWidget* workingFace(const QString& text, const char* name, const char* cancelName, QWidget* parent, QAbstractButton*& cancel) {
    auto* face = new QWidget(parent);
    face->setObjectName(QString::fromLatin1(name));
    auto* r = row(face, 6);
    r->addWidget(new Spinner(14, face));
    r->addWidget(monoLabel(text, face));
    cancel = chip(cancelText(), cancelName, face);
    r->addWidget(cancel);
    return face;
}

// The bar's bottom layer: the dark fill with the hairline along its top edge.
class BarBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::darkroomBarFill());
        p.fillRect(QRect(0, 0, width(), 1), Theme::charcoalColor());
    }
};

} // namespace

// The row of the bar's controls: as wide as all of them at their natural width, and able to shrink to the
// ones that never move plus the overflow menu's button. Each new width decides which controls it shows.
class ControlsRow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onResize;
    std::function<int(bool natural)> widths;

    QSize sizeHint() const override { return {widths ? widths(true) : 0, QWidget::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {widths ? widths(false) : 0, QWidget::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (onResize) onResize();
    }
};

DarkroomActionBar::DarkroomActionBar(DarkroomViewModel& vm, DarkroomHost host, QWidget* parent)
    : QWidget(parent), vm_(vm), host_(host.withDesktopDefaults()) {
    setObjectName(QStringLiteral("darkroomActionBar"));
    auto* background = new BarBackground(this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    // The drives' note, while there is one, on a line of its own above the row: the row's width is the controls'.
    auto* lines = new QVBoxLayout(background);
    lines->setContentsMargins(16, 11, 16, 11);
    lines->setSpacing(6);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(Theme::Metric::roomy);
    lines->addLayout(bar);

    auto* countsGroup = new QWidget(background);
    auto* countsRow = row(countsGroup, 6);
    analysisSpinner_ = new Spinner(14, countsGroup);
    counts_ = monoLabel(QString(), countsGroup);
    counts_->setObjectName(QStringLiteral("rollCounts"));
    countsRow->addWidget(analysisSpinner_);
    countsRow->addWidget(counts_);
    bar->addWidget(countsGroup);

    // A manual export run: its progress and Cancel, nothing else.
    runFace_ = new QWidget(background);
    runFace_->setObjectName(QStringLiteral("exportRunFace"));
    auto* runRow = row(runFace_, 10);
    runProgress_ = new QProgressBar(runFace_);
    runProgress_->setFixedSize(160, 6);
    runProgress_->setTextVisible(false);
    runProgress_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                               " QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                    .arg(Theme::hairline().name(), Theme::accent().name()));
    runCount_ = monoLabel(QString(), runFace_);
    runCount_->setObjectName(QStringLiteral("exportRunCount"));
    auto* cancelRun = chip(cancelText(), "cancelExportButton", runFace_);
    connect(cancelRun, &QAbstractButton::clicked, this, [this] { vm_.exportRuns().cancelExport(); });
    runRow->addWidget(runProgress_);
    runRow->addWidget(runCount_);
    runRow->addWidget(cancelRun);
    bar->addWidget(runFace_);

    // An automatic export: its status before the controls.
    QAbstractButton* cancelAuto = nullptr;
    autoFace_ = workingFace(localized(QStringLiteral("自动导出中…"), QStringLiteral("Auto-exporting…"), QStringLiteral("自動匯出中…"),
                                      QStringLiteral("自動書き出し中…")),
                            "autoExportFace", "cancelAutoExportButton", background, cancelAuto);
    cancelAuto->setToolTip(localized(
        QStringLiteral("只取消这一张的自动导出。要停止自动导出,请关闭文件夹监视。"),
        QStringLiteral("Cancels this frame's auto-export only. To stop auto-export, turn off folder watching."),
        QStringLiteral("只取消這一張的自動匯出。要停止自動匯出,請關閉資料夾監視。"),
        QStringLiteral("このコマの自動書き出しだけを取り消します。自動書き出しを止めるには、フォルダ監視をオフにしてください。")));
    connect(cancelAuto, &QAbstractButton::clicked, this, [this] { vm_.exportRuns().cancelExport(); });
    bar->addWidget(autoFace_);

    // The drives the exports under way wait for, once they have kept them waiting a second, across the bar's whole
    // width; the drives' names shortened first where the line is too long, their own names kept.
    driveNote_ = new ElidedLabel(QString(), Theme::monoFont(11), kMonoText, background);
    driveNote_->setObjectName(QStringLiteral("exportDriveNote"));
    driveNote_->setFit([this](const QFontMetrics& metrics, int width) {
        return fitShorteningPaths(metrics, width, [this](const PathsShown& shown) {
            QStringList drives;
            for (const QString& drive : vm_.drives().drivesExportsWaitFor()) drives.append(shown(drive));
            return DarkroomDrives::exportWaitText(drives);
        });
    });
    lines->insertWidget(0, driveNote_);

    controls_ = new ControlsRow(background);
    controls_->setObjectName(QStringLiteral("actionBarControls"));
    auto* c = row(controls_, 10);
    // The controls stand at the row's trailing end.
    c->addStretch(1);
    matchRoll_ = checkbox(localized(QStringLiteral("整卷统一"), QStringLiteral("Match whole roll"), QStringLiteral("整卷統一"),
                                    QStringLiteral("ロール全体で統一")),
                          "matchRollToggle", controls_);
    connect(matchRoll_, &QCheckBox::clicked, this, [this](bool on) { vm_.rollMatch().setRollUnified(on); });
    saveSettingsFile_ = checkbox(localized(QStringLiteral("随图存调参"), QStringLiteral("Save settings file"),
                                           QStringLiteral("隨圖存調參"), QStringLiteral("設定ファイルも保存")),
                                 "saveSettingsFileToggle", controls_);
    saveSettingsFile_->setToolTip(localized(
        QStringLiteral("打开后,每张成片旁会多存一个同名的 .quorine-neg.json,里面是这张的反转参数。把图和它一起发到 iPhone,「澄枢」里就能接着调。不需要就保持关闭,只出图。"),
        QStringLiteral("When on, saves a matching .quorine-neg.json next to each exported frame, holding that frame's conversion "
                       "settings. Send both to your iPhone and Quorine can pick up where you left off. Leave it off to export just the image."),
        QStringLiteral("打開後,每張成片旁會多存一個同名的 .quorine-neg.json,裡面是這張的反轉參數。把圖和它一起傳到 iPhone,「澄樞」裡就能接著調。不需要就保持關閉,只出圖。"),
        QStringLiteral("オンにすると、書き出した各フレームの隣に同じ名前の .quorine-neg.json を保存します。中身はそのフレームの反転設定です。"
                       "画像と一緒に iPhone へ送れば、Quorine で続きから調整できます。不要ならオフのままで、画像だけを書き出します。")));
    saveSettingsFile_->setChecked(writeSidecar());
    connect(saveSettingsFile_, &QCheckBox::toggled, this,
            [this](bool on) {
                if (host_.output) host_.output->setWriteSidecar(on);
            });
    clear_ = chip(localized(QStringLiteral("清空"), QStringLiteral("Clear"), QStringLiteral("清空"), QStringLiteral("クリア")),
                  "clearRollButton", controls_);
    connect(clear_, &QAbstractButton::clicked, this, &DarkroomActionBar::requestClear);
    undoApply_ = chip(localized(QStringLiteral("撤销应用到全卷"), QStringLiteral("Undo apply to roll"), QStringLiteral("撤銷套用到全卷"),
                                QStringLiteral("ロール適用を取り消す")),
                      "undoApplyToRollButton", controls_);
    connect(undoApply_, &QAbstractButton::clicked, this, [this] { vm_.undoApplyToAll(); });
    sameAsPrevious_ = chip(localized(QStringLiteral("同上一张"), QStringLiteral("Same as previous"), QStringLiteral("同上一張"),
                                     QStringLiteral("前のコマと同じ")),
                           "sameAsPreviousButton", controls_);
    const QString paste = DarkroomMenu::shortcutText(DarkroomMenu::Command::pasteFromPrevious);
    const QString undo = DarkroomMenu::shortcutText(DarkroomMenu::Command::undo);
    sameAsPrevious_->setToolTip(localized(QStringLiteral("把上一张的调整参数套到这张(%1)。构图、去尘不跟;%2 可撤销。"),
                                          QStringLiteral("Apply the previous frame's settings to this one (%1). Crop and dust spots "
                                                         "aren't copied; %2 to undo."),
                                          QStringLiteral("把上一張的調整參數套用到這張(%1)。構圖、去塵不跟;%2 可復原。"),
                                          QStringLiteral("前のコマの調整をこのコマに適用します(%1)。切り抜きとゴミ取りはコピーされません。%2 で取り消し。"))
                                    .arg(paste, undo));
    connect(sameAsPrevious_, &QAbstractButton::clicked, this, [this] { vm_.applyPreviousFrameSettings(); });
    applyToRoll_ = chip(localized(QStringLiteral("应用到全卷"), QStringLiteral("Apply to roll"), QStringLiteral("套用到全卷"),
                                  QStringLiteral("ロール全体に適用")),
                        "applyToRollButton", controls_);
    applyToRoll_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    connect(applyToRoll_, &QAbstractButton::clicked, this, [this] { vm_.applyToAll(); });
    // The comparison image: its button, or while one is made its progress and Cancel.
    auto* comparison = new QWidget(controls_);
    auto* comparisonRow = row(comparison, 0);
    exportComparison_ = chip(localized(QStringLiteral("导出对比图"), QStringLiteral("Export comparison"), QStringLiteral("匯出對比圖"),
                                       QStringLiteral("比較を書き出す")),
                             "exportComparisonButton", comparison);
    connect(exportComparison_, &QAbstractButton::clicked, this, &DarkroomActionBar::exportComparison);
    QAbstractButton* cancelComparison = nullptr;
    comparisonFace_ = workingFace(comparisonRunningText(), "comparisonRunning", "cancelComparisonButton", comparison, cancelComparison);
    connect(cancelComparison, &QAbstractButton::clicked, this, [this] { vm_.comparisons().cancelComparison(); });
    comparisonRow->addWidget(exportComparison_);
    comparisonRow->addWidget(comparisonFace_);

    // The live comparison: its button, or while one is made its progress and Cancel.
    auto* live = new QWidget(controls_);
    auto* liveRow = row(live, 0);
    liveButton_ = chip(localized(QStringLiteral("Live 对比"), QStringLiteral("Live comparison"), QStringLiteral("Live 對比"),
                                 QStringLiteral("Live 比較")),
                       "liveComparisonButton", live);
    liveButton_->setToolTip(localized(
        QStringLiteral("导出一张按住就动的 Live 图:负片 → 成片(长边最多 4K)。要不要同时出 MP4,在导出设置里选。"),
        QStringLiteral("Export a Live Photo that plays negative → positive when pressed (up to 4K). Turn on MP4 in export settings."),
        QStringLiteral("匯出一張按住就動的 Live 圖:負片 → 成片(長邊最多 4K)。要不要同時出 MP4,在匯出設定裡選。"),
        QStringLiteral("長押しでネガ → 仕上がりが動く Live Photo を書き出します(長辺最大 4K)。MP4 は書き出し設定でオンにできます。")));
    connect(liveButton_, &QAbstractButton::clicked, this, &DarkroomActionBar::startLiveComparison);
    QAbstractButton* cancelLive = nullptr;
    liveFace_ = workingFace(liveRunningText(),
                            "liveComparisonRunning", "cancelLiveComparisonButton", live, cancelLive);
    connect(cancelLive, &QAbstractButton::clicked, this, &DarkroomActionBar::cancelLiveComparison);
    liveRow->addWidget(liveButton_);
    liveRow->addWidget(liveFace_);

    post_ = chip(localized(QStringLiteral("发社区"), QStringLiteral("Post"), QStringLiteral("發社區"), QStringLiteral("投稿")),
                 "postButton", controls_);
    connect(post_, &QAbstractButton::clicked, this, &DarkroomActionBar::post);
    // The export settings button, with the border preview of the selected frame; without output settings
    // (tests of the bar alone) an empty, shut place keeps the row's shape.
    if (host_.output) {
        exportSettingsSlot_ = new DarkroomExportSettingsButton(
            *host_.output, [this] { return darkroomBorderPreviewInput(vm_); }, controls_);
        // The summary shortens in its middle (its own rule) beyond this width, so the commands keep their room.
        exportSettingsSlot_->setMaximumWidth(kSettingsSummaryWidth);
    } else {
        exportSettingsSlot_ = new QWidget(controls_);
        row(exportSettingsSlot_, 0);
    }
    exportSettingsSlot_->setObjectName(QStringLiteral("exportSettingsSlot"));
    exportSelected_ = chip(localized(QStringLiteral("导出选中"), QStringLiteral("Export selected"), QStringLiteral("匯出選取"),
                                     QStringLiteral("選択を書き出す")),
                           "exportSelectedButton", controls_);
    connect(exportSelected_, &QAbstractButton::clicked, this, &DarkroomActionBar::exportSelected);
    auto* exportRoll = new MorvCtaButton(localized(QStringLiteral("导出全卷"), QStringLiteral("Export roll"), QStringLiteral("匯出全卷"),
                                                   QStringLiteral("ロールを書き出す")),
                                         controls_);
    exportRoll->setObjectName(QStringLiteral("exportRollButton"));
    exportRoll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    exportRoll_ = exportRoll;
    connect(exportRoll_, &QAbstractButton::clicked, this, &DarkroomActionBar::exportRoll);
    // The row's order, and the order in which controls move into the overflow menu when it is too narrow:
    // the least used first. The roll export never moves.
    const auto settingsButton = qobject_cast<QAbstractButton*>(exportSettingsSlot_);
    slots_ = {
        {matchRoll_, matchRoll_, 5},
        {saveSettingsFile_, saveSettingsFile_, 0},
        {clear_, clear_, 4},
        {undoApply_, undoApply_, 6},
        {sameAsPrevious_, sameAsPrevious_, 7},
        {applyToRoll_, applyToRoll_, 8},
        {comparison, exportComparison_, 2},
        {live, liveButton_, 1},
        {post_, post_, 3},
        {exportSettingsSlot_, settingsButton, 9},
        {exportSelected_, exportSelected_, 10},
        {exportRoll_, exportRoll_, 11, true},
    };
    overflow_ = chip(localized(QStringLiteral("更多"), QStringLiteral("More"), QStringLiteral("更多"), QStringLiteral("その他")),
                     "actionBarOverflowButton", controls_);
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("actionBarOverflowMenu"));
    menu_->setToolTipsVisible(true);
    connect(overflow_, &QAbstractButton::clicked, this, [this] { menu_->popup(overflowMenuFrame().topLeft()); });
    for (Slot& slot : slots_) {
        c->addWidget(slot.widget);
        if (!slot.button) continue;
        // The menu's entry stands for the control while it is in the menu; its shortcut then works through
        // the bar, since a hidden button's does not.
        slot.entry = new QAction(slot.button->text(), this);
        slot.entry->setObjectName(slot.button->objectName());
        slot.entry->setVisible(false);
        if (qobject_cast<QCheckBox*>(slot.button)) slot.entry->setCheckable(true);
        connect(slot.entry, &QAction::triggered, slot.button, &QAbstractButton::click);
        menu_->addAction(slot.entry);
        addAction(slot.entry);
    }
    if (settingsButton) {
        settingsEntryTitle_ = localized(QStringLiteral("导出设置"), QStringLiteral("Export settings"), QStringLiteral("匯出設定"),
                                        QStringLiteral("書き出し設定"));
    }
    c->addWidget(overflow_);
    controls_->onResize = [this] { fitControls(); };
    controls_->widths = [this](bool natural) { return controlsWidth(natural); };
    bar->addWidget(controls_, 1);

    for (auto signal : {&DarkroomViewModel::queueChanged, &DarkroomViewModel::selectedIDChanged, &DarkroomViewModel::isRunningChanged})
        connect(&vm_, signal, this, &DarkroomActionBar::refresh);
    for (auto signal : {&DarkroomComparisons::liveRunningChanged, &DarkroomComparisons::comparisonRunningChanged,
                        &DarkroomComparisons::cancelledEnded})
        connect(&vm_.comparisons(), signal, this, &DarkroomActionBar::refresh);
    connect(&vm_.drives(), &DarkroomDrives::drivesExportsWaitForChanged, this, &DarkroomActionBar::refresh);
    // A comparison may be refused on one drive and not another.
    if (host_.output) connect(host_.output, &OutputSettingsModel::changed, this, &DarkroomActionBar::refresh);
    connect(&vm_.history(), &DarkroomHistory::canUndoApplyAllChanged, this, &DarkroomActionBar::refresh);
    for (auto signal : {&DarkroomExportRuns::exportProgressChanged, &DarkroomExportRuns::isAutoExportingChanged})
        connect(&vm_.exportRuns(), signal, this, &DarkroomActionBar::refresh);
    refresh();
}

DarkroomActionBar::~DarkroomActionBar() {
    // The row's controls go after this body, and the export panel's last commit of its edge changes the settings:
    // that change must not refresh a bar already half taken down.
    if (host_.output) disconnect(host_.output, nullptr, this, nullptr);
}

bool DarkroomActionBar::writeSidecar() const { return host_.output && host_.output->writeSidecar(); }

void DarkroomActionBar::refresh() {
    const auto& items = vm_.queue().items;
    const auto selected = vm_.selectedItem();
    C::ActionBarInput in;
    in.rollCount = int(items.size());
    in.doneCount = int(C::doneFrames(vm_.queue()).size());
    in.selected = vm_.selectedID().has_value();
    in.selectedDone = C::selectedDoneFrame(vm_).has_value();
    in.canApplyPrevious = selected && vm_.canApplyPreviousFrameSettings(selected->id);
    in.isRunning = vm_.isRunning();
    in.exportRunning = vm_.exportRuns().exportProgress().has_value();
    in.autoExporting = vm_.exportRuns().isAutoExporting();
    in.liveRunning = liveRunning();
    in.canUndoApplyAll = vm_.history().canUndoApplyAll();
    in.comparisonRunning = vm_.comparisons().comparisonRunning();
    in.comparisonWaitsOnDrive = host_.output && !vm_.comparisons().canStartOn(host_.output->outputMode());
    const C::ActionBar a = C::actionBar(in);
    const QStringList waitedFor = vm_.drives().drivesExportsWaitFor();

    // What goes is hidden before what comes is shown: showing a widget lays its window out at once, and the
    // bar would have to hold the old face beside the new one for that moment (the window grows and stays so).
    const std::pair<QWidget*, bool> shown[] = {
        {analysisSpinner_, vm_.isRunning()},
        {runFace_, a.face == C::ActionBar::Face::manualRun},
        {autoFace_, a.face == C::ActionBar::Face::autoExport},
        {controls_, a.controlsShown},
        {liveButton_, !in.liveRunning},
        {liveFace_, in.liveRunning},
        {exportComparison_, !in.comparisonRunning},
        {comparisonFace_, in.comparisonRunning},
        {driveNote_, !waitedFor.isEmpty()},
    };
    for (const auto& [widget, on] : shown)
        if (!on) widget->setVisible(false);
    for (const auto& [widget, on] : shown)
        if (on) widget->setVisible(true);
    counts_->setText(C::countsText(vm_.queue()));
    driveNote_->setText(waitedFor.isEmpty() ? QString() : DarkroomDrives::exportWaitText(waitedFor));
    if (const auto& p = vm_.exportRuns().exportProgress()) {
        runProgress_->setRange(0, std::max(p->total, 1));
        runProgress_->setValue(std::min(p->done, std::max(p->total, 1)));
        runCount_->setText(QStringLiteral("%1 / %2").arg(p->done).arg(p->total));
    }
    matchRoll_->setChecked(vm_.queue().rollUnified);
    matchRoll_->setEnabled(a.matchRoll);
    matchRoll_->setToolTip(vm_.rollMatch().rollUnifyExplanation());
    saveSettingsFile_->setEnabled(a.saveSettingsFile);
    clear_->setEnabled(a.clear);
    undoApply_->setEnabled(a.undoApply);
    sameAsPrevious_->setEnabled(a.sameAsPrevious);
    applyToRoll_->setEnabled(a.applyToRoll);
    exportComparison_->setEnabled(a.exportComparison);
    liveButton_->setEnabled(a.liveComparison);
    post_->setEnabled(a.post);
    exportSettingsSlot_->setEnabled(a.exportSettings);
    exportSelected_->setEnabled(a.exportSelected);
    exportRoll_->setEnabled(a.exportRoll);
    undoShown_ = a.undoApplyShown;
    controls_->updateGeometry();
    fitControls();
}

std::vector<ActionBarFit::Control> DarkroomActionBar::fitInput() const {
    std::vector<ActionBarFit::Control> out;
    for (const Slot& slot : slots_) {
        const bool present = slot.widget != undoApply_ || undoShown_;
        // A comparison under way keeps its progress and Cancel in the row: the rest give way first.
        const bool stays = slot.stays || (slot.button == liveButton_ && liveRunning()) ||
                           (slot.button == exportComparison_ && vm_.comparisons().comparisonRunning());
        out.push_back({std::min(slot.widget->sizeHint().width(), slot.widget->maximumWidth()), slot.moveOrder, stays, present});
    }
    return out;
}

int DarkroomActionBar::controlsWidth(bool natural) const {
    std::vector<ActionBarFit::Control> controls = fitInput();
    const ActionBarFit::Row row{0, 10, overflow_->sizeHint().width()};
    if (natural) return ActionBarFit::rowWidth(controls, std::vector<bool>(controls.size(), true), row);
    // At its narrowest the row still leaves the room an export run's face takes in its place, and the room of
    // what stays beside a comparison's progress and Cancel (one kind at a time), so none widens the window when it
    // starts. The run's count is measured at four digits a side, whatever it shows now.
    const int runFace = runFace_->sizeHint().width() - runCount_->sizeHint().width() +
                        runCount_->fontMetrics().horizontalAdvance(QStringLiteral("0000 / 0000"));
    std::vector<bool> alone(controls.size()), withLive(controls.size()), withComparison(controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const bool isLive = slots_[i].button == liveButton_, isComparison = slots_[i].button == exportComparison_;
        alone[i] = controls[i].stays && !isLive && !isComparison;
        withLive[i] = alone[i] || isLive;
        withComparison[i] = alone[i] || isComparison;
        if (isLive) controls[i].width = liveFace_->sizeHint().width();
        if (isComparison) controls[i].width = comparisonFace_->sizeHint().width();
    }
    return std::max({ActionBarFit::rowWidth(controls, alone, row), ActionBarFit::rowWidth(controls, withLive, row),
                     ActionBarFit::rowWidth(controls, withComparison, row), runFace});
}

void DarkroomActionBar::fitControls() {
    const std::vector<ActionBarFit::Control> controls = fitInput();
    const std::vector<bool> inRow = ActionBarFit::fit(controls, {controls_->width(), 10, overflow_->sizeHint().width()});
    bool anyMoved = false;
    // Hidden before shown, as in refresh().
    for (int pass : {0, 1}) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const bool shown = controls[i].present && inRow[i];
            if (shown == bool(pass)) slots_[i].widget->setVisible(shown);
        }
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        const bool moved = controls[i].present && !inRow[i];
        anyMoved |= moved;
        if (!slot.entry) continue;
        QAbstractButton* b = slot.button;
        slot.entry->setText(b == exportSettingsSlot_ ? settingsEntryTitle_ : b->text());
        slot.entry->setToolTip(b == exportSettingsSlot_ ? static_cast<DarkroomExportSettingsButton*>(b)->summary() : b->toolTip());
        slot.entry->setEnabled(b->isEnabled());
        if (slot.entry->isCheckable()) slot.entry->setChecked(b->isChecked());
        // The entry carries the shortcut only while it stands for the control, never both at once.
        slot.entry->setShortcut(moved ? b->shortcut() : QKeySequence());
        slot.entry->setVisible(moved);
    }
    overflow_->setVisible(anyMoved);
}

void DarkroomActionBar::exportSelected() {
    const auto item = C::selectedDoneFrame(vm_);
    if (!item || !host_.output) return;
    vm_.exportRuns().startExport({*item}, host_.output->darkroomExportSettings(), false);
}

void DarkroomActionBar::exportRoll() {
    if (!host_.output) return;
    vm_.exportRuns().startExport(C::doneFrames(vm_.queue()), host_.output->darkroomExportSettings(), false);
}

void DarkroomActionBar::exportComparison() {
    if (!host_.output) return;
    vm_.comparisons().exportComparison(host_.output->outputMode(), host_.revealFiles);
}

void DarkroomActionBar::startLiveComparison() {
    if (!host_.output) return;
    const bool alsoMP4 = host_.output->liveCompareAlsoMP4();
    vm_.comparisons().startLiveComparison(host_.output->outputMode(), alsoMP4, host_.revealFiles);
}

bool DarkroomActionBar::liveRunning() const { return vm_.comparisons().liveRunning(); }

void DarkroomActionBar::cancelLiveComparison() { vm_.comparisons().cancelLiveComparison(); }

void DarkroomActionBar::post() { vm_.comparisons().renderForPost(host_.onPost); }

QMessageBox* DarkroomActionBar::clearConfirmation() const { return qobject_cast<QMessageBox*>(confirmClear_.data()); }

void DarkroomActionBar::requestClear() {
    if (confirmClear_) return;
    // The title leads the alert's text, as a desktop alert shows it; the window's own title bar may not.
    const QString title = localized(QStringLiteral("清空队列?"), QStringLiteral("Clear the queue?"), QStringLiteral("清空佇列?"),
                                    QStringLiteral("キューを空にしますか?"));
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setInformativeText(C::clearMessage(vm_.queue().unexportedCount()));
    box->setObjectName(QStringLiteral("clearConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* clear = box->addButton(
        localized(QStringLiteral("清空"), QStringLiteral("Clear"), QStringLiteral("清空"), QStringLiteral("クリア")), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearButton"));
    box->addButton(cancelText(), QMessageBox::RejectRole)->setObjectName(QStringLiteral("cancelClearButton"));
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        if (box->clickedButton() == clear) vm_.closeRoll();
    });
    confirmClear_ = box;
    box->open();
}

QRect DarkroomActionBar::overflowMenuFrame() const {
    // Above the bar and across no further than the window: the menu belongs to the bar's row, at its end.
    const QRect anchor(overflow_->mapToGlobal(QPoint(0, 0)), overflow_->size());
    const QWidget* top = window();
    const QRect screen = overflow_->screen()->availableGeometry();
    const int left = top->mapToGlobal(QPoint(0, 0)).x();
    const int right = top->mapToGlobal(QPoint(top->width() - 1, 0)).x();
    const QRect above = QRect(QPoint(left, screen.top()), QPoint(right, anchor.top() - 1)) & screen;
    const QSize wanted = menu_->sizeHint();
    // A bar near the screen's top (a window moved up there) opens it below instead.
    const QRect area = above.height() >= wanted.height() + 4 ? above : QRect(QPoint(left, screen.top()), QPoint(right, screen.bottom())) & screen;
    return placePopup(anchor, wanted, area);
}

} // namespace morv

#include "moc_DarkroomActionBar.cpp"
