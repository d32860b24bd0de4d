#pragma once
// Where the web service and the authentication back end live, and the back end's anonymous key. These are
// deployment settings: read from the environment first, then from the settings file, never built in.
#include <QString>
#include <QUrl>

#include <optional>

namespace morv {

class UserDefaults;

struct ServiceEndpoints {
    QString webBaseURL;   // env MORV_WEB_BASE_URL, settings "service.webBaseURL"
    QString authBaseURL;  // env MORV_AUTH_BASE_URL, settings "service.authBaseURL"
    QString anonKey;      // env MORV_AUTH_ANON_KEY, settings "service.anonKey"
    QString supportEmail; // env MORV_SUPPORT_EMAIL, settings "service.supportEmail"

    static ServiceEndpoints fromSettings(const UserDefaults& defaults);
    // The standard settings file with the environment over it.
    static ServiceEndpoints standard();

    // The base address followed by `suffix` (a path, optionally with a query), or nothing when the base is not
    // an absolute https address.
    static std::optional<QUrl> join(const QString& base, const QString& suffix);
    std::optional<QUrl> web(const QString& suffix) const { return join(webBaseURL, suffix); }
    std::optional<QUrl> auth(const QString& suffix) const { return join(authBaseURL, suffix); }
};

} // namespace morv
