#pragma once
// Reading and writing the darkroom's JSON files.
//
// Writing: every object comes out with its keys in ascending order (nlohmann::json keeps objects in a sorted
// map), numbers in their shortest round-trip text with whole doubles keeping ".0" (2.0, -0.5, 1e-07), dates as
// ISO-8601 UTC text without fractional seconds. A number that is not finite has no JSON form: encoding refuses it
// instead of writing null.
//
// Reading: records are read member by member through the helpers below, which report what went wrong together
// with the path of keys from the top of the document down to the member, so that a reader can say exactly which
// member failed.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

using Json = nlohmann::json;

// A point in time, whole seconds: the precision the files keep.
using Timestamp = std::chrono::sys_seconds;

// The current time rounded down to a whole second.
Timestamp currentTimestamp();

// "2024-05-01T10:20:30Z".
std::string iso8601Text(Timestamp time);
// Internet date-time: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM" / "-HH:MM"; no fractions.
std::optional<Timestamp> parseISO8601(std::string_view text);

struct DecodingError : std::exception {
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    Kind kind;
    std::vector<std::string> codingPath; // keys from the top level down; array positions as "Index N"
    std::string key;                      // the missing key, for keyNotFound
    std::string detail;                   // the reader's own description

    DecodingError(Kind k, std::vector<std::string> path, std::string missingKey, std::string description);

    // The coding path joined by ".".
    std::string pathText() const;
    const char* what() const noexcept override { return detail.c_str(); }
};

struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace coding {

// Far beyond any darkroom file (a session of 120 frames with long dust strokes holds a few million values,
// nested about ten deep), small enough to keep a hostile document's memory bounded.
inline constexpr std::size_t kMaxDocumentValues = std::size_t(1) << 22;
inline constexpr int kMaxDocumentDepth = 64;

// Parses bytes as one JSON document; bytes that are not JSON, or more values or deeper nesting than the
// limits above, fail as corrupted data.
Json parse(std::string_view bytes);

// The value's text. `pretty` indents by two spaces; otherwise there is no whitespace at all.
// Throws EncodingError when the value holds a number that is not finite.
std::string encode(const Json& value, bool pretty);

// Readers of single values; a value of another JSON type is a type mismatch, a null a missing value.
void decodeValue(const Json& j, double& out);
void decodeValue(const Json& j, bool& out);
void decodeValue(const Json& j, std::int64_t& out);
void decodeValue(const Json& j, std::string& out);
void decodeValue(const Json& j, Timestamp& out);

// Records: through their from_json.
template <class T>
    requires requires(const Json& j, T& v) { from_json(j, v); }
void decodeValue(const Json& j, T& out) {
    if (j.is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, {}, {}, "值为 null");
    from_json(j, out);
}

template <class T>
void decodeValue(const Json& j, std::vector<T>& out) {
    if (j.is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, {}, {}, "值为 null");
    if (!j.is_array()) throw DecodingError(DecodingError::Kind::typeMismatch, {}, {}, "应为数组");
    std::vector<T> values(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        try {
            decodeValue(j[i], values[i]);
        } catch (DecodingError& e) {
            e.codingPath.insert(e.codingPath.begin(), "Index " + std::to_string(i));
            throw;
        }
    }
    out = std::move(values);
}

// Throws a type mismatch unless the value is an object.
void expectObject(const Json& j);

// A required member: missing is keyNotFound, null is valueNotFound, and errors inside carry the key in their path.
template <class T>
void decodeRequired(const Json& object, const char* key, T& out) {
    const auto it = object.find(key);
    if (it == object.end()) throw DecodingError(DecodingError::Kind::keyNotFound, {}, key, "缺少键");
    try {
        decodeValue(*it, out);
    } catch (DecodingError& e) {
        e.codingPath.insert(e.codingPath.begin(), key);
        throw;
    }
}

// An optional member: missing or null reads as absent.
template <class T>
void decodeOptional(const Json& object, const char* key, std::optional<T>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return;
    }
    T value{};
    try {
        decodeValue(*it, value);
    } catch (DecodingError& e) {
        e.codingPath.insert(e.codingPath.begin(), key);
        throw;
    }
    out = std::move(value);
}

// Parses and reads a whole document into T.
template <class T>
T decode(std::string_view bytes) {
    const Json j = parse(bytes);
    T value{};
    decodeValue(j, value);
    return value;
}

} // namespace coding

// The writer of every darkroom file: sorted keys, ISO-8601 dates, pretty-printed unless asked otherwise.
struct JSONEncoder {
    bool pretty = true;

    template <class T>
    std::string encode(const T& value) const {
        const Json j = value;
        return coding::encode(j, pretty);
    }
};

} // namespace morv
