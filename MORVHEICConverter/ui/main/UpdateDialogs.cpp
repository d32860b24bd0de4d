/*
 * Shows the outcome of the update check over a window: a covering screen while the gate reports a
 * block, and a sheet while the checker holds an offer. MacUpdatePrompt listens to both and builds
 * or removes the matching view; the sheet's choice comes back to it through two callbacks and is
 * passed on to the checker. The wording comes from free functions that read a MacUpdateConfig, and
 * the views bind those functions rather than finished strings, so a text can be produced again.
 * Opening the download and quitting go through UpdateActions. The checker and the gate are held by
 * reference and have to outlive the prompt.
 */
#include "ui/main/UpdateDialogs.hpp"

#include "account/MacUpdateChecker.hpp"
#include "account/MacUpdateConfig.hpp"
#include "app/Controls.hpp"
#include "app/FolderNotOpened.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace morv {
namespace {

// Kept in lower case because releaseNotesSection lowercases a line before searching it; a capital
// here would never match.
const QString kMarker = QStringLiteral("- what changed");

// A function rather than a constant, so that a bound label can ask again. localized takes
// Simplified Chinese, English, Traditional Chinese and Japanese, in that order.
QString brandText() {
    return localized(QStringLiteral("Quorine Lab"), QStringLiteral("Quorine Lab"), QStringLiteral("Quorine Lab"), QStringLiteral("澄樞ラボ"));
}

// `name` becomes the object name; null leaves the label unnamed.
QLabel* wrapped(const QString& text, const QFont& font, const QColor& color, QWidget* parent, const char* name = nullptr) {
    QLabel* label = makeLabel(text, font, color, parent);
    label->setWordWrap(true);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

// Splits the notes at the first line that holds the marker, in whatever case. With the lines "修复",
// "- What changed" and "Fixes", `whatChanged` gives the last two, otherwise the first alone: the
// marker line belongs to the second part.
QString releaseNotesSection(const QString& notes, bool whatChanged) {
    const QStringList lines = notes.split(QLatin1Char('\n'));
    qsizetype marker = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].toLower().contains(kMarker)) {
            marker = i;
            break;
        }
    // Without a marker (-1) there is nothing to split, and with one on the first line (0) nothing
    // stands before it; both give the notes whole.
    if (marker <= 0) return notes;
    const QStringList part = whatChanged ? lines.mid(marker) : lines.mid(0, marker);
    const QString joined = part.join(QLatin1Char('\n')).trimmed();
    // A part made of blank lines, such as an empty line above the marker, trims to nothing; the
    // whole notes are returned rather than an empty text.
    return joined.isEmpty() ? notes : joined;
}

QString releaseNotesText(const MacUpdateConfig& info) {
    const QString message = info.message.trimmed();
    if (message.isEmpty())
        return localized(QStringLiteral("有新版本可供更新。"), QStringLiteral("A new version is available."), QStringLiteral("有新版本可供更新。"),
                         QStringLiteral("新しいバージョンがあります。"));
    using L = LanguageManager::AppLocale;
    const L locale = LanguageManager::shared().locale();
    // Japanese takes the part from the marker on, as English does; the other locales take the part
    // before it.
    return releaseNotesSection(message, locale == L::en || locale == L::ja);
}

QString updateDialogTitle(const MacUpdateConfig& info) {
    // Without a version the title leaves the number out instead of ending in a bare "v".
    if (info.latestVersion.isEmpty())
        return localized(QStringLiteral("发现新版本"), QStringLiteral("New version available"), QStringLiteral("發現新版本"),
                         QStringLiteral("新しいバージョン"));
    const QString v = info.latestVersion;
    return localized(QStringLiteral("发现新版本 v") + v, QStringLiteral("New version v") + v, QStringLiteral("發現新版本 v") + v,
                     QStringLiteral("新しいバージョン v") + v);
}

QString forcedUpdateMessage(const MacUpdateConfig& info) {
    // The space travels with the version: "2.1" becomes " v2.1" inside the sentence, and an empty
    // version leaves no gap behind.
    const QString v = info.latestVersion.isEmpty() ? QString() : QStringLiteral(" v") + info.latestVersion;
    return localized(QStringLiteral("请下载并安装新版本") + v + QStringLiteral("后继续使用。"),
                     QStringLiteral("Please download and install the new version") + v + QStringLiteral(" to continue."),
                     QStringLiteral("請下載並安裝新版本") + v + QStringLiteral("後繼續使用。"),
                     QStringLiteral("続けるには新しいバージョン") + v + QStringLiteral("をダウンロードしてインストールしてください。"));
}

// ---- Notes box ---------------------------------------------------------------------------------------------

MacUpdateNotes::MacUpdateNotes(const QString& text, int maxHeight, QWidget* parent) : QScrollArea(parent), maxHeight_(maxHeight) {
    setObjectName(QStringLiteral("updateNotes"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The box lies on its card: nothing of its own is painted behind the text.
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    label_ = wrapped(text, Theme::systemFont(13), Theme::textSecondary(), this, "updateNotesText");
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setContentsMargins(0, 0, 10, 0);
    label_->setAutoFillBackground(false);
    // Line spacing 3: the label's rich-text layout takes it as extra leading.
    label_->setTextFormat(Qt::RichText);
    // The label is not the area's widget yet, so setText skips the measuring and contentHeight_
    // keeps its starting 80 for the height set below.
    setText(text);
    setWidget(label_);
    // setWidget turns the fill on; the text lies on its card.
    label_->setAutoFillBackground(false);
    setFixedHeight(std::min(maxHeight_, std::max(20, contentHeight_)));
}

void MacUpdateNotes::setText(const QString& text) {
    // The label reads rich text, so the notes are escaped to keep a "<" visible, and pre-wrap
    // keeps their line breaks. They go in with the last arg(), which leaves a "%1" inside them
    // alone.
    label_->setText(QStringLiteral("<div style=\"line-height:%1px; white-space:pre-wrap;\">%2</div>")
                        .arg(QFontMetrics(label_->font()).lineSpacing() + 3)
                        .arg(text.toHtmlEscaped()));
    // A new text (a new language) is measured again; the first is measured once the box is laid out.
    if (widget() == label_) measure();
}

// Reports the height that was fixed for the text in place of the scroll area's own hint, so a
// layout around the box reserves just that.
QSize MacUpdateNotes::sizeHint() const { return QSize(QScrollArea::sizeHint().width(), height()); }

void MacUpdateNotes::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Another width wraps the text differently, so the height is worked out again once the base
    // class has handled the resize.
    measure();
}

// Fits the box to the text at the viewport's present width. With a maximum of 300, a text 12 high
// gives a box of 20, one of 180 gives 180, and one of 450 gives 300 with the scroll bar allowed.
void MacUpdateNotes::measure() {
    const int width = viewport()->width();
    if (width <= 0) return;
    const int measured = label_->heightForWidth(width);
    // Fixing the height below can bring another resize and so another call; an unchanged
    // measurement ends that round. A scroll bar that narrows the viewport can change the
    // measurement and then gets its own pass.
    if (measured <= 0 || measured == contentHeight_) return;
    contentHeight_ = measured;
    setFixedHeight(std::min(maxHeight_, std::max(20, contentHeight_)));
    setVerticalScrollBarPolicy(contentHeight_ > maxHeight_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// ---- Actions -----------------------------------------------------------------------------------------------

UpdateActions UpdateActions::standard() {
    const auto openDownload = [](const MacUpdateConfig& info) {
        // A config that yields no download target opens nothing.
        if (const auto url = updateDownloadTarget(info)) openAddressOrTell(*url);
    };
    return {.openDownload = openDownload, .quit = [] { QApplication::quit(); }};
}

// ---- Forced-update screen ----------------------------------------------------------------------------------

MacUpdateBlockView::MacUpdateBlockView(const MacUpdateConfig& info, UpdateActions actions, QWidget* parent)
    : QWidget(parent), info_(std::make_shared<MacUpdateConfig>(info)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("updateBlockView"));
    // A click on the backdrop or the Tab key can then bring the focus back here, where
    // keyPressEvent handles Return.
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("updateBlockCard"));
    card_->setFixedWidth(460);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(Theme::Metric::sheet, Theme::Metric::sheet, Theme::Metric::sheet, Theme::Metric::sheet);
    column->setSpacing(0);
    auto* brand = makeLabel(QString(), Theme::systemFont(11), Theme::textTertiary(), card_);
    texts_.label(brand, brandText);
    column->addWidget(brand);
    column->addSpacing(4);
    auto* title = wrapped(QString(), Theme::systemFont(18, Theme::Weight::bold), Theme::textPrimary(), card_, "updateBlockTitle");
    texts_.label(title, [] {
        return localized(QStringLiteral("当前版本已停止支持"), QStringLiteral("This version is no longer supported"),
                         QStringLiteral("目前版本已停止支援"), QStringLiteral("このバージョンはサポートが終了しました"));
    });
    column->addWidget(title);
    column->addSpacing(6);
    auto* message = wrapped(QString(), Theme::systemFont(13), Theme::textSecondary(), card_, "updateBlockMessage");
    // The function holds its own share of the config, because it can run after the constructor's
    // `info` reference has gone.
    texts_.label(message, [info = info_] { return forcedUpdateMessage(*info); });
    column->addWidget(message);
    column->addSpacing(14);
    auto* notes = new MacUpdateNotes(QString(), 320, card_);
    texts_.bind(notes, [notes](const QString& t) { notes->setText(t); }, [info = info_] { return releaseNotesText(*info); });
    column->addWidget(notes);
    column->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::Metric::roomy);
    buttons->addStretch(1);
    auto* quit = new MorvGlassChip(QString(), card_);
    texts_.button(quit, [] { return localized(QStringLiteral("退出"), QStringLiteral("Quit"), QStringLiteral("結束"), QStringLiteral("終了")); });
    quit->setObjectName(QStringLiteral("updateQuitButton"));
    buttons->addWidget(quit);
    auto* download = new MorvCtaButton(QString(), card_);
    texts_.button(download, [] {
        return localized(QStringLiteral("下载"), QStringLiteral("Download"), QStringLiteral("下載"), QStringLiteral("ダウンロード"));
    });
    download->setObjectName(QStringLiteral("updateDownloadButton"));
    buttons->addWidget(download);
    column->addLayout(buttons);
    // Maximum keeps the card from growing past the height its content asks for; spare window
    // height stays outside it.
    card_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    outer->addWidget(card_, 0, Qt::AlignCenter);
    connect(quit, &QAbstractButton::clicked, this, [this] {
        // Either action may be left empty, and calling an empty std::function throws.
        if (actions_.quit) actions_.quit();
    });
    connect(download, &QAbstractButton::clicked, this, [this] {
        if (actions_.openDownload) actions_.openDownload(*info_);
    });
    // The view keeps to its parent's size by watching the parent's events, not by sitting in a
    // layout.
    if (parent) parent->installEventFilter(this);
}

bool MacUpdateBlockView::eventFilter(QObject* watched, QEvent* event) {
    // The screen follows its window's size.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // The resize is watched, not consumed, so the parent still handles it itself.
    return QWidget::eventFilter(watched, event);
}

void MacUpdateBlockView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Theme::windowBackground());
    // The card's surface is drawn here, beneath card_. The half-point inset puts the middle of the
    // 1-point line half a point inside the edge, so a card 460 wide is outlined from 0.5 to 459.5
    // and the line stays within it.
    const QRectF card = QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedCornerShape(card, 14);
    p.fillPath(shape, Theme::surface());
    p.strokePath(shape, QPen(Theme::hairline(), 1));
}

void MacUpdateBlockView::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter counts as Return. The event keeps the accepted state it arrives with, so
    // the parent doesn't get this key either.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (actions_.openDownload) actions_.openDownload(*info_);
        return;
    }
    // Nothing else reaches the window underneath.
    event->accept();
}

// QWidget would ignore the press and hand it on to the parent; accepting ends it here, also for
// presses that plain parts of the card pass up.
void MacUpdateBlockView::mousePressEvent(QMouseEvent* event) { event->accept(); }

// ---- Offer sheet -------------------------------------------------------------------------------------------

MacUpdateDialog::MacUpdateDialog(const MacUpdateConfig& info, std::function<void()> onUpdate, std::function<void()> onLater,
                                 QWidget* parent)
    : QDialog(parent), onUpdate_(std::move(onUpdate)), onLater_(std::move(onLater)) {
    setObjectName(QStringLiteral("updateDialog"));
    setModal(true);
    setFixedWidth(420);
    // No member keeps the config: the bound functions below share it and keep it alive as long as
    // they exist.
    const auto config = std::make_shared<MacUpdateConfig>(info);
    texts_.bind(this, [this](const QString& t) { setWindowTitle(t); }, [config] { return updateDialogTitle(*config); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Theme::Metric::sheet, Theme::Metric::sheet, Theme::Metric::sheet, Theme::Metric::sheet);
    column->setSpacing(0);
    // Holds the sheet at its layout's size hint, so it grows or shrinks with the notes box when
    // another text is measured.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* brand = makeLabel(QString(), Theme::systemFont(11), Theme::textTertiary(), this);
    texts_.label(brand, brandText);
    column->addWidget(brand);
    column->addSpacing(4);
    auto* title = wrapped(QString(), Theme::systemFont(18, Theme::Weight::bold), Theme::textPrimary(), this, "updateTitle");
    texts_.label(title, [config] { return updateDialogTitle(*config); });
    column->addWidget(title);
    column->addSpacing(12);
    auto* notes = new MacUpdateNotes(QString(), 300, this);
    // The sheet's 420 less 48 for its two sides, which makes 372. With the width fixed, the height
    // is what varies with the text.
    notes->setFixedWidth(420 - 48);
    texts_.bind(notes, [notes](const QString& t) { notes->setText(t); }, [config] { return releaseNotesText(*config); });
    column->addWidget(notes);
    column->addSpacing(8);
    auto* hint = wrapped(QString(), Theme::systemFont(11), Theme::textTertiary(), this, "updateHint");
    texts_.label(hint, [] {
        return localized(QStringLiteral("点(前往更新)下载新版安装包,安装后替换旧版即可。"),
                         QStringLiteral("Download the new installer, then replace the old app."),
                         QStringLiteral("點(前往更新)下載新版安裝包,安裝後替換舊版即可。"),
                         QStringLiteral("新しいインストーラをダウンロードし、古いアプリと置き換えてください。"));
    });
    column->addWidget(hint);
    column->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::Metric::roomy);
    buttons->addStretch(1);
    auto* laterButton = new MorvGlassChip(QString(), this);
    texts_.button(laterButton,
                  [] { return localized(QStringLiteral("稍后"), QStringLiteral("Later"), QStringLiteral("稍後"), QStringLiteral("後で")); });
    laterButton->setObjectName(QStringLiteral("updateLaterButton"));
    buttons->addWidget(laterButton);
    auto* updateButton = new MorvCtaButton(QString(), this);
    texts_.button(updateButton, [] {
        return localized(QStringLiteral("前往更新"), QStringLiteral("Update"), QStringLiteral("前往更新"), QStringLiteral("アップデート"));
    });
    updateButton->setObjectName(QStringLiteral("updateButton"));
    // Return presses the default button, which accepts.
    updateButton->setDefault(true);
    buttons->addWidget(updateButton);
    column->addLayout(buttons);
    // Both buttons end in done(), as Escape does through reject, so the callbacks are run from one
    // place.
    connect(laterButton, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(updateButton, &QAbstractButton::clicked, this, &QDialog::accept);
}

// Turns the way the sheet closed into one of the two callbacks. It runs before the base class
// closes the dialog, which also deletes it when delete-on-close is set.
void MacUpdateDialog::done(int result) {
    // Return accepts (Update); Escape, Later and any other way of closing reject (Later).
    // Each action runs once, however the sheet closes.
    if (result == QDialog::Accepted) {
        if (onUpdate_) onUpdate_();
    } else if (onLater_) {
        onLater_();
    }
    // Emptied so that a second done() on the same sheet runs neither.
    onUpdate_ = nullptr;
    onLater_ = nullptr;
    QDialog::done(result);
}

void MacUpdateDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::windowBackground());
}

// ---- Prompt ------------------------------------------------------------------------------------------------

MacUpdatePrompt::MacUpdatePrompt(QWidget* content, MacUpdateChecker& checker, MacUpdateGate& gate, UpdateActions actions)
    : QObject(content), content_(content), checker_(checker), gate_(gate), actions_(std::move(actions)) {
    connect(&gate_, &MacUpdateGate::blockedChanged, this, &MacUpdatePrompt::applyBlock);
    connect(&checker_, &MacUpdateChecker::availableChanged, this, &MacUpdatePrompt::applyOffer);
    content->installEventFilter(this);
    // A block or an offer that was there before the connections were made sends no signal for
    // them, so both states are applied once by hand.
    applyBlock();
    applyOffer();
}

bool MacUpdatePrompt::eventFilter(QObject* watched, QEvent* event) {
    // Waits for the event loop, so the check starts after the show has been handled. A later show
    // arrives here too, and started_ turns it away.
    if (watched == content_ && event->type() == QEvent::Show) QTimer::singleShot(0, this, &MacUpdatePrompt::start);
    // A part added while blocked is hidden too, once its maker has shown it.
    if (watched == content_ && event->type() == QEvent::ChildAdded && gate_.blocked())
        QTimer::singleShot(0, this, [this] {
            // Asked again because the block may have lifted before the timer ran; a part hidden
            // then would wait for a lift that has already passed.
            if (gate_.blocked()) hideContent(true);
        });
    return QObject::eventFilter(watched, event);
}

// Hidden widgets leave what assistive technology reads (their accessible state is invisible). The parts are
// hidden rather than the content itself, so that the content does not appear anew when the block lifts; the
// opaque block screen covers them either way.
void MacUpdatePrompt::hideContent(bool hidden) {
    if (!hidden) {
        // The list is emptied before the parts are shown, so a second lift finds nothing left to
        // show. A part deleted during the block has become a null pointer and is passed over.
        for (const QPointer<QWidget>& part : std::exchange(hiddenParts_, {}))
            if (part) part->show();
        return;
    }
    if (!content_) return;
    for (QWidget* part : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A part that is already hidden is not recorded: one its owner hid stays hidden after the
        // lift, and repeated calls add none twice. Separate windows and the block screen are left
        // alone.
        if (part->isWindow() || part->isHidden() || qobject_cast<MacUpdateBlockView*>(part)) continue;
        part->hide();
        hiddenParts_ << part;
    }
}

void MacUpdatePrompt::start() {
    if (started_) return;
    started_ = true;
    // The returned value is not used; an offer arrives through availableChanged.
    auto checking = checker_.check();
    Q_UNUSED(checking);
}

// Brings the window in line with the gate, whichever state it was in. A block reported while one
// is on screen replaces the view, so the new config's texts appear.
void MacUpdatePrompt::applyBlock() {
    if (!content_) return;
    const std::optional<MacUpdateConfig>& blocked = gate_.blocked();
    QWidget* host = content_->window();
    if (!blocked) {
        // Deleted later, because the change may be reported while one of the screen's own handlers
        // is still running.
        if (block_) block_->deleteLater();
        block_ = nullptr;
        hideContent(false);
        if (host == content_)
            for (QWidget* child : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setEnabled(true);
        content_->setEnabled(true);
        return;
    }
    if (block_) block_->deleteLater();
    // The screen is the content's sibling when it can be, so that disabling the content leaves it usable.
    if (host == content_) {
        // Here the screen has to be a child of the content, and disabling a parent disables its
        // children. So the present children are disabled one by one, before the screen is created
        // below.
        for (QWidget* child : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setEnabled(false);
    } else {
        content_->setEnabled(false);
    }
    block_ = new MacUpdateBlockView(*blocked, actions_, host);
    // The view's event filter reacts to later resizes, so its first size is given here.
    block_->setGeometry(host->rect());
    hideContent(true);
    // A child added to a visible window stays invisible until it is shown. Raising puts it above
    // its siblings, and the focus lets Return reach it.
    block_->show();
    block_->raise();
    block_->setFocus();
}

void MacUpdatePrompt::applyOffer() {
    const std::optional<MacUpdateConfig>& available = checker_.available();
    if (!available) {
        if (offer_) {
            // offer_ is emptied first because close() rejects the sheet, and its done() then runs
            // later() from within this call; the local pointer keeps hold of the sheet meanwhile.
            QPointer<MacUpdateDialog> closing = offer_;
            offer_ = nullptr;
            closing->close();
        }
        return;
    }
    // One sheet at a time: a change while it is open leaves its texts as they are, and update()
    // takes what the checker holds at that moment.
    if (offer_) return;
    offer_ = new MacUpdateDialog(*available, [this] { update(); }, [this] { later(); }, content_ ? content_->window() : nullptr);
    // The sheet deletes itself once closed. open() returns at once, so the choice comes back
    // through the callbacks.
    offer_->setAttribute(Qt::WA_DeleteOnClose);
    offer_->open();
}

void MacUpdatePrompt::update() {
    // The sheet is still inside done() here. With offer_ emptied first, a change announced by the
    // checker finds no sheet to close a second time.
    offer_ = nullptr;
    // With no offer left to take, no download is opened.
    if (std::optional<MacUpdateConfig> taken = checker_.takeAvailable())
        if (actions_.openDownload) actions_.openDownload(*taken);
}

void MacUpdatePrompt::later() {
    // Emptied before the checker is told, for the same reason as in update().
    offer_ = nullptr;
    checker_.dismissAvailable();
}

} // namespace morv

#include "moc_UpdateDialogs.cpp"
