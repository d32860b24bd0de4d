#pragma once
// The one way our JSON is read: files of the data folders, settings values, keychain items and network replies.
// A document is read in a single pass that builds the values as it meets them and checks the size, the nesting
// and the number of values on the way in, so a hostile document is refused before it nests deeper than the
// limit or holds more values than asked: nothing that later walks the values (decoders, copies) can run out of
// stack, and memory stays in proportion to the limits. The pass is linear in the document's length.
#include <QByteArray>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace morv {

struct JsonLimits {
    std::size_t maxBytes = std::size_t(64) << 20;
    // Each value held costs tens of bytes (an empty object some eighty).
    std::size_t maxValues = std::size_t(1) << 22;
    // Far deeper than anything we write (about ten), shallow enough for any recursive reader of the result.
    int maxDepth = 64;
};

// Network replies: the transport reads at most 16 MB of a body.
inline constexpr JsonLimits kReplyJsonLimits{.maxBytes = std::size_t(16) << 20, .maxValues = std::size_t(1) << 20};

struct JsonReadError : std::runtime_error {
    enum class Kind { syntax, tooLarge, tooDeep, tooManyValues };
    Kind kind;
    JsonReadError(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

// One JSON document within the limits; throws JsonReadError for anything else (also for numbers beyond the
// range of a double).
nlohmann::json readJson(std::string_view bytes, const JsonLimits& limits);
nlohmann::json readJson(const QByteArray& bytes, const JsonLimits& limits);

// The same, with nothing where readJson throws.
std::optional<nlohmann::json> readJsonOrNothing(std::string_view bytes, const JsonLimits& limits);
std::optional<nlohmann::json> readJsonOrNothing(const QByteArray& bytes, const JsonLimits& limits);

} // namespace morv
