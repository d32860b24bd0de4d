/*
 * Shows the border and signature settings as a collapsible group of rows and keeps the rows, the
 * settings model and a live preview in step. Input goes from a row's handler into the model, and
 * the model's changed signal brings the rows back through sync(), which is why selection and
 * visibility are set there and not in the handlers. Signature actions and the preview controller
 * report through changed signals of their own, the latter leading to syncPreview(). The
 * constructor must create content_ and its column before the build functions run.
 */
#include "ui/inspector/DarkroomBorderSection.hpp"

#include "app/Controls.hpp"
#include "app/FileChooser.hpp"
#include "app/Theme.hpp"
#include "ui/export/SignaturePadSheet.hpp"
#include "platform/FileFilters.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/ExportPanelRows.hpp"
#include "ui/inspector/ExportSettingsRules.hpp"
#include "ui/inspector/SignatureActions.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace morv {
namespace {

// The header row: chevron, title, summary; a click opens or closes the group.
class SectionHeader : public QWidget {
public:
    SectionHeader(std::function<void()> toggle, QWidget* parent) : QWidget(parent), toggle_(std::move(toggle)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release and only while the pointer is still over the header, so a press can be
        // called off by dragging away.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) toggle_();
    }

private:
    std::function<void()> toggle_;
};

// The preview picture: fitted into the column at most 260 points high, with a 1-point rounded outline.
class PreviewPicture : public QLabel {
public:
    using QLabel::QLabel;
    // The height depends on the picture's proportions, so the layout has to be told to ask again;
    // update() alone would repaint at the old size.
    void setImage(const QImage& image) {
        image_ = image;
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    // A 3000 x 2000 picture in a 300 wide column gets ceil(300 * 2000 / 3000) = 200. A 2000 x 3000
    // one would need 450 and is held at 260. The test for null also keeps the division from a zero
    // width.
    int heightForWidth(int w) const override {
        if (image_.isNull() || image_.width() == 0) return 0;
        return std::min(260, int(std::ceil(double(w) * image_.height() / image_.width())));
    }
    QSize sizeHint() const override { return {260, heightForWidth(260)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // Fits the picture inside the widget and centres it. When the height is capped this leaves
        // space at the sides: a 2000 x 3000 picture in 300 x 260 is drawn about 173 wide, with
        // about 63 free on the left and right.
        QSizeF size = QSizeF(image_.size()).scaled(QSizeF(rect().size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.drawImage(target, image_);
        p.setPen(QPen(Theme::hairline(), 1));
        // The half-point inset keeps the 1-point stroke, which is centred on its path, inside the
        // picture's edge.
        p.drawPath(roundedCornerShape(target.adjusted(0.5, 0.5, -0.5, -0.5), 4));
    }

private:
    QImage image_;
};

} // namespace

// Returns a reference to the stored function, so assigning to it replaces the dialog for every
// section in the process.
std::function<bool(QWidget*)>& DarkroomBorderSection::deleteConfirmation() {
    static std::function<bool(QWidget*)> confirm = [](QWidget* parent) {
        QMessageBox box(QMessageBox::Warning, QString(),
                        localized("删除手写签名?", "Delete the handwritten signature?", "刪除手寫簽名?", "手書き署名を削除しますか?"),
                        QMessageBox::NoButton, parent);
        box.setInformativeText(localized("删除后,签名会改为「不签」。", "The signature will be set to None.",
                                         "刪除後,簽名會改為「不簽」。", "削除すると署名は「なし」になります。"));
        QPushButton* del = box.addButton(localized("删除", "Delete", "刪除", "削除"), QMessageBox::DestructiveRole);
        box.addButton(localized("取消", "Cancel", "取消", "キャンセル"), QMessageBox::RejectRole);
        box.exec();
        // Only the Delete button counts as consent; cancelling or closing the box gives false.
        return box.clickedButton() == del;
    };
    return confirm;
}

// Replaceable in the same way as the delete confirmation. Its contract is one path, or an empty
// string when nothing was chosen.
std::function<QString(QWidget*)>& DarkroomBorderSection::importFileChooser() {
    static std::function<QString(QWidget*)> choose = [](QWidget* parent) {
        const auto chosen = runFileChooser(
            parent, {.kind = FileChooserRequest::Kind::files,
                     .prompt = [] { return localized("导入", "Import", "匯入", "読み込む"); },
                     .message = [] { return localized("导入签名图片", "Import Signature Image", "匯入簽名圖片", "署名画像を読み込む"); },
                     .nameFilters = [] {
                         return QStringList{FileFilters::images({QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                                                 QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tif"),
                                                                 QStringLiteral("tiff")})};
                     }});
        // Covers both a cancelled chooser and an empty list; of several paths only the first is
        // used.
        return chosen && !chosen->isEmpty() ? chosen->constFirst() : QString();
    };
    return choose;
}

DarkroomBorderSection::DarkroomBorderSection(OutputSettingsModel& settings, std::optional<DarkroomBorderPreviewInput> preview,
                                             QWidget* parent, BorderPreviewController* controller)
    : QWidget(parent), settings_(settings), preview_(controller ? controller : new BorderPreviewController(settings, this)),
      actions_(new SignatureActions(settings, this)) {
    // A controller handed in without a parent is adopted and dies with the section; one that has a
    // parent stays with that owner.
    if (controller && !controller->parent()) controller->setParent(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new SectionHeader([this] { setExpanded(!expanded_); }, this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    chevron_ = new QLabel(header);
    chevron_->setFont(Theme::systemFont(10));
    setTextColor(chevron_, Theme::textTertiary());
    auto* title = new QLabel(localized("边框与签名", "Border & signature", "邊框與簽名", "フチと署名"), header);
    title->setFont(Theme::systemFont(12, Theme::Weight::medium));
    setTextColor(title, Theme::textSecondary());
    summary_ = new QLabel(header);
    summary_->setObjectName(QStringLiteral("borderSummary"));
    summary_->setFont(Theme::monoFont(11));
    setTextColor(summary_, Theme::textTertiary());
    headerLayout->addWidget(chevron_);
    headerLayout->addWidget(title);
    headerLayout->addStretch(1);
    headerLayout->addWidget(summary_);
    outer->addWidget(header);

    // Must exist with its column before the build functions are called, since they fetch the
    // layout from it.
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(Theme::Metric::section);
    // The order of these calls is the order of the rows on screen, because each one appends to the
    // same column.
    buildBorderRows();
    buildSignatureRows();
    buildPreviewArea();
    darkBandNote_ = noteLabel(localized("开了黑边时,底部品牌条换成深色版,与黑边连成一体。",
                                        "With a black border on, the brand strip at the bottom switches to its dark version.",
                                        "開了黑邊時,底部品牌條換成深色版,與黑邊連成一體。",
                                        "黒フチを付けると、下のブランド帯もダーク版になります。"),
                              Theme::textTertiary(), content_);
    cornerNote_ = noteLabel(localized("签名落在照片内的下角;选「底边加宽」可把签名放进黑边里。",
                                      "The signature sits inside the photo's lower corner; choose Wide bottom to put it on the border.",
                                      "簽名落在照片內的下角;選「底邊加寬」可把簽名放進黑邊裡。",
                                      "署名は写真内の下隅に入ります。「下を広く」にするとフチの中に入ります。"),
                            Theme::textTertiary(), content_);
    column->addWidget(darkBandNote_);
    column->addWidget(cornerNote_);
    outer->addWidget(content_);

    connect(&settings_, &OutputSettingsModel::changed, this, [this](OutputSettingsModel::Field field) {
        using F = OutputSettingsModel::Field;
        // The percent fields are rewritten only when a percentage changes. Doing it on every
        // change would wipe a number the user is still typing as soon as another setting moved.
        if (field == F::borderEvenPct || field == F::borderBottomPct || field == F::signatureSizePct) syncPercentTexts();
        sync();
    });
    connect(actions_, &SignatureActions::changed, this, [this] { sync(); });
    connect(preview_, &BorderPreviewController::changed, this, [this] { syncPreview(); });

    // Open when a border or a signature is on.
    setExpanded(settings_.borderStyle() != FilmBorderStyle::none || settings_.signatureSource() != SignatureSource::none);
    syncPercentTexts();
    sync();
    // The input is set while the controller is not yet running, so it triggers nothing by itself
    // and start() makes the first key from settings and input together.
    preview_->setInput(std::move(preview));
    preview_->start();
    // Needed once by hand: starting without a photo and without an earlier picture emits no
    // changed signal, and the placeholder would not be worked out.
    syncPreview();
}

// Child objects are deleted only later, in the base destructor, so an owned controller is still
// alive here. One owned elsewhere may outlive the section and is kept from rendering on for it.
DarkroomBorderSection::~DarkroomBorderSection() { preview_->stop(); }

void DarkroomBorderSection::setExpanded(bool expanded) {
    expanded_ = expanded;
    // Only the content widget is hidden; the rows keep their own visibility from sync(), so
    // reopening shows the same set.
    content_->setVisible(expanded);
    chevron_->setText(expanded ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"));
}

// Builds one row of preset segments, a number field and a percent sign around a stored value. The
// value is captured by reference in both handlers and so must outlive the widgets. The two limits
// go into the tooltip only; the commit call is not given them.
DarkroomBorderSection::PercentField DarkroomBorderSection::percentField(const QList<std::pair<double, QString>>& presets,
                                                                        StoredProperty<double>& value, double lower, double upper) {
    PercentField f;
    f.widget = new QWidget(content_);
    auto* layout = new QHBoxLayout(f.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Metric::regular);
    QList<std::pair<QVariant, QString>> options;
    for (const auto& [v, label] : presets) options.append({QVariant(v), label});
    // A preset writes to the model at once, and the number field follows through the changed
    // signal.
    f.presets = segmentedControl(options, f.widget, [&value](const QVariant& v) { value.set(v.toDouble()); });
    f.edit = numberField(44, f.widget);
    f.edit->setToolTip(percentFieldTooltip(lower, upper));
    // Only Return commits; the field then shows what the model stored.
    connect(f.edit, &QLineEdit::returnPressed, this, [this, &value, edit = f.edit] {
        commitPercentText(value, edit->text());
        // Called directly, so the field is rewritten whether or not the commit led to a changed
        // signal. It also puts back the stored values in the other two percent fields.
        syncPercentTexts();
    });
    auto* percent = new QLabel(QStringLiteral("%"), f.widget);
    percent->setFont(Theme::systemFont(11));
    setTextColor(percent, Theme::textSecondary());
    layout->addWidget(f.presets);
    layout->addWidget(f.edit);
    layout->addWidget(percent);
    layout->addStretch(1);
    return f;
}

// Appends to the shared column and returns content_ itself, not a new widget; the other two build
// functions do the same.
QWidget* DarkroomBorderSection::buildBorderRows() {
    // The cast relies on the constructor having given content_ a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    QList<std::pair<FilmBorderStyle::Value, QString>> styles;
    for (const auto s : FilmBorderStyle::allCases) styles.append({s, FilmBorderStyle(s).label()});
    style_ = choiceSegments<FilmBorderStyle>(styles,
                                            content_, [this](FilmBorderStyle s) { settings_.borderStyle.set(s); });
    column->addWidget(labelledRow(localized("样式", "Style", "樣式", "スタイル"), style_, content_));

    // The presets are percentages, 1, 2 and 4, inside a stated range of 0.5 to 10; other values
    // are entered in the field.
    even_ = percentField({{1.0, localized("细", "Thin", "細", "細")}, {2.0, localized("中", "Medium", "中", "中")},
                          {4.0, localized("宽", "Wide", "寬", "太")}},
                         settings_.borderEvenPct, 0.5, 10);
    widthRow_ = labelledRow(localized("边宽", "Width", "邊寬", "幅"), even_.widget, content_);
    column->addWidget(widthRow_);

    bottom_ = percentField({{6.0, QStringLiteral("6%")}, {9.0, QStringLiteral("9%")}, {12.0, QStringLiteral("12%")}},
                           settings_.borderBottomPct, 3, 20);
    bottomRow_ = labelledRow(localized("底边", "Bottom", "底邊", "下辺"), bottom_.widget, content_);
    column->addWidget(bottomRow_);

    meta_ = new QCheckBox(localized("底边加一行参数(胶片 · 机身 · 镜头 · 焦距)", "Add a details line (film · body · lens · focal length)",
                                    "底邊加一行參數(底片 · 機身 · 鏡頭 · 焦距)", "下辺に情報行(フィルム・ボディ・レンズ・焦点距離)"),
                          content_);
    meta_->setFont(Theme::systemFont(11));
    // toggled is also emitted when the box is set from code, which is why sync() blocks its
    // signals.
    connect(meta_, &QCheckBox::toggled, this, [this](bool on) { settings_.borderMetaLine.set(on); });
    metaRow_ = labelledRow(QString(), meta_, content_);
    column->addWidget(metaRow_);
    return content_;
}

QWidget* DarkroomBorderSection::buildSignatureRows() {
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    QList<std::pair<SignatureSource::Value, QString>> sources;
    // Built from allCases, so a new source appears here by itself, but its rows still need a
    // visibility rule in sync().
    for (const auto s : SignatureSource::allCases) sources.append({s, SignatureSource(s).label()});
    source_ = choiceSegments<SignatureSource>(sources,
                                            content_, [this](SignatureSource s) { settings_.signatureSource.set(s); });
    column->addWidget(labelledRow(localized("签名", "Signature", "簽名", "署名"), source_, content_));

    // The handwritten block: the three buttons, the status line and the note.
    auto* block = new QWidget(content_);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(Theme::Metric::small);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::Metric::regular);
    auto* write = new MorvGlassChip(localized("写签名…", "Write…", "寫簽名…", "書く…"), block);
    auto* import = new MorvGlassChip(localized("导入图片…", "Import image…", "匯入圖片…", "画像を読み込む…"), block);
    auto* del = new MorvGlassChip(localized("删除", "Delete", "刪除", "削除"), block);
    delete_ = del;
    connect(write, &QAbstractButton::clicked, this, [this] {
        // The sheet's callback may run after the section and its actions object are gone. The
        // guarded pointer then reads null and the callback does nothing.
        QPointer<SignatureActions> actions = actions_;
        SignaturePadSheet::present([actions] {
            if (actions) actions->signatureChanged(std::nullopt);
        });
    });
    connect(import, &QAbstractButton::clicked, this, [this] { importSignature(); });
    connect(del, &QAbstractButton::clicked, this, [this] { confirmDelete(); });
    buttons->addWidget(write);
    buttons->addWidget(import);
    buttons->addWidget(del);
    buttons->addStretch(1);
    blockLayout->addLayout(buttons);
    status_ = noteLabel(QString(), Theme::textTertiary(), block);
    note_ = noteLabel(QString(), Theme::textTertiary(), block);
    blockLayout->addWidget(status_);
    blockLayout->addWidget(note_);
    drawnBlock_ = labelledRow(QString(), block, content_);
    column->addWidget(drawnBlock_);

    text_ = new QLineEdit(content_);
    text_->setPlaceholderText(localized("你的名字或签名", "Your name or signature", "你的名字或簽名", "名前や署名"));
    // textEdited is emitted for typing only, not for setText(), so filling the field from the
    // model does not write back.
    connect(text_, &QLineEdit::textEdited, this, [this](const QString& t) { settings_.signatureText.set(t); });
    textRow_ = labelledRow(localized("文字", "Text", "文字", "文字"), text_, content_);
    column->addWidget(textRow_);

    font_ = choiceSegments<SignatureFontChoice>({{SignatureFontChoice::sacramento, QStringLiteral("Sacramento")},
                                                {SignatureFontChoice::greatVibes, QStringLiteral("Great Vibes")},
                                                {SignatureFontChoice::longcang, localized("龙藏", "Long Cang", "龍藏", "龍蔵")}},
                                               content_, [this](SignatureFontChoice f) { settings_.signatureFont.set(f); });
    fontRow_ = labelledRow(localized("字体", "Font", "字型", "書体"), font_, content_);
    column->addWidget(fontRow_);

    // Colour, size and position apply to a handwritten and to a typed signature alike, whereas the
    // font row serves typed text only.
    tone_ = choiceSegments<SignatureTone>({{SignatureTone::paper, localized("暖白", "Warm white", "暖白", "ウォームホワイト")},
                                          {SignatureTone::white, localized("纯白", "White", "純白", "ホワイト")},
                                          {SignatureTone::gold, localized("金", "Gold", "金", "ゴールド")}},
                                         content_, [this](SignatureTone t) { settings_.signatureTone.set(t); });
    toneRow_ = labelledRow(localized("颜色", "Color", "顏色", "色"), tone_, content_);
    column->addWidget(toneRow_);

    size_ = percentField({{2.5, localized("小", "S", "小", "小")}, {4.0, localized("中", "M", "中", "中")},
                          {6.0, localized("大", "L", "大", "大")}},
                         settings_.signatureSizePct, 1, 8);
    sizeRow_ = labelledRow(localized("大小", "Size", "大小", "サイズ"), size_.widget, content_);
    column->addWidget(sizeRow_);

    position_ = choiceSegments<SignaturePosition>({{SignaturePosition::left, localized("左", "Left", "左", "左")},
                                                  {SignaturePosition::center, localized("中", "Center", "中", "中央")},
                                                  {SignaturePosition::right, localized("右", "Right", "右", "右")}},
                                                 content_, [this](SignaturePosition p) { settings_.signaturePosition.set(p); });
    positionRow_ = labelledRow(localized("位置", "Position", "位置", "位置"), position_, content_);
    column->addWidget(positionRow_);

    // One line at the end of the signature rows for a failed action; sync() fills it and hides it
    // when there is no error.
    actionError_ = noteLabel(QString(), Theme::danger(), content_);
    column->addWidget(actionError_);
    return content_;
}

// Adds the picture, the placeholder and the error line together; syncPreview() decides which of
// them are visible.
QWidget* DarkroomBorderSection::buildPreviewArea() {
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    previewImage_ = new PreviewPicture(content_);
    previewImage_->setObjectName(QStringLiteral("borderPreviewImage"));
    previewPlaceholder_ = noteLabel(localized("选中一张底片后,这里显示成片预览", "Select a frame to preview the result here",
                                              "選取一張底片後,這裡顯示成片預覽", "コマを選ぶと仕上がりをここでプレビューします"),
                                    Theme::textTertiary(), content_);
    previewError_ = noteLabel(QString(), Theme::danger(), content_);
    previewError_->setObjectName(QStringLiteral("borderPreviewError"));
    column->addWidget(previewImage_);
    column->addWidget(previewPlaceholder_);
    column->addWidget(previewError_);
    return content_;
}

// Replaces whatever stands in the three fields, half-typed text included, with the stored values.
void DarkroomBorderSection::syncPercentTexts() {
    even_.edit->setText(formatPercent(settings_.borderEvenPct()));
    bottom_.edit->setText(formatPercent(settings_.borderBottomPct()));
    size_.edit->setText(formatPercent(settings_.signatureSizePct()));
}

// Brings the rows to the state of the model and can be called at any time. It runs inside the
// model's changed signal, so a control that writes back when set from code would call it again.
void DarkroomBorderSection::sync() {
    const FilmBorderStyle style = settings_.borderStyle();
    const SignatureSource source = settings_.signatureSource();
    summary_->setText(borderSectionSummary(style, source));

    selectChoice(style_, style);
    selectSegment(even_.presets, settings_.borderEvenPct());
    selectSegment(bottom_.presets, settings_.borderBottomPct());
    selectSegment(size_.presets, settings_.signatureSizePct());
    {
        // Without the blocker setChecked() would emit toggled and write the value straight back
        // into the model.
        const QSignalBlocker block(meta_);
        meta_->setChecked(settings_.borderMetaLine());
    }
    // Width is offered for any border, bottom and details line for the gallery style only. With no
    // border all three rows are hidden.
    widthRow_->setVisible(style != FilmBorderStyle::none);
    bottomRow_->setVisible(style == FilmBorderStyle::gallery);
    metaRow_->setVisible(style == FilmBorderStyle::gallery);

    selectChoice(source_, source);
    selectChoice(font_, settings_.signatureFont());
    selectChoice(tone_, settings_.signatureTone());
    selectChoice(position_, settings_.signaturePosition());
    // Set only when the text differs, because setText() moves the cursor to the end. While the
    // user types in the middle of a name, the model already holds the same text and the cursor
    // stays put.
    if (text_->text() != settings_.signatureText()) {
        const QSignalBlocker block(text_);
        text_->setText(settings_.signatureText());
    }
    // A drawn source shows the handwritten block, a text source the text and font rows; with no
    // source all signature rows except the source choice are hidden.
    drawnBlock_->setVisible(source == SignatureSource::drawn);
    textRow_->setVisible(source == SignatureSource::text);
    fontRow_->setVisible(source == SignatureSource::text);
    toneRow_->setVisible(source != SignatureSource::none);
    sizeRow_->setVisible(source != SignatureSource::none);
    positionRow_->setVisible(source != SignatureSource::none);

    // The file test is made afresh on every sync, which includes every version change.
    const bool saved = SignatureActions::hasSignature();
    delete_->setVisible(saved);
    status_->setText(saved ? localized("已存一枚手写签名,重写或导入会替换它", "One handwritten signature saved; writing or importing replaces it",
                                       "已存一枚手寫簽名,重寫或匯入會取代它", "手書き署名を 1 つ保存済み。書き直すか読み込むと置き換わります")
                           : localized("还没有手写签名 —— 先写一个或导入透明底 PNG",
                                       "No handwritten signature yet — write one or import a transparent PNG",
                                       "還沒有手寫簽名 —— 先寫一個或匯入透明底 PNG",
                                       "手書き署名がまだありません。書くか透明 PNG を読み込んでください"));
    // The danger colour marks the state in which a handwritten signature is selected but there is
    // none to draw.
    setTextColor(status_, saved ? Theme::textTertiary() : Theme::danger());
    note_->setText(actions_->note().value_or(QString()));
    note_->setVisible(actions_->note().has_value());
    actionError_->setText(actions_->actionError().value_or(QString()));
    actionError_->setVisible(actions_->actionError().has_value());

    darkBandNote_->setVisible(style != FilmBorderStyle::none);
    // Shown for a signature with no border or with a border other than gallery. With the gallery
    // style it is hidden, since the signature then has the wide bottom to sit on.
    cornerNote_->setVisible(source != SignatureSource::none && style != FilmBorderStyle::gallery);
}

// While a new render is pending the last picture stays in place, because the controller replaces
// its image only when a result arrives or the photo goes away.
void DarkroomBorderSection::syncPreview() {
    const QImage& image = preview_->image();
    // The member is held under a more general type; the cast is valid because buildPreviewArea()
    // creates a PreviewPicture.
    static_cast<PreviewPicture*>(previewImage_)->setImage(image);
    previewImage_->setVisible(!image.isNull());
    // Asks for a frame only when there is none. With a photo whose first render is still under
    // way, neither the picture nor the placeholder is shown.
    previewPlaceholder_->setVisible(image.isNull() && !preview_->hasPhoto());
    previewError_->setText(preview_->error().value_or(QString()));
    previewError_->setVisible(preview_->error().has_value());
}

void DarkroomBorderSection::importSignature() {
    const QString path = importFileChooser()(this);
    // An empty path means the chooser was cancelled, so the saved signature and any message on
    // show stay as they are.
    if (path.isEmpty()) return;
    actions_->importImage(path);
}

void DarkroomBorderSection::confirmDelete() {
    // The question runs first and blocks; any answer but Delete returns before something is
    // changed. The rows are not refreshed here but through the changed signals connected in the
    // constructor.
    if (!deleteConfirmation()(this)) return;
    actions_->deleteSignature();
}

} // namespace morv

#include "moc_DarkroomBorderSection.cpp"
