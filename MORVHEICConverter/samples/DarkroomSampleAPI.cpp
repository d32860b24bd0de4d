/*
 * Turns each step of contributing image samples into one HTTP exchange, and each failed exchange
 * into a Failure tagged with its step. A public coroutine builds a JSON body, send() adds address,
 * headers and signature through prepare(), and the check functions turn the reply into a typed
 * result or throw. The PNG upload bypasses send() and goes straight to the address uploadURL()
 * obtained. The static functions work on the error afterwards: classify() sorts it by step, status
 * and server code, and Failure::errorDescription() words it for the user. No protocol state is
 * kept between calls, so the caller carries credential, upload target and order.
 */
#include "samples/DarkroomSampleAPI.hpp"

#include "account/HttpTransport.hpp"
#include "account/ServiceEndpoints.hpp"
#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"

#include <nlohmann/json.hpp>

namespace morv {

Q_LOGGING_CATEGORY(lcDarkroomSamples, "darkroom-samples")

using API = DarkroomSampleAPI;

namespace {

// Being [[noreturn]], this lets value-returning functions end in a failure without a return
// statement. The APIError travels inside the Failure's exception_ptr, so a handler for APIError
// does not see it; it has to be taken from Failure::underlying.
[[noreturn]] void failWith(API::Step step, APIError error) { throw API::Failure(step, std::make_exception_ptr(std::move(error))); }

// A reply member: absent or null is nothing; another type than asked is a decoding failure.
template <typename T>
std::optional<T> member(const nlohmann::json& reply, const char* key) {
    // The lookup relies on reply being an object, which parseReply() has already enforced.
    const auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) throw std::runtime_error(std::string(key) + " is not a boolean");
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a string");
    } else {
        // Nothing is rounded or converted: 12 passes, while 12.5 or the string "12" is a decoding
        // failure.
        if (!it->is_number_integer()) throw std::runtime_error(std::string(key) + " is not an integer");
    }
    return it->get<T>();
}

// Parses a reply within the size and shape limits of kReplyJsonLimits. Broken JSON, a breached
// limit and a valid but non-object value such as [] all end as the same decoding failure of the
// step, so callers can look up members without checking the type again.
nlohmann::json parseReply(API::Step step, const QByteArray& bytes) {
    try {
        nlohmann::json j = readJson(bytes, kReplyJsonLimits);
        if (!j.is_object()) throw std::runtime_error("the reply is not an object");
        return j;
    } catch (const std::exception& e) {
        failWith(step, APIError::decoding(QString::fromUtf8(e.what())));
    }
}

// Gives member()'s plain runtime_error the step it belongs to. A missing member still comes back
// as nothing rather than as a failure, because only the calling check knows whether it is
// required.
template <typename T>
std::optional<T> replyMember(API::Step step, const nlohmann::json& reply, const char* key) {
    try {
        return member<T>(reply, key);
    } catch (const std::exception& e) {
        failWith(step, APIError::decoding(QString::fromUtf8(e.what())));
    }
}

} // namespace

// stepFromRaw() compares against these very strings, so changing one means that text made with the
// old spelling no longer maps back to its step.
const char* DarkroomSampleAPI::rawValue(Step step) {
    switch (step) {
    case Step::register_: return "register";
    case Step::consentRecord: return "consent_record";
    case Step::sign: return "sign";
    case Step::upload: return "upload";
    case Step::commit: return "commit";
    case Step::count: return "count";
    case Step::delete_: return "delete";
    }
    // Reached only by a value outside the enum, since every enumerator returns above.
    return "";
}

std::optional<API::Step> DarkroomSampleAPI::stepFromRaw(const QString& raw) {
    // The steps are listed by hand, so a new enumerator has to be added here as well as in
    // rawValue(); left out, its text would come back as nothing. The comparison is exact, so
    // "Upload" does not match "upload".
    for (Step s : {Step::register_, Step::consentRecord, Step::sign, Step::upload, Step::commit, Step::count, Step::delete_})
        if (raw == QLatin1String(rawValue(s))) return s;
    return std::nullopt;
}

// Each text is a fragment without a full stop, because Failure::errorDescription() sets it into a
// sentence: "uploading a sample" becomes "Failed while uploading a sample."
QString DarkroomSampleAPI::phrase(Step step) {
    switch (step) {
    case Step::register_:
        return localized(QStringLiteral("登记本机"), QStringLiteral("registering this computer"), QStringLiteral("登記本機"), QStringLiteral("このコンピュータの登録"));
    case Step::consentRecord:
        return localized(QStringLiteral("记录同意"), QStringLiteral("recording your choice"), QStringLiteral("記錄同意"), QStringLiteral("同意の記録"));
    case Step::sign:
        return localized(QStringLiteral("取上传地址"), QStringLiteral("getting an upload URL"), QStringLiteral("取上傳位址"),
                         QStringLiteral("アップロード先の取得"));
    case Step::upload:
        return localized(QStringLiteral("上传样本"), QStringLiteral("uploading a sample"), QStringLiteral("上傳樣本"),
                         QStringLiteral("サンプルのアップロード"));
    case Step::commit:
        return localized(QStringLiteral("登记样本"), QStringLiteral("registering a sample"), QStringLiteral("登記樣本"), QStringLiteral("サンプルの登録"));
    case Step::count:
        return localized(QStringLiteral("读取已贡献条数"), QStringLiteral("reading your contribution count"), QStringLiteral("讀取已貢獻筆數"),
                         QStringLiteral("提供件数の取得"));
    case Step::delete_:
        return localized(QStringLiteral("删除已上传样本"), QStringLiteral("deleting uploaded samples"), QStringLiteral("刪除已上傳樣本"),
                         QStringLiteral("アップロード済みサンプルの削除"));
    }
    return {};
}

// An exception_ptr can only be inspected by rethrowing it, hence the local try. A Failure is not
// unwrapped here: passing one gives nothing, so callers hand over its underlying error instead.
std::optional<APIError> DarkroomSampleAPI::apiErrorOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Reads the code out of the body text that checkReply() stored in the http error. A body that is
// not a complete JSON object, such as an HTML error page, or one whose "error" is not a string
// gives nothing, and classify() then decides on the status alone.
std::optional<QString> DarkroomSampleAPI::serverErrorCode(const std::exception_ptr& error) {
    const auto api = apiErrorOf(error);
    if (!api || api->kind() != APIError::Kind::http) return std::nullopt;
    const QByteArray text = api->payload().toUtf8();
    const std::optional<nlohmann::json> j = readJsonOrNothing(text, kReplyJsonLimits);
    if (!j || !j->is_object()) return std::nullopt;
    const auto it = j->find("error");
    if (it == j->end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString DarkroomServiceNotSetUp::errorDescription() const {
    return localized(QStringLiteral("样本计划尚未设置:缺少网络服务的地址。请按 README 中“The web service”一节进行设置。"),
                     QStringLiteral("The sample programme isn't set up: the web service's address is missing. Set it as the README's "
                                    "\"The web service\" describes."),
                     QStringLiteral("樣本計畫尚未設定:缺少網路服務的位址。請依 README 中「The web service」一節進行設定。"),
                     QStringLiteral("サンプルプログラムが設定されていません。Web サービスのアドレスがありません。README の"
                                    "「The web service」の説明に従って設定してください。"));
}

// Unwraps a Failure by calling itself on the underlying error, so a sign Failure around
// DarkroomServiceNotSetUp gives false. Everything else falls through to the keyring question. A
// null error gives true, which is why a false result guarantees there is an exception to rethrow.
bool DarkroomSampleAPI::retryCanHelp(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Failure& f) {
        return retryCanHelp(f.underlying);
    } catch (const DarkroomServiceNotSetUp&) {
        return false;
    } catch (...) {
    }
    return !keyringMissing(error);
}

namespace {
// What the credential's error says of the keyring, through any Failure wrapping it; false for any other error.
bool credentialSays(const std::exception_ptr& error, bool (DarkroomCredentialError::*says)() const) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DarkroomSampleAPI::Failure& f) {
        // Recursion handles a Failure nested in another Failure; the credential error's own answer
        // is returned unchanged at the innermost level.
        return credentialSays(f.underlying, says);
    } catch (const DarkroomCredentialError& e) {
        return (e.*says)();
    } catch (...) {
    }
    return false;
}
} // namespace

// Shares its unwrapping with waitsForKeyring(); the two differ only in which member function of
// the credential error is asked.
bool DarkroomSampleAPI::keyringMissing(const std::exception_ptr& error) {
    return credentialSays(error, &DarkroomCredentialError::noKeyring);
}

bool DarkroomSampleAPI::waitsForKeyring(const std::exception_ptr& error) {
    return credentialSays(error, &DarkroomCredentialError::waitsForKeyring);
}

bool DarkroomSampleAPI::showsAsOffline(Step step, const std::exception_ptr& error) {
    // Starting from classify() keeps the message and the retry class apart: the two exceptions
    // below change what the user is told, while the failure kind stays offline.
    if (classify(step, error) != FailureKind::offline) return false;
    const auto api = apiErrorOf(error);
    // A refused certificate, or a request that went out whole and lost its answer: the service was reached.
    return !(api && (api->isUntrustedCertificate() || api->isOutcomeUnknown()));
}

// Maps an underlying error, not a Failure, to what the caller can do about it. The order matters:
// the error's kind comes first, then the upload step, whose replies come from the signed address,
// and only then the service's own codes and statuses. Whatever fits no rule is transient, for
// example a 500 or a reply that could not be decoded.
API::FailureKind DarkroomSampleAPI::classify(Step step, const std::exception_ptr& error) {
    const auto api = apiErrorOf(error);
    // Errors other than APIError, including a null one or a Failure passed without unwrapping, end
    // here.
    if (!api) return FailureKind::transient;
    if (api->kind() == APIError::Kind::network) return FailureKind::offline;
    if (api->kind() != APIError::Kind::http) return FailureKind::transient;
    const int status = api->status();
    // Upload replies are judged before the service's codes are read, so a 403 from the upload
    // address is transient here and is not mistaken for a rejected install credential.
    if (step == Step::upload) {
        const QString& text = api->payload();
        // The text is searched whatever the status is, so a 400 whose body says "Duplicate" counts
        // as already uploaded just as a 409 does.
        if (status == 409 || text.contains(QLatin1String("Duplicate")) || text.contains(QLatin1String("already exists")))
            return FailureKind::alreadyUploaded;
        return FailureKind::transient;
    }
    const std::optional<QString> code = serverErrorCode(error);
    // A missing code compares unequal to any string, so a 403 without a readable body is taken as
    // a rejected credential and not as missing consent.
    if (status == 403) return code == QLatin1String("consent_required") ? FailureKind::consentMissing : FailureKind::credentialRejected;
    // A 409 covers several conflicts that need different reactions, so the code decides. An
    // unknown or absent code is refused.
    if (status == 409) {
        if (code == QLatin1String("quota_in_progress")) return FailureKind::serverBusy;
        if (code == QLatin1String("consent_version_mismatch")) return FailureKind::consentOutdated;
        if (code == QLatin1String("object_missing")) return FailureKind::objectMissing;
        return FailureKind::refused;
    }
    // Only sign and commit read 429 as the daily quota. On other steps, such as count, it is
    // transient, so the user is not told that today's uploads are used up.
    if (status == 429) return (step == Step::sign || step == Step::commit) ? FailureKind::dailyLimit : FailureKind::transient;
    if (status == 401) return FailureKind::credentialRejected;
    // Takes the client errors left over, for example 400 or 404, after 401, 403, 409 and 429 have
    // been handled above.
    if (status >= 400 && status <= 499) return FailureKind::refused;
    return FailureKind::transient;
}

QString DarkroomSampleAPI::Failure::errorDescription() const {
    QString message;
    // Not a failed hop but a missing piece of the setup: the text says which, without naming a step.
    if (!retryCanHelp(underlying)) {
        // Rethrowing needs no null check, because retryCanHelp() is true for a null error. An
        // underlying error without a text of its own falls through to the general wording below.
        try {
            std::rethrow_exception(underlying);
        } catch (const LocalizedError& e) {
            return e.errorDescription();
        } catch (...) {
        }
    }
    switch (classify(step, underlying)) {
    case FailureKind::dailyLimit:
        message = localized(QStringLiteral("今天的上传额度已用完,明天继续"), QStringLiteral("Today's upload limit reached; continuing tomorrow"),
                            QStringLiteral("今天的上傳額度已用完,明天繼續"), QStringLiteral("本日のアップロード上限に達しました。明日再開します"));
        break;
    case FailureKind::serverBusy:
        message = localized(QStringLiteral("服务端正忙,稍后重试"), QStringLiteral("The server is busy; retrying later"),
                            QStringLiteral("伺服器正忙,稍後重試"), QStringLiteral("サーバーが混み合っています。後で再試行します"));
        break;
    case FailureKind::consentMissing:
        message = localized(QStringLiteral("服务端还没有你的同意记录,稍后会自动补发"),
                            QStringLiteral("The server doesn't have your consent yet; it will be re-sent automatically"),
                            QStringLiteral("伺服器還沒有你的同意記錄,稍後會自動補發"),
                            QStringLiteral("サーバーに同意の記録がまだありません。自動で再送します"));
        break;
    case FailureKind::consentOutdated:
        message = localized(QStringLiteral("同意说明有更新,请重新选择是否加入"),
                            QStringLiteral("The consent terms changed; please choose again whether to join"),
                            QStringLiteral("同意說明有更新,請重新選擇是否加入"),
                            QStringLiteral("同意内容が更新されました。参加するかどうかをもう一度お選びください"));
        break;
    case FailureKind::credentialRejected: {
        // The bracket shows the server's code if there is one, otherwise the status, for example
        // "HTTP 401", so that the user can quote something exact.
        QString detail;
        if (const auto code = serverErrorCode(underlying)) detail = *code;
        else if (const auto api = apiErrorOf(underlying); api && api->kind() == APIError::Kind::http)
            detail = QStringLiteral("HTTP ") + QString::number(api->status());
        message = localized(QStringLiteral("服务端不认本机的样本凭证("), QStringLiteral("The server didn't accept this computer's sample credential ("),
                            QStringLiteral("伺服器不認本機的樣本憑證("), QStringLiteral("サーバーがこのコンピュータのサンプル資格情報を受け付けませんでした(")) +
                  detail + QLatin1Char(')');
        break;
    }
    // The remaining kinds, such as offline, refused and transient, use the underlying error's own
    // text. If it has none, message stays empty and only the step is named.
    default:
        try {
            if (underlying) std::rethrow_exception(underlying);
        } catch (const LocalizedError& e) {
            message = e.errorDescription();
        } catch (...) {
        }
    }
    const QString p = phrase(step);
    return localized(p + QStringLiteral("这一步失败了。") + message, QStringLiteral("Failed while ") + p + QStringLiteral(". ") + message,
                     p + QStringLiteral("這一步失敗了。") + message, p + QStringLiteral("で失敗しました。") + message);
}

// The transport is created here and deleted in the destructor, while the network manager is only
// borrowed. Both the transport and network_ keep to the manager passed in.
DarkroomSampleAPI::DarkroomSampleAPI(QNetworkAccessManager* network, QString webBaseURL, QString userAgent, std::function<QDateTime()> clock)
    : network_(network), base_(std::move(webBaseURL)), userAgent_(std::move(userAgent)), clock_(std::move(clock)),
      transport_(new HttpTransport(network)) {
    // An empty clock is replaced at once, so prepare() can call clock_ without testing it. A
    // caller can pass its own clock to fix the time that goes into signatures.
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

DarkroomSampleAPI::~DarkroomSampleAPI() { delete transport_; }

// The bodies and the reply checks live outside the coroutines: GCC 12 mishandles initializer lists and
// temporaries with cleanups inside coroutine bodies.
namespace {

// The double braces matter: nlohmann::json reads a list of pairs that start with a string as an
// object, here with a single member.
QByteArray registerBody() { return compactJSON(nlohmann::json{{"platform", "macos"}}); }

// The policy_version here and the consent_version in uploadURLBody() and commitBody() are separate
// literals holding the same number, so a change to one does not reach the others.
QByteArray consentBody(DarkroomSampleQueue::ConsentAction action) {
    return compactJSON(nlohmann::json{
        {"policy_version", 1}, {"scope", "image_samples"}, {"action", DarkroomSampleQueue::wireText(action)}, {"platform", "macos"}});
}

// Announces the upload before it happens. The content type is the one upload() later sends as its
// header, and bytes is the caller's figure, which is not compared with the PNG here.
QByteArray uploadURLBody(const DarkroomSample& sample, qint64 bytes) {
    return compactJSON(nlohmann::json{{"kind", DarkroomSample::wireText(sample.kind)},
                                      {"sample_id", sample.lowerID()},
                                      {"content_type", "image/png"},
                                      {"bytes", bytes},
                                      {"consent_version", 1}});
}

QByteArray commitBody(const DarkroomSample& sample, const std::optional<std::string>& path) {
    // Starting from object() makes a sample without metadata send {} instead of null, which is
    // what a default-constructed json would give.
    nlohmann::json meta = nlohmann::json::object();
    for (const auto& [key, value] : sample.meta) meta[key] = value;
    nlohmann::json j = nlohmann::json::object();
    j["sample_id"] = sample.lowerID();
    j["kind"] = DarkroomSample::wireText(sample.kind);
    j["meta"] = std::move(meta);
    j["consent_version"] = 1;
    // The key is left out altogether when there is no path, rather than sent as null.
    if (path) j["path"] = *path;
    return compactJSON(j);
}

// Accepts a registration only if both halves are usable, since every signed call depends on them.
API::Registration checkRegistration(const QByteArray& bytes) {
    const nlohmann::json reply = parseReply(API::Step::register_, bytes);
    const auto id = replyMember<std::string>(API::Step::register_, reply, "install_id");
    const auto secret = replyMember<std::string>(API::Step::register_, reply, "secret");
    // The secret is decoded only as a test and the result dropped, so a malformed one fails at
    // registration instead of at the first signed request.
    if (!id || id->empty() || !secret || !base64URLDecode(QString::fromStdString(*secret)))
        failWith(API::Step::register_, APIError::emptyPayload(QStringLiteral("register 返回 200 但 install_id 为空或 secret 解不出 32 字节")));
    // The ID is lower-cased, but the secret is kept exactly as received, because case carries
    // meaning in base64url.
    return {QString::fromStdString(*id).toLower(), QString::fromStdString(*secret)};
}

void checkFlag(API::Step step, const QByteArray& bytes, const char* key, const QString& message) {
    // Comparing the optional with true rejects a missing flag as well as false, so a 200 status
    // alone does not count as success. A flag of another type, such as 1, already fails as a
    // decoding error.
    if (replyMember<bool>(step, parseReply(step, bytes), key) != true) failWith(step, APIError::emptyPayload(message));
}

// Yields a target only when address and path are both present. The address goes to upload(), and
// the path can be handed back to the service through commit().
API::UploadTarget checkUploadTarget(const QByteArray& bytes) {
    const nlohmann::json reply = parseReply(API::Step::sign, bytes);
    const auto address = replyMember<std::string>(API::Step::sign, reply, "upload_url");
    const auto path = replyMember<std::string>(API::Step::sign, reply, "path");
    // StrictMode refuses a malformed address instead of repairing it, because a changed character
    // could break a signed URL. A missing address becomes an empty QUrl and fails the same test.
    const QUrl url = address ? QUrl(QString::fromStdString(*address), QUrl::StrictMode) : QUrl();
    // Only an https address with a host: the PNG never goes out in the clear or to a relative target.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        failWith(API::Step::sign, APIError::unusableAddress(QStringLiteral("签名响应里没有可用的 https upload_url")));
    if (!path || path->empty()) failWith(API::Step::sign, APIError::emptyPayload(QStringLiteral("签名响应里没有 path")));
    return {url, *path};
}

// Tests for presence, not for the value, so a count or deletion total of 0 is a valid answer and
// not a failure.
qint64 checkNumber(API::Step step, const QByteArray& bytes, const char* key, const QString& message) {
    const auto n = replyMember<qint64>(step, parseReply(step, bytes), key);
    if (!n) failWith(step, APIError::emptyPayload(message));
    return *n;
}

// Separates a request that got no HTTP answer from one answered with an error status; classify()
// depends on that difference.
void checkReply(API::Step step, const HttpReply& reply) {
    if (!reply.isHttp) {
        // A reply can lack an HTTP status and still report no error. It is given
        // UnknownNetworkError so that the failure does not carry NoError.
        const auto error = reply.error == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply.error;
        failWith(step, reply.outcomeUnknown ? APIError::outcomeUnknown(error, reply.errorText) : APIError::network(error, reply.errorText));
    }
    // Keeps the status and the start of the body, from which serverErrorCode() reads the code and
    // classify() the duplicate text.
    if (!reply.succeeded()) failWith(step, APIError::http(reply.status, APIError::bodyPrefix(reply.body)));
}

} // namespace

// Builds the request without sending it. The bytes in sent have to be the ones send() passes to
// the transport, because the signature is computed over them. An unusable base address ends here
// as a Failure before anything goes out.
QNetworkRequest DarkroomSampleAPI::prepare(Step step, const QString& endpoint, const QByteArray& method, const QByteArray& sent,
                                           const DarkroomSigningKey* credential) const {
    const std::optional<QUrl> url = ServiceEndpoints::join(base_, QStringLiteral("/api/") + endpoint);
    if (!url) throw Failure(step, std::make_exception_ptr(DarkroomServiceNotSetUp()));
    // The signature covers the path only: a query string would travel unsigned, so none is ever built.
    if (url->host().isEmpty() || (credential && (url->hasQuery() || url->hasFragment())))
        failWith(step, APIError::decoding(QStringLiteral("URL 拼不出来")));
    QNetworkRequest request = makeRequest(*url, timeoutMs_, credential != nullptr);
    request.setRawHeader("User-Agent", userAgent_.toUtf8());
    if (method != "GET") request.setRawHeader("Content-Type", "application/json");
    // The clock is read for each request, so each signature carries the time at which its own
    // request was built.
    if (credential)
        for (const auto& [name, value] : signRequest(method, *url, *credential, sent, clock_())) request.setRawHeader(name, value);
    return request;
}

// Carries every call except the PNG upload. Strings and body are taken by value so that they live
// in the coroutine frame across the suspension. The credential is only a pointer and must outlive
// the task; the callers point at their own by-value parameter and await the task before returning.
// Failures thrown by prepare() reach the caller at its co_await.
QCoro::Task<QByteArray> DarkroomSampleAPI::send(Step step, QString endpoint, QByteArray method, std::optional<QByteArray> body,
                                                const DarkroomSigningKey* credential) {
    // A GET sends no body and is signed over zero bytes.
    const QByteArray sent = method == "GET" ? QByteArray() : body.value_or(QByteArray());
    QNetworkRequest request = prepare(step, endpoint, method, sent, credential);
    // These make something at the service (a credential, a consent record, a committed sample) each time they
    // arrive.
    if (step == Step::register_ || step == Step::consentRecord || step == Step::commit) markSentOnce(request);
    // Every call to another coroutine is made in its own statement: GCC 12 destroys temporaries of a co_await
    // full-expression twice.
    auto sending = transport_->send(request, method, method == "GET" ? QByteArray() : sent, timeoutMs_);
    const HttpReply reply = co_await sending;
    checkReply(step, reply);
    co_return reply.body;
}

// The only call through send() without a credential, since its reply is what supplies one.
QCoro::Task<API::Registration> DarkroomSampleAPI::registerInstall() {
    auto sending = send(Step::register_, QStringLiteral("darkroom-install-register"), "POST", registerBody(), nullptr);
    const QByteArray bytes = co_await sending;
    co_return checkRegistration(bytes);
}

QCoro::Task<void> DarkroomSampleAPI::recordConsent(DarkroomSampleQueue::ConsentAction action, DarkroomSigningKey credential) {
    auto sending = send(Step::consentRecord, QStringLiteral("consent-record"), "POST", consentBody(action), &credential);
    const QByteArray bytes = co_await sending;
    checkFlag(Step::consentRecord, bytes, "recorded", QStringLiteral("consent-record 没回 recorded:true"));
}

QCoro::Task<API::UploadTarget> DarkroomSampleAPI::uploadURL(DarkroomSample sample, qint64 bytes, DarkroomSigningKey credential) {
    auto sending = send(Step::sign, QStringLiteral("darkroom-sample-upload-url"), "POST", uploadURLBody(sample, bytes), &credential);
    const QByteArray reply = co_await sending;
    co_return checkUploadTarget(reply);
}

// Sends the PNG without signature headers to the address as given, so prepare() with its base
// address and JSON content type is not used. A duplicate is still thrown as a Failure; it is up to
// the caller to see alreadyUploaded in classify() and go on.
QCoro::Task<void> DarkroomSampleAPI::upload(QByteArray png, QUrl url) {
    QNetworkRequest request = makeRequest(url, timeoutMs_, false);
    request.setRawHeader("User-Agent", userAgent_.toUtf8());
    request.setRawHeader("Content-Type", "image/png");
    auto sending = transport_->send(request, "PUT", png, timeoutMs_);
    const HttpReply reply = co_await sending;
    checkReply(Step::upload, reply);
}

// Comes after the PNG is stored. A reply without ok:true is a failure even with status 200, so the
// caller does not take the sample as registered.
QCoro::Task<void> DarkroomSampleAPI::commit(DarkroomSample sample, std::optional<std::string> path, DarkroomSigningKey credential) {
    auto sending = send(Step::commit, QStringLiteral("darkroom-sample-commit"), "POST", commitBody(sample, path), &credential);
    const QByteArray bytes = co_await sending;
    checkFlag(Step::commit, bytes, "ok", QStringLiteral("commit 返回 200 但没有 ok:true"));
}

QCoro::Task<qint64> DarkroomSampleAPI::contributedCount(DarkroomSigningKey credential) {
    auto sending = send(Step::count, QStringLiteral("darkroom-samples-mine"), "GET", std::nullopt, &credential);
    const QByteArray bytes = co_await sending;
    co_return checkNumber(Step::count, bytes, "count", QStringLiteral("samples-mine 没有 count"));
}

QCoro::Task<qint64> DarkroomSampleAPI::deleteMySamples(DarkroomSigningKey credential) {
    // An empty JSON object is sent rather than no body, and the signature covers those two bytes.
    auto sending = send(Step::delete_, QStringLiteral("darkroom-samples-delete"), "POST", QByteArray("{}"), &credential);
    const QByteArray bytes = co_await sending;
    co_return checkNumber(Step::delete_, bytes, "deleted", QStringLiteral("samples-delete 没有 deleted"));
}

} // namespace morv
