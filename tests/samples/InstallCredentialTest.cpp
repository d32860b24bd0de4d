/*
 * Checks the three stages of an install credential: decoding the issued secret into a 32-byte key,
 * signing requests with that key, and keeping the credential in the system keyring. Signatures are
 * compared with those of the openssl command, so a mistake in the signing code can't hide in the
 * expected value. The keyring tests work on a randomly named service and remove their item at the
 * end.
 */
#include "samples/DarkroomInstallCredential.hpp"

#include "SampleTestSupport.hpp"
#include "account/AccountTestSupport.hpp"
#include "platform/SecretStore.hpp"

#include <QCryptographicHash>
#include <QProcess>
#include <QTimeZone>
#include <QUuid>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

namespace {

// HMAC-SHA256 of `message` under `key`, by the openssl command, as lower-case hex.
QString opensslHMAC(const QByteArray& message, const QByteArray& key) {
    // The key is passed as hex because a command-line argument can't carry arbitrary bytes such as
    // zero.
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-mac"), QStringLiteral("HMAC"),
                                        QStringLiteral("-macopt"), QStringLiteral("hexkey:") + QString::fromLatin1(key.toHex())});
    p.write(message);
    // openssl reads its input to the end before it prints the digest. With the channel left open
    // it would keep waiting until the time limit.
    p.closeWriteChannel();
    // An empty result stands for a timeout or a command that didn't start; the length check in the
    // signature test catches it.
    if (!p.waitForFinished(30000)) return {};
    const QByteArray out = p.readAllStandardOutput().trimmed();
    // The output may carry a label before the digest, so only the text after the last space is
    // kept. Without a space, lastIndexOf gives -1 and mid(0) keeps the whole line.
    return QString::fromLatin1(out.mid(out.lastIndexOf(' ') + 1));
}

// A fixed key with 32 different bytes, 3, 10, 17 and so on up to 31 * 7 + 3 = 220. Bytes from 129
// up make sure values outside ASCII are handled too.
QByteArray key32() {
    QByteArray k;
    for (int i = 0; i < 32; ++i) k.append(char(i * 7 + 3));
    return k;
}

} // namespace

TEST(InstallCredential, Base64URLDecodesOnlyThirtyTwoBytes) {
    const QByteArray k = key32();
    const QString url = QString::fromLatin1(k.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // 32 bytes are ten groups of three, giving 40 characters, plus two bytes giving 3 more: 43
    // without padding, 44 with it.
    ASSERT_EQ(url.size(), 43);
    EXPECT_EQ(base64URLDecode(url), k);
    EXPECT_EQ(base64URLDecode(url + QLatin1Char('=')), k);
    EXPECT_EQ(base64URLDecode(QString::fromLatin1(k.toBase64())), k) << "standard Base64 is accepted";
    // These are well-formed Base64, so the refusal comes from the decoded length alone.
    for (int n : {31, 33, 0}) {
        const QByteArray bytes(n, 'x');
        EXPECT_FALSE(base64URLDecode(QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)))) << n;
    }
    // Both strings keep their 43 characters and have one replaced, so a decoder that skips
    // characters it doesn't know, or checks only the text length, would be caught.
    EXPECT_FALSE(base64URLDecode(url.left(20) + QLatin1Char(' ') + url.mid(21)));
    EXPECT_FALSE(base64URLDecode(url.left(42) + QStringLiteral("é")));
}

TEST(InstallCredential, SignatureMatchesAnIndependentHMAC) {
    const DarkroomSigningKey credential{QStringLiteral("inst-1"), key32()};
    const QByteArray body = R"({"action":"grant","platform":"macos"})";
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'767'225'600'900, QTimeZone::utc());  // .9 s past a second
    // The lower-case method and the query are deliberate: the signed text below has POST and the
    // bare path, and the timestamp drops the .9 s instead of rounding up to 1767225601.
    const auto headers = signRequest("post", QUrl(QStringLiteral("https://h.example/api/consent-record?x=1")), credential, body, at);
    EXPECT_EQ(headers.at("X-Install-Id"), "inst-1");
    EXPECT_EQ(headers.at("X-Timestamp"), "1767225600");
    const QByteArray bodyHash = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    // The signed text is four parts joined by line breaks, with none at the end: seconds, method,
    // path and the lower-case hex SHA-256 of the body.
    const QByteArray canonical = "1767225600\nPOST\n/api/consent-record\n" + bodyHash;
    const QString expected = opensslHMAC(canonical, credential.key);
    // 32 bytes of HMAC make 64 hex digits. Stopping here keeps a failed openssl run from looking
    // like a wrong signature.
    ASSERT_EQ(expected.size(), 64);
    EXPECT_EQ(QString::fromLatin1(headers.at("X-Signature")), expected);

    // A GET hashes zero bytes.
    const auto get = signRequest("GET", QUrl(QStringLiteral("https://h.example/api/darkroom-samples-mine")), credential, {}, at);
    EXPECT_EQ(QString::fromLatin1(get.at("X-Signature")),
              opensslHMAC("1767225600\nGET\n/api/darkroom-samples-mine\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                          credential.key));

    // Each signed input changes the signature; the install id is not signed.
    const QByteArray base = headers.at("X-Signature");
    // This URL lacks the query that the base signature was made with. The last check below still
    // expects equality, which holds because the query isn't signed.
    const QUrl u(QStringLiteral("https://h.example/api/consent-record"));
    EXPECT_NE(signRequest("POST", u, credential, body + " ", at).at("X-Signature"), base);
    EXPECT_NE(signRequest("PUT", u, credential, body, at).at("X-Signature"), base);
    EXPECT_NE(signRequest("POST", QUrl(QStringLiteral("https://h.example/api/consent-recorD")), credential, body, at).at("X-Signature"), base);
    // The step is a whole second because fractions are cut off before signing.
    EXPECT_NE(signRequest("POST", u, credential, body, at.addSecs(1)).at("X-Signature"), base);
    EXPECT_EQ(signRequest("POST", u, {QStringLiteral("other"), credential.key}, body, at).at("X-Signature"), base);
}

TEST(InstallCredential, DescribesItsErrorsInEveryLanguage) {
    // A status without a text of its own is shown as its number in brackets.
    expectInEveryLanguage([] { return DarkroomCredentialError::keychain(-25291).errorDescription(); },
                          "Couldn't read this computer's sample credential from the keyring (-25291)", "密钥环读不到本机的样本凭证(-25291)",
                          "金鑰圈讀不到本機的樣本憑證(-25291)", "キーリングからこのコンピュータのサンプル資格情報を読み取れません(-25291)");
    expectInEveryLanguage([] { return DarkroomCredentialError::badSecret().errorDescription(); }, "This computer's sample credential is invalid",
                          "本机的样本凭证无效", "本機的樣本憑證無效", "このコンピュータのサンプル資格情報が無効です");
    expectInEveryLanguage([] { return DarkroomCredentialError::keychainWrite(SecretStatus::userCanceled).errorDescription(); },
                          "The keyring's prompt was dismissed, so no keyring was set up and this computer's sample credential wasn't saved",
                          "密钥环的提示被关闭,密钥环没有建立,本机的样本凭证没有保存", "金鑰圈的提示被關閉,金鑰圈沒有建立,本機的樣本憑證沒有保存",
                          "キーリングの確認画面が閉じられたため、キーリングは作成されず、このコンピュータのサンプル資格情報は保存されませんでした");
    // A keyring that doesn't answer has the same consequence for reading and writing, so both
    // errors must give the same text.
    for (const auto& error : {DarkroomCredentialError::keychain(SecretStatus::timedOut), DarkroomCredentialError::keychainWrite(SecretStatus::timedOut)})
        expectInEveryLanguage([&] { return error.errorDescription(); },
                              "The keyring didn't answer, so the sample credential can't be kept and no samples are uploaded.",
                              "密钥环没有响应,无法保存样本凭证,因此不会上传样本。", "金鑰圈沒有回應,無法保存樣本憑證,因此不會上傳樣本。",
                              "キーリングが応答しなかったため、サンプル資格情報を保存できず、サンプルはアップロードされません。");
    for (const auto& error : {DarkroomCredentialError::keychain(SecretStatus::notUnlocked), DarkroomCredentialError::keychainWrite(SecretStatus::notUnlocked)})
        expectInEveryLanguage([&] { return error.errorDescription(); },
                              "The keyring's prompt was dismissed, so the keyring stayed locked and this computer's sample credential can't be used",
                              "密钥环的提示被关闭,密钥环仍然锁定,无法使用本机的样本凭证", "金鑰圈的提示被關閉,金鑰圈仍然鎖定,無法使用本機的樣本憑證",
                              "キーリングの確認画面が閉じられたため、キーリングはロックされたままで、このコンピュータのサンプル資格情報を使用できません");
}

TEST(InstallCredential, KeychainStoreKeepsOneItemAndRefusesUnreadableData) {
    MORV_REQUIRE_KEYRING();
    // The random part keeps parallel or repeated runs from meeting each other's items.
    const QString service = QStringLiteral("com.tenvark.morv.test.install.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    DarkroomKeychainCredentialStore store(service);
    EXPECT_EQ(store.read(), DarkroomCredentialRead::notFound());
    ASSERT_EQ(store.write({QStringLiteral("a"), QStringLiteral("s1")}), SecretStatus::success);
    // The second write meets an existing item and must replace it rather than fail as a duplicate.
    ASSERT_EQ(store.write({QStringLiteral("b"), QStringLiteral("s2")}), SecretStatus::success);
    EXPECT_EQ(store.read(), DarkroomCredentialRead::value({QStringLiteral("b"), QStringLiteral("s2")}));
    // Going to SecretStore directly with the same service and account reaches the item behind the
    // store's back, to remove it here and to plant bad data below.
    const QString account = QString::fromLatin1(DarkroomKeychainCredentialStore::account);
    EXPECT_EQ(SecretStore::remove(service, account), SecretStatus::success);
    EXPECT_EQ(store.read(), DarkroomCredentialRead::notFound()) << "writing twice left one item";
    // Text that isn't JSON, a missing secret and an id of the wrong type are reported alike, as a
    // failure and not as notFound, so damaged data can be told from no data.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray(R"({"installID":"a"})"), QByteArray(R"({"installID":1,"secret":"s"})")}) {
        ASSERT_EQ(SecretStore::add(service, account, bad), SecretStatus::success);
        EXPECT_EQ(store.read(), DarkroomCredentialRead::failure(-26275)) << bad.constData();
        // Empties the slot so that the next round's add doesn't meet an existing item.
        SecretStore::remove(service, account);
    }
}

// The keyring gives back the credential it was given, field for field, whatever characters the service put in them;
// a later write replaces it, also when only the secret differs.
TEST(InstallCredential, TheKeychainStoreGivesBackEachFieldAsItWasIssued) {
    MORV_REQUIRE_KEYRING();
    const QString secret = QStringLiteral("WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo");
    const struct {
        const char* name;
        DarkroomInstallCredential credential;
    } rows[] = {
        {"a UUID and a base64url secret", {QStringLiteral("4a1b2c3d-0000-4000-8000-00000000000a"), secret}},
        {"a line break, a quote and a backslash", {QStringLiteral("4a1b\n\"x\\y"), secret}},
        {"letters outside ASCII", {QStringLiteral("インストール-é-😀"), QStringLiteral("sécrèt-鍵")}},
        {"an empty install id", {QString(), secret}},
        {"the same install id with another secret", {QStringLiteral("4a1b2c3d-0000-4000-8000-00000000000a"), QStringLiteral("paWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaU")}},
    };
    const QString service = QStringLiteral("com.tenvark.morv.test.install.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // All rows share this store, so every write after the first also has to replace the previous
    // row's item.
    DarkroomKeychainCredentialStore store(service);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(store.write(row.credential), SecretStatus::success);
        // Quotes, line breaks and non-ASCII text must survive the trip through JSON. An empty
        // install id comes back as a value too: the store refuses missing or mistyped fields, not
        // empty ones.
        EXPECT_EQ(store.read(), DarkroomCredentialRead::value(row.credential));
    }
    SecretStore::remove(service, QString::fromLatin1(DarkroomKeychainCredentialStore::account));
}
