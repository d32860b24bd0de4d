#include "AccountTestSupport.hpp"

using namespace morv;
using namespace morv::test;

TEST(APIError, DescriptionsByCaseInEveryLanguage) {
    struct Case {
        APIError error;
        const char* en;
        const char* zh;
        const char* zhHant;
        const char* ja;
    };
    const Case cases[] = {
        {APIError::http(401, "x"), "Your session expired. Please sign in again.", "登录已过期,请重新登录。", "登入已過期,請重新登入。",
         "セッションの有効期限が切れました。もう一度サインインしてください。"},
        {APIError::http(403, ""), "Your session expired. Please sign in again.", "登录已过期,请重新登录。", "登入已過期,請重新登入。",
         "セッションの有効期限が切れました。もう一度サインインしてください。"},
        {APIError::http(429, ""), "Too many requests. Try again shortly.", "请求太频繁,请稍后再试。", "請求太頻繁,請稍後再試。",
         "リクエストが多すぎます。しばらくしてからもう一度お試しください。"},
        {APIError::http(503, "body"), "Server error. Try again later.", "服务器出错,请稍后再试。", "伺服器出錯,請稍後再試。",
         "サーバーエラーです。後でもう一度お試しください。"},
        {APIError::http(404, "body"), "Request failed (HTTP 404)", "请求失败(HTTP 404)", "請求失敗(HTTP 404)",
         "リクエストに失敗しました(HTTP 404)"},
        {APIError::http(499, ""), "Request failed (HTTP 499)", "请求失败(HTTP 499)", "請求失敗(HTTP 499)",
         "リクエストに失敗しました(HTTP 499)"},
        {APIError::network(QNetworkReply::OperationCanceledError), "No network connection", "没有网络连接", "沒有網路連線",
         "ネットワークに接続されていません"},
        {APIError::decoding("非 HTTP 响应"), "Unexpected response from the server", "服务器返回了意外的响应",
         "伺服器傳回了意外的回應", "サーバーから予期しない応答がありました"},
        {APIError::emptyPayload("refresh 返回里没有 token"), "Sign-in didn't complete. Please try again.", "登录未完成,请重试。",
         "登入未完成,請重試。", "サインインが完了しませんでした。もう一度お試しください。"},
        {APIError::notAuthenticated(), "Sign in first", "请先登录", "請先登入", "先にサインインしてください"},
        // A service that was reached but stalled past the time-out did not answer; it is not an offline computer.
        {APIError::network(QNetworkReply::TimeoutError), "The service did not answer. Try again later.", "服务没有响应,请稍后再试。",
         "服務沒有回應,請稍後再試。", "サービスから応答がありません。後でもう一度お試しください。"},
        // Reached, but refused at the handshake: the network is there.
        {APIError::network(QNetworkReply::SslHandshakeFailedError), "The server's certificate could not be verified", "无法验证服务器的证书",
         "無法驗證伺服器的憑證", "サーバーの証明書を検証できませんでした"},
        {APIError::unusableAddress("upload_url 不是 https"), "The service sent an unusable upload address", "服务返回的上传地址无法使用",
         "服務傳回的上傳位址無法使用", "サービスから使えないアップロード先が返されました"},
        {APIError::replyTooLarge("over 4 MB"), "The server's answer was too large to read", "服务器的响应过大,没有读取",
         "伺服器的回應過大,沒有讀取", "サーバーの応答が大きすぎるため読み込みませんでした"},
        // A request refused before it was formed: no server answered anything.
        {APIError::unusableAccount("user id is not a UUID"), "This account's details aren't valid. Please sign in again.",
         "账户信息无效,请重新登录。", "帳戶資訊無效,請重新登入。", "アカウント情報が無効です。もう一度サインインしてください。"},
        {APIError::outcomeUnknown(QNetworkReply::RemoteHostClosedError),
         "The connection closed before the server answered; it may or may not have gone through",
         "连接在服务器回复前断开,无法确定是否已完成", "連線在伺服器回覆前中斷,無法確定是否已完成",
         "サーバーの応答前に接続が切れました。完了したかどうかは不明です"},
    };
    for (const Case& c : cases)
        expectInEveryLanguage([&] { return c.error.errorDescription(); }, c.en, c.zh, c.zhHant, c.ja);
    EXPECT_TRUE(APIError::network(QNetworkReply::OperationCanceledError).isCancellation());
    EXPECT_FALSE(APIError::network(QNetworkReply::TimeoutError).isCancellation());
}
