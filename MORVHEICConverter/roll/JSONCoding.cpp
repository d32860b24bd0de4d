/*
 * Implements the text side of the JSON files: timestamps to and from ISO 8601, parsing under
 * limits, encoding, and strict readers for single values. Failures of the JSON reader are rethrown
 * as DecodingError, so callers handle one error type for syntax and content alike. The value
 * readers throw with an empty path; the templates in the header prepend keys and array positions
 * as the exception travels outward.
 */
#include "roll/JSONCoding.hpp"

#include "platform/JsonReader.hpp"

#include <cstdio>
#include <cmath>
#include <limits>

namespace morv {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

Timestamp currentTimestamp() { return floor<seconds>(std::chrono::system_clock::now()); }

std::string iso8601Text(Timestamp time) {
    // floor rounds toward the past, so times before 1970 still get a non-negative time of day: one
    // second before the epoch gives 1969-12-31 and 23:59:59.
    const auto day = floor<days>(time);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss<seconds> hms{time - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

namespace {

// Reads exactly count ASCII digits, with no sign or space accepted. On failure out may hold a
// partial number, so callers must not use it.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::optional<Timestamp> parseISO8601(std::string_view t) {
    int year, month, day, hour, minute, second;
    // 19 characters of date and time plus at least one for the zone; this also keeps the fixed
    // indexes below within the text.
    if (t.size() < 20) return std::nullopt;
    if (!readDigits(t, 0, 4, year) || t[4] != '-' || !readDigits(t, 5, 2, month) || t[7] != '-' ||
        !readDigits(t, 8, 2, day) || t[10] != 'T' || !readDigits(t, 11, 2, hour) || t[13] != ':' ||
        !readDigits(t, 14, 2, minute) || t[16] != ':' || !readDigits(t, 17, 2, second))
        return std::nullopt;
    int offsetMinutes = 0;
    const std::string_view zone = t.substr(19);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!readDigits(zone, 1, 2, oh) || !readDigits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                          std::chrono::day(unsigned(day))};
    // ok() rejects dates that do not exist, such as 30 February. A leap second written as 60 is
    // refused as well.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The offset is subtracted to reach UTC: 10:20:30+02:00 has offsetMinutes 120 and becomes
    // 08:20:30Z.
    return Timestamp{std::chrono::sys_days(ymd)} + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           seconds(second) - std::chrono::minutes(offsetMinutes);
}

DecodingError::DecodingError(Kind k, std::vector<std::string> path, std::string missingKey, std::string description)
    : kind(k), codingPath(std::move(path)), key(std::move(missingKey)), detail(std::move(description)) {}

// The parts "a", "Index 2", "b" give "a.Index 2.b"; an error at the top level gives an empty text.
std::string DecodingError::pathText() const {
    std::string text;
    for (const std::string& part : codingPath) {
        if (!text.empty()) text += '.';
        text += part;
    }
    return text;
}

namespace coding {

using Kind = DecodingError::Kind;

Json parse(std::string_view bytes) {
    try {
        // The byte limit is the input's own length, so the bounds that matter are the value count
        // and the depth.
        return readJson(bytes, JsonLimits{.maxBytes = bytes.size(), .maxValues = kMaxDocumentValues, .maxDepth = kMaxDocumentDepth});
    } catch (const JsonReadError& e) {
        switch (e.kind) {
        case JsonReadError::Kind::tooDeep: throw DecodingError(Kind::dataCorrupted, {}, {}, "JSON 嵌套层数超出上限");
        case JsonReadError::Kind::tooManyValues: throw DecodingError(Kind::dataCorrupted, {}, {}, "JSON 值的个数超出上限");
        case JsonReadError::Kind::tooLarge:
        case JsonReadError::Kind::syntax: break;
        }
        // Syntax errors, and numbers beyond the range of a double ("1e400").
        throw DecodingError(Kind::dataCorrupted, {}, {}, std::string("不是有效的 JSON:") + e.what());
    }
}

namespace {

// Runs before dump, which would write a non-finite number as null without any error.
void checkFinite(const Json& j) {
    if (j.is_number_float()) {
        if (!std::isfinite(j.get<double>())) throw EncodingError("数值不是有限数,无法写成 JSON");
    } else if (j.is_structured()) {
        for (const Json& child : j) checkFinite(child);
    }
}

[[noreturn]] void mismatch(const char* expected) { throw DecodingError(Kind::typeMismatch, {}, {}, expected); }

// Called ahead of each type check, since a null would otherwise be reported as a type mismatch.
void rejectNull(const Json& j) {
    if (j.is_null()) throw DecodingError(Kind::valueNotFound, {}, {}, "值为 null");
}

} // namespace

std::string encode(const Json& value, bool pretty) {
    checkFinite(value);
    try {
        return value.dump(pretty ? 2 : -1);
    } catch (const Json::exception& e) {
        throw EncodingError(e.what()); // text that is not valid UTF-8
    }
}

void decodeValue(const Json& j, double& out) {
    rejectNull(j);
    if (!j.is_number()) mismatch("应为数字");
    // Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
    out = j.get<double>();
}

void decodeValue(const Json& j, bool& out) {
    rejectNull(j);
    if (!j.is_boolean()) mismatch("应为布尔值");
    out = j.get<bool>();
}

void decodeValue(const Json& j, std::int64_t& out) {
    rejectNull(j);
    if (!j.is_number()) mismatch("应为整数");
    // is_number_integer is also true for unsigned values, hence the second test; unsigned values
    // need the range check below.
    if (j.is_number_integer() && !j.is_number_unsigned()) {
        out = j.get<std::int64_t>();
        return;
    }
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        // A larger value falls through to the dataCorrupted error at the end instead of wrapping
        // to a negative number.
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            out = std::int64_t(u);
            return;
        }
    } else {
        // A float whose value is a whole number in range reads as that integer.
        const double d = j.get<double>();
        // 3.0 reads as 3, while 3.5 fails. The lower bound, -2^63, is included because it fits;
        // the upper bound, 2^63, is excluded because it is one past the largest int64 and
        // converting it would be undefined.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
            out = std::int64_t(d);
            return;
        }
    }
    throw DecodingError(Kind::dataCorrupted, {}, {}, "数字 " + j.dump() + " 不是 64 位整数");
}

void decodeValue(const Json& j, std::string& out) {
    rejectNull(j);
    if (!j.is_string()) mismatch("应为字符串");
    out = j.get<std::string>();
}

void decodeValue(const Json& j, Timestamp& out) {
    rejectNull(j);
    if (!j.is_string()) mismatch("应为日期字符串");
    // get_ref borrows the stored string without a copy; it requires the string type checked just
    // above.
    const auto parsed = parseISO8601(j.get_ref<const std::string&>());
    if (!parsed) throw DecodingError(Kind::dataCorrupted, {}, {}, "日期不是 ISO 8601 格式:" + j.get<std::string>());
    out = *parsed;
}

void expectObject(const Json& j) {
    rejectNull(j);
    if (!j.is_object()) mismatch("应为对象");
}

} // namespace coding

} // namespace morv
