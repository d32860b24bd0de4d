/*
 * Runs the refresh token store against the real keyring, going around it with SecretStore where a
 * test must see or plant the raw item. One test uses the default service name, the other a name of
 * its own.
 */
#include "AccountTestSupport.hpp"

#include "platform/SecretStore.hpp"

#include <QUuid>

using namespace morv;
using namespace morv::test;

namespace {
// Test cases run in parallel on one keyring: each uses a service name of its own.
QString uniqueService() { return QStringLiteral("com.tenvark.morv.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces); }
} // namespace

TEST(RefreshTokenStore, KeepsOneItemUnderTheNamedServiceAndAccount) {
    MORV_REQUIRE_KEYRING();
    KeychainRefreshTokenStore store;
    // Clears what an earlier run may have left, so both saves below start from an empty keyring.
    ASSERT_TRUE(store.deleteRefreshToken());
    ASSERT_EQ(store.saveRefreshToken(QStringLiteral("first")), RefreshTokenSave::saved);
    ASSERT_EQ(store.saveRefreshToken(QStringLiteral("second")), RefreshTokenSave::saved);
    // Read back by the literal attributes, not through the store.
    const SecretLookup raw = SecretStore::copy(QStringLiteral("com.tenvark.morv.darkroom.auth"), QStringLiteral("refresh-token"));
    EXPECT_EQ(raw.status, SecretStatus::success);
    EXPECT_EQ(raw.data, "second");
    // Removes a single item directly; had the second save added an item instead of replacing the
    // first, the load below would still find one.
    EXPECT_EQ(SecretStore::remove(QStringLiteral("com.tenvark.morv.darkroom.auth"), QStringLiteral("refresh-token")),
              SecretStatus::success);
    // One item only: after one delete nothing is left.
    EXPECT_EQ(store.loadRefreshToken().kind, RefreshTokenRead::Kind::notFound);
}

TEST(RefreshTokenStore, ReadsDeletesAndRefusesUnreadableItems) {
    MORV_REQUIRE_KEYRING();
    const QString service = uniqueService();
    KeychainRefreshTokenStore store(service);
    EXPECT_EQ(store.loadRefreshToken().kind, RefreshTokenRead::Kind::notFound);
    EXPECT_TRUE(store.deleteRefreshToken()) << "deleting nothing succeeds";

    // Mixes characters of two, three and four UTF-8 bytes, to show that the token survives the
    // trip through bytes.
    const QString token = QStringLiteral("rt-ñ-令牌-🔑");
    ASSERT_EQ(store.saveRefreshToken(token), RefreshTokenSave::saved);
    const RefreshTokenRead read = store.loadRefreshToken();
    EXPECT_EQ(read.kind, RefreshTokenRead::Kind::value);
    EXPECT_EQ(read.token, token);
    EXPECT_TRUE(store.deleteRefreshToken());
    EXPECT_EQ(store.loadRefreshToken().kind, RefreshTokenRead::Kind::notFound);

    // An empty item and one that is not valid UTF-8 (0xff never occurs in it) are reported as a
    // decode failure, not as a missing token or an empty value.
    for (const QByteArray& bad : {QByteArray(""), QByteArray("\xff\xfe token", 8)}) {
        // On the second pass this takes away the item planted by the first.
        SecretStore::remove(service, QStringLiteral("refresh-token"));
        ASSERT_EQ(SecretStore::add(service, QStringLiteral("refresh-token"), bad), SecretStatus::success);
        const RefreshTokenRead unreadable = store.loadRefreshToken();
        EXPECT_EQ(unreadable.kind, RefreshTokenRead::Kind::failure);
        EXPECT_EQ(unreadable.status, SecretStatus::decode);
    }
    // The last unreadable item is still stored at this point and would otherwise stay in the
    // keyring.
    store.deleteRefreshToken();
}
