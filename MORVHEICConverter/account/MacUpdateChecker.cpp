/*
 * Decides whether the running build is blocked, offered an update or left alone, by comparing its
 * version code with the minimum and latest codes in the service's reply. A check first restores
 * the block remembered in the defaults, then fetches the configuration, and hands a decoded reply
 * to apply, which updates the shared gate, the remembered block and the offer. The offer stays
 * until it is taken, dismissed or replaced by a later apply. The started flag is shared by the
 * whole process, so a second checker does not fetch again.
 */
#include "account/MacUpdateChecker.hpp"

#include "account/MacAPIClient.hpp"
#include "platform/JsonReader.hpp"
#include "platform/UserDefaults.hpp"

#include <QRegularExpression>

#include <limits>

#ifndef MORV_BUNDLE_VERSION
#define MORV_BUNDLE_VERSION ""
#endif

namespace morv {

namespace {
// Outlives any single checker, so it can be cleared after a cancelled request even when the
// checker that sent it is gone.
bool started = false;
const QString blockedKey = QStringLiteral("macUpdate.blockedConfig");
const QString dismissedKey = QStringLiteral("macUpdate.dismissedVersionCode");
} // namespace

std::optional<MacAppConfig> MacAppConfig::decode(const QByteArray& data) {
    const std::optional<nlohmann::json> parsed = readJsonOrNothing(data, kReplyJsonLimits);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& j = *parsed;
    MacAppConfig config;
    if (const auto it = j.find("macos"); it != j.end() && !it->is_null()) {
        config.macos = MacUpdateConfig::decode(*it);
        // A malformed section fails the whole reply. Passed on as an absent section, it would make
        // apply lift an existing block.
        if (!config.macos) return std::nullopt;
    }
    return config;
}

MacUpdateChecker::MacUpdateChecker(MacAPIClient* api, UserDefaults& defaults, std::function<std::int64_t()> versionCode,
                                   QObject* parent)
    : QObject(parent), api_(api), defaults_(defaults),
      versionCode_(versionCode ? std::move(versionCode) : std::function<std::int64_t()>(&currentVersionCode)) {}

bool MacUpdateChecker::checkStarted() { return started; }
void MacUpdateChecker::resetCheckStarted() { started = false; }

std::int64_t MacUpdateChecker::parseVersionCode(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // Text that is not a plain integer, such as "1.4", gives the largest code, which is below no
    // minimum and no latest code, so such a build is neither blocked nor offered anything.
    if (!form.match(text).hasMatch()) return largest;
    bool ok = false;
    // The plus sign is cut off first, so "+12" gives 12. Digits that do not fit 64 bits clear ok
    // and also end as the largest code, even after a minus sign.
    const qlonglong value = (text.startsWith(QLatin1Char('+')) ? text.mid(1) : text).toLongLong(&ok, 10);
    return ok ? value : largest;
}

std::int64_t MacUpdateChecker::currentVersionCode() { return parseVersionCode(QStringLiteral(MORV_BUNDLE_VERSION)); }

std::optional<std::int64_t> MacUpdateChecker::dismissedVersionCode() const {
    if (!defaults_.contains(dismissedKey)) return std::nullopt;
    // A key that is present but holds no integer reads as version 0, not as no dismissal.
    return defaults_.integerValue(dismissedKey).value_or(0);
}

QCoro::Task<void> MacUpdateChecker::check() {
    if (started) co_return;
    started = true;
    // The checker may be destroyed while the request is awaited, so after that point members are
    // reached only through this pointer.
    QPointer<MacUpdateChecker> self(this);

    const std::int64_t current = versionCode_();
    // The remembered minimum is compared again with the running build, so a build updated since
    // then is not blocked by the old record.
    if (const auto data = defaults_.dataValue(blockedKey))
        if (const auto remembered = MacUpdateConfig::decode(*data); remembered && current < remembered->minimumVersionCode)
            MacUpdateGate::shared().setBlocked(remembered);

    if (!api_) co_return;
    const std::optional<QUrl> url = api_->endpoints().web(QStringLiteral("/api/app-config"));
    if (!url) co_return;
    std::exception_ptr failure;
    std::optional<MacAppConfig> config;
    try {
        auto requesting = api_->request(*url, QStringLiteral("GET"));
        const QByteArray data = co_await requesting;
        config = MacAppConfig::decode(data);
        if (!config) throw APIError::decoding(QStringLiteral("app-config reply does not decode"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Dropped silently; only a cancelled check may run again this launch.
        if (isCancellationError(failure)) started = false;
        co_return;
    }
    // A failed request or undecodable reply has returned above, so it leaves the gate, the stored
    // block and the offer as they were.
    if (self) apply(*config);
}

void MacUpdateChecker::apply(const MacAppConfig& config) {
    const std::int64_t current = versionCode_();
    const std::optional<MacUpdateConfig>& m = config.macos;
    if (m && current < m->minimumVersionCode) {
        MacUpdateGate::shared().setBlocked(m);
        defaults_.setData(blockedKey, m->encodedData());
    } else {
        // Reached also when the reply has no section for this platform: the service then sets no
        // minimum, and the block is lifted here and for later launches.
        MacUpdateGate::shared().setBlocked(std::nullopt);
        defaults_.remove(blockedKey);
    }
    const auto dismissed = dismissedVersionCode();
    // With minimum 10 and latest 14, build 9 is blocked, builds 10 to 13 get the offer and build
    // 14 gets none. Dismissing 14 silences only that code, so a later 15 is offered again.
    const bool offer = m && m->minimumVersionCode <= current && current < m->latestVersionCode &&
                       !(dismissed && *dismissed == m->latestVersionCode);
    available_ = offer ? m : std::nullopt;
    emit availableChanged();
}

std::optional<MacUpdateConfig> MacUpdateChecker::takeAvailable() {
    std::optional<MacUpdateConfig> taken = std::move(available_);
    // A moved-from optional still counts as holding a value, so it is emptied before listeners are
    // told and read available().
    available_.reset();
    if (taken) emit availableChanged();
    return taken;
}

void MacUpdateChecker::dismissAvailable() {
    if (!available_) return;
    defaults_.setInteger(dismissedKey, available_->latestVersionCode);
    available_.reset();
    emit availableChanged();
}

std::optional<QUrl> validatedDownloadURL(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QUrl> converterPageURL() {
    // Worked out on the first call and kept, so a settings change after that takes effect at the
    // next launch.
    static const std::optional<QUrl> page = ServiceEndpoints::standard().web(QStringLiteral("/converter.html"));
    return page;
}

std::optional<QUrl> updateDownloadTarget(const MacUpdateConfig& config) {
    if (auto url = validatedDownloadURL(config.downloadUrl)) return url;
    return converterPageURL();
}

} // namespace morv

#include "moc_MacUpdateChecker.cpp"
