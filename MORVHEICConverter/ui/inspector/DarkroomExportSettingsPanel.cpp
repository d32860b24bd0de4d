/*
 * Builds the scrolling column of export controls and keeps it in step with the shared output
 * settings. Control handlers write to the settings; the settings' changed signal then leads to
 * sync, which reads the model back into the widgets, so the model stays the one source of truth.
 * Typed texts are the exception: they wait in their fields until committed, and are rewritten only
 * when their own setting changes. Height runs the other way: syncHeight measures the column,
 * announces the wanted height, and the popup's owner answers through setHeightLimit. build has to
 * run before sync, which uses the widgets it creates.
 */
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"

#include "app/Controls.hpp"
#include "app/FileChooser.hpp"
#include "app/FolderNotOpened.hpp"
#include "app/PopupPlacement.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"
#include "ui/inspector/DarkroomBorderSection.hpp"
#include "ui/inspector/ExportPanelRows.hpp"
#include "ui/inspector/ExportSettingsRules.hpp"
#include "ui/inspector/FlowRow.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace morv {
namespace {

// One line of text that loses characters at its start when too long, so the folder's own name stays.
class LeadingElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The tooltip carries the whole text, since the painted line may have lost its start.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        update();
    }
    QString fullText() const { return full_; }
    // A small fixed minimum lets the row squeeze the label far below its text width; without it a
    // long path would push the buttons beside it out of the column.
    QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        // Elided at paint time against the current width, so a resize needs no new text.
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(full_, Qt::ElideLeft, width()));
    }

private:
    QString full_;
};

// One entry per paragraph, in reading order. The stops named in the second follow from doubling:
// 2× is one stop since 2^1 = 2, and 4× is two since 2^2 = 4.
QStringList hdrHelpParagraphs() {
    return {
        localized("HDR 屏(支持 HDR 的手机、笔记本电脑和显示器)能把高光显示得比普通白更亮。打开后,导出的文件多带一张增益图,告诉这类屏幕高光可以亮多少;普通屏照常按普通照片显示。",
                  "HDR screens (HDR phones, laptops and monitors) can show highlights brighter than normal white. With HDR on, the file carries a gain map telling those screens how much brighter the highlights may go; other screens show it as a normal photo.",
                  "HDR 螢幕(支援 HDR 的手機、筆記型電腦和顯示器)能把高光顯示得比一般白更亮。開啟後,匯出的檔案多帶一張增益圖,告訴這類螢幕高光可以亮多少;一般螢幕照常按一般照片顯示。",
                  "HDR ディスプレイ(HDR 対応のスマートフォン、ノートパソコン、モニター)は、通常の白より明るくハイライトを表示できます。オンにすると、ハイライトをどこまで明るくしてよいかを示すゲインマップがファイルに加わります。それ以外の画面では通常の写真として表示されます。"),
        localized("2× / 4× 是高光最多能比普通白亮几倍(上限):2× 约亮 1 档,自然,适合大多数照片,推荐;4× 约亮 2 档,灯光、逆光、天空这类高光更有冲击力,但也更容易显得刺眼。打开 HDR 后也可以在右边填 1.2–8 之间的倍数。",
                  "2× / 4× is the limit on how many times brighter than normal white a highlight may get: 2× is about one stop, natural and right for most photos (recommended); 4× is about two stops, giving lights, backlight and skies more punch but easier to look harsh. With HDR on, you can also type any value from 1.2 to 8 on the right.",
                  "2× / 4× 是高光最多能比一般白亮幾倍(上限):2× 約亮 1 檔,自然,適合大多數照片,推薦;4× 約亮 2 檔,燈光、逆光、天空這類高光更有衝擊力,但也更容易顯得刺眼。開啟 HDR 後也可以在右邊填 1.2–8 之間的倍數。",
                  "2× / 4× は、ハイライトを通常の白の何倍まで明るくするかの上限です。2× は約 1 段で自然、ほとんどの写真に向きます(おすすめ)。4× は約 2 段で、照明・逆光・空などに迫力が出ますが、まぶしく見えやすくなります。HDR をオンにすると、右側に 1.2〜8 の値も入力できます。"),
        localized("这只是上限:实际多亮取决于这张底片里有多少被压缩的高光,以及屏幕当时能给多少余量;没有亮部的照片开不开都一样。",
                  "It is only a limit: how bright it actually gets depends on how much compressed highlight the negative holds and how much headroom the screen has at that moment. A frame without bright areas looks the same either way.",
                  "這只是上限:實際多亮取決於這張底片裡有多少被壓縮的高光,以及螢幕當時能給多少餘量;沒有亮部的照片開不開都一樣。",
                  "あくまで上限です。実際の明るさは、そのネガに圧縮されたハイライトがどれだけあるかと、そのときの画面の余裕で決まります。明るい部分のないコマはオンでもオフでも同じです。"),
        localized("发小红书:用 JPEG 或 HEIC 都可以,长边建议 2736;在 HDR 屏的手机上才看得出效果。",
                  "For Xiaohongshu: JPEG or HEIC both work, with a 2736 px long edge suggested; the effect only shows on phones with HDR screens.",
                  "發小紅書:用 JPEG 或 HEIC 都可以,長邊建議 2736;在 HDR 螢幕的手機上才看得出效果。",
                  "小紅書に投稿するなら JPEG・HEIC どちらでも可、長辺 2736px がおすすめです。効果は HDR ディスプレイのスマホでのみ見えます。"),
    };
}

// The HDR help: a popup beside the help button with the title and the four paragraphs.
void showHdrHelp(QWidget* anchor) {
    constexpr int kHelpWidth = 320;
    auto* popup = new QFrame(anchor, Qt::Popup);
    // Nothing keeps a pointer to the popup: it frees itself on closing, and each click on the help
    // button builds a new one.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("hdrHelp"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel);
    layout->setSpacing(Theme::Metric::roomy);
    auto* title = new QLabel(localized("HDR 导出", "HDR export", "HDR 匯出", "HDR 書き出し"), content);
    title->setFont(Theme::systemFont(13, Theme::Weight::semibold));
    setTextColor(title, Theme::textPrimary());
    layout->addWidget(title);
    for (const QString& text : hdrHelpParagraphs()) {
        auto* paragraph = new QLabel(text, content);
        paragraph->setWordWrap(true);
        paragraph->setFont(Theme::systemFont(11));
        setTextColor(paragraph, Theme::textSecondary());
        layout->addWidget(paragraph);
    }
    auto* frame = new QVBoxLayout(popup);
    frame->setContentsMargins(0, 0, 0, 0);
    // The scroll column gets the fixed help width, against which the word-wrapped paragraphs take
    // their height.
    frame->addWidget(new PopupScrollColumn(content, kHelpWidth, popup));
    placePopupWindow(popup, anchor, PopupSide::trailing, PopupAlign::centre, 4);
    popup->show();
}

} // namespace

// Returns a reference to one function shared by all panels, so assigning to it replaces the dialog
// everywhere. A replacement has to return an empty string for a cancelled choice, which the caller
// takes as "leave the folder alone".
std::function<QString(QWidget*)>& DarkroomExportSettingsPanel::folderChooser() {
    static std::function<QString(QWidget*)> choose = [](QWidget* parent) {
        const auto chosen = runFileChooser(parent, {.kind = FileChooserRequest::Kind::folder,
                                                  .prompt = [] { return localized("选择", "Choose", "選擇", "選択"); }});
        // No result and an empty list both become an empty string; otherwise the first entry is
        // the folder.
        return chosen && !chosen->isEmpty() ? chosen->constFirst() : QString();
    };
    return choose;
}

DarkroomExportSettingsPanel::DarkroomExportSettingsPanel(OutputSettingsModel& settings,
                                                         std::optional<DarkroomBorderPreviewInput> preview,
                                                         QWidget* parent)
    : QScrollArea(parent), settings_(settings), preview_(std::move(preview)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The panel has a fixed width and its notes wrap, so only vertical scrolling is meant to
    // happen.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedWidth(kWidth);
    // Creates the widgets that the lines below and sync() use without null checks.
    build();
    scrollBarInRightMargin(this, layout_);
    fitLabelColumn(column_);
    // On appear: the texts from the model.
    edge_->setText(QString::number(settings_.customLongEdge()));
    headroom_->setText(formatHeadroom(settings_.hdrHeadroom()));
    // Each text is rewritten only when its own field changed. Were both set on every signal,
    // choosing another format would wipe a long edge that is typed but not yet committed.
    connect(&settings_, &OutputSettingsModel::changed, this, [this](OutputSettingsModel::Field field) {
        if (field == OutputSettingsModel::Field::customLongEdge) edge_->setText(QString::number(settings_.customLongEdge()));
        if (field == OutputSettingsModel::Field::hdrHeadroom) headroom_->setText(formatHeadroom(settings_.hdrHeadroom()));
        sync();
    });
    sync();
    // A provisional height; syncHeight() on the next line replaces it with the measured one, held
    // to heightLimit_.
    setFixedHeight(360);
    syncHeight();
}

DarkroomExportSettingsPanel::~DarkroomExportSettingsPanel() {
    // The panel's own rows are not redrawn for this last commit: they are being taken down.
    disconnect(&settings_, nullptr, this, nullptr);
    // The morv:: prefix picks the free function, which the member of the same name would otherwise
    // hide. Its result, the text for the field, is dropped because the field is about to go.
    morv::commitEdgeText(settings_, edge_->text());
}

// Closing the popup hides the panel, so a long edge typed without pressing Return is still
// committed here, while the widgets exist.
void DarkroomExportSettingsPanel::hideEvent(QHideEvent* event) {
    commitEdgeText();
    QScrollArea::hideEvent(event);
}

bool DarkroomExportSettingsPanel::eventFilter(QObject* watched, QEvent* event) {
    // Queued, so the column's own layout handles the request first and the measuring sees its
    // result. Several requests in a row may queue several calls; a repeated one finds the same
    // wanted height and emits nothing.
    if (watched == column_ && event->type() == QEvent::LayoutRequest) QMetaObject::invokeMethod(this, [this] { syncHeight(); }, Qt::QueuedConnection);
    return QScrollArea::eventFilter(watched, event);
}

// The text returned by the free function goes back into the field, so the field shows the outcome
// of the commit and not the raw input.
void DarkroomExportSettingsPanel::commitEdgeText() { edge_->setText(morv::commitEdgeText(settings_, edge_->text())); }

void DarkroomExportSettingsPanel::build() {
    // Rows are added top to bottom, and their order matters beyond looks: captionsAt_ below
    // records a position in this layout.
    column_ = new QWidget(this);
    layout_ = new QVBoxLayout(column_);
    layout_->setContentsMargins(Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel);
    layout_->setSpacing(14);

    // The handler only stores the choice. Selection, subtitle, quality state and captions follow
    // from sync() once the settings report the change.
    format_ = choiceSegments<OutputFormat>({{OutputFormat::heic, QStringLiteral("HEIC")}, {OutputFormat::jpeg, QStringLiteral("JPEG")},
                                       {OutputFormat::png, QStringLiteral("PNG")}, {OutputFormat::tiff, QStringLiteral("TIFF")}},
                                      column_, [this](OutputFormat f) { settings_.outputFormat.set(f); });
    layout_->addWidget(labelledRow(localized("格式", "Format", "格式", "形式"), format_, column_));
    // Created empty; sync() fills in the chosen format's subtitle.
    subtitle_ = noteLabel(QString(), Theme::textTertiary(), column_);
    layout_->addWidget(subtitle_);

    // The long-edge field and its unit follow the sizes on their row, or go under them where the row is full.
    auto* sizeControls = new QWidget(column_);
    auto* sizeLayout = new FlowRowLayout(Theme::Metric::regular, sizeControls);
    size_ = choiceSegments<SizeMode>({{SizeMode::original, localized("原尺寸", "Original", "原尺寸", "元サイズ")},
                                 {SizeMode::fourK, QStringLiteral("4K")},
                                 {SizeMode::custom, localized("自定义", "Custom", "自訂", "カスタム")}},
                                sizeControls, [this](SizeMode m) { settings_.sizeMode.set(m); });
    // Field and unit share one parent, so sync() can show or hide them together for the custom
    // size.
    edgeControls_ = new QWidget(sizeControls);
    auto* edgeLayout = new QHBoxLayout(edgeControls_);
    edgeLayout->setContentsMargins(0, 0, 0, 0);
    edgeLayout->setSpacing(Theme::Metric::regular);
    edge_ = numberField(64, edgeControls_);
    edge_->setObjectName(QStringLiteral("edgeField"));
    // Return is one of three moments at which the typed edge is stored; hiding the panel and
    // destroying it are the others.
    connect(edge_, &QLineEdit::returnPressed, this, [this] { commitEdgeText(); });
    auto* edgeUnit = new QLabel(localized("px 长边", "px long edge", "px 長邊", "px 長辺"), edgeControls_);
    edgeUnit->setFont(Theme::systemFont(11));
    setTextColor(edgeUnit, Theme::textSecondary());
    edgeLayout->addWidget(edge_);
    edgeLayout->addWidget(edgeUnit);
    // The cast gives both list elements the same type, without which the braced list would not
    // deduce.
    for (QWidget* w : {static_cast<QWidget*>(size_), edgeControls_}) {
        sizeLayout->addWidget(w);
        sizeLayout->setAlignment(w, Qt::AlignVCenter);
    }
    layout_->addWidget(labelledRow(localized("尺寸", "Size", "尺寸", "サイズ"), sizeControls, column_));

    // Built from allCases, so a preset added to the type appears here without a change to this
    // code.
    QList<std::pair<QualityPreset::Value, QString>> presets;
    for (const auto q : QualityPreset::allCases) presets.append({q, QualityPreset(q).title()});
    quality_ = choiceSegments<QualityPreset>(presets, column_, [this](QualityPreset q) { settings_.qualityPreset.set(q); });
    layout_->addWidget(labelledRow(localized("质量", "Quality", "品質", "画質"), quality_, column_));

    QList<std::pair<DarkroomColorSpace::Value, QString>> spaces;
    for (const auto s : DarkroomColorSpace::allCases) spaces.append({s, DarkroomColorSpace(s).label()});
    space_ = choiceSegments<DarkroomColorSpace>(spaces, column_, [this](DarkroomColorSpace s) { settings_.darkroomColorSpace.set(s); });
    layout_->addWidget(labelledRow(localized("色彩空间", "Color space", "色彩空間", "色空間"), space_, column_));
    // Five rows are in place by now (format, subtitle, size, quality, colour space), so this is 5,
    // the slot right after the colour space row. Adding a row above moves it along; inserting one
    // above later, at run time, would make it stale.
    captionsAt_ = layout_->count();

    layout_->addWidget(hdrRow());
    hdrReason_ = noteLabel(QString(), Theme::textTertiary(), column_);
    // Text is fixed at construction; sync() only decides whether this note, the JPEG note and the
    // size link are visible.
    hdrDescription_ = noteLabel(
        localized("导出带 HDR 增益图的文件(JPEG 为小红书要求的 ISO 21496-1 格式):在 HDR 屏上高光更亮更有层次,普通屏显示和关掉 HDR 时一样。高光来自负片里被压缩的那一段,实际亮度取决于这张底片,通常低于所选上限;没有可展开高光的照片会和普通版相同。对比图不带 HDR。",
                  "Exports with an HDR gain map (ISO 21496-1 for JPEG): highlights get brighter and more detailed on HDR displays, and it looks the same as SDR elsewhere. The extra highlight range comes from the part of the negative that SDR compresses, so actual brightness depends on the frame and is usually below the chosen limit. Frames without such highlights come out the same as SDR. Compare cards stay SDR.",
                  "匯出帶 HDR 增益圖的檔案(JPEG 為小紅書要求的 ISO 21496-1 格式):在 HDR 螢幕上高光更亮更有層次,一般螢幕顯示和關掉 HDR 時一樣。高光來自負片裡被壓縮的那一段,實際亮度取決於這張底片,通常低於所選上限;沒有可展開高光的照片會和一般版相同。對比圖不帶 HDR。",
                  "HDR ゲインマップ付きで書き出します(JPEG は ISO 21496-1)。HDR ディスプレイではハイライトがより明るく豊かになり、それ以外では SDR と同じに見えます。広がる分はネガの中で SDR では圧縮されていた部分なので、明るさはコマ次第で、たいてい上限より低くなります。該当するハイライトがないコマは SDR と同じです。比較画像は SDR のままです。"),
        Theme::textTertiary(), column_);
    hdrJpegNote_ = noteLabel(
        localized("JPEG 的 HDR 版底图由系统生成,中间调可能和关掉 HDR 时略有差别;要底图完全一致请用 HEIC。",
                  "For HDR JPEG the base image is generated by the encoder, so midtones may differ slightly from SDR; use HEIC for an identical base.",
                  "JPEG 的 HDR 版底圖由系統產生,中間調可能和關掉 HDR 時略有差別;要底圖完全一致請用 HEIC。",
                  "HDR JPEG のベース画像はエンコーダが生成するため、中間調が SDR とわずかに異なる場合があります。完全に同じベースにするには HEIC を使ってください。"),
        Theme::textTertiary(), column_);
    hdrSizeLink_ = new QPushButton(localized("尺寸改为小红书建议(长边 2736,约 500 万像素)", "Set size for Xiaohongshu (2736 px long edge, ~5 MP)",
                                             "尺寸改為小紅書建議(長邊 2736,約 500 萬像素)", "小紅書向けのサイズにする(長辺 2736px・約 500 万画素)"),
                                   column_);
    hdrSizeLink_->setFlat(true);
    hdrSizeLink_->setCursor(Qt::PointingHandCursor);
    hdrSizeLink_->setFont(Theme::systemFont(10));
    setTextColor(hdrSizeLink_, Theme::accent());
    hdrSizeLink_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    // Both settings are needed: the edge field is shown only in custom mode. The new edge reaches
    // the field through the changed handler, not from here.
    connect(hdrSizeLink_, &QPushButton::clicked, this, [this] {
        settings_.sizeMode.set(SizeMode::custom);
        settings_.customLongEdge.set(kXiaohongshuLongEdge);
    });
    layout_->addWidget(hdrReason_);
    layout_->addWidget(hdrDescription_);
    layout_->addWidget(hdrJpegNote_);
    // Left alignment keeps the button at its own width, so clicks in the empty space to its right
    // do not trigger it.
    layout_->addWidget(hdrSizeLink_, 0, Qt::AlignLeft);

    // Live compare: the MP4 option, stored at once.
    auto* liveControls = new QWidget(column_);
    auto* liveLayout = new QHBoxLayout(liveControls);
    liveLayout->setContentsMargins(0, 0, 0, 0);
    liveLayout->setSpacing(Theme::Metric::regular);
    liveAlsoMP4_ = new QCheckBox(localized("同时导出 MP4", "Also export MP4", "同時匯出 MP4", "MP4 も書き出す"), liveControls);
    // Set before the signal is connected, so loading the stored value does not write it back.
    // sync() does not touch this box; it is read once for each panel.
    liveAlsoMP4_->setChecked(settings_.liveCompareAlsoMP4());
    connect(liveAlsoMP4_, &QCheckBox::toggled, this, [this](bool on) { settings_.setLiveCompareAlsoMP4(on); });
    liveLayout->addWidget(liveAlsoMP4_);
    liveLayout->addStretch(1);
    layout_->addWidget(labelledRow(localized("Live 对比", "Live compare", "Live 對比", "Live 比較"), liveControls, column_));

    // Makes a line but does not place it; the caller adds it to the layout, so the same lambda
    // serves above and below the border section.
    const auto divider = [this] {
        auto* line = new QFrame(column_);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::charcoalColor().name()));
        return line;
    };
    layout_->addWidget(divider());
    // Receives the frame input handed to the constructor, which is nullopt when there was none.
    // The section changes height on its own as it opens, without a call to sync().
    border_ = new DarkroomBorderSection(settings_, preview_, column_);
    layout_->addWidget(border_);
    layout_->addWidget(divider());
    layout_->addWidget(labelledRow(localized("保存到", "Save to", "儲存到", "保存先"), saveControls(), column_));
    layout_->addWidget(noteLabel(localized("与(转换)模式共用同一套设置,改一处两边都变;重启后保留。",
                                           "Shared with Convert mode — change it in either place. Kept across launches.",
                                           "與(轉換)模式共用同一套設定,改一處兩邊都變;重新啟動後保留。",
                                           "変換モードと共通の設定です。どちらで変えても反映され、再起動後も保持されます。"),
                                 Theme::textTertiary(), column_));
    // Height the column is given beyond its content stays below the last note, not between the rows.
    layout_->addStretch(1);
    // The scroll area takes ownership of the column from here on.
    setWidget(column_);
    // Routes the column's LayoutRequest events to eventFilter, which is how rows that appear
    // inside the border section lead to a new panel height.
    column_->installEventFilter(this);
}

QWidget* DarkroomExportSettingsPanel::hdrRow() {
    auto* controls = new QWidget(column_);
    auto* layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Metric::regular);
    // toggled fires for setChecked as well as for clicks, which is why sync() blocks this box's
    // signals while updating it.
    hdrSwitch_ = new QCheckBox(controls);
    hdrSwitch_->setObjectName(QStringLiteral("hdrSwitch"));
    connect(hdrSwitch_, &QCheckBox::toggled, this, [this](bool on) { settings_.hdrEnabled.set(on); });
    // The segments carry the doubles 2.0 and 4.0, and sync() selects by the stored limit. A typed
    // limit such as 3 equals neither of them.
    headroomChoice_ = segmentedControl({{QVariant(2.0), QStringLiteral("2\u00D7")}, {QVariant(4.0), QStringLiteral("4\u00D7")}}, controls,
                                       [this](const QVariant& v) { settings_.hdrHeadroom.set(v.toDouble()); });
    headroomChoice_->setFixedWidth(110);
    // Unlike the long edge, a limit left uncommitted is dropped when the panel closes: neither
    // hideEvent nor the destructor reads this field.
    headroom_ = numberField(44, controls);
    headroom_->setObjectName(QStringLiteral("headroomField"));
    headroom_->setToolTip(localized("自定义上限 1.2–8 倍", "Custom limit 1.2–8\u00D7", "自訂上限 1.2–8 倍", "上限をカスタム 1.2〜8 倍"));
    // Only Return commits the typed limit.
    connect(headroom_, &QLineEdit::returnPressed, this, [this] { headroom_->setText(commitHeadroomText(settings_, headroom_->text())); });
    headroomUnit_ = new QLabel(QStringLiteral("\u00D7"), controls);
    headroomUnit_->setFont(Theme::systemFont(11));
    setTextColor(headroomUnit_, Theme::textSecondary());
    auto* help = new QToolButton(controls);
    help->setAutoRaise(true);
    // The icon is drawn at the panel's pixel ratio, so it stays sharp on a scaled display.
    help->setIcon(QIcon(Symbols::pixmap(QStringLiteral("questionmark.circle"), 14, Theme::textSecondary(), devicePixelRatioF())));
    help->setToolTip(localized("HDR 和 2× / 4× 是什么", "What HDR and 2× / 4× mean", "HDR 和 2× / 4× 是什麼", "HDR と 2× / 4× について"));
    connect(help, &QToolButton::clicked, this, [help] { showHdrHelp(help); });
    layout->addWidget(hdrSwitch_);
    layout->addWidget(headroomChoice_);
    layout->addWidget(headroom_);
    layout->addWidget(headroomUnit_);
    // Pushes the help button to the far edge, where it stays when the limit controls are hidden.
    layout->addStretch(1);
    layout->addWidget(help);
    return labelledRow(QStringLiteral("HDR"), controls, column_);
}

QWidget* DarkroomExportSettingsPanel::saveControls() {
    auto* controls = new QWidget(column_);
    auto* layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Metric::regular);
    auto* path = new LeadingElidedLabel(controls);
    path->setObjectName(QStringLiteral("outputPath"));
    path->setFont(Theme::monoFont(11));
    setTextColor(path, Theme::textPrimary());
    // Expanding, together with the stretch of 1 below, gives the path whatever width the buttons
    // leave over.
    path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Kept as the plain base pointer; sync() casts it back, so whatever is stored here has to be a
    // LeadingElidedLabel.
    path_ = path;
    auto* choose = new QPushButton(localized("选择…", "Choose…", "選擇…", "選択…"), controls);
    connect(choose, &QPushButton::clicked, this, [this] {
        // A cancelled dialog returns an empty string, and the current folder then stays in force.
        const QString folder = folderChooser()(this);
        if (!folder.isEmpty()) settings_.outputMode.set(OutputMode::custom(folder));
    });
    defaultFolder_ = new QPushButton(localized("默认", "Default", "預設", "既定"), controls);
    // Leaves custom mode, after which sync() hides this button, as there is nothing left to reset.
    connect(defaultFolder_, &QPushButton::clicked, this, [this] { settings_.outputMode.set(OutputMode::downloads()); });
    auto* reveal = new QPushButton(controls);
    reveal->setIcon(QIcon(Symbols::pixmap(QStringLiteral("arrow.up.forward.app"), 14, Theme::textSecondary(), devicePixelRatioF())));
    reveal->setToolTip(Workspace::showInFilesTitle());
    connect(reveal, &QPushButton::clicked, this, [this] {
        // The panel sits in a popup that closes as the message opens: the message belongs to the main window,
        // which may be gone by the time the folder's drive answers.
        QWidget* anchor = window()->parentWidget();
        // The guarded pointer turns null if that window is destroyed before the answer comes. It
        // starts out null when the panel's window has no parent.
        QPointer<QWidget> over = anchor ? anchor->window() : nullptr;
        // Both callbacks capture only the guarded pointer, by value, and not the panel, which may
        // be deleted before either of them runs.
        settings_.revealOutputFolder([over](const QString& folder) { openFolderOrTell(folder, over); },
                                     [over](const QString& folder, const QString& why) { tellFolderNotOpened(folder, over, why); });
    });
    layout->addWidget(path, 1);
    layout->addSpacing(4);
    layout->addWidget(choose);
    layout->addWidget(defaultFolder_);
    layout->addWidget(reveal);
    return controls;
}

void DarkroomExportSettingsPanel::rebuildCaptions() {
    // Old labels leave the layout at once, even if their deletion comes later; otherwise they
    // would still take up positions and the new captions would land among them.
    for (QLabel* label : std::as_const(captions_)) {
        layout_->removeWidget(label);
        discardLater(label);
    }
    captions_.clear();
    // Two captions go in at 5 and 6 and push the HDR row to 7. With none, the HDR row sits
    // directly under the colour space row.
    int at = captionsAt_;
    for (const Caption& c : colourSpaceCaptions(settings_.darkroomColorSpace(), settings_.outputFormat())) {
        QLabel* label = noteLabel(c.text, c.warning ? Theme::danger() : Theme::textTertiary(), column_);
        label->setProperty("warning", c.warning);
        layout_->insertWidget(at++, label);
        captions_.append(label);
    }
}

// Copies the whole model into the widgets whichever field changed, so it can be called at any time
// and repeated without harm. It leaves the two typed fields' texts to the changed handler.
void DarkroomExportSettingsPanel::sync() {
    selectSegment(format_, int(OutputFormat::Value(settings_.outputFormat())));
    subtitle_->setText(settings_.outputFormat().subtitle());
    selectSegment(size_, int(SizeMode::Value(settings_.sizeMode())));
    const bool custom = settings_.sizeMode() == SizeMode::custom;
    edgeControls_->setVisible(custom);
    selectSegment(quality_, int(QualityPreset::Value(settings_.qualityPreset())));
    // Disabled and not hidden, so the stored preset stays readable for a format without a quality
    // setting.
    quality_->setEnabled(settings_.outputFormat().abilities().quality);
    selectSegment(space_, int(DarkroomColorSpace::Value(settings_.darkroomColorSpace())));
    // The captions depend on both colour space and format, so they are rebuilt on every pass.
    rebuildCaptions();

    // One call works out the whole HDR row, so the switch, the limit controls and the notes below
    // all reflect the same state.
    const HdrRowState hdr = hdrRowState(settings_);
    {
        // Without the blocker, setChecked would emit toggled and store the displayed state in
        // hdrEnabled as if the user had clicked.
        const QSignalBlocker block(hdrSwitch_);
        hdrSwitch_->setChecked(hdr.switchOn);
    }
    hdrSwitch_->setEnabled(hdr.switchEnabled);
    selectSegment(headroomChoice_, settings_.hdrHeadroom());
    headroomChoice_->setVisible(hdr.choicesShown);
    headroom_->setVisible(hdr.choicesShown);
    headroomUnit_->setVisible(hdr.choicesShown);
    // No reason gives an empty text and a hidden label, so an earlier message does not linger.
    hdrReason_->setText(hdr.reason.value_or(QString()));
    hdrReason_->setVisible(hdr.reason.has_value());
    setTextColor(hdrReason_, hdr.reasonIsWarning ? Theme::danger() : Theme::textTertiary());
    hdrDescription_->setVisible(hdr.description);
    hdrJpegNote_->setVisible(hdr.jpegNote);
    hdrSizeLink_->setVisible(hdr.sizeLink);

    const QString folder = settings_.outputMode().directoryURL();
    // While the drive is out, its note is appended to the path. The label drops characters from
    // the start, so the note stays readable in a narrow row.
    static_cast<LeadingElidedLabel*>(path_)->setFullText(
        settings_.outputDriveOut() ? folder + QStringLiteral(" — ") + settings_.outputDriveOutNote() : folder);
    defaultFolder_->setVisible(settings_.outputMode().isCustom());
    // Rows were shown, hidden or replaced above, so the height is measured last.
    syncHeight();
}

void DarkroomExportSettingsPanel::syncHeight() {
    // Wrapped notes are as tall as the column's width makes them. Before the popup shows, the viewport has no
    // width of its own yet (a hidden child's default is 100 px, which would measure every note many lines tall
    // and open the popup at a height it then leaves): the column is the panel's width then.
    const int width = viewport()->isVisible() && viewport()->width() > 0 ? viewport()->width() : kWidth;
    // The notes measure themselves at their own width: before the first show, lay the rows out at the column's.
    if (!viewport()->isVisible()) {
        // Gives each wrapped note its real width, on which the height it reports next depends.
        layout_->setGeometry(QRect(0, 0, width, layout_->totalHeightForWidth(width)));
        // A hidden note gets no resize event: its height for a width, cached at its old width, is dropped here.
        for (QWidget* w : column_->findChildren<QWidget*>()) w->updateGeometry();
        // Drops the layout's cached sizes, so the measurement below is made afresh from the widths
        // just assigned.
        layout_->invalidate();
    }
    // With wrapped notes the height depends on the width; the plain size hint serves only if no
    // row has that dependence.
    const int content = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width) : column_->sizeHint().height();
    const int wanted = int(exportPanelHeight(content));
    // Said first: the popover may give the column another limit for it (and come back here).
    if (wanted != wantedHeight_) {
        // Stored before the signal, because the receiver reads wantedHeight() and calls
        // setHeightLimit, which enters this method again. That inner call finds the same value and
        // emits nothing, so the recursion ends there.
        wantedHeight_ = wanted;
        emit wantedHeightChanged();
    }
    // Reads heightLimit_ after the signal, so a limit set by the receiver already counts. Wanting
    // 700 px under a limit of 600 gives a 600 px panel that scrolls; wanting 500 gives 500 and no
    // bar.
    setFixedHeight(std::min(wanted, heightLimit_));
    // No scroll bar while the column is as high as it wants: grown rows would show one for the moment before the
    // popover follows them.
    const Qt::ScrollBarPolicy policy = wanted <= heightLimit_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    // Set only on a real change, which spares the scroll area a needless new layout.
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
}

void DarkroomExportSettingsPanel::setHeightLimit(int limit) {
    // At least 1, so a zero or negative limit cannot make the fixed height vanish or go below
    // zero.
    heightLimit_ = std::max(1, limit);
    // Applies the limit at once; the wanted height itself does not depend on it, so the owner can
    // call this while handling wantedHeightChanged.
    syncHeight();
}

} // namespace morv

#include "moc_DarkroomExportSettingsPanel.cpp"
