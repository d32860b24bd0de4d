/*
 * Pins the text that JSON encoding, ISO 8601 timestamps and the FNV-1a digest produce, and the
 * errors that decoding raises. The decoding tests go through Outer and Inner, whose from_json
 * functions call the coding helpers, so a fault deep in Inner surfaces from one decode call with
 * its path attached. Encoded text is compared character for character, so a change of number
 * format or key order fails here.
 */
#include "roll/FNV1a.hpp"
#include "roll/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morv;
using Kind = DecodingError::Kind;

TEST(JSONCoding, NumbersKeepTheirTextForms) {
    struct Case { double value; const char* text; };
    // A whole number held as a double keeps its .0, while the integer 7 below prints without one,
    // so the text still tells the two kinds apart.
    const Case cases[] = {{2.0, "2.0"}, {-0.5, "-0.5"}, {1e-07, "1e-07"}, {0.0, "0.0"},
                          {0.1 + 0.2, "0.30000000000000004"}, {1.5, "1.5"}, {0.0001, "0.0001"}};
    for (const auto& c : cases) EXPECT_EQ(coding::encode(Json(c.value), false), c.text);
    EXPECT_EQ(coding::encode(Json(std::int64_t(7)), false), "7");
}

TEST(JSONCoding, KeysSortedAtEveryLevelAndCompactHasNoWhitespace) {
    Json j;
    j["zeta"] = 1;
    j["alpha"]["y"] = true;
    // The keys go in as k, c and must come out as c, k, so sorting has to reach objects inside
    // arrays too.
    j["alpha"]["b"] = Json::array({Json{{"k", 1}, {"c", 2}}});
    EXPECT_EQ(coding::encode(j, false), R"({"alpha":{"b":[{"c":2,"k":1}],"y":true},"zeta":1})");
    EXPECT_EQ(coding::encode(j, true),
              "{\n  \"alpha\": {\n    \"b\": [\n      {\n        \"c\": 2,\n        \"k\": 1\n      }\n    ],\n"
              "    \"y\": true\n  },\n  \"zeta\": 1\n}");
}

TEST(JSONCoding, NonFiniteNumbersAreRefusedAtAnyDepth) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(coding::encode(Json(bad), true), EncodingError);
        Json nested;
        nested["a"]["b"] = Json::array({1.0, bad});
        EXPECT_THROW(coding::encode(nested, false), EncodingError);
    }
}

TEST(JSONCoding, ISO8601) {
    using namespace std::chrono;
    // Late evening on a leap day, so the offset cases cross a month end: 07:05:09 on 1 March at
    // +08:00, less eight hours, is 23:05:09 on 29 February.
    const Timestamp t = sys_days(2024y / 2 / 29) + 23h + 5min + 9s;
    EXPECT_EQ(iso8601Text(t), "2024-02-29T23:05:09Z");
    EXPECT_EQ(iso8601Text(Timestamp{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(parseISO8601("2024-02-29T23:05:09Z"), t);
    EXPECT_EQ(parseISO8601("2024-03-01T07:05:09+08:00"), t);
    EXPECT_EQ(parseISO8601("2024-02-29T22:05:09-01:00"), t);
    for (const char* bad : {"", "2024-02-29", "2024-02-29T23:05:09", "2024-02-29T23:05:09.5Z", "2023-02-29T00:00:00Z",
                            "2024-13-01T00:00:00Z", "2024-02-29T24:00:00Z", "2024-02-29 23:05:09Z",
                            "2024-02-29T23:05:09+0800", "x024-02-29T23:05:09Z"})
        EXPECT_FALSE(parseISO8601(bad)) << bad;
    // The text holds whole seconds, so the round trip is exact only while currentTimestamp carries
    // no smaller part.
    const Timestamp now = currentTimestamp();
    EXPECT_EQ(parseISO8601(iso8601Text(now)), now);
}

namespace {
struct Inner {
    std::vector<std::vector<double>> points;
    std::optional<double> extra;
};
// Must stay in the namespace of Inner, because argument-dependent lookup is how the decoder finds
// it.
void from_json(const Json& j, Inner& v) {
    coding::expectObject(j);
    coding::decodeRequired(j, "points", v.points);
    coding::decodeOptional(j, "extra", v.extra);
}
struct Outer {
    std::int64_t version = 0;
    Inner inner;
    Timestamp at;
};
void from_json(const Json& j, Outer& v) {
    coding::expectObject(j);
    coding::decodeRequired(j, "version", v.version);
    coding::decodeRequired(j, "inner", v.inner);
    coding::decodeRequired(j, "at", v.at);
}
} // namespace

TEST(JSONCoding, DecodingErrorsCarryKindAndPath) {
    struct Case { const char* json; Kind kind; const char* path; const char* key; };
    // For a missing member, path names the enclosing object and key the member: no points gives
    // "inner" and "points". For the other kinds path leads to the value itself and key stays
    // empty. Indexes count from zero, so the "x" in [[1,2],[3,"x"]] is Index 1.Index 1. Text that
    // fails to parse, including a number too large for a double, has an empty path because no
    // member was reached.
    const Case cases[] = {
        {R"({"inner":{"points":[]},"at":"2024-01-01T00:00:00Z"})", Kind::keyNotFound, "", "version"},
        {R"({"version":1,"inner":{},"at":"2024-01-01T00:00:00Z"})", Kind::keyNotFound, "inner", "points"},
        {R"({"version":"1","inner":{"points":[]},"at":"2024-01-01T00:00:00Z"})", Kind::typeMismatch, "version", ""},
        {R"({"version":1.5,"inner":{"points":[]},"at":"2024-01-01T00:00:00Z"})", Kind::dataCorrupted, "version", ""},
        {R"({"version":null,"inner":{"points":[]},"at":"2024-01-01T00:00:00Z"})", Kind::valueNotFound, "version", ""},
        {R"({"version":1,"inner":5,"at":"2024-01-01T00:00:00Z"})", Kind::typeMismatch, "inner", ""},
        {R"({"version":1,"inner":{"points":[[1,2],[3,"x"]]},"at":"2024-01-01T00:00:00Z"})", Kind::typeMismatch,
         "inner.points.Index 1.Index 1", ""},
        {R"({"version":1,"inner":{"points":[[1,null]]},"at":"2024-01-01T00:00:00Z"})", Kind::valueNotFound,
         "inner.points.Index 0.Index 1", ""},
        {R"({"version":1,"inner":{"points":[],"extra":true},"at":"2024-01-01T00:00:00Z"})", Kind::typeMismatch,
         "inner.extra", ""},
        {R"({"version":1,"inner":{"points":[]},"at":"2024-01-01 00:00"})", Kind::dataCorrupted, "at", ""},
        {R"([1])", Kind::typeMismatch, "", ""},
        {R"({"version":1,)", Kind::dataCorrupted, "", ""},
        {R"({"version":1,"inner":{"points":[[1e400,0]]},"at":"2024-01-01T00:00:00Z"})", Kind::dataCorrupted, "", ""},
    };
    for (const auto& c : cases) {
        try {
            coding::decode<Outer>(c.json);
            // Reached when decode accepts the input; the failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind, c.kind) << c.json;
            EXPECT_EQ(e.pathText(), c.path) << c.json;
            EXPECT_EQ(e.key, c.key) << c.json;
        }
    }
}

TEST(JSONCoding, OptionalMembersAndIntegersRead) {
    // 7.0 reads as the integer 7 because nothing is lost, unlike 1.5 above. A null optional reads
    // as absent, and the unknown member "more" is ignored.
    const auto a = coding::decode<Outer>(
        R"({"version":7.0,"inner":{"points":[[0,1.5]],"extra":null},"at":"2024-01-01T00:00:00Z","more":[1]})");
    EXPECT_EQ(a.version, 7);
    EXPECT_EQ(a.inner.points, (std::vector<std::vector<double>>{{0.0, 1.5}}));
    EXPECT_FALSE(a.inner.extra);
    const auto b = coding::decode<Outer>(R"({"version":-3,"inner":{"points":[],"extra":2},"at":"2024-01-01T00:00:00Z"})");
    EXPECT_EQ(b.version, -3);
    EXPECT_EQ(b.inner.extra, 2.0);
}

TEST(FNV1a, KnownValues) {
    EXPECT_EQ(fnv1a64Hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64Hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(fnv1a64Hex("未标注"), "3f7fc634e2cede1f");
}
