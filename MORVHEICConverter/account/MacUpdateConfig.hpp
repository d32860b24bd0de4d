#pragma once
// The update configuration the web service announces for this platform, and the process-wide gate that
// blocks the application while a forced update is pending.
#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace morv {

struct MacUpdateConfig {
    std::int64_t minimumVersionCode = 0;
    std::int64_t latestVersionCode = 0;
    QString latestVersion;
    QString downloadUrl;
    QString message;

    bool operator==(const MacUpdateConfig&) const = default;

    // A missing or null key takes its default; a key of another type fails the whole document.
    static std::optional<MacUpdateConfig> decode(const nlohmann::json& j);
    static std::optional<MacUpdateConfig> decode(const QByteArray& data);
    // Always writes all five keys.
    nlohmann::json encode() const;
    QByteArray encodedData() const;
};

class MacUpdateGate : public QObject {
    Q_OBJECT
public:
    static MacUpdateGate& shared();

    const std::optional<MacUpdateConfig>& blocked() const { return blocked_; }
    bool isBlocked() const { return blocked_.has_value(); }
    void setBlocked(std::optional<MacUpdateConfig> config);

signals:
    void blockedChanged();

private:
    MacUpdateGate() = default;
    std::optional<MacUpdateConfig> blocked_;
};

} // namespace morv
