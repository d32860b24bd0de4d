/*
 * Builds a modal sheet that previews a picture, takes a caption and uploads both as a community
 * post. The UI is driven by a few state fields (progress, error, offline, submitting, gone
 * through), and refresh() derives the visible widgets from them, so each change of state is
 * followed by a call to it. startPosting() gives every run a fresh stop source and a number, then
 * starts the coroutine post(), which waits for the uploader and ends in a closed sheet, a Done
 * state or a message with Retry. Progress returns through the event loop to applyProgress(), which
 * drops values from ended runs. Hiding or destroying the sheet asks the run to stop.
 */
#include "ui/main/ComposePostSheet.hpp"

#include "account/APIError.hpp"
#include "account/MacAuthManager.hpp"
#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "community/PostUploader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"
#include "ui/main/RoundedPicture.hpp"

#include <QColorSpace>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QProgressBar>
#include <QVBoxLayout>
#include <opencv2/imgproc.hpp>

namespace morv {

namespace {

// With a padding of 20 on both sides, 460 leaves 420 for the preview and the caption.
constexpr int kComposeWidth = 460;
constexpr int kComposePadding = 20;
constexpr int kPreviewMaxHeight = 260;

// The picture as shown: fitted into `box` device pixels by area averaging, 8-bit, converted to sRGB when it
// carries a usable profile.
QImage previewImage(const DecodedImage& image, QSize box) {
    if (image.empty()) return {};
    // The bound keeps a small picture at its own size: in a box of 840 x 520, 6000 x 4000 becomes
    // 780 x 520, while 300 x 200 stays as it is.
    const QSize fitted = QSize(image.width(), image.height()).scaled(box, Qt::KeepAspectRatio).boundedTo(QSize(image.width(), image.height()));
    // An extreme shape can lose a side to rounding: 10000 x 1 fitted to a width of 840 gets height
    // 0, a size that cv::resize rejects.
    if (fitted.isEmpty()) return {};
    cv::Mat small;
    cv::resize(image.pixels, small, cv::Size(fitted.width(), fitted.height()), 0, 0, cv::INTER_AREA);
    // The factor is 1/257, so 65535 becomes 255 and 32768 becomes 128.
    if (small.depth() == CV_16U) small.convertTo(small, CV_8U, 255.0 / 65535.0);
    QImage out(small.data, small.cols, small.rows, int(small.step), QImage::Format_RGBA8888);
    // The QImage so far only borrows the buffer of `small`, which is freed on return; the copy
    // gives it pixels of its own.
    out = out.copy();
    const QColorSpace space = image.iccProfile.isEmpty() ? QColorSpace() : QColorSpace::fromIccProfile(image.iccProfile);
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        out.setColorSpace(space);
        out.convertToColorSpace(QColorSpace::SRgb);
    }
    return out;
}

} // namespace

ComposePostSheet::ComposePostSheet(Payload payload, MacAuthManager* auth, MacAPIClient* api, std::function<void()> onPosted,
                                   QWidget* parent)
    : QDialog(parent), payload_(std::move(payload)), auth_(auth), api_(api), onPosted_(std::move(onPosted)) {
    setObjectName(QStringLiteral("composePostSheet"));
    setModal(true);
    setFixedWidth(kComposeWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kComposePadding, kComposePadding, kComposePadding, kComposePadding);
    column->setSpacing(14);
    // The sheet follows its layout's size hint, so it grows and shrinks as refresh() shows and
    // hides the error, progress and gone-through rows.
    column->setSizeConstraint(QLayout::SetFixedSize);
    const int inner = kComposeWidth - 2 * kComposePadding;

    title_ = makeLabel(QString(), Theme::displayFont(18, Theme::Weight::bold), Theme::textPrimary(), this);
    column->addWidget(title_);

    // The payload picture, fitted with its aspect ratio kept.
    preview_ = new RoundedPicture(8, this);
    preview_->setObjectName(QStringLiteral("postPreview"));
    const QSize source(payload_.image.width(), payload_.image.height());
    // Unlike the pixels, the frame is also scaled up: 300 x 200 is shown at 390 x 260. An empty
    // picture gets a 420 x 120 area.
    const QSize shown = source.isEmpty() ? QSize(inner, 120) : source.scaled(QSize(inner, kPreviewMaxHeight), Qt::KeepAspectRatio);
    preview_->setFixedSize(shown);
    column->addWidget(preview_, 0, Qt::AlignLeft);
    // The picture may be large: it is fitted away from the main thread.
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before the future is set, so that a quick result isn't missed. The watcher is the
    // sheet's child: if the sheet goes first, the result is dropped.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        preview_->setImage(watcher->result());
        watcher->deleteLater();
    });
    const qreal dpr = devicePixelRatioF();
    // The task holds its own copies of the image and the box and never touches the sheet, so it
    // may outlive it. The box is in device pixels: 390 x 260 at a ratio of 2 asks for 780 x 520.
    watcher->setFuture(runInBackground([image = payload_.image, box = shown * dpr] { return previewImage(image, box); }));

    filmStock_ = makeLabel(payload_.filmStock, Theme::monoFont(11), Theme::textSecondary(), this);
    filmStock_->setObjectName(QStringLiteral("filmStockLine"));
    filmStock_->setVisible(!payload_.filmStock.isEmpty());
    column->addWidget(filmStock_);

    caption_ = new QPlainTextEdit(this);
    caption_->setObjectName(QStringLiteral("postCaption"));
    caption_->setFont(Theme::systemFont(12));
    caption_->setFixedSize(inner, 80);
    caption_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: 1px solid %2; border-radius: 6px;"
                                           " padding: 2px; }")
                                .arg(Theme::textPrimary().name(), Theme::border().name()));
    column->addWidget(caption_);

    errorRow_ = new QWidget(this);
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(Theme::Metric::regular);
    errorLine->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, Theme::danger(), errorRow_), 0,
                         Qt::AlignVCenter);
    errorText_ = makeLabel(QString(), Theme::systemFont(11), Theme::danger(), errorRow_);
    errorText_->setObjectName(QStringLiteral("postError"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLine->addWidget(errorText_, 1, Qt::AlignVCenter);
    column->addWidget(errorRow_);

    goneThrough_ = makeLabel(QString(), Theme::systemFont(11), Theme::textSecondary(), this);
    goneThrough_->setObjectName(QStringLiteral("postGoneThrough"));
    goneThrough_->setWordWrap(true);
    column->addWidget(goneThrough_);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("postProgress"));
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                               " QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                    .arg(Theme::withOpacity(Theme::textPrimary(), 0.12).name(QColor::HexArgb), Theme::accent().name()));
    column->addWidget(progressBar_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::Metric::regular);
    cancelButton_ = new MorvGlassChip(QString(), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    offline_ = makeLabel(QString(), Theme::systemFont(11), Theme::textTertiary(), this);
    offline_->setObjectName(QStringLiteral("offlineLabel"));
    buttons->addWidget(offline_);
    mainButton_ = new MorvCtaButton(QString(), this);
    mainButton_->setObjectName(QStringLiteral("postButton"));
    buttons->addWidget(mainButton_);
    column->addLayout(buttons);

    connect(cancelButton_, &QAbstractButton::clicked, this, &ComposePostSheet::cancelAndDismiss);
    connect(mainButton_, &QAbstractButton::clicked, this, &ComposePostSheet::startPosting);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &ComposePostSheet::retranslate);
    // This also runs the first refresh(), which touches nearly every widget, so it has to come
    // after all of them are made.
    retranslate();
    caption_->setFocus();
}

ComposePostSheet::~ComposePostSheet() { cancelPosting(); }

QString ComposePostSheet::caption() const {
    // As typed: toPlainText would turn non-breaking spaces into plain ones.
    return caption_->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

void ComposePostSheet::retranslate() {
    setWindowTitle(localized("发到社区", "Post to the community", "發到社群", "コミュニティに投稿"));
    title_->setText(windowTitle());
    cancelButton_->setText(localized("取消", "Cancel", "取消", "キャンセル"));
    offline_->setText(localized("离线", "Offline", "離線", "オフライン"));
    goneThrough_->setText(localized("之前那次其实已经发布成功:帖子已在社区上,没有再发一次。",
                                    "The earlier try had gone through: your post is already up, and it wasn't posted again.",
                                    "之前那次其實已經發布成功:貼文已在社群上,沒有再發一次。",
                                    "前回の投稿は完了していました。投稿はすでに公開されており、もう一度は投稿していません。"));
    refresh();
}

// Brings the widgets in line with the state fields and announces the change. It decides nothing
// itself, so it can be called at any time.
void ComposePostSheet::refresh() {
    errorRow_->setVisible(error_.has_value());
    errorText_->setText(error_.value_or(QString()));
    progressBar_->setVisible(progress_.has_value());
    // Fractions become thousandths, held within the bar's range: 0.4567 gives 457, and 1.2 gives
    // 1000.
    progressBar_->setValue(int(std::lround(std::clamp(progress_.value_or(0.0), 0.0, 1.0) * 1000)));
    cancelButton_->setEnabled(!progress_);
    offline_->setVisible(isOffline_);
    goneThrough_->setVisible(hadGoneThrough_);
    // The order matters: a post that had gone through offers Done, never Retry, since there is
    // nothing left to send.
    mainButton_->setText(hadGoneThrough_ ? localized("完成", "Done", "完成", "完了")
                         : error_        ? localized("重试", "Retry", "重試", "再試行")
                                         : localized("发布", "Post", "發布", "投稿"));
    mainButton_->setEnabled(!isSubmitting_ && !progress_);
    mainButton_->updateGeometry();
    emit stateChanged();
}

void ComposePostSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::charcoalGradient(QRectF(rect())));
}

void ComposePostSheet::startPosting() {
    // The handle stays with the run under way; a second run would return at once anyway.
    if (isSubmitting_) return;
    // In this state the main button reads Done, and pressing it only closes the sheet.
    if (hadGoneThrough_) {
        accept();
        return;
    }
    // A stop source can't be reset once stopped, so each run gets a new one. The new number makes
    // progress values left from earlier runs stale.
    postTask_.emplace();
    const quint64 run = ++run_;
    post(postTask_->get_token(), run);
}

// One posting run, from the sign-in check to its outcome. It runs at once up to its first wait and
// then continues from the event loop; the arguments are taken by value because they must last that
// long.
QCoro::Task<void> ComposePostSheet::post(std::stop_token stop, quint64 run) {
    QPointer<ComposePostSheet> self(this);
    if (isSubmitting_) co_return;
    isSubmitting_ = true;
    // A missing account manager counts as signed out. The ID is read once, so the whole run posts
    // as the same user.
    const std::optional<QString> user = auth_ ? auth_->userID() : std::nullopt;
    if (!user) {
        error_ = localized("需要先登录", "Sign in first", "需要先登入", "先にサインインしてください");
        isSubmitting_ = false;
        refresh();
        co_return;
    }
    error_.reset();
    isOffline_ = false;
    if (stop.stop_requested()) {
        isSubmitting_ = false;
        refresh();
        co_return;
    }
    // Any value here, even 0, shows the bar and disables Cancel and Escape until the run clears
    // it.
    progress_ = 0.0;
    refresh();

    std::exception_ptr failure;
    bool hadGoneThrough = false;
    try {
        const std::optional<QString> stock =
            payload_.filmStock.isEmpty() ? std::nullopt : std::optional<QString>(payload_.filmStock);
        // The uploader reports from its own run; each value reaches the bar through the event loop.
        auto uploading = PostUploader(api_).upload(payload_.image, caption(), stock, *user,
                                                   [self, run](double value) {
                                                       if (self)
                                                           QMetaObject::invokeMethod(
                                                               self.data(), [self, value, run] {
                                                                   if (self) self->applyProgress(value, run);
                                                               },
                                                               Qt::QueuedConnection);
                                                   },
                                                   stop);
        // The event loop runs during this wait, so the sheet can be hidden or even destroyed
        // before the next line.
        hadGoneThrough = (co_await uploading).hadGoneThrough;
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before any member is touched: if the sheet is gone, so are its fields.
    if (!self) co_return;
    progress_.reset();
    if (!failure) {
        // The presenter hears of the post before the sheet closes, while isSubmitting_ still keeps
        // a new run from starting.
        if (onPosted_) onPosted_();
        isSubmitting_ = false;
        // Closing at once would leave the user believing a new post was made.
        if (hadGoneThrough) {
            hadGoneThrough_ = true;
            error_.reset();
            refresh();
            co_return;
        }
        refresh();
        accept();
        co_return;
    }
    // A cancelled run leaves no message: error_ was cleared at the start, so the button reads Post
    // again.
    if (!isCancellationError(failure)) {
        bool offline = false;
        // A network failure counts as offline however deeply it is wrapped; a service that stalled, or whose
        // certificate was refused, was reached.
        for (std::exception_ptr e = failure; e && !offline;) {
            // Each pass looks at one layer. For a network error inside a LocalizedError, the first
            // pass moves to the cause and the second finds it offline; a null cause or any other
            // type ends the search.
            try {
                std::rethrow_exception(e);
            } catch (const APIError& api) {
                // An unknown outcome is left out too, as the request may have reached the service.
                offline = api.kind() == APIError::Kind::network && !api.isTimeout() && !api.isUntrustedCertificate() &&
                          !api.isOutcomeUnknown();
                e = nullptr;
            } catch (const LocalizedError& wrapper) {
                e = wrapper.cause();
            } catch (...) {
                e = nullptr;
            }
        }
        // Kept as finished text: a later language switch relabels the buttons but leaves this
        // message as it was.
        error_ = describeError(failure, localized("发布失败", "Posting failed", "發布失敗", "投稿に失敗しました"));
        isOffline_ = offline;
    }
    isSubmitting_ = false;
    refresh();
}

// Both checks are needed: run_ changes only when the next run starts, so isSubmitting_ rejects
// late values until then, and the number rejects a value of run 1 that arrives during run 2.
void ComposePostSheet::applyProgress(double value, quint64 run) {
    // A value still queued when its run ended would bring the bar back.
    if (run != run_ || !isSubmitting_) return;
    progress_ = value;
    refresh();
}

// Only asks: isSubmitting_ stays set until the uploader has ended and post() has resumed. Before
// the first run it does nothing, and repeated calls add nothing.
void ComposePostSheet::cancelPosting() {
    if (postTask_) postTask_->request_stop();
}

void ComposePostSheet::cancelAndDismiss() {
    cancelPosting();
    // The base version is called on purpose: the override below refuses while the bar shows, and
    // otherwise calls back into this method.
    QDialog::reject();
}

void ComposePostSheet::reject() {
    // Escape and the window's close button act as Cancel, which is unavailable while the bar shows.
    if (progress_) return;
    cancelAndDismiss();
}

// Covers ways of closing that bypass cancelAndDismiss(), such as a plain hide(), so that no upload
// goes on unasked behind a hidden sheet.
void ComposePostSheet::hideEvent(QHideEvent* event) {
    cancelPosting();
    QDialog::hideEvent(event);
}

} // namespace morv

#include "moc_ComposePostSheet.cpp"
