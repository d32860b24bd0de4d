/*
 * Converts the update configuration between JSON and its struct, and holds the process-wide block
 * that the rest of the application observes. Both decode overloads end in the same field checks,
 * so a network reply and the copy kept in the settings obey the same rules.
 */
#include "account/MacUpdateConfig.hpp"

#include "platform/JsonReader.hpp"

namespace morv {

std::optional<MacUpdateConfig> MacUpdateConfig::decode(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    MacUpdateConfig c;
    auto integer = [&](const char* key, std::int64_t& out) {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) return true;
        // A number written with a fraction, such as 12.0, is not an integer to the parser and
        // fails the document.
        if (!it->is_number_integer()) return false;
        out = it->get<std::int64_t>();
        return true;
    };
    auto text = [&](const char* key, QString& out) {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = QString::fromStdString(it->get<std::string>());
        return true;
    };
    if (!integer("minimum_version_code", c.minimumVersionCode) || !integer("latest_version_code", c.latestVersionCode) ||
        !text("latest_version", c.latestVersion) || !text("download_url", c.downloadUrl) || !text("message", c.message))
        return std::nullopt;
    return c;
}

std::optional<MacUpdateConfig> MacUpdateConfig::decode(const QByteArray& data) {
    const std::optional<nlohmann::json> j = readJsonOrNothing(data, kReplyJsonLimits);
    if (!j) return std::nullopt;
    return decode(*j);
}

nlohmann::json MacUpdateConfig::encode() const {
    return {{"minimum_version_code", minimumVersionCode},
            {"latest_version_code", latestVersionCode},
            {"latest_version", latestVersion.toStdString()},
            {"download_url", downloadUrl.toStdString()},
            {"message", message.toStdString()}};
}

QByteArray MacUpdateConfig::encodedData() const { return QByteArray::fromStdString(encode().dump()); }

MacUpdateGate& MacUpdateGate::shared() {
    // Allocated once and never deleted, so the reference stays valid even while other statics are
    // being destroyed at exit.
    static MacUpdateGate* gate = new MacUpdateGate;
    return *gate;
}

void MacUpdateGate::setBlocked(std::optional<MacUpdateConfig> config) {
    // An equal configuration is not announced again: when the reply repeats the block restored at
    // launch, listeners hear of it once.
    if (blocked_ == config) return;
    blocked_ = std::move(config);
    emit blockedChanged();
}

} // namespace morv

#include "moc_MacUpdateConfig.cpp"
