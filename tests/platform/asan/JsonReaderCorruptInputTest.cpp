// The bounded JSON reader and the guarded open of our data files against hostile input, built with
// AddressSanitizer and UBSan: nothing nests, grows or waits beyond its limits, and what is within them reads
// exactly as the JSON library reads it.
#include "platform/DataFile.hpp"
#include "platform/JsonReader.hpp"
#include "support/HostileFiles.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace morv;
using namespace morv::test;
using Kind = JsonReadError::Kind;

namespace {

// maxDepth stays at its default here, and the tests below pin that default to 64: 64 nested arrays
// are read, 65 are refused.
constexpr JsonLimits small{.maxBytes = 1 << 20, .maxValues = 1000};

// Turns the outcome into a value a table can compare: nullopt where the bytes were read, else the
// kind of refusal. Only JsonReadError is caught, so another exception escapes and fails the test.
std::optional<Kind> refusal(const std::string& bytes, const JsonLimits& limits = small) {
    try {
        readJson(bytes, limits);
        return std::nullopt;
    } catch (const JsonReadError& e) {
        return e.kind;
    }
}

std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The outer array counts as a value too, so 200,000 objects need a maxValues of 200,001. A count
// of 2 gives [{},{}].
std::string emptyObjects(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
    return text + "]";
}

} // namespace

TEST(JsonReaderCorruptInput, ReadsWhatTheLibraryReads) {
    const std::string documents[] = {
        R"({"b":[1,-2,3.5,1e300,18446744073709551615],"a":{"x":null,"y":true,"z":"é\u00e9\ud83d\ude00"}})",
        R"([{},[],"",0,-0.0,{"k":{"k":[[]]}}])",
        R"({"same":1,"same":2})",  // the last of repeated keys wins, as in the library
        "  \"text\"  ",
        "17",
        nestedArrays(64),
        R"({"nested":)" + nestedObjects(63) + "}",
        manyValues(999),
    };
    for (const std::string& text : documents) {
        const nlohmann::json read = readJson(text, small);
        EXPECT_EQ(read, nlohmann::json::parse(text)) << text.substr(0, 80);
        // The library's == takes 1 and 1.0 as equal, and 0.0 and -0.0 too. The written text tells
        // them apart, so this catches a number read as another type.
        EXPECT_EQ(read.dump(), nlohmann::json::parse(text).dump()) << "same types, same order";
    }
}

TEST(JsonReaderCorruptInput, RefusesWhatIsBeyondItsLimits) {
    struct Case {
        const char* what;
        std::string bytes;
        JsonLimits limits;
        std::optional<Kind> refused;
    };
    // The sizes sit right at the limits. Two brackets around maxBytes - 2 spaces make exactly
    // 1,048,576 bytes and are read; around maxBytes spaces they are two bytes over. The 100,000
    // arrays take only 200,000 bytes, so depth refuses them and not size. The object with three
    // members holds four values, itself included, against a limit of 3.
    const Case cases[] = {
        {"arrays 100,000 deep", nestedArrays(100000), small, Kind::tooDeep},
        {"objects 100,000 deep", nestedObjects(100000), small, Kind::tooDeep},
        {"one level too deep", nestedArrays(65), small, Kind::tooDeep},
        {"deep under a lower limit", nestedArrays(9), JsonLimits{.maxDepth = 8}, Kind::tooDeep},
        {"larger than the limit", "[" + std::string(small.maxBytes, ' ') + "]", small, Kind::tooLarge},
        {"exactly the size limit", "[" + std::string(small.maxBytes - 2, ' ') + "]", small, std::nullopt},
        {"one value too many", manyValues(1000), small, Kind::tooManyValues},
        {"members count too", R"({"a":1,"b":2,"c":3})", JsonLimits{.maxValues = 3}, Kind::tooManyValues},
        {"200,000 empty objects", emptyObjects(200000), JsonLimits{.maxValues = 200001}, std::nullopt},
        {"cut short", R"({"a":[1,2,)", small, Kind::syntax},
        {"empty", "", small, Kind::syntax},
        {"two documents", "{} {}", small, Kind::syntax},
        {"beyond a double", "[1e400]", small, Kind::syntax},
        {"not UTF-8", "[\"\xff\"]", small, Kind::syntax},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes, c.limits), c.refused) << c.what;

    // The same refusal without an exception: the caller gets an empty result.
    EXPECT_FALSE(readJsonOrNothing(nestedArrays(100000), small));
    EXPECT_EQ(readJsonOrNothing(QByteArray("[1]"), small), nlohmann::json::array({1}));
}

TEST(JsonReaderCorruptInput, DataFilesAreRegularFilesReadWithoutWaiting) {
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const auto at = [&dir](const char* name) { return dir + QLatin1Char('/') + QLatin1String(name); };
    const auto link = [](const QString& target, const QString& name) {
        // ASSERT_EQ leaves only this lambda, so after a failed link the test still runs on to its
        // cases.
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
    };
    writeBytes(at("good.json"), "[1]");
    // One byte more than the 4096 that readWholeFile is given below.
    writeBytes(at("big.json"), std::string(4097, ' '));
    makeFifo(at("fifo.json"));
    link(at("fifo.json"), at("to-fifo.json"));
    // A device that never ends: reading it to its end would not return.
    link(QStringLiteral("/dev/zero"), at("to-zero.json"));
    // The target doesn't exist yet, which symlink accepts; the next link closes the circle.
    link(at("loop-b.json"), at("loop-a.json"));
    link(at("loop-a.json"), at("loop-b.json"));
    QDir(dir).mkdir(QStringLiteral("folder.json"));
    link(at("good.json"), at("to-good.json"));

    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: refused
        bool unusable = false;               // refused for good, to be set aside
    };
    const Case cases[] = {
        {"good.json", "[1]"},
        {"to-good.json", "[1]"},
        {"big.json", std::nullopt, true},
        {"fifo.json", std::nullopt, true},
        {"to-fifo.json", std::nullopt, true},
        {"to-zero.json", std::nullopt, true},
        {"loop-a.json", std::nullopt, true},
        {"folder.json", std::nullopt, true},
        {"missing.json", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a wait is reported under the name that caused it.
        FifoWatchdog watchdog({at("fifo.json")});
        std::optional<std::string> content;
        bool unusable = false;
        try {
            // When this throws, content keeps its nullopt, which is what the refused cases expect.
            content = readWholeFile(at(c.name), 4096);
        } catch (const std::filesystem::filesystem_error& e) {
            unusable = isUnusableDataFile(e.code());
        }
        EXPECT_FALSE(watchdog.done()) << c.name << " waited for a writer";
        EXPECT_EQ(content, c.content) << c.name;
        EXPECT_EQ(unusable, c.unusable) << c.name;
    }
}
