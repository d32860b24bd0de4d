/*
 * Checks how NegativeSidecar turns frame settings into a document and writes it in two forms: the
 * indented file and the compact canonical text used for a fingerprint. Settings go from a Frame
 * through contents() into NegativeSidecar::make, which picks the format version; the tests then
 * encode the result, parse it back or look for single members in the text. The versions expected
 * here state which setting needs which format version, so a change in make shows up as a wrong
 * number. The last test pins exact bytes and a hash, which must stay the same for settings already
 * exported.
 */
#include "roll/FNV1a.hpp"
#include "roll/NegativeSidecar.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace morv;
using Orientation = NegativeOrientation;

namespace {

// The settings a test case varies. The member defaults describe a colour negative without a film
// base, so a case has to set just what it is about.
struct Frame {
    FilmType filmType = FilmType::colorNegative;
    NegativeGeometry geometry;
    std::optional<Vec3> base;
    NegativeAdjustments adjustments;
};

// Adds the fixed parts of a document to the frame's settings. The base origin follows from the
// base: manual when there is one, cleared when there is none. The default date is a whole second,
// which the file's date format can hold, so a document read back can equal the one written.
NegativeSidecar::Contents contents(const Frame& f, Timestamp createdAt = Timestamp{std::chrono::seconds(1714558830)}) {
    NegativeSidecar::Contents c;
    c.filmType = f.filmType;
    c.geometry = f.geometry;
    c.sampledBase = f.base;
    c.baseOrigin = f.base ? NegativeSidecar::BaseOrigin::manual : NegativeSidecar::BaseOrigin::cleared;
    c.adjustments = f.adjustments;
    c.filmStock = {"kodak-portra-400", "Kodak Portra 400"};
    c.createdAt = createdAt;
    return c;
}

// Density inversion on, the rest at its defaults. Brightness alignment is on by default, so these
// settings alone already need version 6.
NegativeAdjustments colorNegative() {
    NegativeAdjustments a;
    a.densityInversion = true;
    return a;
}

// Makes a curve that is clearly not the identity, with x evenly spaced and both ends on the
// corners. For 3 points x is 0, 0.5 and 1, and the middle y is 0.5^0.8, about 0.574. It needs at
// least 2 points, because 1 would divide by zero.
NegativeCurve sidecarCurve(int points) {
    NegativeCurve c;
    for (int i = 0; i < points; ++i) {
        const double x = double(i) / (points - 1);
        c.points.push_back({x, std::pow(x, 0.8)});
    }
    return c;
}

// Goes through the encoder's text rather than the document's fields, so that it shows which
// members are really written.
Json adjustmentsJson(const NegativeSidecar& doc) { return Json::parse(NegativeSidecar::makeEncoder().encode(doc))["adjustments"]; }

} // namespace

// Each case must get the lowest version that can hold its settings, and must come back unchanged
// after writing and reading. When several settings ask for different versions the highest wins: a
// positive that keeps the film edge is version 5, though the edge alone needs 4.
TEST(NegativeSidecarWriting, RoundTripAtTheLowestVersion) {
    using Change = std::function<void(Frame&)>;
    // `change` is applied to a frame that already has density inversion on. A case that assigns
    // `{}` to the adjustments first switches that off; otherwise the density setting would raise
    // the version and hide the setting under test.
    struct Case { const char* what; Change change; std::int64_t version; };
    const Case cases[] = {
        {"plain black and white", [](Frame& f) { f.filmType = FilmType::blackAndWhite; f.adjustments = {}; }, 1},
        {"colour negative with a base", [](Frame& f) { f.adjustments = NegativeAdjustments(); f.base = Vec3{0.8, 0.55, 0.35}; }, 1},
        {"rotate90", [](Frame& f) { f.adjustments = {}; f.geometry.orientation = Orientation::rotate90; }, 2},
        {"rotate180 flipped", [](Frame& f) { f.adjustments = {}; f.geometry.orientation = Orientation::rotate180; f.geometry.flipVertical = true; }, 2},
        {"rotate270 mirrored", [](Frame& f) { f.adjustments = {}; f.geometry.orientation = Orientation::rotate270; f.geometry.mirrorHorizontal = true; }, 2},
        {"inexact three-point curve", [](Frame& f) { f.adjustments = {}; f.adjustments.curve = sidecarCurve(3); f.adjustments.curveExact = false; }, 2},
        {"exact three-point curve", [](Frame& f) { f.adjustments = {}; f.adjustments.curve = sidecarCurve(3); }, 7},
        {"inexact six-point curve", [](Frame& f) { f.adjustments = {}; f.adjustments.curve = sidecarCurve(6); f.adjustments.curveExact = false; }, 7},
        {"inexact sixteen-point curve", [](Frame& f) { f.adjustments.curve = sidecarCurve(16); f.adjustments.curveExact = false; }, 7},
        {"temperature and tint", [](Frame& f) { f.adjustments = {}; f.adjustments.temperature = -0.3; f.adjustments.tint = 1; }, 3},
        {"crop", [](Frame& f) {
             // Without this reset the frame would be version 6 because of density inversion, not 3
             // because of the crop.
             f.adjustments = {};
             f.adjustments.crop.x = 0.1; f.adjustments.crop.y = 0.05; f.adjustments.crop.w = 0.8; f.adjustments.crop.h = 0.9;
             f.adjustments.crop.angle = -2.5;
         }, 3},
        {"density, brightness not aligned", [](Frame& f) { f.adjustments.densityBrightnessAligned = false; }, 3},
        {"keep film edge", [](Frame& f) { f.adjustments = {}; f.adjustments.keepFilmEdge = true; }, 4},
        {"positive with fade restore", [](Frame& f) { f.filmType = FilmType::positive; f.adjustments = {}; f.adjustments.fadeRestore = 0.4; }, 5},
        {"positive keeping the film edge", [](Frame& f) { f.filmType = FilmType::positive; f.adjustments = {}; f.adjustments.keepFilmEdge = true; }, 5},
        {"density aligned", [](Frame&) {}, 6},
        {"black and white density", [](Frame& f) { f.filmType = FilmType::blackAndWhite; }, 6},
        {"saturation with density not aligned", [](Frame& f) {
             // Unaligned density alone is version 3, so the 7 expected here comes from the
             // saturation.
             f.adjustments.saturation = 0.2; f.adjustments.densityBrightnessAligned = false;
         }, 7},
        {"everything", [](Frame& f) {
             // Sets nearly every field to a value other than its default, so that a member
             // forgotten in writing or reading breaks the comparison. The tiny temperature 1e-07
             // also has to survive the number format.
             auto& a = f.adjustments;
             a.black = {-0.1, 0.05, 0}; a.white = {0.2, -0.3, 0.1}; a.gamma = {0.9, 1.1, 1.3};
             a.exposure = 0.35; a.contrast = -0.5; a.dialAngle = 120; a.dialRadius = 0.4; a.autoColorBalance = true;
             a.curve = sidecarCurve(5); a.curveExact = false; a.saturation = -0.25; a.temperature = 1e-07; a.tint = -1;
             a.crop.x = 0.2; a.crop.w = 0.5; a.crop.angle = 10; a.keepFilmEdge = true; a.densityBrightnessAligned = false;
             // The geometry's members are, in order, the vertical flip, the orientation and the
             // horizontal mirror.
             f.geometry = {true, Orientation::rotate90, true}; f.base = Vec3{0.9, 0.6, 0.3};
         }, 7},
    };
    for (const auto& c : cases) {
        // A new frame for each case, so that no setting leaks from one case into the next.
        Frame frame;
        frame.adjustments = colorNegative();
        c.change(frame);
        const NegativeSidecar written = NegativeSidecar::make(contents(frame));
        EXPECT_EQ(written.version, c.version) << c.what;

        const NegativeSidecar read = NegativeSidecar::parse(NegativeSidecar::makeEncoder().encode(written));
        // Compares whole documents first; the checks below then compare the values read with the
        // frame itself, which would also catch a setting that make() had already lost.
        EXPECT_EQ(read, written) << c.what;
        NegativeAdjustments expected = frame.adjustments;
        // The curve comes back with its points sanitized, so the expectation is put through the
        // same step before comparing.
        expected.curve.points = expected.curve.sanitizedPoints();
        EXPECT_EQ(read.makeAdjustments(), expected) << c.what;
        EXPECT_EQ(read.sampledBaseVector(), frame.base) << c.what;
        EXPECT_EQ(read.filmType, frame.filmType) << c.what;
        EXPECT_EQ(read.flipVertical, frame.geometry.flipVertical) << c.what;
        // The orientation may be missing from a document, which means upright; a missing mirror
        // flag means not mirrored. Reading must supply those defaults for the version 1 cases.
        EXPECT_EQ(fromRawValue<Orientation>(read.orientation.value_or("upright")), frame.geometry.orientation) << c.what;
        EXPECT_EQ(read.mirrorHorizontal.value_or(false), frame.geometry.mirrorHorizontal) << c.what;
    }
}

TEST(NegativeSidecarWriting, OptionalMembersFollowTheRules) {
    Frame plain;
    plain.adjustments = NegativeAdjustments();
    const auto v1 = NegativeSidecar::make(contents(plain));
    EXPECT_EQ(v1.version, 1);
    const Json a1 = adjustmentsJson(v1);
    // The size together with the eight keys below proves that nothing else is written at version
    // 1, such as a temperature or crop left at its default.
    EXPECT_EQ(a1.size(), 8u);
    for (const char* key : {"black", "white", "gamma", "exposure", "contrast", "dialAngle", "dialRadius", "autoColorBalance"})
        EXPECT_TRUE(a1.contains(key)) << key;
    EXPECT_EQ(v1.baseOrigin, "cleared");
    EXPECT_EQ(v1.createdBy, "mac");

    Frame rotated = plain;
    rotated.geometry.orientation = Orientation::rotate180;
    const Json r = Json::parse(NegativeSidecar::makeEncoder().encode(NegativeSidecar::make(contents(rotated))));
    EXPECT_EQ(r["orientation"], "rotate180");
    // The rotation raises the version to 2, but a mirror flag that is off is still left out.
    EXPECT_FALSE(r.contains("mirrorHorizontal"));

    Frame slide;
    slide.filmType = FilmType::positive;
    slide.adjustments.keepFilmEdge = true;
    const Json s = adjustmentsJson(NegativeSidecar::make(contents(slide)));
    // Fade restore was not set here, yet a positive writes it with its value 1.0.
    EXPECT_EQ(s["fadeRestore"], 1.0);
    EXPECT_EQ(s["keepFilmEdge"], true);

    Frame saturated;
    saturated.adjustments = colorNegative();
    // Saturation is what forces version 7. An inexact curve of three points would need just
    // version 2 by itself.
    saturated.adjustments.saturation = 0.2;
    saturated.adjustments.curve = sidecarCurve(3);
    saturated.adjustments.curveExact = false;
    const auto v7 = NegativeSidecar::make(contents(saturated));
    EXPECT_EQ(v7.version, 7);
    EXPECT_EQ(adjustmentsJson(v7)["curveExact"], false);
    // Aligned brightness is not written as a member of the adjustments, even at versions that know
    // density. A missing member therefore has to be read as aligned; unaligned settings are the
    // ones that must survive the round trip as false.
    EXPECT_FALSE(adjustmentsJson(v7).contains("densityBrightnessAligned"));

    Frame aligned;
    aligned.adjustments = colorNegative();
    const auto v6 = NegativeSidecar::make(contents(aligned));
    EXPECT_EQ(v6.version, 6);
    EXPECT_FALSE(adjustmentsJson(v6).contains("densityBrightnessAligned"));
    // The alignment that the file leaves out does appear in the canonical text, so aligned and
    // unaligned settings get different fingerprints.
    EXPECT_NE(v6.canonicalData().find("\"densityBrightness\":true"), std::string::npos);

    // An identity curve that was merely stored differently is not written.
    Frame identityCurve = plain;
    // The points are out of order and one lies almost on the origin. Sorted and cleaned up they
    // are the straight line from (0, 0) to (1, 1). Had they counted as a curve, the version would
    // have been 7, as for the exact three-point curve above.
    identityCurve.adjustments.curve.points = {{1, 1}, {0, 0}, {0.00005, 0.00001}};
    EXPECT_EQ(NegativeSidecar::make(contents(identityCurve)).version, 1);
}

TEST(NegativeSidecarWriting, CanonicalFormIgnoresBookkeeping) {
    Frame f;
    f.adjustments = colorNegative();
    f.base = Vec3{0.8, 0.6, 0.4};
    const auto a = NegativeSidecar::make(contents(f, Timestamp{std::chrono::seconds(1714558830)}));
    auto b = NegativeSidecar::make(contents(f, Timestamp{std::chrono::seconds(1714558831)}));
    // Makes sure the two dates really differ as written, by one second; otherwise the equality
    // below would prove nothing about the date.
    EXPECT_NE(iso8601Text(a.createdAt), iso8601Text(b.createdAt));
    // From here on fields are changed that must not reach the canonical text: where the base came
    // from, the orientation, the film stock, the exif data and the source hash. Adding one of them
    // to it would change existing fingerprints.
    b.baseOrigin = "roll";
    b.orientation = "rotate90";
    b.filmStock = {"custom", "Mine"};
    b.exif.body = "Body";
    b.sourceSHA256 = std::string(64, 'a');
    EXPECT_EQ(a.canonicalData(), b.canonicalData());
    // The vertical flip does belong to the canonical text, unlike the orientation.
    b.flipVertical = true;
    EXPECT_NE(a.canonicalData(), b.canonicalData());

    // densityBrightness needs version 6; curveExact needs a curve and version 7.
    auto old = a;
    old.version = 4;
    old.adjustments.densityBrightnessAligned = true;
    // The closing quote in the search text matters: without it the search would also match
    // densityBrightnessAligned, the member set two lines above.
    EXPECT_EQ(old.canonicalData().find("densityBrightness\""), std::string::npos);
    old.adjustments.curve = std::vector<std::vector<double>>{{0, 0}, {1, 0.9}};
    EXPECT_EQ(old.canonicalData().find("\"curveExact\":true"), std::string::npos);
    // The same document with the same curve, now at version 7: the version alone decides whether
    // the exactness mark is added.
    old.version = 7;
    EXPECT_NE(old.canonicalData().find("\"curveExact\":true"), std::string::npos);
    old.adjustments.curveExact = false;
    // Equal offsets mean that no curveExact member with another value comes before the false one.
    EXPECT_EQ(old.canonicalData().find("\"curveExact\""), old.canonicalData().find("\"curveExact\":false"));
}

TEST(NegativeSidecarWriting, EmptyExifReadsBackEmpty) {
    Frame f;
    const auto doc = NegativeSidecar::make(contents(f));
    const std::string bytes = NegativeSidecar::makeEncoder().encode(doc);
    // An exif object without values is written as an empty object, not left out, and reading turns
    // it back into a default one.
    EXPECT_NE(bytes.find("\"exif\": {}"), std::string::npos);
    EXPECT_EQ(NegativeSidecar::parse(bytes).exif, NegativeSidecar::ExifDTO{});
}

TEST(NegativeSidecarWriting, NonFiniteNumbersAreNotWritten) {
    Frame f;
    // JSON has no way to write NaN. make() accepts the value, and the error comes when either form
    // is written, so callers must expect it there.
    f.adjustments.exposure = std::nan("");
    const auto doc = NegativeSidecar::make(contents(f));
    EXPECT_THROW(NegativeSidecar::makeEncoder().encode(doc), EncodingError);
    EXPECT_THROW(doc.canonicalData(), EncodingError);
}

// The fingerprint of an exported frame must never change for the same settings: the canonical bytes and their
// hash are pinned here.
TEST(NegativeSidecarWriting, GoldenCanonicalBytesAndFingerprint) {
    // Filled by hand, not through contents(), so that a change to the helpers above cannot move
    // the pinned bytes.
    NegativeSidecar::Contents c;
    c.filmType = FilmType::colorNegative;
    c.geometry = {false, Orientation::rotate90, true};
    c.sampledBase = Vec3{0.8125, 0.5, 0.25};
    c.baseOrigin = NegativeSidecar::BaseOrigin::automatic;
    auto& a = c.adjustments;
    a.densityInversion = true;
    // Covers three number forms at once: a plain fraction, a zero written as 0.0 and a small value
    // written with an exponent as 1e-07.
    a.black = {-0.5, 0, 1e-07};
    a.white = {0.25, 0, 0};
    a.gamma = {1, 1.1, 2};
    a.exposure = 0.3;
    a.contrast = -0.5;
    a.curve.points = {{0, 0}, {0.5, 0.625}, {1, 1}};
    a.saturation = 0.2;
    a.temperature = -0.125;
    // The crop's y and h stay at their defaults, but appear as 0.0 and 1.0 in the text, since a
    // crop is written whole as soon as it is written.
    a.crop.x = 0.1;
    a.crop.w = 0.8;
    a.crop.angle = 2;
    c.filmStock = {"kodak-portra-400", "Kodak Portra 400"};
    c.exif.body = "Body";
    c.createdAt = Timestamp{std::chrono::seconds(1714558830)};
    const auto doc = NegativeSidecar::make(c);
    const std::string canonical = doc.canonicalData();
    // Keys are sorted, there are no spaces, and whole numbers keep a ".0". The tint, left at zero,
    // is absent, while the dial and colour balance are written at their defaults. The mirror,
    // rotation, exif body and version set or derived above do not appear.
    EXPECT_EQ(canonical,
              R"({"adjustments":{"autoColorBalance":false,"black":[-0.5,0.0,1e-07],"contrast":-0.5,)"
              R"("crop":{"angle":2.0,"h":1.0,"w":0.8,"x":0.1,"y":0.0},"curve":[[0.0,0.0],[0.5,0.625],[1.0,1.0]],)"
              R"("densityInversion":true,"dialAngle":0.0,"dialRadius":0.0,"exposure":0.3,"gamma":[1.0,1.1,2.0],)"
              R"("saturation":0.2,"temperature":-0.125,"white":[0.25,0.0,0.0]},"curveExact":true,)"
              R"("densityBrightness":true,"filmType":"colorNegative","flipVertical":false,)"
              R"("sampledBase":[0.8125,0.5,0.25]})");
    // Hashes the text checked above. If both checks fail, look at the text first; if just this one
    // fails, the hash function has changed.
    EXPECT_EQ(fnv1a64Hex(canonical), "2580968f47630686");

    // The file form: two-space indentation, sorted keys, the date in whole UTC seconds.
    const std::string file = NegativeSidecar::makeEncoder().encode(doc);
    // The automatic base origin is written as "auto", and second 1714558830 as 10:20:30Z. Here the
    // mirror, orientation and exif body do appear, unlike in the canonical text.
    const std::string tail = R"(  "baseOrigin": "auto",
  "createdAt": "2024-05-01T10:20:30Z",
  "createdBy": "mac",
  "exif": {
    "body": "Body"
  },
  "filmStock": {
    "id": "kodak-portra-400",
    "name": "Kodak Portra 400"
  },
  "filmType": "colorNegative",
  "flipVertical": false,
  "mirrorHorizontal": true,
  "orientation": "rotate90",
  "sampledBase": [
    0.8125,
    0.5,
    0.25
  ],
  "sourceSHA256": "",
  "version": 7
})";
    EXPECT_TRUE(file.starts_with("{\n  \"adjustments\": {\n    \"autoColorBalance\": false,\n    \"black\": [\n      -0.5,"));
    EXPECT_TRUE(file.ends_with(tail)) << file;
}
