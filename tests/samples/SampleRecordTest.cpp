/*
 * Checks how a DarkroomSample goes to JSON and back, when two samples count as equal, and how the
 * meta builders clamp and thin their input. Most texts are spliced into a whole record by
 * readSample, parsed and converted through nlohmann's get, so a refusal surfaces as an nlohmann
 * exception whether the syntax or the conversion failed. The last two tests hand plain values to
 * markPatchMeta and evenlySampledPoints.
 */
#include "samples/DarkroomSample.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace morv;

namespace {

// metaText is pasted in as raw JSON, so it may be an object, an array or broken text, while kind
// lands between quotes. Neither is escaped: a quote inside kind would change the record's
// structure.
DarkroomSample readSample(const std::string& metaText, const std::string& kind = "dust_patch") {
    const std::string text = R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":")" + kind + R"(","meta":)" + metaText + "}";
    return nlohmann::json::parse(text).get<DarkroomSample>();
}

// Each x equals the point's index, so a thinned list shows by its x values which positions were
// picked.
std::vector<PointD> line(int n) {
    std::vector<PointD> points;
    for (int i = 0; i < n; ++i) points.push_back({double(i), double(i) / 2});
    return points;
}

} // namespace

TEST(SampleRecord, RoundTripsThroughJSONWithoutItsImage) {
    DarkroomSample sample{QUuid::createUuid(), DarkroomSample::Kind::cleanPatch,
                          {{"a", 1.5}, {"b", "x/y"}, {"c", DarkroomJSON::Array{1, "two", DarkroomJSON::Object{{"d", DarkroomJSON::Array{}}}}}},
                          QByteArray("png")};
    const nlohmann::json j = sample;
    EXPECT_EQ(j.at("id").get<std::string>(), sample.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(j.at("kind"), "clean_patch");
    EXPECT_FALSE(j.contains("png"));
    DarkroomSample back = nlohmann::json::parse(j.dump()).get<DarkroomSample>();
    EXPECT_NE(back, sample) << "the image is not part of the JSON form";
    // Parsing leaves png unset, so clearing it here removes the one difference and shows that id,
    // kind and the nested meta survived.
    sample.png.reset();
    EXPECT_EQ(back, sample);
    // Sorted keys, and "/" travels unescaped.
    EXPECT_NE(compactJSON(j).indexOf(R"("b":"x/y")"), -1);
}

TEST(SampleRecord, ReadsMetaValuesAndRefusesBooleansAndNullAnywhere) {
    EXPECT_EQ(readSample(R"({"a":3})").meta.at("a"), DarkroomJSON(3.0));
    EXPECT_EQ(readSample(R"({"a":"3"})").meta.at("a"), DarkroomJSON("3"));
    EXPECT_EQ(readSample(R"({"a":1e-3})").meta.at("a"), DarkroomJSON(0.001));
    const DarkroomSample nested = readSample(R"({"a":[1,"x",{"b":[]}]})");
    EXPECT_EQ(nested.meta.at("a"), DarkroomJSON(DarkroomJSON::Array{1, "x", DarkroomJSON::Object{{"b", DarkroomJSON::Array{}}}}));
    // The nested cases make the reader look below the top level, as in [1,[null]]; the last one,
    // "[]", is a meta that is not an object at all.
    for (const char* bad : {R"({"a":true})", R"({"a":false})", R"({"a":null})", R"({"a":[1,[null]]})", R"({"a":{"b":true}})", "[]"})
        EXPECT_THROW(readSample(bad), nlohmann::json::exception) << bad;
}

TEST(SampleRecord, RefusesBadKindsIdsAndMissingMembers) {
    EXPECT_EQ(readSample("{}", "dust_patch").kind, DarkroomSample::Kind::dustPatch);
    EXPECT_EQ(readSample("{}", "edge_strip").kind, DarkroomSample::Kind::edgeStrip);
    for (const char* kind : {"dust-patch", "Dust_Patch", "DUST_PATCH", ""})
        EXPECT_THROW(readSample("{}", kind), nlohmann::json::exception) << kind;
    // In order: no id, no kind, no meta, an id that is no UUID, and an id in braces. QUuid itself
    // parses the braced form, so refusing it takes a check of its own.
    for (const char* text : {R"({"kind":"param","meta":{}})", R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","meta":{}})",
                             R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":"param"})",
                             R"({"id":"not-a-uuid","kind":"param","meta":{}})",
                             R"({"id":"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}","kind":"param","meta":{}})"})
        EXPECT_THROW(nlohmann::json::parse(text).get<DarkroomSample>(), nlohmann::json::exception) << text;
    // Lower-case ids are UUIDs too; extra members are ignored.
    EXPECT_NO_THROW(nlohmann::json::parse(R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":"param","meta":{},"x":1})").get<DarkroomSample>());
}

TEST(SampleRecord, EqualityFollowsFloatingPointAndImageBytes) {
    DarkroomSample a{QUuid::createUuid(), DarkroomSample::Kind::param, {{"n", std::nan("")}}, std::nullopt};
    EXPECT_NE(a, a) << "NaN equals nothing";
    DarkroomSample b{a.id, a.kind, {{"n", 0.0}}, std::nullopt};
    DarkroomSample c{a.id, a.kind, {{"n", -0.0}}, std::nullopt};
    EXPECT_EQ(b, c);
    // A default QByteArray still fills the optional, so c now has an image of zero bytes while b
    // has none.
    c.png = QByteArray();
    EXPECT_NE(b, c) << "absent and present (even empty) images differ";
}

TEST(SampleRecord, MarkPatchMetaClampsAndThinsPoints) {
    const DarkroomSampleSource source{DarkroomSampleSource::Film::bw, DarkroomSampleSource::SourceKind::raw, 16,
                                      DarkroomSampleSource::DeviceClass::scanner};
    const DarkroomMeta base = sampleSourceMeta(source);
    EXPECT_EQ(base, (DarkroomMeta{{"film_type", "bw"}, {"source_kind", "raw"}, {"bit_depth", 16}, {"device_class", "scanner"}, {"platform", "macos"}}));
    struct Case { int px; double expected; };
    // Sizes are held to 1 through 512: 0 rises to 1, 128 passes unchanged and 4096 drops to 512.
    for (const Case c : {Case{0, 1}, Case{128, 128}, Case{4096, 512}})
        EXPECT_EQ(markPatchMeta(source, c.px, std::nullopt, std::nullopt).at("patch_px"), DarkroomJSON(c.expected)) << c.px;
    EXPECT_EQ(markPatchMeta(source, 128, 0.0, std::nullopt).at("radius_frac"), DarkroomJSON(0.0001));
    EXPECT_EQ(markPatchMeta(source, 128, 2.5, std::nullopt).at("radius_frac"), DarkroomJSON(1.0));
    // An empty list counts as no list: the key is left out instead of holding an empty array.
    const DarkroomMeta none = markPatchMeta(source, 128, std::nullopt, std::vector<PointD>{});
    EXPECT_FALSE(none.contains("radius_frac"));
    EXPECT_FALSE(none.contains("points"));
    const DarkroomMeta clamped = markPatchMeta(source, 128, 0.1, std::vector<PointD>{{-0.2, 1.3}});
    EXPECT_EQ(clamped.at("points"), DarkroomJSON(DarkroomJSON::Array{DarkroomJSON::Array{0, 1}}));
}

TEST(SampleRecord, EvenThinningKeepsEndsAndCounts) {
    struct Case { int n; int count; std::size_t kept; };
    // A count of 1 cannot keep both ends, so 100 points come back whole. Three points are already
    // below 64 and stay as they are, and 2 out of 10 leaves just the ends.
    for (const Case c : {Case{64, 64, 64}, Case{65, 64, 64}, Case{3, 64, 3}, Case{100, 1, 100}, Case{10, 2, 2}}) {
        const std::vector<PointD> in = line(c.n);
        const std::vector<PointD> out = evenlySampledPoints(in, c.count);
        ASSERT_EQ(out.size(), c.kept) << c.n;
        EXPECT_EQ(out.front(), in.front());
        EXPECT_EQ(out.back(), in.back());
    }
    // 65 → 64: position i takes index round(i × 64 / 63), halves away from zero.
    const std::vector<PointD> out = evenlySampledPoints(line(65), 64);
    // For example, i = 31 gives 31.49 and takes index 31, while i = 32 gives 32.51 and takes 33,
    // so index 32 is the one point dropped. The last, i = 63, lands exactly on 64.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[std::size_t(i)].x, std::round(i * 64.0 / 63.0)) << i;
    // The meta list of a 65-point stroke holds 64 points.
    const DarkroomMeta meta = markPatchMeta({}, 128, 0.1, line(65));
    EXPECT_EQ(std::get<DarkroomJSON::Array>(meta.at("points").value).size(), 64u);
}
