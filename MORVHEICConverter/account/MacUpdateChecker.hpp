#pragma once
// Once per launch: reads the application configuration, blocks a build that is too old (also across launches,
// before the network answers) and offers a newer one until the user dismisses that offer.
#include "account/MacUpdateConfig.hpp"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>

namespace morv {

class MacAPIClient;
class UserDefaults;

struct MacAppConfig {
    std::optional<MacUpdateConfig> macos;
    static std::optional<MacAppConfig> decode(const QByteArray& data);
};

class MacUpdateChecker : public QObject {
    Q_OBJECT
public:
    // `versionCode` gives the running build's code; the build's own by default.
    MacUpdateChecker(MacAPIClient* api, UserDefaults& defaults, std::function<std::int64_t()> versionCode = {},
                     QObject* parent = nullptr);

    const std::optional<MacUpdateConfig>& available() const { return available_; }
    std::optional<std::int64_t> dismissedVersionCode() const;

    QCoro::Task<void> check();
    void apply(const MacAppConfig& config);
    void dismissAvailable();
    // Closes the offer without recording a dismissal (the user chose to update); what was offered, if anything.
    std::optional<MacUpdateConfig> takeAvailable();

    // Process-wide: set when a check starts, cleared again only by a cancelled check.
    static bool checkStarted();
    // Forgets that a check ran, as a new launch would (tests run several launches in one process).
    static void resetCheckStarted();

    static std::int64_t currentVersionCode();
    // Optional sign, decimal digits, no overflow; anything else gives the largest code (never blocked).
    static std::int64_t parseVersionCode(const QString& text);

signals:
    void availableChanged();

private:
    QPointer<MacAPIClient> api_;
    UserDefaults& defaults_;
    std::function<std::int64_t()> versionCode_;
    std::optional<MacUpdateConfig> available_;
};

// A configured download address when it is an https address with a host.
std::optional<QUrl> validatedDownloadURL(const QString& text);
// The web service's converter page, the fallback download page.
std::optional<QUrl> converterPageURL();
// What the update's Download opens: the configured address, else the converter page.
std::optional<QUrl> updateDownloadTarget(const MacUpdateConfig& config);

} // namespace morv
