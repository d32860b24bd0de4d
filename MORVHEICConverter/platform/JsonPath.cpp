/*
 * Stores a file path in a JSON record and reads it back so that a path survives whatever bytes it
 * holds. putPath picks one of two forms by the path's content, and pathIn accepts a record only
 * when exactly one form is there, then applies the same checks to both before decoding.
 */
#include "platform/JsonPath.hpp"

#include "platform/PathCodec.hpp"

#include <QByteArray>

namespace morv {

void putPath(nlohmann::json& record, const std::string& key, const QString& path) {
    const QByteArray bytes = encodePath(path);
    if (hasRawBytes(path)) record[key + "Bytes"] = bytes.toBase64().toStdString();
    else record[key] = bytes.toStdString();
}

StoredPath pathIn(const nlohmann::json& record, const std::string& key, std::size_t maxBytes) {
    const auto text = record.find(key), bytes = record.find(key + "Bytes");
    if (text == record.end() && bytes == record.end()) return {};
    const StoredPath unreadable{StoredPath::Kind::unreadable, {}};
    if (text != record.end() && bytes != record.end()) return unreadable;
    const auto usable = [&](const QByteArray& b) { return !b.isEmpty() && std::size_t(b.size()) <= maxBytes && !b.contains('\0'); };
    if (text != record.end()) {
        if (!text->is_string()) return unreadable;
        const QByteArray b = QByteArray::fromStdString(text->get_ref<const std::string&>());
        // JSON's text is UTF-8: decodePath gives it as QString::fromUtf8 would.
        return usable(b) ? StoredPath{StoredPath::Kind::path, decodePath(b)} : unreadable;
    }
    // Base64 spends 4 characters on each started group of 3 bytes, so maxBytes = 4096 admits 1366
    // * 4 = 5464 characters. Longer text is refused before it is decoded; the up to two bytes of
    // slack are caught by usable().
    if (!bytes->is_string() || bytes->get_ref<const std::string&>().size() > (maxBytes + 2) / 3 * 4) return unreadable;
    // Without the abort flag Qt would skip invalid characters and decode the rest, giving the name
    // of another file.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(bytes->get_ref<const std::string&>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded && usable(decoded.decoded) ? StoredPath{StoredPath::Kind::path, decodePath(decoded.decoded)} : unreadable;
}

} // namespace morv
