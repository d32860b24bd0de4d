/*
 * Builds the card that asks for consent to sharing image samples, and the settings section where
 * that consent is managed. The section works in one direction: ImproveSnapshot::of() reads the
 * model, improveSettingsState() turns the result into display values, and render() makes widgets
 * from them. Clicks go to the model, or to the card's two callbacks, and the model's changed
 * signal leads to the next render(). Both views replace their whole content when they update, also
 * on a language switch, so state that must last belongs in the model or the view, not in a child
 * widget.
 */
#include "ui/main/ImproveViews.hpp"

#include "account/ServiceEndpoints.hpp"
#include "app/Controls.hpp"
#include "app/FolderNotOpened.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "samples/DarkroomImproveModel.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

namespace morv {
namespace {

// Fixed colours that do not come from Theme: the first two are for the consent card, the third for
// the note the settings section shows after a deletion.
const QColor cardTitle(232, 228, 220);
const QColor cardBody(150, 144, 136);
const QColor deletionNote(127, 191, 127);

// Makes a label that acts as a link. Address and text are both escaped because they go into HTML,
// where an ampersand in a query or a bracket in a translation would otherwise be read as markup.
QLabel* link(const QString& text, const QUrl& url, double size, QWidget* parent) {
    // The three values are passed in one arg() call, which replaces the markers in a single pass.
    // In a chain of calls, a percent code in the encoded address, such as %20, could be taken for
    // a marker by the next call.
    auto* label = makeLabel(QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>")
                                .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), Theme::accent().name(), text.toHtmlEscaped()),
                            Theme::systemFont(size), Theme::accent(), parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The click opens the captured address rather than the string the signal carries, so the
    // address does not have to survive the trip through the HTML.
    QObject::connect(label, &QLabel::linkActivated, label, [label, url](const QString&) { openAddressOrTell(url, label); });
    return label;
}

// The text wraps, so its height depends on the width it is given. That is why the settings section
// has to ask its layout for a height at its own width.
QLabel* note(const QString& text, const QColor& color, QWidget* parent, const char* name) {
    auto* label = makeLabel(text, Theme::systemFont(11), color, parent);
    label->setWordWrap(true);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A bordered button of fixed width with its text at 12 points.
QPushButton* cardButton(const QString& text, QWidget* parent, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(Theme::systemFont(12));
    button->setFixedWidth(96);
    // The border's colour, the third value, is used a second time as the background while the
    // button is pressed.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 5px; padding: 4px 0; }"
                                         " QPushButton:pressed { background: %3; }")
                              .arg(Theme::textPrimary().name(), Theme::surface().name(), Theme::border().name()));
    return button;
}

} // namespace

// The values are listed by position, so their order must follow the order of the fields in
// ImproveSnapshot. Two neighbours of the same type, such as the flags at the front, could be
// swapped without an error from the compiler.
ImproveSnapshot ImproveSnapshot::of(const DarkroomImproveModel& model) {
    return {model.loading(), model.deleting(), model.offline(), model.contributed(), model.errorText(), model.status(), model.deletedNote(),
            model.errorCanRetry()};
}

// The four texts are simplified Chinese, English, traditional Chinese and Japanese, in that order
// throughout these views. A count of 12 gives a bare "12" in English, while the others add a
// counting word.
QString contributedCountText(qint64 count) {
    const QString n = QString::number(count);
    return localized(n + QStringLiteral(" 条"), n, n + QStringLiteral(" 筆"), n + QStringLiteral(" 件"));
}

// A complete line rather than a bare number, since it stands by itself under the count: 3 gives "3
// waiting to upload" in English.
QString waitingUploadText(int count) {
    const QString n = QString::number(count);
    return localized(QStringLiteral("本机待上传 ") + n + QStringLiteral(" 条"), n + QStringLiteral(" waiting to upload"),
                     QStringLiteral("本機待上傳 ") + n + QStringLiteral(" 筆"), QStringLiteral("送信待ち ") + n + QStringLiteral(" 件"));
}

QString keychainNoteText(const QString& email) {
    // Without an address to write to, the note ends where the request to write would begin.
    if (email.trimmed().isEmpty())
        return localized(QStringLiteral("换了电脑或重置过密钥环后,原来那台设备上传的样本在这里删不到。"),
                         QStringLiteral("After switching computers or resetting the keyring, samples uploaded from the old setup can't be deleted here."),
                         QStringLiteral("換了電腦或重設過金鑰圈後,原來那台裝置上傳的樣本在這裡刪不到。"),
                         QStringLiteral("コンピュータを替えた・キーリングをリセットした後は、以前の環境からアップロードしたサンプルをここでは削除できません。"));
    return localized(QStringLiteral("换了电脑或重置过密钥环后,原来那台设备上传的样本在这里删不到,请写信到 ") + email + QStringLiteral("。"),
                     QStringLiteral("After switching computers or resetting the keyring, samples uploaded from the old setup can't be deleted here — email ") +
                         email + QStringLiteral("."),
                     QStringLiteral("換了電腦或重設過金鑰圈後,原來那台裝置上傳的樣本在這裡刪不到,請寫信到 ") + email + QStringLiteral("。"),
                     QStringLiteral("コンピュータを替えた・キーリングをリセットした後は、以前の環境からアップロードしたサンプルをここでは削除できません。") + email +
                         QStringLiteral(" までご連絡ください。"));
}

// The address stays optional up to the views, which leave the link out when there is none or when
// it is not valid.
std::optional<QUrl> samplesPrivacyURL(const ServiceEndpoints& endpoints) {
    return endpoints.web(QStringLiteral("/converter-privacy.html#darkroom-samples"));
}

// Derives what the section shows from a snapshot alone, without touching the model or a widget, so
// the same snapshot gives the same state in a given language. The rules on which message wins are
// kept here, and render() only follows them.
ImproveSettingsState improveSettingsState(const ImproveSnapshot& m) {
    ImproveSettingsState s;
    const bool busy = m.loading || m.deleting;
    if (busy) {
        // Busy wins over a known number: while loading or deleting, a count of 12 from before
        // gives way to the spinner, because it may be about to change.
        s.count = ImproveSettingsState::Count::progress;
    } else if (m.contributed) {
        s.count = ImproveSettingsState::Count::number;
        s.countText = contributedCountText(*m.contributed);
    } else {
        // A dash stands for a count that is not known, which is different from a known count of 0:
        // that one is shown as a number.
        s.countText = QStringLiteral("—");
    }
    // With nothing queued the optional stays empty, and render() then adds no line at all instead
    // of one that says 0.
    if (m.status.queued > 0) s.waitingLine = waitingUploadText(m.status.queued);
    s.dailyLimit = m.status.pausedForToday;
    // At most one problem is shown. Being offline comes first and hides an error text that is
    // present at the same time; it can always be retried.
    if (m.offline) {
        s.problem = ImproveSettingsState::Problem::offline;
        s.problemText = localized(QStringLiteral("离线,稍后再试"), QStringLiteral("Offline — try again later"), QStringLiteral("離線,稍後再試"),
                                  QStringLiteral("オフラインです。後でもう一度お試しください"));
        s.retry = true;
    } else if (const std::optional<QString> failure = m.errorText ? m.errorText : m.status.failureMessage) {
        // The model's own error goes before the failure reported in its status.
        s.problem = ImproveSettingsState::Problem::failure;
        s.problemText = *failure;
        // Whether a retry is offered must come from the same source as the text. If the model's
        // error cannot be retried, there is no button, even when the status has a failure that
        // could be.
        s.retry = m.errorText ? m.errorCanRetry : m.status.failureCanRetry;
    }
    // One switch for both the retry and the delete button: neither can be pressed while a load or
    // a deletion is running.
    s.actionsEnabled = !busy;
    s.deletedNote = m.deletedNote;
    return s;
}

// ---- Consent card ------------------------------------------------------------------------------------------

ImproveConsentCard::ImproveConsentCard(std::function<void()> onJoin, std::function<void()> onDecline, std::optional<QUrl> privacy,
                                       QWidget* parent)
    : QWidget(parent), onJoin_(std::move(onJoin)), onDecline_(std::move(onDecline)), privacy_(std::move(privacy)) {
    setObjectName(QStringLiteral("improveConsentCard"));
    setMaximumWidth(480);
    auto* outer = new QVBoxLayout(this);
    // The bottom margin of 14 matches the strip that paintEvent() leaves unpainted, so the content
    // ends where the card's background does. Change both together.
    outer->setContentsMargins(0, 0, 0, 14);
    // A language switch goes through the same function as the first build, so there is one place
    // that makes the card's content.
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &ImproveConsentCard::retranslate);
    retranslate();
}

// Builds the content again in the current language. The callbacks and the address are members of
// the card, so the new buttons and link work like the ones they replace.
void ImproveConsentCard::retranslate() {
    discardLater(content_);
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(Theme::Metric::regular);
    auto* title = makeLabel(localized(QStringLiteral("帮澄枢 Quorine 训练自己的图像模型?"), QStringLiteral("Help train Quorine's own image models?"),
                                      QStringLiteral("幫澄樞 Quorine 訓練自己的影像模型?"),
                                      QStringLiteral("澄樞 Quorine 独自の画像モデルの学習に協力しますか?")),
                            Theme::systemFont(13), cardTitle, content_);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(note(
        localized(QStringLiteral("加入后,我们会上传你去尘、确认型号和调色时用到的底片小块(约 128×128 像素,不是整张)与调整参数,只用于训练澄枢 Quorine "
                                 "自己的图像模型。不含账号、EXIF 和文件名。不加入不影响任何功能;随时可以关闭,并删除已上传的样本。"),
                  QStringLiteral("If you join, we upload small crops of the negative (about 128×128 pixels, never the whole frame) from dust "
                                 "removal, film stock confirmation and colour adjustments, along with the adjustment values, only to train "
                                 "Quorine's own image models. No account, EXIF or file names are included. Not joining changes nothing; you "
                                 "can turn it off and delete what you've uploaded at any time."),
                  QStringLiteral("加入後,我們會上傳你去塵、確認型號和調色時用到的底片小塊(約 128×128 像素,不是整張)與調整參數,只用於訓練澄樞 Quorine "
                                 "自己的影像模型。不含帳號、EXIF 和檔名。不加入不影響任何功能;隨時可以關閉,並刪除已上傳的樣本。"),
                  QStringLiteral("参加すると、ゴミ取り・フィルム銘柄の確認・色調整で使ったネガの小さな切り抜き(約 128×128 ピクセル、コマ全体ではありません)と"
                                 "調整値をアップロードし、澄樞 Quorine 独自の画像モデルの学習にのみ使います。アカウント、EXIF、ファイル名は含みません。"
                                 "参加しなくても機能は変わりません。いつでもオフにして、アップロード済みのサンプルを削除できます。")),
        cardBody, content_, "consentBody"));
    auto* row = new QHBoxLayout;
    row->setSpacing(Theme::Metric::roomy);
    auto* decline = cardButton(localized(QStringLiteral("暂不"), QStringLiteral("Not now"), QStringLiteral("暫不"), QStringLiteral("今はしない")),
                               content_, "consentDecline");
    auto* join = cardButton(localized(QStringLiteral("加入"), QStringLiteral("Join"), QStringLiteral("加入"), QStringLiteral("参加する")), content_,
                            "consentJoin");
    // Calling an empty std::function throws, so both buttons check first. The card does not hide
    // itself after a choice; a click does no more than run the callback.
    connect(decline, &QPushButton::clicked, this, [this] {
        if (onDecline_) onDecline_();
    });
    connect(join, &QPushButton::clicked, this, [this] {
        if (onJoin_) onJoin_();
    });
    row->addWidget(decline);
    row->addWidget(join);
    row->addStretch(1);
    row->addSpacing(8);
    if (privacy_ && privacy_->isValid())
        row->addWidget(link(localized(QStringLiteral("了解更多"), QStringLiteral("Learn more"), QStringLiteral("了解更多"), QStringLiteral("詳しく見る")),
                            *privacy_, 11, content_));
    column->addLayout(row);
    layout()->addWidget(content_);
}

void ImproveConsentCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The background stops 14 above the widget's lower edge, which leaves a clear gap below the
    // card as part of the widget's own height.
    const QRectF card = QRectF(rect()).adjusted(0, 0, 0, -14);
    p.fillPath(roundedCornerShape(card, 12), Theme::withOpacity(Theme::raisedFill(), 0.95));
}

// ---- Settings section --------------------------------------------------------------------------------------

ImproveSettingsView::ImproveSettingsView(DarkroomImproveModel& model, std::optional<QUrl> privacy, QString supportEmail, QWidget* parent)
    : QWidget(parent), model_(model), privacy_(std::move(privacy)), supportEmail_(std::move(supportEmail)) {
    setObjectName(QStringLiteral("improveSettings"));
    // The width is set before the first render(), which measures wrapped text at width(). With 20
    // on either side, 460 of the 500 remain for the content.
    setFixedWidth(500);
    Theme::fillBackground(*this, Theme::windowBackground());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    // Changes of the model and of the language both end in a full render(), so no label has to be
    // updated on its own.
    connect(&model_, &DarkroomImproveModel::changed, this, &ImproveSettingsView::render);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &ImproveSettingsView::render);
    render();
}

void ImproveSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. Only a show made by the application itself starts a new count.
    if (event->spontaneous()) return;
    // A count still running from an earlier show is asked to stop. The source is then replaced,
    // because a stop request cannot be taken back and a token from the old one would be cancelled
    // from the start.
    countStop_.request_stop();
    countStop_ = std::stop_source();
    auto counting = model_.refreshContributed(countStop_.get_token());
    // Nothing waits for the count here. What comes of it reaches the section through the model's
    // changed signal.
    Q_UNUSED(counting);
}

void ImproveSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // A hidden section no longer needs the number. This only asks the count to stop; the next show
    // makes a fresh source for its own count.
    countStop_.request_stop();
}

// Replaces the whole section with one built from the model's present state. It can run often and
// at any moment, so it must not rely on anything the user did in the old widgets.
void ImproveSettingsView::render() {
    // A click on one of the section's own widgets can lead here through the model, with that
    // widget still in the middle of its signal. The old content is therefore discarded later and
    // not deleted on the spot.
    discardLater(content_);
    // The state is taken once, so all the lines below describe the same moment.
    const ImproveSettingsState state = improveSettingsState(ImproveSnapshot::of(model_));
    const QColor secondary = Theme::textTertiary();
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::roomy);

    // Adds a framed block to the column and returns the frame, as parent for its widgets, together
    // with the frame's layout. An empty header adds no label, as in the second block.
    auto group = [&](const QString& header) {
        if (!header.isEmpty()) column->addWidget(makeLabel(header, Theme::systemFont(13, Theme::Weight::semibold), Theme::textPrimary(), content_));
        auto* frame = new CardFrame(Theme::surface(), 8, content_);
        auto* inner = new QVBoxLayout(frame);
        inner->setContentsMargins(14, 12, 14, 12);
        inner->setSpacing(Theme::Metric::regular);
        column->addWidget(frame);
        return std::pair{frame, inner};
    };

    auto [first, one] = group(localized(QStringLiteral("帮助改进"), QStringLiteral("Help improve"), QStringLiteral("幫助改進"), QStringLiteral("改善への協力")));
    auto* consent = new QCheckBox(localized(QStringLiteral("帮助改进澄枢 Quorine 的图像模型"), QStringLiteral("Help improve Quorine's image models"),
                                            QStringLiteral("幫助改進澄樞 Quorine 的影像模型"), QStringLiteral("澄樞 Quorine の画像モデル改善に協力する")),
                                  first);
    consent->setObjectName(QStringLiteral("consentSwitch"));
    consent->setFont(Theme::systemFont(13));
    consent->setChecked(model_.consentOn());
    // The clicked signal comes from a click and not from setChecked(), so showing the stored
    // consent during a rebuild does not write it back to the model.
    connect(consent, &QCheckBox::clicked, this, [this](bool on) { model_.setConsent(on); });
    one->addWidget(consent);
    one->addWidget(note(localized(QStringLiteral("开启后上传去尘小块、片边窄条与调色数值,用于训练澄枢 Quorine 自己的图像模型;关闭后立即停止上传并清空本机待传。"),
                                  QStringLiteral("When on, dust patches, film-edge strips and adjustment values are uploaded to train Quorine's own "
                                                 "image models. Turning it off stops uploads and clears anything waiting on this computer."),
                                  QStringLiteral("開啟後上傳去塵小塊、片邊窄條與調色數值,用於訓練澄樞 Quorine 自己的影像模型;關閉後立即停止上傳並清空本機待傳。"),
                                  QStringLiteral("オンにすると、ゴミ取りの小片・フィルム縁の細片・調整値をアップロードし、澄樞 Quorine 独自の画像モデルの学習に"
                                                 "使います。オフにするとすぐにアップロードを止め、このコンピュータの送信待ちを消去します。")),
                        secondary, first, "consentDescription"));
    if (privacy_ && privacy_->isValid())
        one->addWidget(link(localized(QStringLiteral("隐私政策:图像样本"), QStringLiteral("Privacy policy: image samples"),
                                      QStringLiteral("隱私權政策:影像樣本"), QStringLiteral("プライバシーポリシー:画像サンプル")),
                            *privacy_, 13, first));

    auto [second, two] = group(QString());
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(makeLabel(localized(QStringLiteral("已贡献"), QStringLiteral("Contributed"), QStringLiteral("已貢獻"), QStringLiteral("提供済み")),
                                  Theme::systemFont(13), Theme::textPrimary(), second));
    countRow->addStretch(1);
    if (state.count == ImproveSettingsState::Count::progress) {
        auto* spinner = new Spinner(14, second);
        spinner->setObjectName(QStringLiteral("contributedProgress"));
        countRow->addWidget(spinner);
    } else {
        // A real number is drawn in a stronger colour than the dash that stands for an unknown
        // count.
        auto* count = makeLabel(state.countText, Theme::systemFont(13),
                                state.count == ImproveSettingsState::Count::number ? Theme::textSecondary() : secondary, second);
        count->setObjectName(QStringLiteral("contributedCount"));
        countRow->addWidget(count);
    }
    two->addLayout(countRow);
    if (state.waitingLine) two->addWidget(note(*state.waitingLine, secondary, second, "waitingLine"));
    if (state.dailyLimit)
        two->addWidget(note(localized(QStringLiteral("今天的上传额度已用完,明天继续"), QStringLiteral("Today's upload limit reached; continuing tomorrow"),
                                      QStringLiteral("今天的上傳額度已用完,明天繼續"), QStringLiteral("本日のアップロード上限に達しました。明日再開します")),
                            secondary, second, "dailyLimitLine"));
    if (state.problem != ImproveSettingsState::Problem::none) {
        auto* row = new QHBoxLayout;
        const bool offline = state.problem == ImproveSettingsState::Problem::offline;
        // The text takes the spare width, which pushes the retry button to the right. A failure's
        // text can wrap over several lines, so it and its button are aligned at the top; the short
        // offline line is centred instead.
        row->addWidget(note(state.problemText, offline ? secondary : Theme::danger(), second, "problemText"), 1,
                       offline ? Qt::AlignVCenter : Qt::AlignTop);
        if (state.retry) {
            auto* retryButton =
                new MorvGlassChip(localized(QStringLiteral("重试"), QStringLiteral("Retry"), QStringLiteral("重試"), QStringLiteral("再試行")), second);
            retryButton->setObjectName(QStringLiteral("retryButton"));
            // The button stays in place but is disabled while the model is busy, so a second
            // attempt cannot be started over a running one from here.
            retryButton->setEnabled(state.actionsEnabled);
            connect(retryButton, &QAbstractButton::clicked, this, &ImproveSettingsView::retry);
            row->addWidget(retryButton, 0, offline ? Qt::AlignVCenter : Qt::AlignTop);
        }
        two->addLayout(row);
    }
    auto* deleteButton = new QPushButton(localized(QStringLiteral("删除我已上传的样本"), QStringLiteral("Delete my uploaded samples"),
                                                   QStringLiteral("刪除我已上傳的樣本"), QStringLiteral("アップロード済みのサンプルを削除")),
                                         second);
    deleteButton->setObjectName(QStringLiteral("deleteSamplesButton"));
    deleteButton->setFont(Theme::systemFont(13));
    // The disabled colour is written with its alpha part, because the plain name() of a colour
    // leaves the alpha out and the button would look the same in both states.
    deleteButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; text-align: left; }"
                                               " QPushButton:disabled { color: %2; }")
                                    .arg(Theme::danger().name(), Theme::withOpacity(Theme::danger(), 0.4).name(QColor::HexArgb)));
    deleteButton->setEnabled(state.actionsEnabled);
    // A press only opens the question; the deletion itself starts in the answer to that box.
    connect(deleteButton, &QPushButton::clicked, this, &ImproveSettingsView::askToDelete);
    two->addWidget(deleteButton, 0, Qt::AlignLeft);
    if (state.deletedNote) two->addWidget(note(*state.deletedNote, deletionNote, second, "deletedNote"));
    two->addWidget(note(keychainNoteText(supportEmail_), secondary, second, "keychainNote"));
    column->addStretch(1);
    layout()->addWidget(content_);
    // Shown before the height is taken below: a layout treats a hidden widget as empty, and
    // content made while the section is already on screen starts out hidden.
    content_->show();
    // Wrapped lines count: the window around the section grows to the height the content needs at its width,
    // also when a failure row comes in after it opened.
    setMinimumHeight(layout()->heightForWidth(width()));
}

void ImproveSettingsView::retry() {
    // The result is not awaited. Progress and outcome show up through the model's changed signal
    // and the render() that follows.
    auto running = model_.retry();
    Q_UNUSED(running);
}

QMessageBox* ImproveSettingsView::confirmation() const { return confirmation_; }

// Asks before deleting. The box is opened without blocking, so this function returns at once and
// the answer arrives through the signals connected below.
void ImproveSettingsView::askToDelete() {
    // A box that is still open is enough; a second press must not put another one over it.
    if (confirmation_) return;
    confirmingDelete_ = true;
    auto* box = new QMessageBox(QMessageBox::Warning,
                                localized(QStringLiteral("删除全部已上传的样本?"), QStringLiteral("Delete all uploaded samples?"),
                                          QStringLiteral("刪除全部已上傳的樣本?"), QStringLiteral("アップロード済みのサンプルをすべて削除しますか?")),
                                localized(QStringLiteral("删除后不可恢复。本机待上传的也会一起清掉;开关保持不变。"),
                                          QStringLiteral("This can't be undone. Anything waiting on this computer is cleared too; the switch stays as it is."),
                                          QStringLiteral("刪除後無法復原。本機待上傳的也會一起清掉;開關保持不變。"),
                                          QStringLiteral("削除は取り消せません。このコンピュータの送信待ちも消去されます。スイッチはそのままです。")),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteSamplesConfirmation"));
    QPushButton* confirm = box->addButton(localized(QStringLiteral("删除"), QStringLiteral("Delete"), QStringLiteral("刪除"), QStringLiteral("削除")),
                                          QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    box->addButton(localized(QStringLiteral("取消"), QStringLiteral("Cancel"), QStringLiteral("取消"), QStringLiteral("キャンセル")), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelDelete"));
    // The box frees itself on closing. It is also a child of this view, so it goes away with the
    // view if that is destroyed first.
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* chosen) {
        confirmingDelete_ = false;
        // The button is compared by pointer, since its text changes with the language. Any answer
        // other than the delete button leaves the samples alone.
        if (chosen != confirm) return;
        auto deleting = model_.deleteMySamples();
        Q_UNUSED(deleting);
    });
    // The flag is cleared here as well, so it does not stay set however the box was closed. After
    // a button press this merely repeats what was done above.
    connect(box, &QDialog::finished, this, [this] { confirmingDelete_ = false; });
    confirmation_ = box;
    // open() shows the box as modal to its window and returns immediately, so the event loop and
    // the model's work go on while the question is up.
    box->open();
}

} // namespace morv

#include "moc_ImproveViews.cpp"
