/*
 * Checks how service addresses and the key are resolved from environment variables and stored
 * settings, and which base addresses are refused when joined to a path.
 */
#include "account/ServiceEndpoints.hpp"
#include "platform/UserDefaults.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;

TEST(ServiceEndpoints, EnvironmentOverSettingsAndOnlyHttpsAddresses) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + QStringLiteral("/settings.ini"));
    // This base ends in a slash and the next one doesn't; joined to a path that starts with one,
    // both must give a single slash.
    defaults.setString(QStringLiteral("service.webBaseURL"), QStringLiteral("https://web.example/"));
    defaults.setString(QStringLiteral("service.authBaseURL"), QStringLiteral("https://auth.example"));
    defaults.setString(QStringLiteral("service.anonKey"), QStringLiteral("from-settings"));
    qputenv("MORV_AUTH_ANON_KEY", "from-env");
    // A value inherited from the shell running the tests could otherwise replace the stored
    // address.
    qunsetenv("MORV_WEB_BASE_URL");
    qunsetenv("MORV_AUTH_BASE_URL");
    const ServiceEndpoints e = ServiceEndpoints::fromSettings(defaults);
    // The environment is shared by the whole process, so the variable must not outlive the read
    // above.
    qunsetenv("MORV_AUTH_ANON_KEY");
    EXPECT_EQ(e.anonKey, "from-env");
    EXPECT_EQ(e.web(QStringLiteral("/api/app-config")), QUrl(QStringLiteral("https://web.example/api/app-config")));
    EXPECT_EQ(e.auth(QStringLiteral("/auth/v1/token?grant_type=refresh_token")),
              QUrl(QStringLiteral("https://auth.example/auth/v1/token?grant_type=refresh_token")));

    // In turn: empty, two wrong schemes, no host, no scheme, and a space in the host.
    for (const char* base : {"", "http://web.example", "ftp://web.example", "https://", "web.example", "https://exa mple"})
        EXPECT_FALSE(ServiceEndpoints::join(QString::fromLatin1(base), QStringLiteral("/api/x"))) << base;
    EXPECT_FALSE(ServiceEndpoints::fromSettings(UserDefaults(dir.path() + QStringLiteral("/empty.ini"))).web(QStringLiteral("/x")));
}
