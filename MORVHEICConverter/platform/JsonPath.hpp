#pragma once
// A path in a JSON record of ours. JSON holds text only, and a byte that isn't UTF-8 would be written as U+FFFD (or
// '?'), naming another file: such a path is kept as its bytes, in base64, under "<key>Bytes"; any other as text
// under "<key>", as earlier versions wrote every path.
#include <QString>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace morv {

void putPath(nlohmann::json& record, const std::string& key, const QString& path);

struct StoredPath {
    enum class Kind { absent, unreadable, path };
    Kind kind = Kind::absent;
    QString path;
};
// What `record` holds under `key`: absent where neither form is there; unreadable where both are, where it isn't a
// string or base64, or where its bytes are empty, hold a NUL or are more than `maxBytes`.
StoredPath pathIn(const nlohmann::json& record, const std::string& key, std::size_t maxBytes);

} // namespace morv
