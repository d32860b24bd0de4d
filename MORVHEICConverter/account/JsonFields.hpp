#pragma once
// Reading optional members of the service's JSON replies: absent or null reads as nothing; a member of another
// type fails the whole document.
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>

namespace morv {

// `T` is bool or QString. False when the member is there with another type.
template <typename T>
bool readOptional(const nlohmann::json& object, const char* key, std::optional<T>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
        out = it->template get<bool>();
    } else {
        static_assert(std::is_same_v<T, QString>);
        if (!it->is_string()) return false;
        out = QString::fromStdString(it->template get<std::string>());
    }
    return true;
}

} // namespace morv
