// The routes of frame loading, driven by a fake RAW decoder hook and a fake RAW filter that record their calls.
#include "platform/LanguageManager.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/RawFilter.hpp"
#include "support/ImageFixtures.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

using namespace morv;
namespace Pipeline = morv::NegativeFramePipeline;
using Pipeline::FrameError;

namespace {

// The fakes hold the lock while they update these fields. The tests read them without it, after
// loadSource has returned.
struct Calls {
    std::mutex lock;
    int decode = 0, probe = 0;
    // Empty before the first decode and also after a decode without a limit, so an empty value
    // only shows "no limit" beside a decode count or after a limited call.
    std::optional<double> lastMaxSize;
    int nativeSize = 0, render = 0;
    float lastScale = 0;
    std::optional<int> lastOrientation;
};

// A 16-bit mid-grey picture standing for the hook's decode.
Image hookPicture() { return Image(cv::Mat(6, 8, CV_16UC4, cv::Scalar(30000, 20000, 10000, 65535))); }

// What the fake hook does for the next call.
struct HookPlan {
    // With image the hook returns hookPicture and the matrix below, with none it returns nothing
    // so that loading goes on to the next route, and with fail it throws deepRenderFailed.
    enum Outcome { image, none, fail } outcome = image;
    std::optional<std::vector<double>> matrix;
    // The probe hook's answer. For a slide RAW that nothing decodes, a size here turns the error
    // from unreadable into positiveRawUnsupported.
    std::optional<std::pair<int, int>> probeSize;
};

// What the fake RAW filter does.
struct FilterPlan {
    // Decides whether nativeSize reports a size, which is how loading learns that the filter can
    // take the file. Rendering is set apart from it, so a filter can open a file and still deliver
    // an empty image.
    bool opens = false;
    bool renders = true;
    cv::Size native{6000, 4000};
};

// Holds a reference to the Calls of a Fakes object, so it must be uninstalled before that object
// dies. The reference is also what lets the const methods count.
class FakeFilter final : public RawFilter {
public:
    FakeFilter(Calls& calls, FilterPlan plan) : calls_(calls), plan_(plan) {}
    std::optional<cv::Size> nativeSize(const QString&) const override {
        std::lock_guard g(calls_.lock);
        ++calls_.nativeSize;
        return plan_.opens ? std::optional<cv::Size>(plan_.native) : std::nullopt;
    }
    Image outputImage(const QString&, float scale, std::optional<int> orientation) const override {
        std::lock_guard g(calls_.lock);
        ++calls_.render;
        calls_.lastScale = scale;
        calls_.lastOrientation = orientation;
        // The call is counted before this return, so a render that yields nothing still shows up
        // in the counters.
        if (!plan_.renders) return {};
        // Linear values with one channel below 0 and one above 1, so the gamut step has work to do.
        cv::Mat px(12, 18, CV_32FC4, cv::Scalar(0.4f, 0.3f, 0.2f, 1.0f));
        // The fake's picture is 18 wide and 12 high whatever scale is asked for. Tests therefore
        // check the scale through lastScale, not through the size of the result.
        px.at<cv::Vec4f>(0, 0) = {1.6f, 0.5f, -0.2f, 1.0f};
        return Image(px);
    }

private:
    Calls& calls_;
    FilterPlan plan_;
};

// Installs the fakes for one test and removes them afterwards.
struct Fakes {
    // The hooks below capture this object's address, so it has to stay where it was built. The
    // mutex inside Calls already rules out copying and moving.
    Calls calls;
    // Read at the time of each hook call, so a test may change it between loads. The filter's plan
    // is copied into FakeFilter and has to be settled in the constructor.
    HookPlan hook;

    explicit Fakes(bool withHooks = true, FilterPlan filter = {}) {
        setRawFilter(std::make_shared<FakeFilter>(calls, filter));
        // The filter is installed in either case; only the decode and probe hooks are optional.
        if (!withHooks) return;
        Pipeline::rawDecodeHook = [this](const QUrl&, std::optional<double> maxSize) -> std::optional<Pipeline::RawDecodeResult> {
            {
                // The inner block releases the lock before the outcome is acted on, so the picture
                // is built, or the error thrown, without it.
                std::lock_guard g(calls.lock);
                ++calls.decode;
                calls.lastMaxSize = maxSize;
            }
            if (hook.outcome == HookPlan::fail) throw FrameError::deepRenderFailed();
            if (hook.outcome == HookPlan::none) return std::nullopt;
            return Pipeline::RawDecodeResult{hookPicture(), hook.matrix};
        };
        Pipeline::rawProbeHook = [this](const QUrl&) {
            std::lock_guard g(calls.lock);
            ++calls.probe;
            return hook.probeSize;
        };
    }
    // The hooks and the filter are global and point into this object, so leaving them set would
    // let a later load call into a dead one. Only one Fakes can be alive at a time, since the
    // first to go clears the fakes of both.
    ~Fakes() {
        Pipeline::rawDecodeHook = nullptr;
        Pipeline::rawProbeHook = nullptr;
        setRawFilter(nullptr);
    }
};

// The directory and its files go when this object does, so the URLs are of use only during its
// lifetime. A new directory for each object also gives new paths, and as the matrix cache is keyed
// by path, entries from other tests don't get in the way.
struct SourceFiles {
    QTemporaryDir dir;
    QUrl bytes(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        test::writeBytes(path, content);
        return QUrl::fromLocalFile(path);
    }
    QUrl image(const QString& name, ImageFileType type, const DecodedImage& pixels) {
        const QString path = dir.filePath(name);
        encodeImage(pixels, type, path, {});
        return QUrl::fromLocalFile(path);
    }
    // The content is 4096 equal bytes with no RAW structure. The name's extension is what sends
    // the file down the RAW route, and the fakes never read it.
    QUrl raw(const QString& name = QStringLiteral("frame.cr2")) { return bytes(name, QByteArray(4096, '\x5a')); }
};

// Each row of three sums to 1, for example 1.2 - 0.1 - 0.1, and no entry matches the identity's
// except the 0.0, so softening visibly changes the matrix: 1.2 becomes 0.8 * 1.2 + 0.2 = 1.16.
const std::vector<double> kMatrix{1.2, -0.1, -0.1, -0.05, 1.1, -0.05, 0.0, -0.2, 1.2};

// The cache hands back softened matrices, also for those stored directly with storePositiveMatrix,
// so expected values go through this first.
std::vector<double> softened(const std::vector<double>& m) { return Pipeline::softenedTowardIdentity(m); }

// Runs f and returns the case of the FrameError it throws; other exceptions pass through. If
// nothing is thrown, the failure is recorded and scopeDenied is returned only to have a value. No
// caller here expects that case, so the comparison fails as well.
FrameError::Case caseOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FrameError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no FrameError";
    return FrameError::Case::scopeDenied;
}

bool samePixels(const Image& a, const Image& b) {
    // Size and type come first because cv::norm throws on matrices that don't match. A largest
    // difference of 0 means that every channel of every pixel is equal.
    return a.pixels.size() == b.pixels.size() && a.pixels.type() == b.pixels.type() && cv::norm(a.pixels, b.pixels, cv::NORM_INF) == 0;
}

} // namespace

TEST(FrameSource, NegativeRawThroughTheHookStoresTheSoftenedMatrix) {
    SourceFiles f;
    Fakes fakes;
    const QUrl raw = f.raw();
    fakes.hook.matrix = kMatrix;
    const Image out = Pipeline::loadSource(raw, 1400.0, FilmType::colorNegative);
    EXPECT_TRUE(samePixels(out, hookPicture()));  // the hook's image, unchanged
    EXPECT_EQ(fakes.calls.decode, 1);
    EXPECT_EQ(fakes.calls.lastMaxSize, 1400.0);
    EXPECT_EQ(fakes.calls.nativeSize, 0);  // the RAW filter is not tried
    EXPECT_EQ(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative), softened(kMatrix));
    // Only colour negatives read the cache.
    EXPECT_FALSE(Pipeline::cachedPositiveMatrix(raw, FilmType::blackAndWhite));
    EXPECT_FALSE(Pipeline::cachedPositiveMatrix(raw, FilmType::positive));
    // The key is the standardised path.
    const QUrl dotted = QUrl::fromLocalFile(f.dir.path() + "/./x/../frame.cr2");
    EXPECT_EQ(Pipeline::cachedPositiveMatrix(dotted, FilmType::colorNegative), softened(kMatrix));

    // Without a matrix from the hook, the inverse of the camera's matrix (the generic one here) is stored.
    fakes.hook.matrix.reset();
    // A black-and-white load writes the entry too, although a lookup for that film type finds
    // nothing. The result is therefore read back as a colour negative below.
    Pipeline::loadSource(raw, std::nullopt, FilmType::blackAndWhite);
    EXPECT_EQ(fakes.calls.lastMaxSize, std::nullopt);
    const auto generic = RawCameraMatrix::invert(RawCameraMatrix::generic());
    ASSERT_TRUE(generic);
    EXPECT_EQ(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative), softened(*generic));

    // A slide load leaves the entry alone, even when it decodes through the hook.
    fakes.hook.matrix = kMatrix;
    const Image slide = Pipeline::loadSource(raw, 1400.0, FilmType::positive);
    EXPECT_EQ(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative), softened(*generic));
    // The slide got the matrix applied: not the hook's pixels any more.
    EXPECT_FALSE(samePixels(slide, hookPicture()));
}

TEST(FrameSource, HookErrorsReachTheCallerUnchanged) {
    SourceFiles f;
    // The filter could open this file, so if a negative load fell back to it after the hook threw,
    // an extra render would be counted below.
    Fakes fakes(true, FilterPlan{.opens = true});
    const QUrl raw = f.raw();
    Pipeline::storePositiveMatrix(raw, kMatrix);
    fakes.hook.outcome = HookPlan::fail;
    EXPECT_EQ(caseOf([&] { Pipeline::loadSource(raw, 1400.0, FilmType::colorNegative); }), FrameError::Case::deepRenderFailed);
    EXPECT_EQ(caseOf([&] { Pipeline::loadSource(raw, 1400.0, FilmType::positive); }), FrameError::Case::unreadable);
    EXPECT_EQ(fakes.calls.render, 1);  // the slide found the filter able to decode, so the hook wasn't asked
    EXPECT_EQ(fakes.calls.decode, 1);
    // Neither failure touched the cache.
    EXPECT_EQ(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative), softened(kMatrix));
}

TEST(FrameSource, NegativeRawThroughTheFilter) {
    SourceFiles f;
    Fakes fakes(true, FilterPlan{.opens = true});
    // An empty answer from the hook, unlike an exception, lets a negative go on to the filter.
    fakes.hook.outcome = HookPlan::none;
    const QUrl raw = f.raw(QStringLiteral("filtered.nef"));
    const Image out = Pipeline::loadSource(raw, 1400.0, FilmType::colorNegative);
    EXPECT_EQ(fakes.calls.decode, 1);
    EXPECT_FLOAT_EQ(fakes.calls.lastScale, float(256.0 / 6000.0));  // the last render drew the gamut samples
    // One render for the picture and one for the samples. With a native long edge of 6000, the
    // samples are drawn at 256 / 6000, about 0.043, and the picture's limit of 1400 would give
    // about 0.233.
    EXPECT_EQ(fakes.calls.render, 2);
    EXPECT_EQ(fakes.calls.lastOrientation, std::nullopt);
    ASSERT_EQ(out.pixels.type(), CV_16UC4);  // baked to 16 bits
    EXPECT_EQ(out.pixels.size(), cv::Size(18, 12));
    // Every channel lands inside the range after the camera matrix and the compression.
    double lo = 0, hi = 0;
    cv::minMaxLoc(out.pixels.reshape(1), &lo, &hi);
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 65535);
    // The filter supplies no matrix, so the entry comes from the inverted camera matrix, just as
    // when the hook decodes without one.
    const auto inverse = RawCameraMatrix::invert(RawCameraMatrix::generic());
    EXPECT_EQ(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative), softened(*inverse));
    const auto stats = RawGamutCompression::cachedStats(RawGamutCompression::cacheKey(raw));
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->overOneFraction, 0);

    // Once measured, the statistics are not sampled again.
    Pipeline::loadSource(raw, 1400.0, FilmType::colorNegative);
    // The second load adds a single render, the picture itself.
    EXPECT_EQ(fakes.calls.render, 3);
}

TEST(FrameSource, FilterThatRendersNothingFailsTheRender) {
    SourceFiles f;
    Fakes fakes(false, FilterPlan{.opens = true, .renders = false});
    const QUrl raw = f.raw();
    Pipeline::storePositiveMatrix(raw, kMatrix);
    EXPECT_EQ(caseOf([&] { Pipeline::loadSource(raw, 1400.0, FilmType::colorNegative); }), FrameError::Case::renderFailed);
    // A failed render keeps the stored matrix. That differs from a RAW that neither route can
    // open, where the entry is removed.
    EXPECT_TRUE(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative));
}

TEST(FrameSource, UndecodedNegativeRawRemovesTheEntryAndIsUnreadable) {
    for (const bool hooks : {false, true}) {
        // Built anew in each round, so the second round starts with its own path and counters at
        // zero.
        SourceFiles f;
        Fakes fakes(hooks);
        fakes.hook.outcome = HookPlan::none;
        const QUrl raw = f.raw(QStringLiteral("Frame.DNG"));  // capital DNG counts as RAW
        Pipeline::storePositiveMatrix(raw, kMatrix);
        try {
            Pipeline::loadSource(raw, 1400.0, FilmType::colorNegative);
            ADD_FAILURE() << "loaded";
        } catch (const FrameError& e) {
            EXPECT_EQ(e, FrameError::unreadable(QStringLiteral("Frame.DNG")));
        }
        EXPECT_EQ(fakes.calls.decode, hooks ? 1 : 0);
        // The filter is asked once whether or not a hook was there to decline first.
        EXPECT_EQ(fakes.calls.nativeSize, 1);
        EXPECT_FALSE(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative));
    }
}

TEST(FrameSource, ScansGoThroughTheImageDecoder) {
    SourceFiles f;
    Fakes fakes;
    const QUrl tiff = f.image(QStringLiteral("scan.tif"), ImageFileType::tiff, test::gradient16(300, 200));
    Pipeline::storePositiveMatrix(tiff, kMatrix);
    const Image neg = Pipeline::loadSource(tiff, 100.0, FilmType::colorNegative);
    // The long edge goes from 300 to 100, and the short one to 200 / 3 = 66.7, rounded to 67.
    EXPECT_EQ(neg.pixels.size(), cv::Size(100, 67));
    EXPECT_EQ(neg.pixels.type(), CV_16UC4);
    EXPECT_FALSE(Pipeline::cachedPositiveMatrix(tiff, FilmType::colorNegative));  // a negative scan removes the entry

    Pipeline::storePositiveMatrix(tiff, kMatrix);
    const Image slide = Pipeline::loadSource(tiff, std::nullopt, FilmType::positive);
    EXPECT_EQ(slide.pixels.size(), cv::Size(300, 200));
    EXPECT_TRUE(Pipeline::cachedPositiveMatrix(tiff, FilmType::colorNegative));  // a slide load keeps it
    // The counters can't go below zero, so a sum of 0 means that none of the three was called.
    EXPECT_EQ(fakes.calls.decode + fakes.calls.nativeSize + fakes.calls.probe, 0);

    // Starts with the JPEG signature but holds no picture, so it looks like an image and fails
    // only in decoding. The length of 16 includes the literal's closing zero byte.
    const QUrl broken = f.bytes(QStringLiteral("slide.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not really", 16));
    for (FilmType type : {FilmType::positive, FilmType::blackAndWhite}) {
        try {
            Pipeline::loadSource(broken, 1400.0, type);
            ADD_FAILURE();
        } catch (const FrameError& e) {
            EXPECT_EQ(e, FrameError::unreadable(QStringLiteral("slide.jpg")));
        }
    }
    // A missing file is reported with the same case as a damaged one.
    EXPECT_EQ(caseOf([&] { Pipeline::loadSource(QUrl::fromLocalFile(f.dir.filePath("gone.tif")), 1400.0, FilmType::positive); }),
              FrameError::Case::unreadable);
    EXPECT_EQ(fakes.calls.decode + fakes.calls.nativeSize + fakes.calls.probe, 0);
}

// Slides ask in another order than negatives: a filter that can open the file ends the load at
// once with unreadable, and only otherwise is the hook tried. If the hook declines, the probe's
// answer picks the error.
TEST(FrameSource, SlideRawRoutes) {
    struct Case {
        const char* what;
        bool hooks;
        HookPlan::Outcome outcome;
        std::optional<std::pair<int, int>> probeSize;
        bool filterOpens;
        std::optional<FrameError::Case> error;  // none: an image
        int decodes;
    };
    const Case cases[] = {
        {"filter could decode", true, HookPlan::image, {}, true, FrameError::Case::unreadable, 0},
        {"hook decodes", true, HookPlan::image, {}, false, std::nullopt, 1},
        {"hook throws", true, HookPlan::fail, {}, false, FrameError::Case::deepRenderFailed, 1},
        {"probe knows it", true, HookPlan::none, std::pair{4000, 3000}, false, FrameError::Case::positiveRawUnsupported, 1},
        {"probe doesn't", true, HookPlan::none, std::nullopt, false, FrameError::Case::unreadable, 1},
        {"no hooks", false, HookPlan::none, std::nullopt, false, FrameError::Case::unreadable, 0},
    };
    for (const Case& c : cases) {
        SourceFiles f;
        Fakes fakes(c.hooks, FilterPlan{.opens = c.filterOpens});
        fakes.hook.outcome = c.outcome;
        fakes.hook.probeSize = c.probeSize;
        const QUrl raw = f.raw();
        // Stays empty when loadSource returns an image, which is what the row without an error
        // expects.
        std::optional<FrameError::Case> got;
        try {
            Pipeline::loadSource(raw, 1400.0, FilmType::positive);
        } catch (const FrameError& e) {
            got = e.errorCase();
        }
        EXPECT_EQ(got, c.error) << c.what;
        EXPECT_EQ(fakes.calls.decode, c.decodes) << c.what;
        // No entry exists beforehand, and even the row that decodes leaves none, because slide
        // loads don't write to the cache.
        EXPECT_FALSE(Pipeline::cachedPositiveMatrix(raw, FilmType::colorNegative)) << c.what;
    }
}

TEST(FrameSource, SizeLimits) {
    // Halves round up. An infinite limit, or one too large for an int such as 1e300, counts as no
    // limit, while NaN, zero and negative values are refused.
    EXPECT_EQ(Pipeline::decoderLongEdge(1400.5), 1401);
    EXPECT_EQ(Pipeline::decoderLongEdge(1400.4), 1400);
    EXPECT_EQ(Pipeline::decoderLongEdge(std::nullopt), std::nullopt);
    EXPECT_EQ(Pipeline::decoderLongEdge(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(Pipeline::decoderLongEdge(1e300), std::nullopt);
    for (double bad : {std::nan(""), 0.0, -5.0, -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(Pipeline::decoderLongEdge(bad), std::invalid_argument) << bad;

    // Compared exactly, so the division has to be done in double and narrowed to float afterwards.
    EXPECT_EQ(Pipeline::rawScaleFactor({6000, 4000}, 1400.0), float(1400.0 / 6000.0));
    // The height is the long edge here. A limit above it gives 1, as the scale never enlarges, and
    // an empty size gives 1 too instead of dividing by zero.
    EXPECT_EQ(Pipeline::rawScaleFactor({4000, 6000}, 8000.0), 1.0f);
    EXPECT_EQ(Pipeline::rawScaleFactor({6000, 4000}, std::nullopt), 1.0f);
    EXPECT_EQ(Pipeline::rawScaleFactor({0, 0}, 1400.0), 1.0f);

    SourceFiles f;
    Fakes fakes;
    const QUrl raw = f.raw();
    EXPECT_THROW(Pipeline::loadSource(raw, std::nan(""), FilmType::colorNegative), std::invalid_argument);
    // The bad limit is refused before any decoding starts.
    EXPECT_EQ(fakes.calls.decode, 0);
    Pipeline::loadSource(raw, std::numeric_limits<double>::infinity(), FilmType::colorNegative);
    EXPECT_EQ(fakes.calls.lastMaxSize, std::nullopt);  // +∞ is no limit
}

TEST(FrameSource, MatrixSoftening) {
    const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(Pipeline::softenedTowardIdentity(identity), identity);
    const std::vector<double> doubled{2, 0.5, -0.5, 0.25, 2, 0, -1, 0, 2};
    const auto s = Pipeline::softenedTowardIdentity(doubled);
    // Indices 0, 4 and 8 are the diagonal. There 2 becomes 0.8 * 2 + 0.2 = 1.8, while elsewhere
    // 0.5 becomes 0.4.
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(s[i], i % 4 == 0 ? 1.8 : 0.8 * doubled[i]) << i;
    // Anything but nine values passes through unchanged, both in the softening and on its way
    // through the cache.
    const std::vector<double> twelve(12, 3.0);
    EXPECT_EQ(Pipeline::softenedTowardIdentity(twelve), twelve);

    QTemporaryDir dir;
    // No file is created, since the cache needs only the path.
    const QUrl url = QUrl::fromLocalFile(dir.filePath("a.cr2"));
    Pipeline::storePositiveMatrix(url, twelve);
    EXPECT_EQ(Pipeline::cachedPositiveMatrix(url, FilmType::colorNegative), twelve);
    // Storing an empty value removes the entry.
    Pipeline::storePositiveMatrix(url, std::nullopt);
    EXPECT_FALSE(Pipeline::cachedPositiveMatrix(url, FilmType::colorNegative));
}

TEST(FrameSource, ErrorTextsInEveryLanguage) {
    using L = LanguageManager::AppLocale;
    LanguageManager& languages = LanguageManager::shared();
    // The language is shared by the whole process and is put back at the end. The checks in the
    // loop are EXPECTs, which carry on after a failure; an ASSERT would return early and leave the
    // wrong language set for later tests.
    const L before = languages.locale();
    const struct {
        L locale;
        QString tooLarge, dust, denied, noMemory;
    } cases[] = {
        {L::en, "Image too large (about 24MP)", "3 dust marks couldn't be applied, please retry", "No permission to read this file",
         "Memory ran out while rendering — close other programs or choose a smaller long edge"},
        {L::zh, "图太大(约 24MP),超出处理上限", "有 3 处去尘没能生效,请重试", "没有读取这个文件的权限",
         "渲染时内存不足 —— 关掉其他程序,或把输出长边调小"},
        {L::zhHant, "圖太大(約 24MP),超出處理上限", "有 3 處去塵沒能生效,請重試", "沒有讀取這個檔案的權限",
         "算圖時記憶體不足 —— 關掉其他程式,或把輸出長邊調小"},
        {L::ja, "画像が大きすぎます(約 24MP)", "3 か所のゴミ取りを適用できませんでした。再試行してください",
         "このファイルを読む権限がありません",
         "レンダリング中にメモリが足りなくなりました —— 他のプログラムを閉じるか、出力の長辺を小さくしてください"},
    };
    for (const auto& c : cases) {
        languages.setLocale(c.locale);
        // Megapixels are cut off, not rounded: 24,999,999 pixels read as 24MP.
        EXPECT_EQ(FrameError::tooLarge(24'999'999).errorDescription(), c.tooLarge);
        EXPECT_EQ(Pipeline::dustFailureMessage(3), c.dust);
        EXPECT_EQ(FrameError::scopeDenied().errorDescription(), c.denied);
        EXPECT_EQ(FrameError::outOfMemory().errorDescription(), c.noMemory);
        EXPECT_TRUE(FrameError::hdrGainBitmapFailed(4000, 3000).errorDescription().contains(QStringLiteral("4000\u00d73000")));
    }
    languages.setLocale(before);
}
