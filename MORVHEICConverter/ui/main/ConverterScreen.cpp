/*
 * Builds the converter's main screen: a fixed-width intake column on the left with the drop zone,
 * a tip and an optional HEIC panel, and a work card with the output settings, the file list and
 * the action bar. Clicks and drops only call the controller, the view model or the settings model;
 * the widgets change when those objects signal back and a refresh method runs. The intake and
 * settings refreshes replace a whole panel with a new one built from current state, while the
 * action bar keeps its widgets and updates them. Since the signals are connected before the parts
 * exist, each refresh method returns early until its own part has been built.
 */
#include "ui/main/ConverterScreen.hpp"

#include "app/Controls.hpp"
#include "app/PopupPlacement.hpp"
#include "app/Theme.hpp"
#include "converter/ConverterViewModel.hpp"
#include "platform/ByteCountFormatter.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"
#include "ui/main/FileListView.hpp"
#include "window/MainWindowController.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>

namespace morv {
namespace {

// A button made of the widgets laid out inside it; they let clicks through to it.
class RowButton : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    // Call this after the last child has been added: it marks the descendants that exist at that
    // moment, at all depths, and a widget added later would take the clicks itself.
    void adopt() {
        for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The size follows the layout of the contents. Without a layout the hint is an invalid QSize,
    // which Qt reads as no recommendation.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is required. It draws nothing
    // because the child widgets paint the whole content.
    void paintEvent(QPaintEvent*) override {}
};

// The dashed card that takes dropped files and folders; nothing else on the screen accepts drops.
class DropZoneCard : public CardFrame {
public:
    DropZoneCard(MainWindowController& controller, QWidget* parent) : CardFrame(Theme::surface(), 16, parent), controller_(controller) {
        setObjectName(QStringLiteral("dropZone"));
        setAcceptDrops(true);
        setDashedBorder(Theme::withOpacity(Theme::accent(), 0.2));
        setShadow(true);
    }

protected:
    // Accepting here is what lets Qt deliver the later move and drop events to the card. Only the
    // presence of URLs is checked, not what kind of files they name.
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    // The URLs aren't tested again, since a drag without them is not accepted on entry. The action
    // is accepted only after handleDrop has returned.
    void dropEvent(QDropEvent* e) override {
        // One drop, one hand-over: the converter walks folders and skips what it cannot read.
        controller_.handleDrop(e->mimeData()->urls());
        e->acceptProposedAction();
    }

private:
    // Held by reference, so the controller has to outlive the card.
    MainWindowController& controller_;
};

// Vertically the label may grow but not shrink below its size hint. The label is returned so that
// calls can be nested.
QLabel* wrapping(QLabel* label) {
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// A wrapping text in the fixed-width intake column: its full height at the width it will have, so the
// column never squeezes it.
QLabel* wrappingAt(QLabel* label, int width) {
    // Word wrap has to be on before heightForWidth measures, or the extra lines would not be
    // counted. Since C++17 the call to wrapping() is sequenced before the argument is evaluated,
    // so this single statement keeps that order.
    wrapping(label)->setMinimumHeight(label->heightForWidth(width));
    return label;
}

// Builds the icon and title at the head of a settings row. The caller passes the same width for
// each row, and the trailing stretch keeps the icon and title at the left of that box.
QWidget* rowLabel(const QString& icon, const QString& title, int width, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Metric::tight);
    row->addWidget(new SymbolView(icon, 11, Theme::accent(), box));
    row->addWidget(makeLabel(title, Theme::systemFont(12, Theme::Weight::medium), Theme::textTertiary(), box));
    row->addStretch(1);
    box->setFixedWidth(width);
    return box;
}

// A value that matches none of the cases leaves the switch and gives an empty string.
QString formatName(OutputFormat f) {
    switch (f) {
    case OutputFormat::heic: return QStringLiteral("HEIC");
    case OutputFormat::jpeg: return QStringLiteral("JPEG");
    case OutputFormat::png: return QStringLiteral("PNG");
    case OutputFormat::tiff: return QStringLiteral("TIFF");
    }
    return {};
}

// A spacer as a real widget, for a column whose own spacing is zero and which needs a gap in one
// place only.
QWidget* vspace(QWidget* parent, int h) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(h);
    return w;
}

} // namespace

// Keeps references to the controller and its view model, so both must outlive the screen. The
// intake column is built first, then the work column, which gets the stretch and so takes the
// width left over.
ConverterScreen::ConverterScreen(MainWindowController& controller, std::function<void()> fitWindow, QWidget* parent)
    : QWidget(parent), controller_(controller), vm_(controller.vm()), fitWindow_(std::move(fitWindow)) {
    // Bound before the parts are built, so the screen hears the view model before the file list does.
    connect(&controller_, &MainWindowController::showWhyHEICChanged, this, &ConverterScreen::refreshIntakeColumn);
    // Sorts setting changes by what they affect on this screen, so that a change to a field that
    // isn't listed rebuilds nothing here.
    connect(&vm_.outputSettings(), &OutputSettingsModel::changed, this, [this](OutputSettingsModel::Field field) {
        using F = OutputSettingsModel::Field;
        switch (field) {
        // The format affects both columns: it decides whether the HEIC panel exists, and also the
        // subtitle and the quality row. Going from JPEG to HEIC first adds the panel on the left,
        // then falls through to rebuild the settings.
        case F::outputFormat: refreshIntakeColumn(); [[fallthrough]];
        case F::sizeMode:
        case F::customLongEdge:
        case F::metadataMode:
        case F::qualityPreset:
        case F::outputMode: refreshOutputSettings(); break;
        default: break;
        }
    });
    // Both signals are needed: the button's state depends on whether a conversion is running and
    // on whether work is pending, and the saved figure depends on the completed tasks.
    connect(&vm_, &ConverterViewModel::tasksChanged, this, &ConverterScreen::refreshActionBar);
    connect(&vm_, &ConverterViewModel::isConvertingChanged, this, &ConverterScreen::refreshActionBar);

    setObjectName(QStringLiteral("converterPanel"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 10);
    row->setSpacing(Theme::Metric::panel);
    row->addWidget(buildIntakeColumn());
    row->addWidget(buildWorkColumn(), 1);
}

// ---- Intake column -----------------------------------------------------------------------------------------

QWidget* ConverterScreen::buildIntakeColumn() {
    intakeColumn_ = new QWidget(this);
    intakeColumn_->setObjectName(QStringLiteral("intakeColumn"));
    // The text widths computed further down repeat this 260 as a literal. Change them together, or
    // the minimum heights of the wrapped labels will be worked out for the wrong width.
    intakeColumn_->setFixedWidth(260);
    // Once this member is set, refreshIntakeColumn no longer returns early.
    intakeLayout_ = new QVBoxLayout(intakeColumn_);
    intakeLayout_->setContentsMargins(0, 0, 0, 0);
    intakeLayout_->setSpacing(Theme::Metric::section);
    // The stretch gives the drop zone all spare height; the tip and the HEIC panel below it take
    // only what they need.
    intakeLayout_->addWidget(buildDropZone(), 1);

    auto* tip = new CardFrame(Theme::withOpacity(Theme::accent(), 0.06), 10, intakeColumn_);
    tip->setObjectName(QStringLiteral("fourKTip"));
    auto* tipRow = new QHBoxLayout(tip);
    tipRow->setContentsMargins(Theme::Metric::roomy, Theme::Metric::roomy, Theme::Metric::roomy, Theme::Metric::roomy);
    tipRow->setSpacing(Theme::Metric::small);
    auto* bulbBox = new QVBoxLayout;
    // The stretch below keeps the bulb beside the first line when the text wraps, and the
    // one-pixel top margin lowers it slightly.
    bulbBox->setContentsMargins(0, 1, 0, 0);
    bulbBox->addWidget(new SymbolView(QStringLiteral("lightbulb.fill"), 11, Theme::accent(), tip));
    bulbBox->addStretch(1);
    tipRow->addLayout(bulbBox);
    // The text's width is what remains of the column after both side margins, the icon and the
    // gap: 260 - 20 - 11 - 6 = 223. These literals have to match the margins, icon size and
    // spacing set above.
    tipRow->addWidget(wrappingAt(makeLabel(localized("社区分享建议选择 4K，画质与体积最佳平衡。保留原片请选原尺寸。",
                                                   "For community sharing, 4K is recommended — best balance of quality and size. "
                                                   "Choose Original to keep full resolution."),
                                           Theme::systemFont(11), Theme::textSecondary(), tip),
                                 260 - 20 - 11 - 6),
                      1);
    intakeLayout_->addWidget(tip);
    // Adds the HEIC panel if the current format calls for it. This also runs fitWindow_ while the
    // constructor has not yet built the work column, so the callback must cope with a half-built
    // screen.
    refreshIntakeColumn();
    return intakeColumn_;
}

// Drops the old HEIC panel and, if the format is HEIC, builds a new one. It runs on a format
// change and when the panel is expanded or collapsed, so the chevron and facts are always built
// from the controller's current state.
void ConverterScreen::refreshIntakeColumn() {
    if (!intakeLayout_) return;
    if (whyPanel_) {
        // Hiding and removing the panel takes effect at once, while deletion waits for the event
        // loop. The wait matters because a click on the panel's own header can lead here, and
        // deleting the panel directly would destroy the button while its signal is still being
        // delivered.
        whyPanel_->hide();
        intakeLayout_->removeWidget(whyPanel_);
        whyPanel_->deleteLater();
    }
    // The panel exists only for HEIC output; its expanded state outlives its absence.
    if (vm_.outputSettings().outputFormat() == OutputFormat::heic) {
        whyPanel_ = buildWhyHEICPanel();
        // Appended last, so the panel sits below the tip each time it comes back.
        intakeLayout_->addWidget(whyPanel_);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        whyPanel_->show();
    }
    // The column's needed height may have changed either way, so the window is fitted after a
    // removal as well as after an addition. The callback is optional, and calling an empty
    // std::function would throw.
    if (fitWindow_) fitWindow_();
}

// Lays out the drop card's content. The stretches at the top and bottom of the column share the
// spare height and keep the content vertically centred.
QWidget* ConverterScreen::buildDropZone() {
    auto* card = new DropZoneCard(controller_, intakeColumn_);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(Theme::Metric::section, Theme::Metric::section, Theme::Metric::section, Theme::Metric::section);
    column->setSpacing(Theme::Metric::section);
    column->addStretch(1);
    // A corner radius of 32 on a 64 by 64 card makes it a circle.
    auto* icon = new CardFrame(Theme::withOpacity(Theme::accent(), 0.08), 32, card);
    icon->setFixedSize(64, 64);
    auto* iconBox = new QVBoxLayout(icon);
    iconBox->setContentsMargins(0, 0, 0, 0);
    iconBox->addWidget(new SymbolView(QStringLiteral("arrow.down.doc.fill"), 28, Theme::accent(), icon), 0, Qt::AlignCenter);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    // Centres a label and adds it to the column. It captures locals by reference, so it must be
    // used only within this function.
    auto centred = [&](QLabel* l) {
        l->setAlignment(Qt::AlignHCenter);
        // The card's side margins leave 260 - 24 = 236 for the text; the 24 stands for the section
        // margin on both sides and has to follow it.
        column->addWidget(wrappingAt(l, 260 - 24));
    };
    centred(makeLabel(localized("拖放图片文件", "Drop Image Files"), Theme::systemFont(16, Theme::Weight::semibold), Theme::textPrimary(), card));
    centred(makeLabel(QStringLiteral("TIFF · DNG · JPEG · HEIC · PNG"), systemMono(11), Theme::textTertiary(), card));
    centred(makeLabel(localized("支持文件夹批量", "Files or folders"), Theme::systemFont(12), Theme::textTertiary(), card));
    CapsuleButton::Look look{.font = Theme::systemFont(13, Theme::Weight::semibold),
                             .foreground = Theme::accentBright(),
                             .fill = Theme::withOpacity(Theme::accent(), 0.12),
                             .padX = 18,
                             .padY = 7};
    auto* browse = new CapsuleButton(localized("选择文件", "Browse"), look, card);
    browse->setObjectName(QStringLiteral("browseButton"));
    // The button is passed along as the anchor under which the menu is to open.
    connect(browse, &QAbstractButton::clicked, this, [this, browse] { showBrowseMenu(browse); });
    column->addWidget(browse, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return card;
}

void ConverterScreen::showBrowseMenu(QWidget* anchor) {
    // window() is evaluated when an entry is chosen, not when the menu is built, so the controller
    // gets the top-level window that holds the screen at that time.
    showFilesOrFolderMenu(anchor, [this] { controller_.browseForFiles(window()); },
                          [this] { controller_.browseForFolder(window()); });
}

// Builds the panel for the current expanded state: the header is always there, the facts only
// while showWhyHEIC() is true. Nothing is expanded in place; a toggle leads to a new panel through
// refreshIntakeColumn.
QWidget* ConverterScreen::buildWhyHEICPanel() {
    auto* panel = new CardFrame(Theme::withOpacity(Theme::bannerFill(), 0.25), 10, intakeColumn_);
    panel->setObjectName(QStringLiteral("whyHEICPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(Theme::Metric::roomy, Theme::Metric::roomy, Theme::Metric::roomy, Theme::Metric::roomy);
    column->setSpacing(0);
    auto* header = new RowButton(panel);
    header->setObjectName(QStringLiteral("whyHEICHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Metric::small);
    row->addWidget(new SymbolView(QStringLiteral("info.circle"), 12, Theme::accent(), header));
    row->addWidget(makeLabel(localized("为什么选 10-bit HEIC？", "Why 10-bit HEIC?"), Theme::systemFont(12, Theme::Weight::medium),
                             Theme::textTertiary(), header));
    row->addStretch(1);
    auto* chevron = new SymbolView(controller_.showWhyHEIC() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 9,
                                   Theme::textTertiary(), header);
    chevron->setObjectName(QStringLiteral("whyHEICChevron"));
    row->addWidget(chevron);
    // Must follow the last widget added to the header, the chevron, so that clicks on it reach the
    // button too.
    header->adopt();
    connect(header, &QAbstractButton::clicked, this, [this] {
        // Set before the controller is told, because its change signal rebuilds the panel and the
        // build reads this flag. With the panel closed the flag becomes true and the new facts
        // fade in; with it open the flag becomes false and the panel just collapses.
        fadeInFacts_ = !controller_.showWhyHEIC();
        controller_.setShowWhyHEIC(!controller_.showWhyHEIC());
    });
    column->addWidget(header);
    if (controller_.showWhyHEIC()) {
        column->addWidget(vspace(panel, 8));
        auto* factsBox = new QWidget(panel);
        factsBox->setObjectName(QStringLiteral("whyHEICFacts"));
        auto* facts = new QVBoxLayout(factsBox);
        facts->setContentsMargins(0, 0, 0, 0);
        facts->setSpacing(7);
        const std::pair<QString, QString> rows[] = {
            {QStringLiteral("10-bit"), localized("10.7 亿色，无色阶断层", "1.07B colors, no banding")},
            {QStringLiteral("÷10"), localized("体积仅 TIFF 的 1/10", "1/10 of TIFF file size")},
            {QStringLiteral("P3"), localized("广色域 + HDR 原生支持", "Wide gamut + HDR native")},
            {QStringLiteral("EXIF"), localized("完整保留拍摄元数据", "Full metadata preserved")},
            {QStringLiteral("\u26A0\uFE0F"), localized("导出 TIFF 请选 Display P3 色彩空间，Adobe RGB 等自定义 ICC Profile 可能导致色彩偏差",
                                                        "Export TIFF with Display P3 profile — Adobe RGB or custom ICC may cause color shifts")},
        };
        for (const auto& [badgeText, text] : rows) {
            auto* fact = new QHBoxLayout;
            fact->setSpacing(Theme::Metric::regular);
            auto* badge = makeLabel(badgeText, systemMono(10, QFont::Bold), Theme::accentBright(), factsBox);
            badge->setAlignment(Qt::AlignCenter);
            // One badge width for all rows makes the texts start at the same place. It is also the
            // 40 subtracted in the text width below.
            badge->setFixedWidth(40);
            badge->setStyleSheet(
                QStringLiteral("background: %1; border-radius: 4px; padding: 2px 0px;").arg(Theme::cssColor(Theme::accent(), 26)));
            fact->addWidget(badge, 0, Qt::AlignVCenter);
            // Both side margins, the badge and the gap leave 260 - 20 - 40 - 8 = 192 for the text.
            fact->addWidget(wrappingAt(makeLabel(text, Theme::systemFont(12), Theme::textSecondary(), factsBox), 260 - 20 - 40 - 8), 1);
            facts->addLayout(fact);
        }
        column->addWidget(factsBox);
        // The flag is used up here, so a later rebuild with the panel still open, such as a return
        // to HEIC from another format, shows the facts without a fade.
        if (fadeInFacts_) {
            // Opened by the header: the facts fade in.
            fadeInFacts_ = false;
            auto* fade = new QGraphicsOpacityEffect(factsBox);
            fade->setOpacity(0);
            factsBox->setGraphicsEffect(fade);
            auto* animation = new QPropertyAnimation(fade, "opacity", factsBox);
            animation->setDuration(200);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            // No start value is given, so the animation begins at the effect's current opacity,
            // the 0 set above.
            animation->setEndValue(1.0);
            // Removing the effect also deletes it, and the facts are then painted directly again.
            // With factsBox as the context object, the connection ends if a rebuild deletes the
            // box in the middle of the fade.
            connect(animation, &QPropertyAnimation::finished, factsBox, [factsBox] { factsBox->setGraphicsEffect(nullptr); });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    return panel;
}

// ---- Work column -------------------------------------------------------------------------------------------

QWidget* ConverterScreen::buildWorkColumn() {
    auto* card = new CardFrame(Theme::surface(), 16, this);
    card->setObjectName(QStringLiteral("workColumn"));
    card->setShadow(true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The holder stays for the life of the card while the panel inside it is replaced, so the
    // settings keep their place above the list and the margins are set only once.
    settingsHolder_ = new QWidget(card);
    auto* holder = new QVBoxLayout(settingsHolder_);
    holder->setContentsMargins(18, 14, 18, 14);
    holder->setSpacing(Theme::Metric::section);
    column->addWidget(settingsHolder_);
    // Creates the first panel. The holder and its layout must exist by now, since the refresh puts
    // the panel into that layout.
    refreshOutputSettings();

    auto* rule = new QWidget(card);
    auto* ruleRow = new QHBoxLayout(rule);
    ruleRow->setContentsMargins(16, 0, 16, 0);
    auto* line = new QWidget(rule);
    line->setFixedHeight(1);
    Theme::fillBackground(*line, Theme::divider());
    ruleRow->addWidget(line);
    column->addWidget(rule);

    fileList_ = new FileListView(controller_, card);
    // The list takes all height that the settings and the action bar leave.
    column->addWidget(fileList_, 1);
    column->addWidget(buildActionBar());
    return card;
}

// Builds a complete settings panel from the model's current values. The chips only write to the
// model and don't change their own look; the model's changed signal brings a new panel with the
// new selection.
QWidget* ConverterScreen::buildOutputSettings() {
    OutputSettingsModel& settings = vm_.outputSettings();
    auto* panel = new QWidget(settingsHolder_);
    panel->setObjectName(QStringLiteral("outputSettings"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Theme::Metric::section);

    // Every row's label gets one width, so the choices of all rows start at the same place.
    const QList<std::pair<QString, QString>> labels{{QStringLiteral("rectangle.stack"), localized("格式", "Format")},
                                                    {QStringLiteral("arrow.up.left.and.arrow.down.right"), localized("尺寸", "Size")},
                                                    {QStringLiteral("dial.low"), localized("质量", "Quality")},
                                                    {QStringLiteral("folder"), localized("输出", "Output")}};
    // The minimum label width; a longer translated title widens it for all rows.
    int labelWidth = 52;
    // This has to be the font rowLabel uses for the title, or the measured width won't fit the
    // drawn text.
    const QFontMetrics labelMetrics(Theme::systemFont(12, Theme::Weight::medium));
    // Icon, gap, text and one spare pixel: a title 30 wide needs 11 + 4 + 30 + 1 = 46 and leaves
    // the width at 52, while one 45 wide raises it to 61.
    for (const auto& l : labels) labelWidth = std::max(labelWidth, 11 + 4 + labelMetrics.horizontalAdvance(l.second) + 1);
    const int indent = labelWidth + 4;

    // Returns the chip so the caller can name it. The lambda refers to locals and is used only
    // during the build, but each onChoose lives on in its connection, so the handlers capture the
    // model's address and not the local reference.
    auto chipRow = [&](QBoxLayout* row, const QString& text, bool selected, auto onChoose) {
        auto* chip = settingsChip(text, selected, panel);
        connect(chip, &QAbstractButton::clicked, this, onChoose);
        row->addWidget(chip);
        return chip;
    };
    auto note = [&](const QString& text, const QString& name) {
        auto* l = makeLabel(text, Theme::systemFont(11), Theme::textTertiary(), panel);
        l->setObjectName(name);
        l->setContentsMargins(indent, 0, 0, 0);
        return l;
    };

    // Format.
    auto* format = new QVBoxLayout;
    format->setSpacing(Theme::Metric::tight);
    auto* formatChips = new QHBoxLayout;
    formatChips->setSpacing(Theme::Metric::roomy);
    formatChips->addWidget(rowLabel(labels[0].first, labels[0].second, labelWidth, panel));
    // Each handler holds its own copy of f, so a chip sets the format it was made for and not the
    // last one of the loop.
    for (OutputFormat::Value f : OutputFormat::allCases)
        chipRow(formatChips, formatName(f), settings.outputFormat() == f, [s = &settings, f] { s->outputFormat.set(f); })
            ->setObjectName(QStringLiteral("format-") + OutputFormat(f).rawValue());
    formatChips->addStretch(1);
    format->addLayout(formatChips);
    format->addWidget(note(settings.outputFormat().subtitle(), QStringLiteral("formatSubtitle")));
    rows->addLayout(format);

    // Size and metadata.
    auto* size = new QHBoxLayout;
    size->setSpacing(Theme::Metric::roomy);
    size->addWidget(rowLabel(labels[1].first, labels[1].second, labelWidth, panel));
    chipRow(size, localized("原尺寸", "Original"), settings.sizeMode() == SizeMode::original, [s = &settings] { s->sizeMode.set(SizeMode::original); });
    chipRow(size, QStringLiteral("4K"), settings.sizeMode() == SizeMode::fourK, [s = &settings] { s->sizeMode.set(SizeMode::fourK); });
    // A click sets only the mode. The edge length in the chip's text comes from customLongEdge,
    // and a change to that field rebuilds the panel with the new text.
    chipRow(size, MainWindowController::customChipText(settings.customLongEdge()), settings.sizeMode() == SizeMode::custom,
            [s = &settings] { s->sizeMode.set(SizeMode::custom); })
        ->setObjectName(QStringLiteral("customSizeChip"));
    // The stretch in the middle pushes the EXIF label and its chips to the right end of the size
    // row.
    size->addStretch(1);
    auto* exif = new QWidget(panel);
    auto* exifRow = new QHBoxLayout(exif);
    exifRow->setContentsMargins(0, 0, 0, 0);
    exifRow->setSpacing(Theme::Metric::tight);
    exifRow->addWidget(new SymbolView(QStringLiteral("doc.text"), 11, Theme::accent(), exif));
    exifRow->addWidget(makeLabel(QStringLiteral("EXIF"), Theme::systemFont(12, Theme::Weight::medium), Theme::textTertiary(), exif));
    size->addWidget(exif);
    chipRow(size, localized("保留", "Keep"), settings.metadataMode() == MetadataMode::keep, [s = &settings] { s->metadataMode.set(MetadataMode::keep); });
    chipRow(size, localized("去除", "Strip"), settings.metadataMode() == MetadataMode::strip, [s = &settings] { s->metadataMode.set(MetadataMode::strip); });
    rows->addLayout(size);

    // Quality: applies to the lossy formats only.
    auto* quality = new QWidget(panel);
    quality->setObjectName(QStringLiteral("qualityRow"));
    auto* qualityColumn = new QVBoxLayout(quality);
    qualityColumn->setContentsMargins(0, 0, 0, 0);
    qualityColumn->setSpacing(Theme::Metric::tight);
    auto* qualityChips = new QHBoxLayout;
    qualityChips->setSpacing(Theme::Metric::roomy);
    qualityChips->addWidget(rowLabel(labels[2].first, labels[2].second, labelWidth, quality));
    // These chips are made without chipRow, and the note below without note(), because those
    // helpers parent to the panel. Here the parent must be the quality widget, so that setApplies
    // is given one widget holding the whole row.
    for (QualityPreset::Value q : QualityPreset::allCases) {
        auto* chip = settingsChip(QualityPreset(q).title(), settings.qualityPreset() == q, quality);
        connect(chip, &QAbstractButton::clicked, this, [s = &settings, q] { s->qualityPreset.set(q); });
        qualityChips->addWidget(chip);
    }
    qualityChips->addStretch(1);
    qualityColumn->addLayout(qualityChips);
    auto* qualityNote = makeLabel(controller_.qualityNote(), Theme::systemFont(11), Theme::textTertiary(), quality);
    qualityNote->setObjectName(QStringLiteral("qualityNote"));
    qualityNote->setContentsMargins(indent, 0, 0, 0);
    qualityColumn->addWidget(qualityNote);
    // Called after the row's contents have been added, with the controller's answer for the
    // current settings.
    setApplies(quality, controller_.qualityApplies());
    rows->addWidget(quality);

    // Output folder.
    auto* output = new QHBoxLayout;
    output->setSpacing(Theme::Metric::roomy);
    output->addWidget(rowLabel(labels[3].first, labels[3].second, labelWidth, panel));
    CapsuleButton::Look menuLook{.font = Theme::systemFont(12, Theme::Weight::medium),
                                 .foreground = Theme::onHighlight(),
                                 .fill = Theme::accent(),
                                 .symbol = settings.outputMode().isCustom() ? QStringLiteral("folder.fill") : QStringLiteral("arrow.down.circle.fill"),
                                 .symbolSize = 11,
                                 .trailingSymbol = QStringLiteral("chevron.down"),
                                 .trailingSize = 8,
                                 .spacing = 4,
                                 .elideMiddle = true};
    auto* menu = new CapsuleButton(settings.outputMode().displayText(), menuLook, panel);
    menu->setObjectName(QStringLiteral("outputMenuButton"));
    // The button may become narrower than its hint, in which case a long folder name is elided in
    // the middle; its height is fixed.
    menu->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(menu, &QAbstractButton::clicked, this, [this, menu] { showOutputMenu(menu); });
    output->addWidget(menu, 0);
    CapsuleButton::Look revealLook{.font = Theme::systemFont(13),
                                   .foreground = Theme::accentBright(),
                                   .symbol = QStringLiteral("arrow.up.forward.app.fill"),
                                   .symbolSize = 13,
                                   .padX = 2,
                                   .padY = 2};
    auto* reveal = new CapsuleButton({}, revealLook, panel);
    reveal->setObjectName(QStringLiteral("revealOutputButton"));
    // The button has no text, so the tooltip is where its purpose is put into words.
    reveal->setToolTip(Workspace::showOutputFolderTitle());
    connect(reveal, &QAbstractButton::clicked, &controller_, &MainWindowController::revealOutputFolder);
    output->addWidget(reveal);
    output->addStretch(1);
    // While the folder's drive is out, why, on a line of its own under the row: the sentence stays whole, and a
    // path in it too long for the line loses characters from its middle.
    // A stored folder that couldn't be read is said there too, until a folder is chosen.
    const QString unreadable = settings.storedFolderUnreadableNote();
    // The extra column is made only when there is something to say; otherwise the row is added by
    // itself. If both conditions hold, the drive note is shown and the unreadable-folder note is
    // not.
    if (settings.outputDriveOut() || !unreadable.isEmpty()) {
        auto* outputColumn = new QVBoxLayout;
        outputColumn->setSpacing(Theme::Metric::tight);
        outputColumn->addLayout(output);
        auto* noteRow = new QHBoxLayout;
        noteRow->addSpacing(indent);
        // Within this block the name hides the note() lambda defined above.
        ElidedLabel* note = nullptr;
        if (settings.outputDriveOut()) {
            note = new ElidedLabel(settings.outputDriveOutNote(), Theme::systemFont(11), Theme::danger(), panel);
            note->setObjectName(QStringLiteral("outputDriveNote"));
            // The label runs this later with its own font metrics and width, so the sentence is
            // asked from the model again for each fit, with its paths shortened as the fit
            // requires.
            note->setFit([s = &settings](const QFontMetrics& metrics, int width) {
                return fitShorteningPaths(metrics, width, [s](const PathsShown& shown) { return s->outputDriveOutNote(shown); });
            });
        } else {
            note = new ElidedLabel(unreadable, Theme::systemFont(11), Theme::danger(), panel);
            note->setObjectName(QStringLiteral("outputStoredFolderNote"));
        }
        noteRow->addWidget(note, 1);
        outputColumn->addLayout(noteRow);
        rows->addLayout(outputColumn);
    } else {
        rows->addLayout(output);
    }
    return panel;
}

// Replaces the settings panel with one built from the current model; on the first call there is no
// old panel and the new one is simply added.
void ConverterScreen::refreshOutputSettings() {
    if (!settingsHolder_) return;
    auto* next = buildOutputSettings();
    if (settingsPanel_) {
        settingsPanel_->hide();
        settingsHolder_->layout()->replaceWidget(settingsPanel_, next);
        // Deletion is deferred because a click on a chip in this very panel can lead here, and the
        // chip must survive until its signal has been delivered.
        settingsPanel_->deleteLater();
    } else {
        settingsHolder_->layout()->addWidget(next);
    }
    // Needed when the screen is already visible, as Qt doesn't show a newly added child by itself.
    next->show();
    settingsPanel_ = next;
}

// Both entries go to the controller and leave the button alone; its text changes when the
// outputMode signal rebuilds the panel.
void ConverterScreen::showOutputMenu(QWidget* anchor) {
    auto* menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("outputMenu"));
    // A new menu is made for each click, so it deletes itself on closing instead of piling up
    // under the anchor.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QIcon(Symbols::pixmap(QStringLiteral("arrow.down.circle"), 16, Theme::textSecondary(), 2)),
                    OutputMode::downloads().displayText() + localized("（默认）", " (default)", "（預設）", "（既定）"), &controller_,
                    &MainWindowController::useDefaultOutputFolder);
    menu->addAction(QIcon(Symbols::pixmap(QStringLiteral("folder.badge.plus"), 16, Theme::textSecondary(), 2)),
                    localized("选择其他文件夹…", "Choose Folder…"), this, [this] { controller_.chooseOutputFolder(window()); });
    popupMenuUnder(menu, anchor);
}

// ---- Action bar --------------------------------------------------------------------------------------------

QWidget* ConverterScreen::buildActionBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("actionBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 12, 18, 12);
    // Icon, caption and figure share one parent, so a single setVisible call shows or hides them
    // together.
    savedGroup_ = new QWidget(bar);
    auto* saved = new QHBoxLayout(savedGroup_);
    saved->setContentsMargins(0, 0, 0, 0);
    saved->setSpacing(5);
    saved->addWidget(new SymbolView(QStringLiteral("arrow.down.circle.fill"), 12, Theme::success(), savedGroup_));
    saved->addWidget(makeLabel(localized("节省", "Saved"), Theme::systemFont(12), Theme::textTertiary(), savedGroup_));
    savedValue_ = makeLabel({}, systemMono(13, QFont::Bold), Theme::accentBright(), savedGroup_);
    savedValue_->setObjectName(QStringLiteral("savedBytes"));
    saved->addWidget(savedValue_);
    row->addWidget(savedGroup_);
    row->addStretch(1);
    // Created after savedGroup_ and savedValue_ on purpose: refreshActionBar tests only this
    // button and then uses the other two. Text and look stay empty until the refresh at the end of
    // this method.
    actionButton_ = new CapsuleButton({}, {}, bar);
    actionButton_->setObjectName(QStringLiteral("convertButton"));
    // The running state is read at the moment of the click, so one connection serves both starting
    // and stopping.
    connect(actionButton_, &QAbstractButton::clicked, this, [this] {
        if (vm_.isConverting()) vm_.cancelConversion();
        else vm_.startConversion();
    });
    row->addWidget(actionButton_);
    refreshActionBar();
    return bar;
}

// Brings the bar in line with the view model. There are three states: running, idle with pending
// work, and idle with nothing to do; running takes precedence over pending.
void ConverterScreen::refreshActionBar() {
    if (!actionButton_) return;
    const bool running = vm_.isConverting();
    const bool pending = controller_.hasPendingWork();
    // The group appears with the first completed file and stays hidden while the count is 0.
    savedGroup_->setVisible(vm_.completedCount() > 0);
    // The completion notice's figure: completed files only, never negative.
    static_cast<QLabel*>(savedValue_.data())->setText(ByteCountFormatter::fileString(vm_.savedBytes()));
    CapsuleButton::Look look;
    look.symbolSize = running ? 10 : 11;
    look.symbol = running ? QStringLiteral("stop.fill") : QStringLiteral("bolt.fill");
    look.font = Theme::systemFont(13, running ? Theme::Weight::semibold : Theme::Weight::bold);
    look.foreground = running || pending ? Theme::onHighlight() : Theme::textTertiary();
    // Running gives the danger colour, pending work the accent, and neither gives the border
    // colour that goes with the disabled button.
    look.fill = running ? Theme::danger() : pending ? Theme::accent() : Theme::border();
    look.padX = running ? 20 : 24;
    look.padY = 8;
    const QString text = running ? localized("停止", "Stop") : localized("转换", "Convert");
    // Text and fill are enough to tell the three states apart as long as accent and border differ:
    // Stop with danger, Convert with accent, Convert with border. The rest of the look follows
    // from the state, so repeated task signals within one state leave the button untouched.
    if (actionButton_->text() != text || actionButton_->look().fill != look.fill) {
        actionButton_->setText(text);
        actionButton_->setLook(look);
    }
    // Enabled during a run even with nothing pending, because the button is then the way to stop.
    actionButton_->setEnabled(running || pending);
}

} // namespace morv

#include "moc_ConverterScreen.cpp"
