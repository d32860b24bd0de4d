/*
 * Runs sign-in, the code step, sign-out and the restoring of a stored sign-in, and turns their
 * results into the state and messages that the interface reads. signIn, verifyCode and
 * restoreSession lead to adoptSession, which hands the session to the API client and queues its
 * refresh token for the keyring. Network and keyring answers come later, so a sign-in, sign-out or
 * expiry raises sessionGeneration_, and continuations compare it before they change the session
 * shown. signOutRecord_ separately remembers a sign-out whose token may still be in the keyring.
 * The client's refresh results and the keyring's events arrive through connections made in the
 * constructor.
 */
#include "account/MacAuthManager.hpp"

#include "platform/UserDefaults.hpp"

#include "account/UserID.hpp"

#include "account/HttpTransport.hpp"
#include "account/JsonFields.hpp"
#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/SecretStore.hpp"
#include "platform/WorkPools.hpp"

#include <QDir>

#include <QStringDecoder>
#include <qcoro/qcorofuture.h>

namespace morv {

namespace {

// Texts like this one are handed to setErrorMessage as functions, not strings: errorMessage()
// calls them at each read, so localized picks the wording anew every time.
QString unreadableSignInText() {
    return localized(QStringLiteral("无法读取登录信息,请重新登录。"), QStringLiteral("Couldn't read your sign-in. Please sign in again."),
                     QStringLiteral("無法讀取登入資訊,請重新登入。"),
                     QStringLiteral("サインイン情報を読み取れませんでした。もう一度サインインしてください。"));
}

QString serviceNotAnsweringText() {
    return localized(QStringLiteral("服务没有正常响应,无法确认登录。登录信息已保留,下次启动时会再试。"),
                     QStringLiteral("The service isn't answering, so your sign-in couldn't be checked. It is kept and tried again at the next start."),
                     QStringLiteral("服務沒有正常回應,無法確認登入。登入資訊已保留,下次啟動時會再試。"),
                     QStringLiteral("サービスが正常に応答しないため、サインインを確認できませんでした。サインイン情報は保持され、次回の起動時に再試行します。"));
}

// The counterpart of serviceNotAnsweringText for a running session: there the stored sign-in waits
// for the next start, here the user stays signed in and the next request tries again.
QString sessionNotAnsweringText() {
    return localized(QStringLiteral("服务没有正常响应,无法续期登录。你仍保持登录,下次请求时会再试。"),
                     QStringLiteral("The service isn't answering, so your sign-in couldn't be renewed. You stay signed in, and it's tried again with your next request."),
                     QStringLiteral("服務沒有正常回應,無法續期登入。你仍保持登入,下次請求時會再試。"),
                     QStringLiteral("サービスが正常に応答しないため、サインインを更新できませんでした。サインインしたままで、次のリクエストで再試行します。"));
}

QString otherAccountText() { return APIError::otherAccount().errorDescription(); }

QString unknownOwnerText() {
    return localized(QStringLiteral("无法确认保存的登录属于哪个账户,请重新登录。"),
                     QStringLiteral("The kept sign-in couldn't be matched to an account. Please sign in again."),
                     QStringLiteral("無法確認保存的登入屬於哪個帳戶,請重新登入。"),
                     QStringLiteral("保存されたサインインがどのアカウントのものか確認できませんでした。もう一度サインインしてください。"));
}

// The accounts whose caches this folder holds ("equipment-", "kits-" and "my-posts-<user id>.json"), each once.
QStringList cachedAccounts(const QString& folder) {
    QStringList users;
    // An empty path would make QDir list the current directory.
    if (folder.isEmpty()) return users;
    for (const QString& prefix : {QStringLiteral("equipment-"), QStringLiteral("kits-"), QStringLiteral("my-posts-")}) {
        const QStringList names = QDir(folder).entryList({prefix + QStringLiteral("*.json")}, QDir::Files);
        for (const QString& name : names) {
            // Cuts off the prefix and the five characters of ".json": "kits-" with a 36-character
            // id is 46 long, and 46 - 5 - 5 leaves 36. Lower case makes the files of one account
            // count once, however their names are written.
            const QString id = name.mid(prefix.size(), name.size() - prefix.size() - 5).toLower();
            if (isValidUserID(id) && !users.contains(id)) users.append(id);
        }
    }
    return users;
}

QString invalidAddressText() {
    return localized(QStringLiteral("请输入有效的邮箱地址"), QStringLiteral("Enter a valid email address"),
                     QStringLiteral("請輸入有效的電子郵件地址"), QStringLiteral("有効なメールアドレスを入力してください"));
}

QString emptyPasswordText() {
    return localized(QStringLiteral("请输入密码"), QStringLiteral("Enter your password"), QStringLiteral("請輸入密碼"),
                     QStringLiteral("パスワードを入力してください"));
}

QString codeFormatText() {
    return localized(QStringLiteral("验证码是 6 位数字"), QStringLiteral("The code is 6 digits"), QStringLiteral("驗證碼是 6 位數字"),
                     QStringLiteral("コードは6桁の数字です"));
}

// Code points, so that a character outside the BMP counts once.
bool isSixNumericCharacters(const QString& code) {
    const QList<uint> points = code.toUcs4();
    if (points.size() != 6) return false;
    // isNumber takes number characters of other scripts as well as 0 to 9, so six full-width
    // digits pass.
    for (uint point : points)
        if (!QChar::isNumber(char32_t(point))) return false;
    return true;
}

// An empty string counts as missing: with an empty `error`, a filled `error_code` is the one
// taken.
std::optional<QString> firstNonEmpty(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a && !a->isEmpty()) return a;
    if (b && !b->isEmpty()) return b;
    return std::nullopt;
}

} // namespace

// Marks an operation's request as running until the coroutine that sent it ends, the manager permitting.
class MacAuthManager::RunningRequest {
public:
    // The flag comes as a pointer to member, so signIn and verifyCode can share this class and
    // still block only their own second call.
    RunningRequest(MacAuthManager* owner, bool MacAuthManager::*flag) : owner_(owner), flag_(flag) { owner->*flag_ = true; }
    // Runs on every way out of the coroutine, an early co_return or an exception included. The
    // manager may have been deleted by then, which is why the owner is held in a QPointer.
    ~RunningRequest() {
        if (owner_) owner_.data()->*flag_ = false;
    }
    // A copy would clear the flag at its own end while the request was still running.
    RunningRequest(const RunningRequest&) = delete;
    RunningRequest& operator=(const RunningRequest&) = delete;

private:
    QPointer<MacAuthManager> owner_;
    bool MacAuthManager::*flag_;
};

// Successful and failed replies are read through the same shape. One member of the wrong type, or
// a session that doesn't decode, gives no envelope at all; for a failed reply postAuth then has
// only the status and the start of the body to report.
std::optional<MacAuthManager::AuthEnvelope> MacAuthManager::AuthEnvelope::decode(const QByteArray& data) {
    const std::optional<nlohmann::json> parsed = readJsonOrNothing(data, kReplyJsonLimits);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& j = *parsed;
    AuthEnvelope e;
    if (const auto it = j.find("session"); it != j.end() && !it->is_null()) {
        e.session = MacAPIClient::TokenResponse::decode(*it);
        if (!e.session) return std::nullopt;
    }
    if (!readOptional(j, "mfa_required", e.mfaRequired) || !readOptional(j, "challenge_id", e.challengeID) ||
        !readOptional(j, "masked_email", e.maskedEmail) || !readOptional(j, "suspend_reason", e.suspendReason) ||
        !readOptional(j, "appeal_email", e.appealEmail) || !readOptional(j, "error", e.error) ||
        !readOptional(j, "error_code", e.errorCode) || !readOptional(j, "msg", e.msg) ||
        !readOptional(j, "error_description", e.errorDescription))
        return std::nullopt;
    return e;
}

// Goes from the specific to the general: a known code, an unknown code shown as it is, the reply's
// own detail, and last the status with the body text. A reply with both an unknown code and a
// detail therefore shows the code.
QString MacAuthManager::AuthFailure::errorDescription() const {
    const QString c = code.value_or(QString());
    if (c == QLatin1String("invalid_credentials") || c == QLatin1String("invalid_grant") || c == QLatin1String("bad_credentials"))
        return localized(QStringLiteral("邮箱或密码错误"), QStringLiteral("Wrong email or password"), QStringLiteral("電子郵件或密碼錯誤"),
                         QStringLiteral("メールアドレスまたはパスワードが違います"));
    if (c == QLatin1String("account_suspended")) {
        // An address given in the reply wins over the configured one, which postAuth fills in.
        const QString address = appealEmail ? *appealEmail : supportEmail;
        return localized(QStringLiteral("该账号已被停用。申诉:") + address,
                         QStringLiteral("This account is suspended. Appeal: ") + address,
                         QStringLiteral("此帳號已被停用。申訴:") + address,
                         QStringLiteral("このアカウントは停止されています。異議申し立て:") + address);
    }
    if (c == QLatin1String("invalid_code"))
        return localized(QStringLiteral("验证码不正确"), QStringLiteral("That code isn't right"), QStringLiteral("驗證碼不正確"),
                         QStringLiteral("コードが正しくありません"));
    if (c == QLatin1String("expired"))
        return localized(QStringLiteral("验证码已过期,请重新登录获取新的验证码。"),
                         QStringLiteral("That code expired. Sign in again to get a new one."),
                         QStringLiteral("驗證碼已過期,請重新登入以取得新的驗證碼。"),
                         QStringLiteral("コードの有効期限が切れました。もう一度サインインして新しいコードを受け取ってください。"));
    if (c == QLatin1String("email_not_confirmed"))
        return localized(QStringLiteral("邮箱尚未验证——请在收件箱中查看确认链接"),
                         QStringLiteral("Email not verified yet — check your inbox for the confirmation link"),
                         QStringLiteral("電子郵件尚未驗證——請在收件匣中查看確認連結"),
                         QStringLiteral("メールアドレスがまだ確認されていません — 受信トレイの確認リンクをご確認ください"));
    if (c == QLatin1String("over_request_rate_limit") || c == QLatin1String("too_many_requests") ||
        c == QLatin1String("too_many_attempts"))
        return localized(QStringLiteral("尝试次数过多,请稍后再试。"), QStringLiteral("Too many attempts. Try again later."),
                         QStringLiteral("嘗試次數過多,請稍後再試。"), QStringLiteral("試行回数が多すぎます。後でもう一度お試しください。"));
    if (!c.isEmpty())
        return localized(QStringLiteral("登录失败(") + c + QLatin1Char(')'), QStringLiteral("Sign-in failed (") + c + QLatin1Char(')'),
                         QStringLiteral("登入失敗(") + c + QLatin1Char(')'),
                         QStringLiteral("サインインに失敗しました(") + c + QLatin1Char(')'));
    if (detail && !detail->isEmpty())
        return localized(QStringLiteral("登录失败:") + *detail, QStringLiteral("Sign-in failed: ") + *detail,
                         QStringLiteral("登入失敗:") + *detail, QStringLiteral("サインインに失敗しました:") + *detail);
    return APIError::http(status, body).errorDescription();
}

MacAuthManager::MacAuthManager(MacAPIClient* api, QNetworkAccessManager* network, UserDefaults* defaults, QObject* parent)
    : QObject(parent), api_(api), transport_(new HttpTransport(network, this)), signOutRecord_(defaults), defaults_(defaults) {
    // The client calls back on its own refresh failure; the manager may be gone by then.
    api->onSessionExpired = [self = QPointer<MacAuthManager>(this)] {
        if (!self) return;
        // Queued, so that expireSession and its handlers run from the event loop and not inside
        // the client's refresh coroutine, which still has to release its waiters after this call.
        // isLoggedIn_ is read when the queued call runs, because a sign-out may have come first.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self && self->isLoggedIn_) self->expireSession();
            },
            Qt::QueuedConnection);
    };
    connect(api, &MacAPIClient::tokenStoreAnswered, this, &MacAuthManager::followKeyring);
    connect(api, &MacAPIClient::refreshTokenSaved, this, &MacAuthManager::followRefreshSave);
    connect(api, &MacAPIClient::refreshJudged, this, &MacAuthManager::followSessionRefresh);
    connect(&SecretStore::Events::shared(), &SecretStore::Events::dismissalEnded, this, &MacAuthManager::catchUpWithKeyring);
    connect(&SecretStore::Events::shared(), &SecretStore::Events::keyringChanged, this, &MacAuthManager::catchUpWithKeyring);
    // The two events above only need unfinished keyring work caught up. A service that has just
    // come on the bus may also owe a launch its read, and keyringArrived adds that.
    connect(&SecretStore::Events::shared(), &SecretStore::Events::serviceArrived, this, &MacAuthManager::keyringArrived);
}

void MacAuthManager::followKeyring() {
    // Without a client or a token store the finding counts as answered, so no keyring trouble is
    // reported where there is nothing to ask.
    const KeyringFinding found = api_ && api_->sharedTokenStore() ? api_->sharedTokenStore()->keyringFinding() : KeyringFinding::answered;
    if (found != keyring_) publish(keyring_, found, &MacAuthManager::keyringAvailableChanged);
}

void MacAuthManager::followRefreshSave(RefreshTokenSave saved) {
    if (!isLoggedIn_) return;
    if (saved == RefreshTokenSave::saved) {
        keepStoredUser();
        notKeptTold_ = false;
        setNotKept(NotKept::no);
        return;
    }
    // A refresh's save the user's answer turned down tells as much as the sign-in's own. Once for each stretch of
    // saves not kept: the next hour's refresh doesn't bring back a notice the user dismissed.
    const NotKept notKept = notKeptAfter(saved);
    // A save that gives NotKept::no here was not kept for a reason that isn't announced, and it
    // leaves notKeptTold_ as it was. Turned down at 10:00, the notice appears; turned down again
    // at 11:00, it doesn't, unless a save succeeded in between.
    if (notKept == NotKept::no || notKeptTold_) return;
    notKeptTold_ = true;
    setNotKept(notKept);
}

// A refusal has no branch here: it reaches the manager through onSessionExpired and expireSession.
void MacAuthManager::followSessionRefresh(MacAPIClient::RefreshVerdict::Kind kind) {
    using Kind = MacAPIClient::RefreshVerdict::Kind;
    if (!isLoggedIn_) return;
    if (kind == Kind::granted) {
        // Only a message put up by a refresh is taken down, so a sign-in error doesn't vanish
        // because a refresh in the background went through.
        if (errorFromRefresh_) setErrorMessage(std::nullopt);
    } else if (kind == Kind::notAnswering) {
        // The second argument marks the message as a refresh's own. A later granted refresh or
        // dismissRefreshNotice may then remove it, and clearSignInError leaves it alone.
        setErrorMessage(&sessionNotAnsweringText, true);
    } else if (kind == Kind::otherAccount) {
        setErrorMessage(&otherAccountText, true);
    }
}

// Gives nothing once the session counts as expired. restoreSession sets both for an unreadable
// sign-in, for example, and the text is then to be had from errorMessage() only.
std::optional<QString> MacAuthManager::refreshNotice() const {
    if (!errorFromRefresh_ || sessionExpired_) return std::nullopt;
    return errorMessage();
}

void MacAuthManager::dismissRefreshNotice() {
    if (errorFromRefresh_) setErrorMessage(std::nullopt);
}

// The user id in the defaults belongs with the token in the keyring: restoreSession needs it to
// tell whether a refresh answers for the same account.
void MacAuthManager::keepStoredUser() {
    if (defaults_ && userID_) defaults_->setString(QString::fromLatin1(kStoredUserKey), *userID_);
}

// restoreAwaitsKeyring_ holds the generation in which a read found no keyring. If it still equals
// the current one, no sign-in, sign-out or expiry has come since, and the launch's read can be
// made again.
void MacAuthManager::keyringArrived() {
    catchUpWithKeyring();
    // Queued behind the catch-up, as a launch's read would be.
    if (restoreAwaitsKeyring_ == sessionGeneration_ && !isLoggedIn_) {
        // The call starts the coroutine, and it runs on after the task object is gone.
        auto restoring = restoreSession();
        Q_UNUSED(restoring);
    }
}

void MacAuthManager::catchUpWithKeyring() {
    if (!api_) return;
    // Both numbers are read now and not in the continuation, where they might already belong to a
    // sign-in or sign-out made while the keyring was working.
    const quint64 generation = sessionGeneration_;
    const quint64 round = signOutRecord_.round();
    // Queued behind every save and removal asked for so far, and ahead of every later one: what it hands over is
    // the latest, and a later sign-out still removes what it saved.
    RefreshTokenStore::call<RefreshTokenCatchUp>([store = api_->sharedTokenStore()] { return store->catchUp(); })
        .then(this, [this, generation, round](RefreshTokenCatchUp done) {
            // The sign-in is kept after all, stored over whatever an earlier sign-out left behind.
            if (done == RefreshTokenCatchUp::saved && generation == sessionGeneration_) {
                keepStoredUser();
                notKeptTold_ = false;
                setNotKept(NotKept::no);
            }
            if (done == RefreshTokenCatchUp::saved || done == RefreshTokenCatchUp::removed) signOutRecord_.confirm(round);
            followKeyring();
        });
}

// Works from the stored token towards a session: pending sign-out, service addresses, keyring
// read, owner, refresh. After each wait it checks that the manager exists and that the generation
// is unchanged, so a sign-in made while the keyring was being read isn't overwritten.
QCoro::Task<void> MacAuthManager::restoreSession() {
    QPointer<MacAuthManager> self(this);
    // The user signed out of what the keyring may still hold: it is removed, never restored.
    if (signOutRecord_.pending()) {
        removeSignedOutSignIn();
        co_return;
    }
    // Without the service a stored sign-in can be neither refreshed nor refused: it stays for a run that has one.
    if (!serviceConfigured()) co_return;
    const quint64 generation = sessionGeneration_;
    // Set again below only if this read finds no keyring either; otherwise a later arrival of the
    // service would repeat a read that had its answer.
    restoreAwaitsKeyring_.reset();
    auto loading = RefreshTokenStore::call<RefreshTokenRead>([store = api_->sharedTokenStore()] { return store->loadRefreshToken(); });
    const RefreshTokenRead read = co_await loading;
    if (!self) co_return;
    followKeyring();
    if (generation != sessionGeneration_) co_return;
    // No Secret Service, or one that did not answer: nothing could be read, which is no expired session. The read
    // is made again when one comes on the bus, unless a sign-in or sign-out comes first.
    if (read.noKeyring) restoreAwaitsKeyring_ = generation;
    // Nothing stored is the plain signed-out state and needs no message. A failed read does, since
    // a sign-in may well be there.
    if (read.kind == RefreshTokenRead::Kind::notFound) co_return;
    if (read.kind == RefreshTokenRead::Kind::failure) {
        setSessionExpired(true);
        setErrorMessage(&unreadableSignInText, true);
        co_return;
    }
    // A sign-in is one person's: whose it is is known before a refresh is taken. An install made before the user was
    // kept learns it from the one account whose caches it holds; otherwise the person signs in again.
    std::optional<QString> owner = defaults_ ? defaults_->stringValue(QString::fromLatin1(kStoredUserKey)) : std::nullopt;
    if (!owner) {
        // The folder is listed in the background, with a copy of its path, because this coroutine
        // may outlive the manager during the wait.
        auto looking = runInBackground([folder = accountCacheFolder_] { return cachedAccounts(folder); });
        const QStringList found = co_await looking;
        if (!self || generation != sessionGeneration_) co_return;
        // No account gives no owner, and two give no way to choose between them, so exactly one is
        // required.
        if (found.size() != 1) {
            setSessionExpired(true);
            setErrorMessage(&unknownOwnerText, true);
            co_return;
        }
        owner = found.front();
    }
    std::exception_ptr failure;
    try {
        auto refreshing = refresh(read.token, *owner);
        co_await refreshing;
    } catch (...) {
        failure = std::current_exception();
    }
    // A successful refresh ends here too: adoptSession has already set the state, and what follows
    // deals with failures only.
    if (!failure || !self || generation != sessionGeneration_) co_return;
    // The same rule as the session's own refresh (MacAPIClient::judgeRefresh): only a refusal ends the stored
    // sign-in; the token stays for the next start otherwise.
    std::optional<MacAPIClient::RefreshVerdict::Kind> kind;
    // `kind` stays empty for an exception of another type. It then falls under the same branch as
    // notAnswering, so an unexpected failure keeps the stored token.
    try {
        std::rethrow_exception(failure);
    } catch (const RefreshFailure& e) {
        kind = e.kind;
    } catch (...) {
    }
    if (kind == MacAPIClient::RefreshVerdict::Kind::otherAccount) {
        setErrorMessage(&otherAccountText, true);
        co_return;
    }
    if (kind != MacAPIClient::RefreshVerdict::Kind::refused) {
        setErrorMessage(&serviceNotAnsweringText, true);
        co_return;
    }
    // Only queued: the expiry below takes effect without waiting for the keyring.
    RefreshTokenStore::call<bool>([store = api_->sharedTokenStore()] { return store->deleteRefreshToken(); }).then(this, [this](bool) {
        followKeyring();
    });
    expireSession();
}

std::optional<QString> MacAuthManager::errorMessage() const {
    if (!errorMessage_) return std::nullopt;
    return errorMessage_();
}

// The mirror of dismissRefreshNotice. Both kinds of message share errorMessage_, and
// errorFromRefresh_ tells them apart.
void MacAuthManager::clearSignInError() {
    if (errorMessage_ && !errorFromRefresh_) setErrorMessage(std::nullopt);
}

bool MacAuthManager::serviceConfigured() const {
    if (!api_) return false;
    const ServiceEndpoints& endpoints = api_->endpoints();
    // Sign-in posts to the web address, while a refresh needs the auth address and the key, so one
    // missing part counts as not set up. A key made of spaces counts as missing.
    return endpoints.web(QStringLiteral("/api/auth-login")) && endpoints.auth(QStringLiteral("/auth/v1/token")) &&
           !endpoints.anonKey.trimmed().isEmpty();
}

QString MacAuthManager::serviceNotSetUpText() {
    return localized(QStringLiteral("登录尚未设置:缺少网络服务的地址。请按 README 中“The web service”一节进行设置。"),
                     QStringLiteral("Sign-in isn't set up: the web service's addresses are missing. Set them as the README's "
                                    "\"The web service\" describes."),
                     QStringLiteral("登入尚未設定:缺少網路服務的位址。請依 README 中「The web service」一節進行設定。"),
                     QStringLiteral("サインインが設定されていません。Web サービスのアドレスがありません。README の"
                                    "「The web service」の説明に従って設定してください。"));
}

QString MacAuthManager::keyringMissingText() {
    return localized(QStringLiteral("这台电脑没有密钥环,无法保存登录:退出应用之前会一直保持登录。"),
                     QStringLiteral("This computer has no keyring, so your sign-in can't be kept: you stay signed in until you quit."),
                     QStringLiteral("這台電腦沒有金鑰圈,無法保存登入:結束應用程式之前會一直保持登入。"),
                     QStringLiteral("このコンピュータにはキーリングがないため、サインインを保存できません。終了するまではサインインしたままです。"));
}

QString MacAuthManager::signInNotKeptText() {
    return localized(QStringLiteral("密钥环没有建立,这台电脑无法保存登录:退出应用之前会一直保持登录。"),
                     QStringLiteral("No keyring was set up, so your sign-in isn't kept on this computer: you stay signed in until you quit."),
                     QStringLiteral("金鑰圈沒有建立,這台電腦無法保存登入:結束應用程式之前會一直保持登入。"),
                     QStringLiteral("キーリングが作成されなかったため、このコンピュータにサインインを保存できません。終了するまではサインインしたままです。"));
}

QString MacAuthManager::keyringNotUnlockedText() {
    return localized(QStringLiteral("密钥环没有解锁,这台电脑无法保存登录:退出应用之前会一直保持登录。"),
                     QStringLiteral("The keyring wasn't unlocked, so your sign-in isn't kept on this computer: you stay signed in until you quit."),
                     QStringLiteral("金鑰圈沒有解鎖,這台電腦無法保存登入:結束應用程式之前會一直保持登入。"),
                     QStringLiteral("キーリングのロックが解除されなかったため、このコンピュータにサインインを保存できません。終了するまではサインインしたままです。"));
}

QString MacAuthManager::keyringNotAnsweringText() {
    return localized(QStringLiteral("密钥环没有响应,这台电脑无法保存登录:退出应用之前会一直保持登录。"),
                     QStringLiteral("The keyring didn't answer, so your sign-in isn't kept on this computer: you stay signed in until you quit."),
                     QStringLiteral("金鑰圈沒有回應,這台電腦無法保存登入:結束應用程式之前會一直保持登入。"),
                     QStringLiteral("キーリングが応答しなかったため、このコンピュータにサインインを保存できません。終了するまではサインインしたままです。"));
}

// Call this after followKeyring, because noKeyring is reported only while keyring_ is silent.
// adoptSession keeps that order, and the client emits tokenStoreAnswered before refreshTokenSaved,
// which has the same effect.
MacAuthManager::NotKept MacAuthManager::notKeptAfter(RefreshTokenSave saved) const {
    // The user turned the keyring down themselves; they are told the sign-in lasts only for this run. A keyring that
    // didn't answer may have missed the latest token: the next start would send one the service has replaced.
    return saved == RefreshTokenSave::declined                                              ? NotKept::noKeyringSetUp
           : saved == RefreshTokenSave::notUnlocked                                         ? NotKept::keyringLocked
           : saved == RefreshTokenSave::noKeyring && keyring_ == KeyringFinding::silent ? NotKept::keyringSilent
                                                                                            : NotKept::no;
}

// NotKept::no also ends in the last text, so the notice means something only while notKept_ has
// another value.
QString MacAuthManager::signInNotKeptNotice() const {
    return notKept_ == NotKept::keyringLocked   ? keyringNotUnlockedText()
           : notKept_ == NotKept::keyringSilent ? keyringNotAnsweringText()
                                                : signInNotKeptText();
}

// A removal that fails leaves the sign-out unconfirmed. While it is pending, restoreSession comes
// back here instead of reading the token.
void MacAuthManager::removeSignedOutSignIn() {
    const quint64 round = signOutRecord_.round();
    RefreshTokenStore::call<bool>([store = api_->sharedTokenStore()] { return store->deleteRefreshToken(); })
        .then(this, [this, round](bool removed) {
            if (removed) signOutRecord_.confirm(round);
            followKeyring();
        });
}

// The launch's own refresh, made while the client has no session to refresh. Failures to get a
// usable session are thrown as RefreshFailure with the verdict's kind, from which restoreSession
// decides whether the stored token stays.
QCoro::Task<void> MacAuthManager::refresh(QString refreshToken, QString user) {
    QPointer<MacAuthManager> self(this);
    const quint64 generation = sessionGeneration_;
    const std::optional<QUrl> url = api_->endpoints().auth(QStringLiteral("/auth/v1/token?grant_type=refresh_token"));
    if (!url) throw RefreshFailure{MacAPIClient::RefreshVerdict::Kind::notAnswering};
    QNetworkRequest request = makeRequest(*url, api_->transferTimeout(), true);
    request.setRawHeader("apikey", api_->endpoints().anonKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    const nlohmann::json body = {{"refresh_token", refreshToken.toStdString()}};
    auto sending = transport_->send(request, "POST", QByteArray::fromStdString(body.dump()), api_->transferTimeout());
    const HttpReply reply = co_await sending;
    // judgeRefresh is static and works on locals only, so it may run before `self` is checked.
    const MacAPIClient::RefreshVerdict verdict = MacAPIClient::judgeRefresh(reply, user);
    // A session of anyone but the stored sign-in's user is neither shown nor kept.
    if (verdict.kind != MacAPIClient::RefreshVerdict::Kind::granted) throw RefreshFailure{verdict.kind};
    // Someone signed in or out while the launch refresh ran: their state wins.
    if (!self || generation != sessionGeneration_) co_return;
    auto adopting = adoptSession(verdict.tokens);
    co_await adopting;
}

// The reply is checked in full before anything changes, so a bad one leaves the current session
// and the stored token untouched. After that the client's session is set first, then the keyring
// is asked, and the visible state comes last.
QCoro::Task<void> MacAuthManager::adoptSession(MacAPIClient::TokenResponse response,
                                                std::optional<std::chrono::steady_clock::time_point> keyringBy) {
    if (!response.accessToken || response.accessToken->isEmpty() || !response.refreshToken ||
        response.refreshToken->isEmpty() || !response.user || !response.user->id || response.user->id->isEmpty())
        throw APIError::emptyPayload(QStringLiteral("响应 200 但缺 access_token / refresh_token / user.id"));
    // The id names cache files and goes into queries: only the back end's UUID form is taken.
    if (!isValidUserID(*response.user->id)) throw APIError::decoding(QStringLiteral("user.id is not a UUID"));
    QPointer<MacAuthManager> self(this);
    // Raised before the wait: a restore or an earlier sign-in still under way is out of date from
    // here on.
    const quint64 generation = ++sessionGeneration_;
    MacAPIClient::Session session{*response.accessToken, *response.refreshToken, *response.user->id,
                                  api_->now().addSecs(response.expiresIn.value_or(3600))};
    // The client has the session before the keyring is asked, so requests can already use it while
    // an unlock prompt is up.
    api_->setSession(session);
    const quint64 round = signOutRecord_.round();
    auto saving = RefreshTokenStore::call<RefreshTokenSave>([store = api_->sharedTokenStore(), token = session.refreshToken, keyringBy] {
        // The time limit is created inside the queued function, next to the one save it is meant
        // for. A restored sign-in passes no limit.
        const SecretStore::AnswerBy bounded(keyringBy);
        return store->saveRefreshToken(token);
    });
    const RefreshTokenSave saved = co_await saving;
    if (!self) co_return;
    // Stored over whatever an earlier sign-out left behind.
    if (saved == RefreshTokenSave::saved) {
        signOutRecord_.confirm(round);
        if (defaults_) defaults_->setString(QString::fromLatin1(kStoredUserKey), session.userID);
    }
    // A session without a keyring, or a keyring that failed otherwise, is not reported here: the session works for
    // this run either way.
    followKeyring();
    // A sign-out or another sign-in during the save ends it here. What the keyring was found to be
    // holds for the newer state as well, but the user and the signed-in flag do not.
    if (generation != sessionGeneration_) co_return;
    // A notice given by the sign-in itself counts as told, so the first refresh whose save isn't
    // kept doesn't bring it up again.
    notKeptTold_ = notKeptAfter(saved) != NotKept::no;
    setNotKept(notKeptAfter(saved));
    setUserID(session.userID);
    setEmail(response.user->email);
    // Comes after the user and the email, so whoever reacts to this change finds both filled in.
    setLoggedIn(true);
    setSessionExpired(false);
}

// Leaves the client's session and the stored token to its callers: the client has cleared both
// before onSessionExpired, and restoreSession queues the removal itself.
void MacAuthManager::expireSession() {
    // Copied first, because the setters below clear it and the handlers need to know whose session
    // ended. A refusal at launch has no user yet, so no handler is called then.
    const std::optional<QString> leaving = userID_;
    if (defaults_) defaults_->remove(QString::fromLatin1(kStoredUserKey));
    ++sessionGeneration_;
    setNotKept(NotKept::no);
    // The flag falls before the user is cleared, the reverse of adoptSession, so that nobody sees
    // a signed-in state without a user. signOut keeps the same order.
    setLoggedIn(false);
    setUserID(std::nullopt);
    setEmail(std::nullopt);
    setSessionExpired(true);
    if (leaving)
        for (const Handler& handler : onSessionExpire) handler(*leaving);
}

// Doesn't wait for the keyring: the local state falls at once, and the removal of the stored token
// finishes behind it.
void MacAuthManager::signOut() {
    const std::optional<QString> leaving = userID_;
    if (defaults_) defaults_->remove(QString::fromLatin1(kStoredUserKey));
    ++sessionGeneration_;
    // Recorded before the removal is queued, so a removal that never finishes is still known to be
    // owed. removeSignedOutSignIn reads the round after this and so confirms this sign-out, not an
    // earlier one.
    signOutRecord_.signedOut();
    removeSignedOutSignIn();
    // Cleared at once, so that a refresh still running for this session is discarded.
    if (api_) api_->setSession(std::nullopt);
    setNotKept(NotKept::no);
    setLoggedIn(false);
    setUserID(std::nullopt);
    setEmail(std::nullopt);
    setSessionExpired(false);
    if (leaving)
        for (const Handler& handler : onSignOut) handler(*leaving);
}

// Throws for a failed exchange and for a status outside 2xx, the latter as an AuthFailure built
// from the reply. A 2xx reply is returned even if its body didn't decode; the callers check for
// the members they need.
QCoro::Task<MacAuthManager::AuthResponse> MacAuthManager::postAuth(QString endpoint, nlohmann::json body) {
    const std::optional<QUrl> url = api_->endpoints().web(QStringLiteral("/api/") + endpoint);
    if (!url) throw APIError::emptyPayload(QStringLiteral("端点 URL 拼不出来"));
    QNetworkRequest request = makeRequest(*url, api_->transferTimeout(), true);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", MacAPIClient::userAgent().toUtf8());
    auto sending = transport_->send(request, "POST", QByteArray::fromStdString(body.dump()), api_->transferTimeout());
    const HttpReply reply = co_await sending;
    if (reply.transportFailed()) throw APIError::network(reply.error, reply.errorText);
    if (!reply.isHttp) throw APIError::decoding(QStringLiteral("非 HTTP 响应"));
    const std::optional<AuthEnvelope> envelope = AuthEnvelope::decode(reply.body);
    if (reply.succeeded()) {
        AuthResponse response{envelope, std::nullopt, std::nullopt, std::nullopt};
        if (envelope) {
            response.mfaRequired = envelope->mfaRequired;
            response.challengeID = envelope->challengeID;
            response.maskedEmail = envelope->maskedEmail;
        }
        co_return response;
    }
    AuthFailure failure;
    if (envelope) {
        failure.code = firstNonEmpty(envelope->error, envelope->errorCode);
        failure.detail = firstNonEmpty(envelope->msg, envelope->errorDescription);
        failure.appealEmail = envelope->appealEmail;
    }
    failure.status = reply.status;
    QStringDecoder strict(QStringDecoder::Utf8);
    const QString start = strict(reply.body.left(400));
    // The decoding happens when `start` is built, so hasError has to be asked after it. Text that
    // isn't valid UTF-8 is dropped whole rather than shown with replacement characters.
    failure.body = strict.hasError() ? QString() : start;
    failure.supportEmail = api_->endpoints().supportEmail;
    throw failure;
}

// Rethrowing is the way to look inside an exception_ptr. A null pointer, or an exception that
// isn't a LocalizedError, gets the general sentence at the end.
QString MacAuthManager::failureMessage(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const LocalizedError& e) {
        return e.errorDescription();
    } catch (...) {
    }
    return localized(QStringLiteral("登录失败,请重试。"), QStringLiteral("Sign-in failed. Please try again."),
                     QStringLiteral("登入失敗,請重試。"), QStringLiteral("サインインに失敗しました。もう一度お試しください。"));
}

namespace {
// What a keyring call that gave up takes to end, and the sheet to close after it.
constexpr std::chrono::milliseconds kEndingAfterTheKeyring{100};
// What the keyring is given at least, however long the service took: a keyring that answers is not called silent
// for the service's slowness.
constexpr std::chrono::milliseconds kKeyringAtLeast{1000};
} // namespace

QCoro::Task<void> MacAuthManager::adoptGrantedSession(AuthResponse response, std::chrono::steady_clock::time_point busySince) {
    // postAuth lets a 2xx reply without a session through, so it is turned down here.
    if (!response.envelope || !response.envelope->session)
        throw APIError::emptyPayload(QStringLiteral("响应 200 但没有 session"));
    // The later of two moments: the busy bound less 100 ms, counted from the start of the
    // operation, or one second from now. Were the bound 10 s, an answer after 2 s would give the
    // keyring until 9.9 s, and an answer after 9.5 s would give it until 10.5 s.
    const auto keyringBy = std::max(busySince + kBusyBound - kEndingAfterTheKeyring, std::chrono::steady_clock::now() + kKeyringAtLeast);
    auto adopting = adoptSession(*response.envelope->session, keyringBy);
    co_await adopting;
}

QCoro::Task<void> MacAuthManager::signIn(QString email, QString password) {
    // A second press (Return in a field while the button is disabled) must not send again: each login mails a code.
    if (signInRunning_) co_return;
    QPointer<MacAuthManager> self(this);
    const QString address = email.trimmed();
    // No address to send to: a retry cannot help, so say what is missing instead.
    if (!serviceConfigured()) {
        setErrorMessage(&serviceNotSetUpText);
        co_return;
    }
    if (address.isEmpty() || !address.contains(QLatin1Char('@'))) {
        setErrorMessage(&invalidAddressText);
        co_return;
    }
    if (password.isEmpty()) {
        setErrorMessage(&emptyPasswordText);
        co_return;
    }
    // Placed after the input checks, which return without sending, and before the first wait, so a
    // second call during the request finds the flag set.
    const RunningRequest running(this, &MacAuthManager::signInRunning_);
    const auto busySince = std::chrono::steady_clock::now();
    setBusy(true);
    setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        auto posting = postAuth(QStringLiteral("auth-login"),
                                {{"email", address.toStdString()}, {"password", password.toStdString()}});
        const AuthResponse response = co_await posting;
        // The manager may have been deleted during the wait, so `self` is asked before a member is
        // touched.
        if (!self) co_return;
        // Asked before a session is looked for, since a reply that wants a code signs nobody in
        // yet. The challenge kept here is what verifyCode goes on from; an absent mfa_required
        // counts as false.
        if (response.mfaRequired.value_or(false)) {
            if (!response.challengeID || response.challengeID->isEmpty())
                throw APIError::emptyPayload(QStringLiteral("mfa_required 但没有 challenge_id"));
            // Without a masked address in the reply, the one the user typed is shown.
            setMfaChallenge(MFAChallenge{*response.challengeID, response.maskedEmail.value_or(address)});
            setBusy(false);
            co_return;
        }
        auto adopting = adoptGrantedSession(response, busySince);
        co_await adopting;
        if (!self) co_return;
        setBusy(false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    // The closure keeps the exception and not its text, so the message is worded again at each
    // read.
    setErrorMessage([failure] { return failureMessage(failure); });
    setBusy(false);
}

QCoro::Task<void> MacAuthManager::verifyCode(QString code) {
    if (verifyRunning_) co_return;
    QPointer<MacAuthManager> self(this);
    if (!mfaChallenge_) co_return;
    const QString trimmed = code.trimmed();
    if (!isSixNumericCharacters(trimmed)) {
        setErrorMessage(&codeFormatText);
        co_return;
    }
    const RunningRequest running(this, &MacAuthManager::verifyRunning_);
    const auto busySince = std::chrono::steady_clock::now();
    setBusy(true);
    setErrorMessage(std::nullopt);
    // Copied before the wait, because the challenge may be cleared or replaced while the request
    // runs. stillPending compares against this copy.
    const QString challengeID = mfaChallenge_->id;
    auto stillPending = [&] { return self && self->mfaChallenge_ && self->mfaChallenge_->id == challengeID; };
    std::exception_ptr failure;
    try {
        auto posting = postAuth(QStringLiteral("auth-login-verify"),
                                {{"challenge_id", challengeID.toStdString()}, {"code", trimmed.toStdString()}});
        const AuthResponse response = co_await posting;
        if (!self) co_return;
        // The reply belongs to a challenge that is gone, so even a session it grants is not
        // adopted.
        if (!stillPending()) {
            setBusy(false);
            co_return;
        }
        auto adopting = adoptGrantedSession(response, busySince);
        co_await adopting;
        if (!self) co_return;
        // Cleared only after the session was adopted: a wrong code throws before this, and the
        // same challenge stays open for another try.
        setMfaChallenge(std::nullopt);
        setBusy(false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    // The answer to a challenge that was since replaced says nothing about the new one.
    if (stillPending()) setErrorMessage([failure] { return failureMessage(failure); });
    // Falls even when the message is withheld, since this request has ended either way.
    setBusy(false);
}

} // namespace morv

#include "moc_MacAuthManager.cpp"
