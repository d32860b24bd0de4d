/*
 * Collects the service addresses and keys from the environment or the stored settings, and builds
 * full request addresses from a base and a path. Values are taken as they stand; a base is checked
 * only when an address is joined from it.
 */
#include "account/ServiceEndpoints.hpp"

#include "platform/UserDefaults.hpp"

namespace morv {

ServiceEndpoints ServiceEndpoints::fromSettings(const UserDefaults& defaults) {
    auto value = [&](const char* env, const char* key) {
        const QString fromEnv = qEnvironmentVariable(env);
        // An empty variable counts as unset, so the environment can replace a stored setting but
        // not blank it.
        if (!fromEnv.isEmpty()) return fromEnv;
        return defaults.stringValue(QString::fromLatin1(key)).value_or(QString());
    };
    ServiceEndpoints e;
    e.webBaseURL = value("MORV_WEB_BASE_URL", "service.webBaseURL");
    e.authBaseURL = value("MORV_AUTH_BASE_URL", "service.authBaseURL");
    e.anonKey = value("MORV_AUTH_ANON_KEY", "service.anonKey");
    e.supportEmail = value("MORV_SUPPORT_EMAIL", "service.supportEmail");
    return e;
}

ServiceEndpoints ServiceEndpoints::standard() { return fromSettings(UserDefaults::standard()); }

std::optional<QUrl> ServiceEndpoints::join(const QString& base, const QString& suffix) {
    // Trailing slashes go because suffixes bring their own: a base ending in "//" joined with
    // "/converter.html" keeps one slash between them.
    QString trimmed = base.trimmed();
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    if (trimmed.isEmpty()) return std::nullopt;
    const QUrl url(trimmed + suffix, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Tokens and passwords travel to these addresses: only https is accepted.
    if (!url.isValid() || scheme != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace morv
