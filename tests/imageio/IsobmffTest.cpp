// The ISOBMFF box library and the ISO 21496-1 gain-map metadata: layouts byte for byte, round trips and
// damaged input.
#include "imageio/GainMapImage.hpp"
#include "imageio/Isobmff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace morv;
using namespace morv::isobmff;

namespace {

// Only hex digits count, so spaces are free to group the fields of a layout: "44 40 0001" gives
// the bytes 44 40 00 01. Digits pair up across gaps, and an odd last digit is dropped.
Bytes hex(const std::string& s) {
    Bytes out;
    std::string digits;
    for (char c : s) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    // Testing i + 1 against the size keeps substr on whole pairs and, unlike size() - 1, does not
    // wrap when there are no digits.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The second argument of Box::parent is the raw bytes that precede the children: four zero bytes
// of version and flags for meta, and for iinf also a 16-bit entry count. That count is written by
// hand, so it has to stay in step with the two entries listed after it.
Box sampleMeta() {
    Box ipco = Box::parent(fourcc("ipco"), {}, {Box::leaf(fourcc("ispe"), hex("00000000 00000140 000000f0"))});
    // Both items point at property 1, the ispe box, as property indices count from 1. Only item 2
    // marks it essential, which lets the test tell the flag from the index.
    std::vector<PropertyAssociation> assoc{{1, {{1, false}}}, {2, {{1, true}}}};
    return Box::parent(fourcc("meta"), {0, 0, 0, 0},
                       {Box::leaf(fourcc("hdlr"), hex("00000000 00000000 70696374 00000000 00000000 00000000 00")),
                        Box::parent(fourcc("iinf"), hex("00000000 0002"),
                                    {buildItemInfoEntry({1, fourcc("hvc1"), false, ""}), buildItemInfoEntry({2, fourcc("hvc1"), true, "map"})}),
                        buildItemReferences({{fourcc("dimg"), 3, {1, 2}}}),
                        Box::parent(fourcc("iprp"), {}, {ipco, buildPropertyAssociations(assoc)}),
                        Box::parent(fourcc("grpl"), {}, {buildEntityGroup({fourcc("altr"), 9, {3, 1}})})});
}

} // namespace

TEST(Isobmff, TreeRoundTripsAndIsSearchable) {
    const std::vector<Box> file{Box::leaf(fourcc("ftyp"), hex("68656963 00000000 6d696631")), sampleMeta(),
                                Box::leaf(fourcc("mdat"), Bytes(100, 7))};
    const Bytes bytes = serialize(file);
    const std::vector<Box> parsed = parse(bytes);
    ASSERT_EQ(parsed.size(), 3u);
    // Writing the parsed tree again must give the same bytes, so anything the parser dropped, such
    // as the bytes ahead of a container's children, would show here.
    EXPECT_EQ(serialize(parsed), bytes);

    const Box& meta = parsed[1];
    ASSERT_TRUE(meta.container);
    ASSERT_NE(meta.find({fourcc("iprp"), fourcc("ipco"), fourcc("ispe")}), nullptr);
    EXPECT_EQ(meta.find({fourcc("iprp"), fourcc("nope")}), nullptr);
    // The infe boxes sit inside iinf, not directly under meta, so finding both proves that findAll
    // searches below the first level.
    EXPECT_EQ(meta.findAll(fourcc("infe")).size(), 2u);

    const auto infos = parseItemInfos(*meta.child(fourcc("iinf")));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_FALSE(infos[0].hidden);
    EXPECT_TRUE(infos[1].hidden);
    EXPECT_EQ(infos[1].name, "map");
    const auto refs = parseItemReferences(*meta.child(fourcc("iref")));
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].from, 3u);
    EXPECT_EQ(refs[0].to, (std::vector<std::uint32_t>{1, 2}));
    const auto assoc = parsePropertyAssociations(*meta.find({fourcc("iprp"), fourcc("ipma")}));
    ASSERT_EQ(assoc.size(), 2u);
    EXPECT_TRUE(assoc[1].entries[0].essential);
    const auto groups = parseEntityGroups(*meta.child(fourcc("grpl")));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].groupId, 9u);
    EXPECT_EQ(groups[0].entities, (std::vector<std::uint32_t>{3, 1}));

    // The item reference box as the standard lays it out: version 0, 16-bit IDs.
    EXPECT_EQ(serialize(buildItemReferences({{fourcc("dimg"), 3, {1, 2}}})),
              hex("0000001c 69726566 00000000 00000010 64696d67 0003 0002 0001 0002"));
}

TEST(Isobmff, WideIdsAndIndicesSwitchVersions) {
    // Item IDs above 16 bits and property indices above 7 bits need the wider forms; both round-trip.
    const Box iref = buildItemReferences({{fourcc("dimg"), 70000, {1, 70001}}});
    // One ID that does not fit in 16 bits widens the whole box. 70000 and 70001 are above 65535,
    // and item 1 beside them still has to read back as 1.
    EXPECT_EQ(iref.version(), 1);
    EXPECT_EQ(parseItemReferences(iref)[0].to, (std::vector<std::uint32_t>{1, 70001}));
    const Box ipma = buildPropertyAssociations({{70000, {{200, true}, {3, false}}}});
    EXPECT_EQ(ipma.version(), 1);
    // In the short form one byte holds the essential bit and a 7-bit index. 200 is above 127 and
    // would run into that bit, so flag 1 selects two-byte entries, and index 3 in the same box
    // uses them too.
    EXPECT_EQ(ipma.flags(), 1u);
    const auto a = parsePropertyAssociations(ipma);
    EXPECT_EQ(a[0].itemId, 70000u);
    EXPECT_EQ(a[0].entries[0].index, 200);
    EXPECT_TRUE(a[0].entries[0].essential);
    const Box infe = buildItemInfoEntry({70000, fourcc("tmap"), false, ""});
    EXPECT_EQ(infe.version(), 3);
    // The iinf prefix is version 1 here, whose entry count takes 32 bits instead of the 16 used in
    // sampleMeta.
    EXPECT_EQ(parseItemInfos(Box::parent(fourcc("iinf"), hex("01000000 00000001"), {infe}))[0].itemId, 70000u);
}

TEST(Isobmff, ItemLocationsOfEveryLayoutAndPatchedOffsets) {
    // Version 0, 4-byte offsets and lengths, 4-byte base offset; two extents.
    const Box v0 = Box::leaf(fourcc("iloc"), hex("00000000 44 40 0001 0001 0000 00000100 0002 00000010 00000004 00000020 00000002"));
    auto locs = parseItemLocations(v0);
    ASSERT_EQ(locs.size(), 1u);
    EXPECT_EQ(locs[0].baseOffset, 0x100u);
    ASSERT_EQ(locs[0].extents.size(), 2u);
    // Each byte holds the low eight bits of its own position, so the data read back shows where it
    // came from.
    Bytes file(0x200);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = std::uint8_t(i);
    // Extent offsets add to the base: 0x100 + 0x10 gives four bytes from 0x110, then 0x100 + 0x20
    // gives two from 0x120. The pieces are joined in extent order.
    EXPECT_EQ(itemData(locs[0], file, {}), (Bytes{0x10, 0x11, 0x12, 0x13, 0x20, 0x21}));

    // Version 2: 32-bit IDs, construction method 1 (idat), 8-byte offsets, 2-byte extent index.
    const Box v2 = Box::leaf(fourcc("iloc"), hex("02000000 84 02 00000001 00011170 0001 0000 0001 0007 0000000000000002 00000003"));
    locs = parseItemLocations(v2);
    ASSERT_EQ(locs.size(), 1u);
    EXPECT_EQ(locs[0].itemId, 0x11170u);
    EXPECT_EQ(locs[0].constructionMethod, 1);
    // With construction method 1 the offset counts from the start of the idat bytes, so the file
    // may be empty. Offset 2 and length 3 pick 7, 6, 5.
    EXPECT_EQ(itemData(locs[0], {}, Bytes{9, 8, 7, 6, 5}), (Bytes{7, 6, 5}));

    // Built with placeholders, then patched where the writer was told the fields are.
    std::vector<std::vector<std::size_t>> fields;
    // The positions are indexed by item, then by extent, and count from the start of the
    // serialized box, header included. They can be used directly on bytes here because the iloc
    // box is all there is.
    Box built = buildItemLocations({{1, 0, 0, 0, {{0, 10}}}, {2, 0, 0, 0, {{0, 20}}}}, &fields);
    Bytes bytes = serialize(built);
    patchUint(bytes, fields[1][0], 0xABCDEF, 4);
    const auto patched = parseItemLocations(parse(bytes).front());
    // The first item's offset and the second item's length lie around the patched field, so their
    // old values show that exactly four bytes were written.
    EXPECT_EQ(patched[0].extents[0].offset, 0u);
    EXPECT_EQ(patched[1].extents[0].offset, 0xABCDEFu);
    EXPECT_EQ(patched[1].extents[0].length, 20u);
    // The value needs 33 bits, and the field has 32. The next call fails for the other reason:
    // only two bytes remain where four are to be written.
    EXPECT_THROW(patchUint(bytes, fields[1][0], 0x1'0000'0000ull, 4), std::out_of_range);
    EXPECT_THROW(patchUint(bytes, bytes.size() - 2, 1, 4), std::out_of_range);
}

TEST(Isobmff, LargeAndOpenEndedSizes) {
    // size 1: a 64-bit size follows the type; size 0: the box runs to the end.
    const Bytes bytes = hex("00000001 6d646174 0000000000000012 aabb  00000000 66726565 0102 03");
    // The first box is 0x12 = 18 bytes long: a 16-byte header, counting the 64-bit size, and two
    // bytes of payload. The second starts at 18 and takes the remaining 11 bytes, 8 of them
    // header.
    const auto boxes = parse(bytes);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].payload, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(boxes[1].payload, (Bytes{1, 2, 3}));
    const auto extents = scanTopLevel(bytes);
    ASSERT_EQ(extents.size(), 2u);
    EXPECT_EQ(extents[0].headerSize, 16u);
    EXPECT_EQ(extents[1].offset, 18u);
}

TEST(Isobmff, DamagedBoxesAreRefused) {
    std::string deep;
    for (int i = 0; i < 40; ++i) deep = "moov" + deep;
    Bytes nested;
    {
        // 40 nested moov boxes, each exactly wrapping the next.
        Box b = Box::leaf(fourcc("free"));
        // Every size in this chain is correct, so depth is the one thing the parser can object to.
        for (int i = 0; i < 40; ++i) b = Box::parent(fourcc("moov"), {}, {b});
        nested = serialize(b);
    }
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each entry breaks one rule. The 64-bit size of 8, for instance, would do for a plain header
    // but is less than the 16 bytes its own header takes. The moov box is 16 bytes long, leaving 8
    // for a child that claims 16.
    const Case boxes[] = {
        {"short header", hex("000000")},
        {"size below header", hex("00000004 66726565")},
        {"size past the end", hex("00000010 66726565 00")},
        {"large size past the end", hex("00000001 6d646174 00000000ffffffff")},
        {"large size below header", hex("00000001 6d646174 0000000000000008")},
        {"container child overruns", hex("00000010 6d6f6f76 00000010 66726565")},
        {"meta without version", hex("0000000a 6d657461 0000")},
        {"nested too deeply", nested},
        {"uuid without user type", hex("0000000c 75756964 00000000")},
    };
    for (const Case& c : boxes) EXPECT_THROW(parse(c.bytes), ParseError) << c.name;

    // These boxes are well formed from the outside, so the error has to come from the field
    // parsers. The ipma box announces two associations for its item and holds one byte of them;
    // the iloc width of 3 is none of the permitted 0, 4 and 8.
    const struct {
        const char* name;
        Box box;
    } fields[] = {
        {"iloc truncated", Box::leaf(fourcc("iloc"), hex("01000000 44 00 0002 0001 0000 0000 0001"))},
        {"iloc extent count past the end", Box::leaf(fourcc("iloc"), hex("01000000 44 00 0001 0001 0000 0000 ffff 00000000"))},
        {"iloc bad field width", Box::leaf(fourcc("iloc"), hex("01000000 33 00 0001 0001 0000 0000 0001 000000 000000"))},
        {"iloc unknown version", Box::leaf(fourcc("iloc"), hex("03000000 44 00 0000"))},
        {"ipma truncated", Box::leaf(fourcc("ipma"), hex("00000000 00000005 0001 02 81"))},
        {"empty full box", Box::leaf(fourcc("ipma"))},
    };
    for (const auto& f : fields) {
        // The box type picks the parser, and whatever is not iloc goes to the ipma one, so a case
        // of a third type needs its own branch.
        EXPECT_THROW(
            {
                if (f.box.type == fourcc("iloc")) parseItemLocations(f.box);
                else parsePropertyAssociations(f.box);
            },
            ParseError)
            << f.name;
    }
    // The group claims 0xffffffff entities and carries one. At four bytes each the total does not
    // fit in 32 bits, so a length check must not be worked out in that width.
    EXPECT_THROW(parseEntityGroups(Box::parent(fourcc("grpl"), {}, {Box::leaf(fourcc("altr"), hex("00000000 00000001 ffffffff 00000001"))})),
                 ParseError);
    // Item data outside the file, in another file, or built by a method we don't have.
    const Bytes file(16);
    // 10 + 7 is 17, one byte past the end of the 16-byte file.
    EXPECT_THROW(itemData({1, 0, 0, 0, {{10, 7}}}, file, {}), ParseError);
    // Added in 64 bits, this offset and length wrap round to 0x10, which equals the file size. A
    // check that merely compared the sum would let it through.
    EXPECT_THROW(itemData({1, 0, 0, 0, {{0xFFFFFFFFFFFFFFF0ull, 0x20}}}, file, {}), ParseError);
    EXPECT_THROW(itemData({1, 0, 1, 0, {{0, 4}}}, file, {}), ParseError);
    EXPECT_THROW(itemData({1, 2, 0, 0, {{0, 4}}}, file, {}), ParseError);
}

TEST(GainMapMetadata, LayoutIsTheStandardsBigEndianForm) {
    // The values are all exact in millionths, the denominator 0x000f4240. For example, 0.015625
    // becomes 15625 = 0x3d09, and -0.25 becomes -250000 = 0xfffc2f70 in two's complement. That is
    // why the bytes and the decoded doubles can be compared without a tolerance.
    gainmap::Metadata m;
    m.alternateHdrHeadroom = 2;
    m.gainMapMax = {2, 1.5, 0};
    m.gainMapMin = {0, 0, -0.5};
    m.gamma = {1, 0.5, 2};
    m.baseOffset = {0.015625, 0, 0};
    m.alternateOffset = {-0.25, 0, 0};
    // minimum_version, writer_version, flags (multichannel, base colour space), the two headrooms, then per
    // channel min, max, gamma, base offset, alternate offset: each a 32-bit numerator and denominator.
    const Bytes expected = hex(
        "0000 0000 c0"
        "00000000 000f4240  001e8480 000f4240"
        "00000000 000f4240  001e8480 000f4240  000f4240 000f4240  00003d09 000f4240  fffc2f70 000f4240"
        "00000000 000f4240  0016e360 000f4240  0007a120 000f4240  00000000 000f4240  00000000 000f4240"
        "fff85ee0 000f4240  00000000 000f4240  001e8480 000f4240  00000000 000f4240  00000000 000f4240");
    const auto bytes = gainmap::encodeMetadata(m);
    EXPECT_EQ(bytes, expected);
    const auto back = gainmap::decodeMetadata(bytes);
    EXPECT_EQ(back.channelCount, 3);
    EXPECT_TRUE(back.useBaseColorSpace);
    EXPECT_EQ(back.gainMapMin[2], -0.5);
    EXPECT_EQ(back.gamma[1], 0.5);
    EXPECT_EQ(back.alternateOffset[0], -0.25);
    EXPECT_EQ(gainmap::encodeVersion(), hex("0000 0000"));
}

TEST(GainMapMetadata, CommonDenominatorAndSingleChannelFormsAreRead) {
    // One shared denominator (4), one channel: headroom 8/4, max 8/4, gamma 4/4.
    const Bytes bytes = hex("0000 0000 08 00000004 00000000 00000008 00000000 00000008 00000004 00000000 00000000");
    // Flag 0x08 means that the denominator is given once, straight after the flags, and only
    // numerators follow. Neither of the two top flag bits is set, hence one channel and no base
    // colour space.
    const auto m = gainmap::decodeMetadata(bytes);
    EXPECT_EQ(m.channelCount, 1);
    EXPECT_FALSE(m.useBaseColorSpace);
    EXPECT_EQ(m.alternateHdrHeadroom, 2);
    // The single stored channel is copied to all three, so callers can index by channel whatever
    // the channel count.
    EXPECT_EQ(m.gainMapMax, (std::array<double, 3>{2, 2, 2}));
    EXPECT_EQ(m.gamma, (std::array<double, 3>{1, 1, 1}));
}

TEST(GainMapMetadata, DamagedMetadataIsRefused) {
    gainmap::Metadata m;
    m.alternateHdrHeadroom = 1;
    m.gainMapMax.fill(1);
    const Bytes good = gainmap::encodeMetadata(m);
    // The cuts start with empty input and stay below the full size, so each prefix lacks at least
    // one byte.
    for (std::size_t cut = 0; cut < good.size(); cut += 3) {
        EXPECT_THROW(gainmap::decodeMetadata(std::span(good).first(cut)), ParseError) << "cut at " << cut;
    }
    Bytes newer = good;
    newer[1] = 1;  // minimum_version 1: a reader of version 0 must not guess
    EXPECT_THROW(gainmap::decodeMetadata(newer), ParseError);
    Bytes zeroDenominator = good;
    // Two version fields of two bytes and one flags byte put the base headroom's numerator at 5 to
    // 8 and its denominator at 9 to 12.
    zeroDenominator[12] = zeroDenominator[11] = zeroDenominator[10] = zeroDenominator[9] = 0;
    EXPECT_THROW(gainmap::decodeMetadata(zeroDenominator), ParseError);
    Bytes zeroGamma = good;
    // The two headrooms end at byte 20, then channel 0 has its minimum at 21 to 28 and its maximum
    // at 29 to 36, so the gamma starts at 37.
    std::fill(zeroGamma.begin() + 37, zeroGamma.begin() + 41, 0);  // channel 0 gamma numerator
    EXPECT_THROW(gainmap::decodeMetadata(zeroGamma), ParseError);
    // The damage was done to copies. That the untouched bytes decode shows the refusals came from
    // the edits.
    EXPECT_NO_THROW(gainmap::decodeMetadata(good));
}

TEST(GainMapMetadata, MapValuesRoundTripTheGain) {
    gainmap::Metadata m;
    m.gainMapMax.fill(3);  // up to 8×
    for (double gamma : {1.0, 0.5}) {
        m.gamma.fill(gamma);
        cv::Mat gain(1, 5, CV_32FC3);
        const float values[] = {1, 1.5f, 3, 8, 20};
        for (int i = 0; i < 5; ++i) gain.at<cv::Vec3f>(0, i) = {values[i], values[i], values[i]};
        const cv::Mat map = gainmap::encodeGainMap(gain, m);
        for (int i = 0; i < 5; ++i) {
            // gainFactor takes the stored value on 0 to 1 and undoes both the gamma and the log2
            // scaling.
            const double back = gainmap::gainFactor(map.at<cv::Vec4b>(0, i)[0] / 255.0, m, 0);
            // Gains above the maximum come back as the maximum: 20 returns as about 8. The
            // tolerance grows with the gain because the map's steps are even in log2; at gamma 1
            // one step is 3/255, a factor of about 1.008.
            EXPECT_NEAR(back, std::min(values[i], 8.0f), 0.03 * values[i]) << "gamma " << gamma << " gain " << values[i];
            EXPECT_EQ(map.at<cv::Vec4b>(0, i)[3], 255);
        }
    }
}

TEST(GainMapMetadata, EveryGainIsStoredAsItsCodingSays) {
    // The map's value for each gain straight from the coding: log2, scaled between the minimum and maximum,
    // clamped, raised to gamma, on 0…255.
    const auto expected = [](float g, double lo, double hi, double gamma) {
        // The floor of 1e-6 keeps log2 away from zero and negative gains, which then clamp to 0.
        // The arithmetic is in float on purpose, since the test allows no difference: gain 2 on a
        // range of 0 to 2 gives 0.5, stored as 128.
        float v = std::clamp((std::log2(std::max(g, 1e-6f)) - float(lo)) * float(1.0 / (hi - lo)), 0.0f, 1.0f);
        if (float(gamma) != 1.0f) v = std::pow(v, float(gamma));
        return int(std::uint8_t(v * 255.0f + 0.5f));
    };
    // Gains from well below the minimum to well above the maximum, densely, and the floats either side of
    // every 2^13th one (where the encoder's look-up runs begin and end).
    std::vector<float> gains{1.0f, 0.0f, -2.0f};
    // The step is a power of two, so e adds up without rounding error, and the loop reaches 7
    // exactly.
    for (double e = -4; e <= 7; e += 1.0 / 8192) gains.push_back(float(std::exp2(e)));
    // For positive floats the bit patterns rise with the value, so adding or subtracting 1 gives
    // the nearest neighbour. The range runs from 2^-7 to 2^8, with 1024 steps to each doubling.
    for (std::uint32_t bits = 0x3C000000; bits < 0x43800000; bits += 1u << 13)
        for (const std::uint32_t b : {bits - 1, bits, bits + 1}) {
            float g;
            std::memcpy(&g, &b, sizeof g);
            gains.push_back(g);
        }
    struct Coding {
        const char* name;
        std::array<double, 3> lo, hi, gamma;
    };
    // The second coding gives each channel its own range and gamma, so a mix-up between channels
    // would show, which the first cannot reveal.
    const Coding codings[] = {
        {"channels alike", {0, 0, 0}, {2, 2, 2}, {1, 1, 1}},
        {"channels apart", {0, -1, 0.5}, {3, 2, 4.5}, {1, 0.5, 2}},
    };
    for (const Coding& coding : codings) {
        SCOPED_TRACE(coding.name);
        gainmap::Metadata m;
        m.gainMapMin = coding.lo, m.gainMapMax = coding.hi, m.gamma = coding.gamma;
        cv::Mat gain(1, int(gains.size()), CV_32FC3);
        // All three channels get the same gain, so differences between them in the map come from
        // the coding alone.
        for (int i = 0; i < gain.cols; ++i) gain.at<cv::Vec3f>(0, i) = {gains[std::size_t(i)], gains[std::size_t(i)], gains[std::size_t(i)]};
        const cv::Mat map = gainmap::encodeGainMap(gain, m);
        int wrong = 0;
        for (int i = 0; i < gain.cols; ++i)
            for (int c = 0; c < 3; ++c) {
                const int want = expected(gains[std::size_t(i)], coding.lo[std::size_t(c)], coding.hi[std::size_t(c)], coding.gamma[std::size_t(c)]);
                // The counter moves only on a mismatch, because && stops early. Five are reported
                // for each coding, so one error cannot flood the log, while the check after the
                // loop still gives the full number.
                if (map.at<cv::Vec4b>(0, i)[c] != want && ++wrong <= 5)
                    ADD_FAILURE() << "gain " << gains[std::size_t(i)] << " channel " << c << ": " << int(map.at<cv::Vec4b>(0, i)[c])
                                  << " for " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}
