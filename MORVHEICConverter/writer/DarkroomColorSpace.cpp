/*
 * Builds ICC profiles for four RGB colour spaces with LittleCMS and converts RGBA images into
 * them. `convert()` takes the cached profile bytes of its space and passes them to
 * `convertToProfile()`, which opens source and target, links them in one transform and runs the
 * rows in parallel through float buffers. Failures travel up as empty bytes or an absent image.
 */
#include "writer/DarkroomColorSpace.hpp"


#include <lcms2.h>
#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace morv {
namespace {

// LittleCMS profile and transform handles are both plain `void*`, so each kind needs its own
// deleter to be released by the right call.
struct ProfileCloser {
    void operator()(void* p) const { if (p) cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { if (t) cmsDeleteTransform(t); }
};

// Takes ownership, so the profile is closed on every return. The first save has no buffer and
// reports just the size; the second fills the bytes. A null profile gives an empty array, which
// callers read as failure.
QByteArray saved(Profile profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    QByteArray bytes(int(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    return bytes;
}

// An RGB profile from D65-referred primaries and a parametric tone curve (ICC type 4:
// Y = (aX + b)^g for X >= d, else cX), with a readable description.
QByteArray buildProfile(const char* description, const cmsCIExyYTRIPLE& primaries, const cmsFloat64Number (&curve)[5]) {
    // The white point as xy chromaticity. LittleCMS adapts the primaries from it to the D50 white
    // of the ICC connection space.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
    if (!tone) return {};
    // One curve serves red, green and blue. The profile keeps its own copy, so the curve can be
    // freed right after creation, before the null test.
    cmsToneCurve* curves[3] = {tone, tone, tone};
    Profile profile(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(tone);
    if (!profile) return {};
    // The description is optional: if its memory can't be had, the profile is still saved.
    if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(mlu, "en", "US", description);
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    return saved(std::move(profile));
}

// The sRGB transfer curve, also used by Display P3.
constexpr cmsFloat64Number kSRGBCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

QByteArray makeProfile(DarkroomColorSpace::Value space) {
    switch (space) {
    case DarkroomColorSpace::sRGB: return saved(Profile(cmsCreate_sRGBProfile()));
    case DarkroomColorSpace::displayP3:
        return buildProfile("Display P3", {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, kSRGBCurve);
    case DarkroomColorSpace::adobeRGB: {
        // A pure power law of 563/256.
        const cmsFloat64Number curve[5] = {563.0 / 256.0, 1.0, 0.0, 0.0, 0.0};
        // With a = 1 and b, c, d = 0, each X from 0 up takes the power branch: 0.5 becomes about
        // 0.218.
        return buildProfile("Adobe RGB (1998)", {{0.640, 0.330, 1.0}, {0.210, 0.710, 1.0}, {0.150, 0.060, 1.0}}, curve);
    }
    case DarkroomColorSpace::rec2020: {
        // The inverse of the BT.2020 camera curve (alpha 1.099, beta 0.018).
        const cmsFloat64Number curve[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        // The two branches meet at the encoded value 0.081, which is 4.5 × 0.018: the linear one
        // gives 0.081 / 4.5 = 0.018, the power one ((0.081 + 0.099) / 1.099)^(1 / 0.45), also
        // about 0.018.
        return buildProfile("Rec. ITU-R BT.2020", {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}, curve);
    }
    }
    return {};
}

// Pixels of any supported depth as float RGBA 0…1 and back, so the transform runs in float.
template <class T>
void toFloat(const T* in, float* out, int count, float scale) {
    // `count` is in components, not pixels, so alpha is scaled like the colours.
    for (int i = 0; i < count; ++i) out[i] = float(in[i]) * scale;
}

template <class T>
void fromFloat(const float* in, T* out, int count, float unit) {
    // `saturate_cast` rounds and clamps, which matters for colours outside the target gamut: at 8
    // bits 1.02 gives 260.1 and is stored as 255, and -0.01 is stored as 0.
    for (int i = 0; i < count; ++i) out[i] = cv::saturate_cast<T>(in[i] * unit);
}

} // namespace

QString DarkroomColorSpace::label() const {
    switch (v_) {
    case sRGB: return QStringLiteral("sRGB");
    case displayP3: return QStringLiteral("Display P3");
    case adobeRGB: return QStringLiteral("Adobe RGB");
    case rec2020: return QStringLiteral("Rec.2020");
    }
    return {};
}

QByteArray DarkroomColorSpace::iccProfile() const {
    // The entries must follow the order of `Value`, since `v_` is the index. The first call builds
    // all four; C++ makes other threads wait for that initialisation.
    static const std::array<QByteArray, 4> profiles{makeProfile(sRGB), makeProfile(displayP3), makeProfile(adobeRGB),
                                                    makeProfile(rec2020)};
    return profiles[v_];
}

std::optional<DecodedImage> DarkroomColorSpace::convert(const DecodedImage& image, bool sixteenBit) const {
    // This path ignores `sixteenBit` and keeps the depth and tag of the input.
    if (v_ == sRGB) return image;
    return convertToProfile(image, iccProfile(), sixteenBit);
}

std::optional<DecodedImage> convertToProfile(const DecodedImage& image, const QByteArray& target, bool sixteenBit) {
    if (target.isEmpty() || image.empty()) return std::nullopt;
    const int depth = image.pixels.depth();
    // The row code below relies on four interleaved components and on one of these three depths.
    if (image.pixels.channels() != 4 || (depth != CV_8U && depth != CV_16U && depth != CV_32F)) return std::nullopt;

    // An untagged source, or one whose profile can't be read, counts as sRGB.
    Profile source;
    if (!image.iccProfile.isEmpty()) source.reset(cmsOpenProfileFromMem(image.iccProfile.constData(), cmsUInt32Number(image.iccProfile.size())));
    // A grey or CMYK profile would not fit the RGBA layout given to the transform, so it also
    // falls back to sRGB.
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) {
        const QByteArray srgb = DarkroomColorSpace(DarkroomColorSpace::sRGB).iccProfile();
        source.reset(cmsOpenProfileFromMem(srgb.constData(), cmsUInt32Number(srgb.size())));
    }
    Profile destination(cmsOpenProfileFromMem(target.constData(), cmsUInt32Number(target.size())));
    if (!source || !destination) return std::nullopt;
    // No cache: one transform serves every row thread at once.
    std::unique_ptr<void, TransformDeleter> transform(
        cmsCreateTransform(source.get(), TYPE_RGBA_FLT, destination.get(), TYPE_RGBA_FLT, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
    // Null when the profiles can't be linked, such as a target that is not RGB.
    if (!transform) return std::nullopt;

    DecodedImage out = image;
    // `out` shares its pixels with the input until this line. The new matrix keeps the caller's
    // image from being overwritten, while the other fields stay copied.
    out.pixels = cv::Mat(image.pixels.size(), sixteenBit ? CV_16UC4 : CV_8UC4);
    out.bitDepth = sixteenBit ? 16 : 8;
    out.iccProfile = target;
    // Float input is taken as already on the 0…1 scale; integers are divided by their maximum, so
    // 8-bit 128 becomes about 0.502.
    const float inScale = depth == CV_8U ? 1.f / 255.f : depth == CV_16U ? 1.f / 65535.f : 1.f;
    const float outUnit = sixteenBit ? 65535.f : 255.f;
    const int n = image.pixels.cols * 4;
    cv::parallel_for_(cv::Range(0, image.pixels.rows), [&](const cv::Range& rows) {
        // Allocated once per strip of rows and never shared between threads. `mapped` starts at
        // zero, and its alpha is filled only because of `cmsFLAGS_COPY_ALPHA`; without that flag
        // the result would be fully transparent.
        std::vector<float> in(n), mapped(n);
        for (int r = rows.start; r < rows.end; ++r) {
            if (depth == CV_8U) toFloat(image.pixels.ptr<std::uint8_t>(r), in.data(), n, inScale);
            else if (depth == CV_16U) toFloat(image.pixels.ptr<std::uint16_t>(r), in.data(), n, inScale);
            else toFloat(image.pixels.ptr<float>(r), in.data(), n, inScale);
            // The count here is in pixels, unlike `n`: passing `n` would run four times past the
            // buffers.
            cmsDoTransform(transform.get(), in.data(), mapped.data(), cmsUInt32Number(image.pixels.cols));
            if (sixteenBit) fromFloat(mapped.data(), out.pixels.ptr<std::uint16_t>(r), n, outUnit);
            else fromFloat(mapped.data(), out.pixels.ptr<std::uint8_t>(r), n, outUnit);
        }
    });
    return out;
}

} // namespace morv
