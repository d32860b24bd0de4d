/*
 * Turns a failed service call into text for the user and recognises cancellations.
 * errorDescription switches on the error's kind; plain HTTP failures go on to httpDescription,
 * which other sign-in code can also call with a bare status. When the outcome-unknown flag is set,
 * HTTP and network errors get wording that doesn't claim the work failed, since the service may
 * have done it. The stored payload is left out of these texts, and bodyPrefix bounds how much of a
 * reply body becomes text. isCancellationError works on a caught exception of any type and unwraps
 * it cause by cause.
 */
#include "account/APIError.hpp"

#include "platform/LanguageManager.hpp"

namespace morv {

// Tests run from specific to general, and the first match returns. 401, 403 and 429 have their own
// text, 500 and up share one, and whatever is left shows its number: 404 gives "Request failed
// (HTTP 404)". localized takes the texts in one fixed order (simplified Chinese, English,
// traditional Chinese, Japanese); swapped arguments still compile but show the wrong language.
QString APIError::httpDescription(int status) {
    if (status == 401 || status == 403)
        return localized(QStringLiteral("登录已过期,请重新登录。"), QStringLiteral("Your session expired. Please sign in again."),
                         QStringLiteral("登入已過期,請重新登入。"), QStringLiteral("セッションの有効期限が切れました。もう一度サインインしてください。"));
    if (status == 429)
        return localized(QStringLiteral("请求太频繁,请稍后再试。"), QStringLiteral("Too many requests. Try again shortly."),
                         QStringLiteral("請求太頻繁,請稍後再試。"), QStringLiteral("リクエストが多すぎます。しばらくしてからもう一度お試しください。"));
    if (status >= 500)
        return localized(QStringLiteral("服务器出错,请稍后再试。"), QStringLiteral("Server error. Try again later."),
                         QStringLiteral("伺服器出錯,請稍後再試。"), QStringLiteral("サーバーエラーです。後でもう一度お試しください。"));
    const QString code = QString::number(status);
    return localized(QStringLiteral("请求失败(HTTP ") + code + QLatin1Char(')'),
                     QStringLiteral("Request failed (HTTP ") + code + QLatin1Char(')'),
                     QStringLiteral("請求失敗(HTTP ") + code + QLatin1Char(')'),
                     QStringLiteral("リクエストに失敗しました(HTTP ") + code + QLatin1Char(')'));
}

QString APIError::errorDescription() const {
    switch (kind_) {
    case Kind::http:
        // This comes before httpDescription because its texts say the request failed or ask for
        // another try. For a request sent once that may already have taken effect, a 503 must not
        // read as "Try again later".
        if (outcomeUnknown_) {
            const QString code = QString::number(status_);
            return localized(QStringLiteral("服务器回复了错误(HTTP ") + code + QStringLiteral("),无法确定是否已完成"),
                             QStringLiteral("The server answered with an error (HTTP ") + code + QStringLiteral("); it may or may not have gone through"),
                             QStringLiteral("伺服器回覆了錯誤(HTTP ") + code + QStringLiteral("),無法確定是否已完成"),
                             QStringLiteral("サーバーがエラーを返しました(HTTP ") + code + QStringLiteral(")。完了したかどうかは不明です"));
        }
        return httpDescription(status_);
    case Kind::network:
        // The order of these tests matters. A timeout with unknown outcome satisfies this test and
        // the next two, so the narrowest comes first; with the plain timeout test ahead of it, the
        // user would be told to try again although the work may be done.
        if (outcomeUnknown_ && isTimeout())
            return localized(QStringLiteral("服务器没有在时限内回复,无法确定是否已完成"),
                             QStringLiteral("The server didn't answer in time; it may or may not have gone through"),
                             QStringLiteral("伺服器沒有在時限內回覆,無法確定是否已完成"),
                             QStringLiteral("サーバーが時間内に応答しませんでした。完了したかどうかは不明です"));
        if (outcomeUnknown_)
            return localized(QStringLiteral("连接在服务器回复前断开,无法确定是否已完成"),
                             QStringLiteral("The connection closed before the server answered; it may or may not have gone through"),
                             QStringLiteral("連線在伺服器回覆前中斷,無法確定是否已完成"),
                             QStringLiteral("サーバーの応答前に接続が切れました。完了したかどうかは不明です"));
        if (isTimeout())
            return localized(QStringLiteral("服务没有响应,请稍后再试。"), QStringLiteral("The service did not answer. Try again later."),
                             QStringLiteral("服務沒有回應,請稍後再試。"), QStringLiteral("サービスから応答がありません。後でもう一度お試しください。"));
        if (isUntrustedCertificate())
            return localized(QStringLiteral("无法验证服务器的证书"), QStringLiteral("The server's certificate could not be verified"),
                             QStringLiteral("無法驗證伺服器的憑證"), QStringLiteral("サーバーの証明書を検証できませんでした"));
        // Every remaining network code ends here, a cancellation included. A caller that wants to
        // stay silent about a cancelled request has to ask isCancellationError before showing this
        // text.
        return localized(QStringLiteral("没有网络连接"), QStringLiteral("No network connection"),
                         QStringLiteral("沒有網路連線"), QStringLiteral("ネットワークに接続されていません"));
    case Kind::decoding:
        return localized(QStringLiteral("服务器返回了意外的响应"), QStringLiteral("Unexpected response from the server"),
                         QStringLiteral("伺服器傳回了意外的回應"), QStringLiteral("サーバーから予期しない応答がありました"));
    case Kind::emptyPayload:
        return localized(QStringLiteral("登录未完成,请重试。"), QStringLiteral("Sign-in didn't complete. Please try again."),
                         QStringLiteral("登入未完成,請重試。"), QStringLiteral("サインインが完了しませんでした。もう一度お試しください。"));
    case Kind::notAuthenticated:
        return localized(QStringLiteral("请先登录"), QStringLiteral("Sign in first"), QStringLiteral("請先登入"),
                         QStringLiteral("先にサインインしてください"));
    case Kind::unusableAddress:
        return localized(QStringLiteral("服务返回的上传地址无法使用"), QStringLiteral("The service sent an unusable upload address"),
                         QStringLiteral("服務傳回的上傳位址無法使用"), QStringLiteral("サービスから使えないアップロード先が返されました"));
    case Kind::replyTooLarge:
        return localized(QStringLiteral("服务器的响应过大,没有读取"), QStringLiteral("The server's answer was too large to read"),
                         QStringLiteral("伺服器的回應過大,沒有讀取"), QStringLiteral("サーバーの応答が大きすぎるため読み込みませんでした"));
    case Kind::otherAccount:
        return localized(QStringLiteral("服务返回了另一个账户的登录,没有采用。你的登录信息已保留。"),
                         QStringLiteral("The service answered with another account's sign-in, which wasn't taken. Your sign-in is kept."),
                         QStringLiteral("服務傳回了另一個帳戶的登入,沒有採用。你的登入資訊已保留。"),
                         QStringLiteral("サービスが別のアカウントのサインインを返したため、使用しませんでした。サインイン情報は保持されています。"));
    case Kind::unusableAccount:
        return localized(QStringLiteral("账户信息无效,请重新登录。"), QStringLiteral("This account's details aren't valid. Please sign in again."),
                         QStringLiteral("帳戶資訊無效,請重新登入。"), QStringLiteral("アカウント情報が無効です。もう一度サインインしてください。"));
    }
    // Every kind returns inside the switch. It has no default label, so a compiler can warn when a
    // new kind is added without a text.
    return {};
}

// The cut counts bytes, not characters, so it can split the last one: a two-byte letter starting
// at byte 4096 loses its second byte and shows as U+FFFD.
QString APIError::bodyPrefix(const QByteArray& body) {
    // Qt's UTF-8 decoder replaces every invalid or truncated sequence with U+FFFD.
    return QString::fromUtf8(body.left(4096));
}

// Rethrowing is how the type behind an exception_ptr is found. A null pointer skips the loop,
// which matters because rethrowing null is undefined.
bool isCancellationError(std::exception_ptr error) {
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const APIError& e) {
            // APIError derives from LocalizedError, so this handler must stay ahead of the next
            // one. It also ends the walk: an APIError decides the answer itself.
            return e.isCancellation();
        } catch (const LocalizedError& e) {
            // Goes one level deeper. A wrapper without a cause leaves a null pointer here, which
            // ends the loop with false.
            error = e.cause();
        } catch (...) {
            return false;
        }
    }
    return false;
}

} // namespace morv
