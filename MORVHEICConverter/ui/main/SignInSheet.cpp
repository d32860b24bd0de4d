/*
 * Shows a modal sign-in in two steps: email and password, then a code while the account manager
 * holds a pending challenge. The manager owns that state: submissions go to it, and its change
 * signals lead back to render, which works out visibility, enabling and messages afresh. The sheet
 * keeps the last challenge's id to tell a new or ended challenge from a repeated signal. Requests
 * run as coroutines that may outlive the sheet, so they hold guarded pointers and their own copy
 * of the callback. With a null manager the sheet still opens, but submits nothing.
 */
#include "ui/main/SignInSheet.hpp"

#include "account/MacAuthManager.hpp"
#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace morv {
namespace {

constexpr int kSignInWidth = 420;
constexpr int kSignInPadding = 32;

// The colours are written into the style sheet once, when the field is made. The selection colour
// is half transparent, so it is named as HexArgb: the plain name() form has no alpha and would
// make it solid.
QLineEdit* makeField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setFont(Theme::systemFont(13));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 5px;"
                                        " padding: 3px 6px; selection-background-color: %4; }")
                             .arg(Theme::surface().name(), Theme::textPrimary().name(), Theme::border().name(),
                                  Theme::withOpacity(Theme::accent(), 0.5).name(QColor::HexArgb)));
    return field;
}

// Runs a submission: the manager's request, then, when it signed the user in, `onSignedIn` and the close. The
// sheet may be gone by then; the request still finishes and `onSignedIn` still runs.
QCoro::Task<void> submit(QPointer<SignInSheet> sheet, QPointer<MacAuthManager> auth, std::function<void()> onSignedIn,
                         QCoro::Task<void> request) {
    co_await request;
    // The login state decides, not a result of the request. An attempt that ends in an error or in
    // a pending challenge stops here and leaves the sheet open.
    if (!auth || !auth->isLoggedIn()) co_return;
    if (onSignedIn) onSignedIn();
    // The pointer is tested after the callback, not before, because the callback runs outside code
    // that could delete the sheet.
    if (sheet) sheet->accept();
}

} // namespace

// Builds both steps once, with empty texts; retranslate fills them in and render picks the step to
// show. The callback is kept as a member and copied into each submission.
SignInSheet::SignInSheet(MacAuthManager* auth, std::function<void()> onSignedIn, QWidget* parent)
    : QDialog(parent), auth_(auth), onSignedIn_(std::move(onSignedIn)) {
    setObjectName(QStringLiteral("signInSheet"));
    setModal(true);
    setFixedWidth(kSignInWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSignInPadding, kSignInPadding, kSignInPadding, kSignInPadding);
    column->setSpacing(Theme::Metric::panel);
    // The dialog follows its layout's size hint, so it grows and shrinks as steps and messages are
    // shown or hidden, and the user can't resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // 420 - 2 * 32 = 356. Fields and wrapped labels are fixed to this width, which with the
    // margins adds up to the sheet's 420 again.
    const int inner = kSignInWidth - 2 * kSignInPadding;

    auto* header = new QVBoxLayout;
    header->setSpacing(Theme::Metric::roomy);
    header->addWidget(new SymbolView(QStringLiteral("person.crop.circle"), 36, Theme::accent(), this), 0, Qt::AlignHCenter);
    title_ = makeLabel(QString(), Theme::displayFont(20, Theme::Weight::bold), Theme::textPrimary(), this);
    title_->setAlignment(Qt::AlignCenter);
    header->addWidget(title_);
    note_ = makeLabel(QString(), Theme::systemFont(12), Theme::textSecondary(), this);
    note_->setAlignment(Qt::AlignCenter);
    note_->setWordWrap(true);
    note_->setFixedWidth(inner);
    header->addWidget(note_);
    keyringNote_ = makeLabel(QString(), Theme::systemFont(11), Theme::accent(), this);
    keyringNote_->setObjectName(QStringLiteral("keyringNote"));
    keyringNote_->setAlignment(Qt::AlignCenter);
    keyringNote_->setWordWrap(true);
    keyringNote_->setFixedWidth(inner);
    // Its room is kept while it is hidden: a keyring that turns out missing while the sheet is open moves nothing.
    QSizePolicy keep = keyringNote_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    keyringNote_->setSizePolicy(keep);
    header->addWidget(keyringNote_);
    column->addLayout(header);

    credentials_ = new QWidget(this);
    credentials_->setObjectName(QStringLiteral("credentialsStep"));
    auto* form = new QVBoxLayout(credentials_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(Theme::Metric::regular);
    email_ = makeField(credentials_, "emailField");
    email_->setFixedWidth(inner);
    form->addWidget(email_);
    password_ = makeField(credentials_, "passwordField");
    password_->setEchoMode(QLineEdit::Password);
    password_->setFixedWidth(inner);
    form->addWidget(password_);
    signInButton_ = new MorvCtaButton(QString(), credentials_);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    signInButton_->setDefault(true);
    form->addWidget(signInButton_, 0, Qt::AlignHCenter);
    credentialsBusy_ = new Spinner(16, credentials_);
    form->addWidget(credentialsBusy_, 0, Qt::AlignHCenter);
    column->addWidget(credentials_);

    codeStep_ = new QWidget(this);
    codeStep_->setObjectName(QStringLiteral("codeStep"));
    auto* codeColumn = new QVBoxLayout(codeStep_);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(Theme::Metric::regular);
    codeSent_ = makeLabel(QString(), Theme::systemFont(11), Theme::textSecondary(), codeStep_);
    codeSent_->setObjectName(QStringLiteral("codeSentText"));
    codeSent_->setAlignment(Qt::AlignCenter);
    codeSent_->setWordWrap(true);
    codeSent_->setFixedWidth(inner);
    codeColumn->addWidget(codeSent_);
    code_ = makeField(codeStep_, "codeField");
    // Replaces the font that makeField set; this has to come after that call.
    code_->setFont(Theme::monoFont(14));
    code_->setAlignment(Qt::AlignCenter);
    code_->setFixedWidth(inner);
    codeColumn->addWidget(code_);
    verifyButton_ = new MorvCtaButton(QString(), codeStep_);
    verifyButton_->setObjectName(QStringLiteral("verifyButton"));
    verifyButton_->setDefault(true);
    codeColumn->addWidget(verifyButton_, 0, Qt::AlignHCenter);
    codeBusy_ = new Spinner(16, codeStep_);
    codeColumn->addWidget(codeBusy_, 0, Qt::AlignHCenter);
    differentAccount_ = new MorvGlassChip(QString(), codeStep_);
    differentAccount_->setObjectName(QStringLiteral("differentAccountButton"));
    codeColumn->addWidget(differentAccount_, 0, Qt::AlignHCenter);
    column->addWidget(codeStep_);

    error_ = makeLabel(QString(), Theme::systemFont(11), Theme::danger(), this);
    error_->setObjectName(QStringLiteral("signInError"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setFixedWidth(inner);
    column->addWidget(error_);

    CapsuleButton::Look link{.font = Theme::systemFont(11), .foreground = Theme::accent(), .padX = 0, .padY = 0};
    notNow_ = new CapsuleButton(QString(), link, this);
    notNow_->setObjectName(QStringLiteral("notNowButton"));
    column->addWidget(notNow_, 0, Qt::AlignHCenter);

    // Return in each field runs that field's action; the steps' main buttons do the same on a click.
    connect(email_, &QLineEdit::returnPressed, this, [this] { setFocusField(Field::password); });
    connect(password_, &QLineEdit::returnPressed, this, &SignInSheet::submitSignIn);
    connect(code_, &QLineEdit::returnPressed, this, &SignInSheet::submitCode);
    connect(signInButton_, &QAbstractButton::clicked, this, &SignInSheet::submitSignIn);
    connect(verifyButton_, &QAbstractButton::clicked, this, &SignInSheet::submitCode);
    connect(differentAccount_, &QAbstractButton::clicked, this, &SignInSheet::useDifferentAccount);
    connect(notNow_, &QAbstractButton::clicked, this, &SignInSheet::notNow);

    if (auth_) {
        // A new sheet starts clean: what an earlier attempt said no longer applies.
        auth_->clearSignInError();
        // Connected after the error is cleared, so that clearing causes no render of a sheet
        // without texts; retranslate below does the first one. The challenge has a slot of its own
        // because it can also move the focus.
        for (auto signal : {&MacAuthManager::isBusyChanged, &MacAuthManager::errorMessageChanged, &MacAuthManager::isLoggedInChanged,
                            &MacAuthManager::keyringAvailableChanged})
            connect(auth_, signal, this, &SignInSheet::render);
        connect(auth_, &MacAuthManager::mfaChallengeChanged, this, &SignInSheet::challengeChanged);
        // Records a challenge that was there before the sheet, so that a later signal with the
        // same id doesn't count as a change and pull the focus back to the code field.
        if (const auto& challenge = auth_->mfaChallenge()) lastChallenge_ = challenge->id;
    }
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &SignInSheet::retranslate);
    // Comes before the focus is set: it ends in render, which settles the visible step and which
    // fields are enabled, and a disabled field can't take the focus.
    retranslate();
    // A challenge still pending from before opens on the code step, with an empty code.
    setFocusField(showsCodeStep() ? Field::code : Field::email);
}

// Covers a sheet destroyed without being closed through done. The field is a child widget, deleted
// later by the base destructor, so it still exists here.
SignInSheet::~SignInSheet() {
    password_->clear();
}

// accept and reject both end here, so the fields are emptied whether the sign-in succeeded or was
// dismissed, and before QDialog::done announces that the dialog finished.
void SignInSheet::done(int result) {
    // The password goes nowhere else: it is wiped as the sheet closes.
    password_->clear();
    code_->clear();
    QDialog::done(result);
}

// `silent` means a keyring that gave no answer, as opposed to one that is missing, which has the
// manager's own text.
QString SignInSheet::keyringNoteText(bool silent) {
    if (!silent) return MacAuthManager::keyringMissingText();
    return localized(QStringLiteral("密钥环没有响应,无法保存登录:退出应用之前会一直保持登录。"),
                     QStringLiteral("The keyring didn't answer, so your sign-in can't be kept: you stay signed in until you quit."),
                     QStringLiteral("金鑰圈沒有回應,無法保存登入:結束應用程式之前會一直保持登入。"),
                     QStringLiteral("キーリングが応答しなかったため、サインインを保存できません。終了するまではサインインしたままです。"));
}

// Each language builds its whole sentence, since the address doesn't stand in the same place in
// all of them: last in Chinese and English, first in Japanese.
QString SignInSheet::codeSentText(const QString& maskedEmail) {
    return localized(QStringLiteral("验证码已发送至 ") + maskedEmail, QStringLiteral("We sent a code to ") + maskedEmail,
                     QStringLiteral("驗證碼已傳送至 ") + maskedEmail, maskedEmail + QStringLiteral(" にコードを送信しました"));
}

// Sets the texts that depend on the language alone and leaves those that also depend on the
// manager's state to render. Runs once from the constructor and again on each locale change.
void SignInSheet::retranslate() {
    setWindowTitle(localized(QStringLiteral("登录澄枢"), QStringLiteral("Sign in to Quorine"), QStringLiteral("登入澄樞"),
                             QStringLiteral("Quorine にサインイン")));
    title_->setText(windowTitle());
    note_->setText(localized(QStringLiteral("登录只用于发到社区、以及读你的器材库。\n不登录,反转与导出照常全部可用。"),
                             QStringLiteral("Signing in is only for posting to the community and reading your gear list.\n"
                                            "Everything else works without an account."),
                             QStringLiteral("登入只用於發到社群、以及讀你的器材庫。\n不登入,反轉與匯出照常全部可用。"),
                             QStringLiteral("サインインはコミュニティへの投稿と機材リストの読み込みにだけ使います。\n"
                                            "それ以外はアカウントなしですべて使えます。")));
    email_->setPlaceholderText(localized(QStringLiteral("邮箱"), QStringLiteral("Email"), QStringLiteral("電子郵件"),
                                         QStringLiteral("メールアドレス")));
    password_->setPlaceholderText(localized(QStringLiteral("密码"), QStringLiteral("Password"), QStringLiteral("密碼"),
                                            QStringLiteral("パスワード")));
    signInButton_->setText(localized(QStringLiteral("登录"), QStringLiteral("Sign in"), QStringLiteral("登入"), QStringLiteral("サインイン")));
    code_->setPlaceholderText(localized(QStringLiteral("6 位验证码"), QStringLiteral("6-digit code"), QStringLiteral("6 位驗證碼"),
                                        QStringLiteral("6 桁のコード")));
    verifyButton_->setText(localized(QStringLiteral("验证"), QStringLiteral("Verify"), QStringLiteral("驗證"), QStringLiteral("確認")));
    differentAccount_->setText(localized(QStringLiteral("换个账号"), QStringLiteral("Use a different account"),
                                         QStringLiteral("換個帳號"), QStringLiteral("別のアカウントを使う")));
    notNow_->setText(localized(QStringLiteral("暂不登录"), QStringLiteral("Not now"), QStringLiteral("暫不登入"), QStringLiteral("今はしない")));
    // As high as the longer of its two texts in this language, whichever it shows and whether it shows.
    int noteHeight = 0;
    // Both texts are tried in the label itself at its fixed width. If they need 28 and 42 pixels,
    // the label is held at 42 for either. The loop leaves the `silent` text in place, so render
    // has to run afterwards to put the right one back.
    for (bool silent : {false, true}) {
        keyringNote_->setText(keyringNoteText(silent));
        noteHeight = std::max(noteHeight, keyringNote_->heightForWidth(keyringNote_->width()));
    }
    keyringNote_->setFixedHeight(noteHeight);
    render();
}

// The one test for which step is current; no separate step flag can drift from the manager. True
// also means that the manager and its challenge exist, which callers rely on before dereferencing
// them.
bool SignInSheet::showsCodeStep() const { return auth_ && auth_->mfaChallenge().has_value(); }

// Sets everything from the manager's present state rather than from what changed, so it can be
// called at any time and repeated without harm.
void SignInSheet::render() {
    const bool busy = auth_ && auth_->isBusy();
    const bool codeStep = showsCodeStep();
    // Without the service's addresses nothing can be sent: no fields to fill in and no button to retry with.
    const bool configured = auth_ && auth_->serviceConfigured();
    credentials_->setVisible(!codeStep);
    codeStep_->setVisible(codeStep);
    if (codeStep) codeSent_->setText(codeSentText(auth_->mfaChallenge()->maskedEmail));
    email_->setEnabled(configured);
    password_->setEnabled(configured);
    signInButton_->setVisible(configured);
    // `configured` is true only with a manager, so the test to its left protects this dereference.
    // The next line can run without one and has to check for itself.
    keyringNote_->setVisible(configured && !auth_->keyringAvailable());
    keyringNote_->setText(keyringNoteText(auth_ && auth_->keyringNotAnswering()));
    signInButton_->setEnabled(!busy);
    verifyButton_->setEnabled(!busy);
    differentAccount_->setEnabled(!busy);
    // Both spinners follow the same flag. Each lives inside its step's widget, so the one in the
    // hidden step stays out of sight.
    credentialsBusy_->setVisible(busy);
    codeBusy_->setVisible(busy);
    // A service that isn't set up takes precedence over the last attempt's error. A null manager
    // counts as not set up and gives the same text.
    const std::optional<QString> error = !configured ? std::optional(MacAuthManager::serviceNotSetUpText())
                                         : auth_ ? auth_->errorMessage() : std::nullopt;
    error_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));
}

// Compares ids, because the signal alone doesn't say that the challenge is another one. From none
// to "a" the focus goes to the code field; "a" again only renders; from "a" to none the focus
// returns to the email and the typed code is cleared.
void SignInSheet::challengeChanged() {
    const std::optional<QString> now = showsCodeStep() ? std::optional(auth_->mfaChallenge()->id) : std::nullopt;
    const bool changed = now != lastChallenge_;
    lastChallenge_ = now;
    // Runs even when the id is the same, to show the challenge's current address, and before the
    // focus moves, so that the target's step is already visible.
    render();
    if (!changed) return;
    if (now) {
        setFocusField(Field::code);
    } else {
        setFocusField(Field::email);
        code_->clear();
    }
}

void SignInSheet::setFocusField(Field field) {
    QLineEdit* target = field == Field::email ? email_ : field == Field::password ? password_ : code_;
    target->setFocus(Qt::OtherFocusReason);
}

// Asks for the focus widget within this sheet, which Qt remembers even while the window isn't
// active. Returns nothing when a button or no widget at all has it.
std::optional<SignInSheet::Field> SignInSheet::focus() const {
    QWidget* focused = focusWidget();
    if (focused == email_) return Field::email;
    if (focused == password_) return Field::password;
    if (focused == code_) return Field::code;
    return std::nullopt;
}

// The field texts are read and the request is begun before submit is entered. Dropping the
// returned task doesn't cancel it: a QCoro coroutine runs on after its Task is destroyed.
void SignInSheet::submitSignIn() {
    if (!auth_) return;
    auto running = submit(this, auth_, onSignedIn_, auth_->signIn(email_->text(), password_->text()));
    Q_UNUSED(running);
}

// Same path as submitSignIn, with the code in place of the credentials; a login at the end of it
// closes the sheet.
void SignInSheet::submitCode() {
    if (!auth_) return;
    auto running = submit(this, auth_, onSignedIn_, auth_->verifyCode(code_->text()));
    Q_UNUSED(running);
}

// Only drops the challenge. Going back to the first step is left to challengeChanged, which runs
// on the manager's signal, so the sheet never switches ahead of the manager.
void SignInSheet::useDifferentAccount() {
    if (!auth_) return;
    auth_->clearChallenge();
}

// Closes through done, which empties the fields. It doesn't stop a request already under way: if
// that one signs the user in later, the callback still runs.
void SignInSheet::notNow() { reject(); }

// The gradient is built for the current rectangle on every paint, so it spans the whole sheet
// again after a change of height.
void SignInSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::charcoalGradient(QRectF(rect())));
}

} // namespace morv

#include "moc_SignInSheet.cpp"
