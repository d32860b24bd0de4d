// The export run with a fake pipeline and writer: order, overlap limits, cancellation, failures, naming and
// sidecars.
#include "ExportTestSupport.hpp"

#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "support/SyntheticScan.hpp"
#include "platform/LanguageManager.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace morv::test {
namespace {

using Exporter = DarkroomExporter;

QByteArray tinyPNG() {
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        DecodedImage image;
        image.pixels = cv::Mat(6, 8, CV_8UC4, cv::Scalar(40, 80, 120, 255));
        const QString path = dir.filePath("tiny.png");
        encodeImage(image, ImageFileType::png, path, {});
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// What the fake steps saw and do, shared with their worker threads.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::map<QString, std::int64_t> probePixels;  // by file name; absent: 1000
    std::set<QString> probeFails;
    std::map<QString, std::function<void(const Exporter::EncodeJob&, const QString&)>> writes;  // by file name
    std::map<QString, cv::Size> renderSizes;
    std::function<void(const QString&)> onRender;  // called on the render's thread
    // The encode of these frames waits (at most waitForNextRenderMs) for the next frame's render to start.
    std::set<QString> waitsForNext;
    int waitForNextRenderMs = 0;
    double headroom = 2.0;
    bool shaThrows = false;
    std::vector<bool> shaOnMainThread;
    std::vector<bool> deepRenders;
    int convertCalls = 0;
    int hdrCalls = 0;

    void log(const std::string& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
        changed.notify_all();
    }
    bool seen(const std::string& e) {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    long indexOf(const std::string& e) {
        std::lock_guard lock(mutex);
        const auto it = std::find(events.begin(), events.end(), e);
        return it == events.end() ? -1 : long(it - events.begin());
    }
};

QString nameOf(const QString& url) { return QFileInfo(url).completeBaseName(); }

Exporter::Steps fakeSteps(const std::shared_ptr<Script>& script) {
    Exporter::Steps s;
    QThread* mainThread = QCoreApplication::instance()->thread();
    s.probe = [script](const QString& url) {
        std::lock_guard lock(script->mutex);
        if (script->probeFails.count(nameOf(url))) throw NegativeFramePipeline::FrameError::unreadable(url);
        const auto it = script->probePixels.find(nameOf(url));
        const std::int64_t px = it == script->probePixels.end() ? 1000 : it->second;
        return NegativeFramePipeline::Probe{px, 1, 8};
    };
    s.sourceSHA256 = [script, mainThread](const QString& url) {
        {
            std::lock_guard lock(script->mutex);
            script->shaOnMainThread.push_back(QThread::currentThread() == mainThread);
            if (script->shaThrows) throw NegativeFramePipeline::FrameError::unreadable(url);
        }
        return NegativeFramePipeline::sourceSHA256(QUrl::fromLocalFile(url));
    };
    const auto renderOf = [script](const QString& url, bool deep) {
        const QString name = nameOf(url);
        script->log("render " + name.toStdString());
        if (script->onRender) script->onRender(name);
        cv::Size size(8, 6);
        {
            std::lock_guard lock(script->mutex);
            script->deepRenders.push_back(deep);
            if (const auto it = script->renderSizes.find(name); it != script->renderSizes.end()) size = it->second;
        }
        // Large fakes stay untouched (and so unbacked): only their size matters here.
        return cv::Mat(size, deep ? CV_16UC4 : CV_8UC4);
    };
    s.renderForExport = [renderOf](const QString& url, const NegativeBatchItem&, FilmType, bool deep) {
        return renderOf(url, deep);
    };
    s.renderHDR = [script, renderOf](const QString& url, const NegativeBatchItem&, FilmType, bool deep, double) {
        {
            std::lock_guard lock(script->mutex);
            ++script->hdrCalls;
        }
        Exporter::Steps::HDRRender r;
        r.base = renderOf(url, deep);
        r.payload.gain = cv::Mat(3, 4, CV_32FC4, cv::Scalar(2, 2, 2, 1));
        r.payload.headroom = script->headroom;
        return r;
    };
    s.convert = [script](const DecodedImage&, DarkroomColorSpace, bool) -> std::optional<DecodedImage> {
        std::lock_guard lock(script->mutex);
        ++script->convertCalls;
        return std::nullopt;
    };
    s.sRGBProfile = [] { return QByteArray(); };
    s.metadata = [](FilmType, const FilmStock&, const NegativeSidecar::ExifDTO&, const QDateTime&) { return ImageProperties(); };
    s.write = [script](const Exporter::EncodeJob& job, const QString& to) {
        const QString name = nameOf(job.request.store.to);
        script->log("encode " + name.toStdString());
        if (script->waitsForNext.count(name)) {
            // Frames are named f0, f1, …: wait a while for the next one's render to begin.
            const std::string next = "render f" + std::to_string(name.mid(1).toInt() + 1);
            std::unique_lock lock(script->mutex);
            script->changed.wait_for(lock, std::chrono::milliseconds(script->waitForNextRenderMs),
                                     [&] { return script->seen(next); });
        }
        std::function<void(const Exporter::EncodeJob&, const QString&)> custom;
        {
            std::lock_guard lock(script->mutex);
            if (const auto it = script->writes.find(name); it != script->writes.end()) custom = it->second;
        }
        if (custom) {
            custom(job, to);
        } else {
            QFile f(to);
            f.open(QIODevice::WriteOnly);
            f.write(tinyPNG());
        }
        script->log("encoded " + name.toStdString());
    };
    return s;
}

struct RunFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeViewModel vm;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<std::pair<int, int>> progress;
    Exporter::Settings settings;

    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        QDir().mkpath(dir.filePath("in"));
        settings.format = OutputFormat::jpeg;
        settings.outputMode = OutputMode::custom(dir.filePath("out"));
    }
    QString source(const QString& name, const QByteArray& bytes = "scan") {
        const QString path = dir.filePath("in/" + name);
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, bytes);
        return path;
    }
    std::vector<NegativeBatchItem> frames(int n) {
        std::vector<NegativeBatchItem> items;
        for (int i = 0; i < n; ++i) items.push_back(vm.addFrame(source(QStringLiteral("f%1.tif").arg(i))));
        return items;
    }
    Exporter::RunResult run(const std::vector<NegativeBatchItem>& items, std::stop_token stop = {}) {
        Exporter exporter(vm, fakeSteps(script));
        return runTask(exporter.exportItems(items, settings, [this](int a, int b) { progress.emplace_back(a, b); }, stop));
    }
    QStringList outputFiles() const {
        return QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(RunFixture, UnavailableBorderFailsEveryFrameWithItsReasonAndWritesNothing) {
    const auto items = frames(3);
    settings.filmBorder = FilmBorderResolution::unavailable("Typed signature is on but the text is empty");
    const auto result = run(items);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(result.failed.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(result.failed[i], (Exporter::FrameFailure{items[i].id, "Typed signature is on but the text is empty"}));
    EXPECT_TRUE(result.exported.empty());
    EXPECT_TRUE(script->events.empty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
}

TEST_F(RunFixture, EmptyListReturnsEmptyListsWithoutProgress) {
    const auto result = run({});
    EXPECT_TRUE(result.exported.empty() && result.failed.empty() && result.urls.empty() && result.noHeadroom.empty());
    EXPECT_TRUE(progress.empty());
}

// Whether frame f1 starts rendering while the encode of f0 is still running.
TEST_F(RunFixture, OverlapFollowsTheStrictPixelLimits) {
    struct Case {
        bool hdr;
        std::int64_t pixels;      // probed size of f1; -1: the probe fails
        cv::Size f0Render;        // final image of f0
        bool overlaps;
    };
    const Case cases[] = {
        {true, 30'000'000, {8, 6}, true},
        {true, 30'000'001, {8, 6}, false},
        {false, 60'000'000, {8, 6}, true},
        {false, 60'000'001, {8, 6}, false},
        {false, 30'000'001, {8, 6}, true},   // the HDR limit does not apply without HDR
        {false, -1, {8, 6}, false},          // a frame that can't be probed counts as large
        {false, 1000, {1, 60'000'001}, false},  // f0's own final image is too large to overlap
        {false, 1000, {1, 60'000'000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hdr " << c.hdr << " pixels " << c.pixels << " f0 " << c.f0Render.area());
        script = std::make_shared<Script>();
        vm.reset();
        progress.clear();
        const auto items = frames(2);
        settings.hdrHeadroom = c.hdr ? std::optional(4.0) : std::nullopt;
        if (c.pixels < 0) script->probeFails.insert("f1");
        else script->probePixels["f1"] = c.pixels;
        script->renderSizes["f0"] = c.f0Render;
        script->waitsForNext = {"f0"};
        script->waitForNextRenderMs = c.overlaps ? 10000 : 300;
        const auto result = run(items);
        ASSERT_EQ(result.exported.size(), 2u);
        const bool overlapped = script->indexOf("render f1") < script->indexOf("encoded f0");
        EXPECT_EQ(overlapped, c.overlaps);
        // Encodes never overlap each other, and are recorded in export order.
        EXPECT_LT(script->indexOf("encoded f0"), script->indexOf("encode f1"));
        EXPECT_EQ(result.exported, (std::vector<QUuid>{items[0].id, items[1].id}));
    }
}

// Waits on a worker thread, for 10 s at the most, until `condition` holds.
void pollUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A cancel during frame three's render gives that frame up (nothing encoded, nothing failed). The encode in flight
// for frame two is recorded when its file was in place before the Cancel, and given up like frame three when it is
// written only after it (a drive that kept it waiting): nothing put in place, nothing failed.
TEST_F(RunFixture, CancelWhileFrameThreeRendersGivesItUpAndTheEncodeInFlightUnlessItWasInPlace) {
    struct Case {
        const char* name;
        bool placedBeforeTheCancel;
    };
    for (const Case c : {Case{"in place before the Cancel", true}, Case{"written after the Cancel", false}}) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("out")).removeRecursively();
        script = std::make_shared<Script>();
        vm.reset();
        progress.clear();
        const auto items = frames(5);
        std::stop_source stop;
        const QString secondFrame = dir.filePath("out/f1.jpg");
        script->onRender = [&](const QString& name) {
            if (name != "f2") return;
            // The cancel comes once f1's encode is under way, or once its file is in place.
            std::unique_lock lock(script->mutex);
            script->changed.wait_for(lock, std::chrono::seconds(10), [&] { return script->seen("encode f1"); });
            lock.unlock();
            if (c.placedBeforeTheCancel) pollUntil([&] { return QFileInfo::exists(secondFrame); });
            stop.request_stop();
        };
        script->waitsForNext = {"f1"};  // f1's encode is still pending while f2 renders
        script->waitForNextRenderMs = 10000;
        if (!c.placedBeforeTheCancel) {
            script->writes["f1"] = [&](const Exporter::EncodeJob&, const QString& to) {
                pollUntil([&] { return stop.stop_requested(); });
                writeFile(to, tinyPNG());
            };
        }
        const auto result = run(items, stop.get_token());
        const std::vector<QUuid> recorded = c.placedBeforeTheCancel ? std::vector<QUuid>{items[0].id, items[1].id}
                                                                    : std::vector<QUuid>{items[0].id};
        EXPECT_EQ(result.exported, recorded);
        EXPECT_TRUE(result.failed.empty());
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), std::make_pair(int(recorded.size()), 5));
        EXPECT_FALSE(script->seen("encode f2"));
        EXPECT_FALSE(script->seen("render f3"));
        EXPECT_EQ(outputFiles(), (c.placedBeforeTheCancel ? QStringList{"f0.jpg", "f1.jpg"} : QStringList{"f0.jpg"}));
    }
}

// Cancelled inside the shared writer's encode: the encoder gives up within a band of rows, the temporary
// goes, an unrelated file at the frame's name stays as it was, the frame before is kept with its sidecar,
// and nothing counts as failed.
TEST_F(RunFixture, CancelInsideTheEncodeLeavesNoFileAndKeepsEarlierOnes) {
    settings.writeSidecar = true;
    for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::png, OutputFormat::tiff}) {
        SCOPED_TRACE(format.rawValue().toStdString());
        QDir(dir.filePath("out")).removeRecursively();
        QDir().mkpath(dir.filePath("out"));
        script = std::make_shared<Script>();
        vm.reset();
        progress.clear();
        settings.format = format;
        const auto items = frames(3);
        const QString taken = dir.filePath("out/f1." + format.fileExtension());
        writeFile(taken, "someone else's");
        std::stop_source stop;
        const auto realWrite = Exporter::Steps::standard().write;
        for (const char* name : {"f0", "f1"}) script->renderSizes[name] = cv::Size(300, 200);
        script->writes["f0"] = realWrite;
        script->writes["f1"] = [&](const Exporter::EncodeJob& job, const QString& to) {
            stop.request_stop();
            realWrite(job, to);
        };
        const auto result = run(items, stop.get_token());
        EXPECT_EQ(result.exported, std::vector<QUuid>{items[0].id});
        EXPECT_TRUE(result.failed.empty());
        EXPECT_FALSE(script->seen("encoded f1"));
        EXPECT_FALSE(script->seen("encode f2"));  // f2 may have rendered alongside f1's encode, never more
        EXPECT_EQ(readFile(taken), "someone else's");
        const QString first = "f0." + format.fileExtension();
        QStringList expected{first, "f0.quorine-neg.json", "f1." + format.fileExtension()};
        expected.sort();
        EXPECT_EQ(outputFiles(), expected);
        EXPECT_FALSE(ImageSource::open(dir.filePath("out/" + first)).decode().empty());
    }
}

// Cancelled while its drive kept the frame waiting (a card that stops answering once its temporary is there, the
// Cancel, then the card answers): the frame, written whole by then, is not put in place, nor its settings file, and
// nothing counts as failed; an earlier export at its name stays as it was.
TEST_F(RunFixture, AFrameCancelledWhileItsDriveKeptItWaitingIsNotPutInPlace) {
    settings.writeSidecar = true;
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "at a free name");
        QDir(dir.filePath("out")).removeRecursively();
        QDir().mkpath(dir.filePath("out"));
        script = std::make_shared<Script>();
        vm.reset();
        const auto items = frames(1);
        if (earlier) writeFile(dir.filePath("out/f0.jpg"), "an earlier export");
        std::stop_source stop;
        const auto realWrite = Exporter::Steps::standard().write;
        script->renderSizes["f0"] = cv::Size(300, 200);
        script->writes["f0"] = [&](const Exporter::EncodeJob& job, const QString& to) {
            realWrite(job, to);
            stop.request_stop();
        };
        const auto result = run(items, stop.get_token());
        EXPECT_TRUE(result.exported.empty());
        EXPECT_TRUE(result.failed.empty());
        EXPECT_TRUE(script->seen("encoded f0"));
        EXPECT_EQ(outputFiles(), earlier ? QStringList{"f0.jpg"} : QStringList());
        if (earlier) {
            EXPECT_EQ(readFile(dir.filePath("out/f0.jpg")), "an earlier export");
        }
    }
}

// Real scans through the real steps, stopped from the progress report of the first frame: the second
// frame, rendered alongside, is never encoded; only the first frame and its sidecar are in the folder.
TEST_F(RunFixture, CancelFromTheFirstProgressReportWritesNoFurtherFrame) {
    const int holder[4] = {10, 12, 8, 10};
    const int rebate[4] = {12, 10, 14, 8};
    const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 480, 320, holder, rebate);
    std::vector<NegativeBatchItem> items;
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("in/f%1.tif").arg(i));
        writeScanTiff(scan.scan, path);
        items.push_back(vm.addFrame(path));
    }
    settings.writeSidecar = true;
    std::stop_source stop;
    Exporter exporter(vm, Exporter::Steps::standard());
    const auto result = runTask(exporter.exportItems(
        items, settings,
        [&](int settled, int total) {
            progress.emplace_back(settled, total);
            stop.request_stop();
        },
        stop.get_token()));
    EXPECT_EQ(result.exported, std::vector<QUuid>{items[0].id});
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}}));
    EXPECT_EQ(outputFiles(), (QStringList{"f0.jpg", "f0.quorine-neg.json"}));
}

TEST_F(RunFixture, WriterErrorFailsThatFrameAndTheNextStillExports) {
    const auto items = frames(2);
    script->writes["f0"] = [](const Exporter::EncodeJob&, const QString&) {
        throw HEICConverter::ConversionError::cannotFinalize();
    };
    const auto result = run(items);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0], (Exporter::FrameFailure{items[0].id, "Image encoding failed"}));
    EXPECT_EQ(result.exported, std::vector<QUuid>{items[1].id});
    EXPECT_EQ(result.urls, std::vector<QString>{dir.filePath("out/f1.jpg")});
    EXPECT_EQ(outputFiles(), QStringList{"f1.jpg"});
}

TEST_F(RunFixture, AFullDiskAndNoMemoryAreTheWriteAndRenderErrors) {
    const auto items = frames(3);
    script->writes["f0"] = [](const Exporter::EncodeJob&, const QString&) { throw ImageEncodeError::fromSystem(ENOSPC); };
    script->writes["f1"] = [](const Exporter::EncodeJob&, const QString&) { throw ImageEncodeError::fromSystem(EROFS); };
    script->writes["f2"] = [](const Exporter::EncodeJob&, const QString&) { throw std::bad_alloc(); };
    const auto result = run(items);
    ASSERT_EQ(result.failed.size(), 3u);
    const QString folder = dir.filePath("out");
    EXPECT_EQ(result.failed[0].reason, "Cannot write to output folder: " + folder + " — " + QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(result.failed[1].reason, "Cannot write to output folder: " + folder + " — " + QString::fromLocal8Bit(std::strerror(EROFS)));
    EXPECT_EQ(result.failed[2].reason, "Memory ran out while rendering — close other programs or choose a smaller long edge");
    EXPECT_TRUE(outputFiles().isEmpty());
}

TEST_F(RunFixture, EmptyOrUndecodableOutputFailsAndLeavesNoFile) {
    const auto items = frames(2);
    script->writes["f0"] = [](const Exporter::EncodeJob&, const QString& to) { writeFile(to, {}); };
    script->writes["f1"] = [](const Exporter::EncodeJob&, const QString& to) { writeFile(to, "not an image at all"); };
    const auto result = run(items);
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].reason,
              "The file wasn't found at the save location after writing: " + dir.filePath("out/f0.jpg"));
    EXPECT_EQ(result.failed[1].reason, "The written file couldn't be read back: " + dir.filePath("out/f1.jpg"));
    EXPECT_TRUE(outputFiles().isEmpty());
    // Every language keeps the path at the end.
    for (auto locale : {LanguageManager::AppLocale::zh, LanguageManager::AppLocale::zhHant, LanguageManager::AppLocale::ja}) {
        LanguageManager::shared().setLocale(locale);
        script = std::make_shared<Script>();
        script->writes["f0"] = [](const Exporter::EncodeJob&, const QString& to) { writeFile(to, {}); };
        const auto again = run({items[0]});
        ASSERT_EQ(again.failed.size(), 1u);
        EXPECT_TRUE(again.failed[0].reason.endsWith(dir.filePath("out/f0.jpg")));
        EXPECT_FALSE(again.failed[0].reason.startsWith("The file"));
    }
}

TEST_F(RunFixture, ExistingFilesAreNeverReplaced) {
    // The camera's own JPEG beside the RAW, and an earlier export in the output folder.
    const QString raw = source("IMG_0042.NEF");
    writeFile(dir.filePath("in/IMG_0042.jpg"), "camera jpeg");
    writeFile(dir.filePath("in/IMG_0042.JPG"), "camera JPEG");
    const NegativeBatchItem a = vm.addFrame(raw);
    settings.outputMode = OutputMode::custom(dir.filePath("in"));
    auto result = run({a});
    ASSERT_EQ(result.exported.size(), 1u);
    EXPECT_EQ(result.urls, std::vector<QString>{dir.filePath("in/IMG_0042-2.jpg")});
    EXPECT_EQ(readFile(dir.filePath("in/IMG_0042.jpg")), "camera jpeg");
    EXPECT_EQ(readFile(dir.filePath("in/IMG_0042.JPG")), "camera JPEG");
    EXPECT_EQ(readFile(dir.filePath("in/IMG_0042-2.jpg")), tinyPNG());

    // Two sources with one base name in one run, and a name whose sidecar name is taken: the first updates its own
    // earlier export, the other gets a free name.
    const NegativeBatchItem b = vm.addFrame(source("other/IMG_0042.NEF", "another scan"));
    writeFile(dir.filePath("in/IMG_0042-3.quorine-neg.json"), "someone else's");
    settings.writeSidecar = true;
    result = run({a, b});
    EXPECT_EQ(result.urls, (std::vector<QString>{dir.filePath("in/IMG_0042-2.jpg"), dir.filePath("in/IMG_0042-4.jpg")}));
    EXPECT_EQ(readFile(dir.filePath("in/IMG_0042-3.quorine-neg.json")), "someone else's");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("in/IMG_0042-2.quorine-neg.json")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("in/IMG_0042-4.quorine-neg.json")));
    const QStringList hidden = QDir(dir.filePath("in")).entryList(QStringList{".*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
}

// A scan named as long as a name may be, a file of the user's at its export's name: the numbered image and its
// settings file, whose ending is longer, both fit a file's name; the name is cut, the number kept.
TEST_F(RunFixture, ALongNameIsCutSoThatTheImageAndItsSettingsFileFit) {
    settings.writeSidecar = true;
    const QString stem(251, 'n');
    const NegativeBatchItem frame = vm.addFrame(source(stem + ".tif"));
    const QString users = dir.filePath("out/" + QString(238, 'n') + ".jpg");
    QDir().mkpath(dir.filePath("out"));
    writeFile(users, "the user's own");
    const auto result = run({frame});
    ASSERT_TRUE(result.failed.empty()) << result.failed[0].reason.toStdString();
    EXPECT_TRUE(result.sidecarFailed.empty());
    const QString image = dir.filePath("out/" + QString(236, 'n') + "-2.jpg");
    EXPECT_EQ(result.urls, std::vector<QString>{image});
    EXPECT_TRUE(QFileInfo::exists(sidecarPath(image)));
    EXPECT_EQ(QFile::encodeName(QFileInfo(sidecarPath(image)).fileName()).size(), 255);
    EXPECT_EQ(readFile(users), "the user's own");
}

// The output folder was a drive's and the drive is out: every frame fails saying so, and nothing is written into
// the bare folder at its mount point.
TEST_F(RunFixture, AFolderOfADriveThatIsOutTakesNoFrame) {
    const QString card = dir.filePath("card");
    QDir().mkpath(card);
    settings.outputMode = OutputMode::custom(card).onDrive(card);
    const auto result = run(frames(2));
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].reason, "Can't write to " + card + ": no drive is mounted at " + card +
                                           ", where it was looked for — plug it in there, or choose the folder where it is now");
    EXPECT_EQ(QDir(card).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Export again to overwrite: a frame's own earlier export (its sidecar names the same source) is replaced in
// place; two frames with one name keep two files, and a file of another source is never touched.
TEST_F(RunFixture, ExportingAgainReplacesOnlyTheFramesOwnEarlierExport) {
    settings.writeSidecar = true;
    NegativeBatchItem a = vm.addFrame(source("roll1/IMG_7.tif", "first source"));
    NegativeBatchItem b = vm.addFrame(source("roll2/IMG_7.tif", "second source"));
    auto result = run({a, b});
    const QString first = dir.filePath("out/IMG_7.jpg"), second = dir.filePath("out/IMG_7-2.jpg");
    EXPECT_EQ(result.urls, (std::vector<QString>{first, second}));

    a.adjustments.exposure = 0.5;
    b.adjustments.exposure = -0.5;
    result = run({b, a});
    ASSERT_TRUE(result.failed.empty());
    EXPECT_EQ(result.urls, (std::vector<QString>{second, first}));
    EXPECT_EQ(outputFiles(), (QStringList{"IMG_7-2.jpg", "IMG_7-2.quorine-neg.json", "IMG_7.jpg", "IMG_7.quorine-neg.json"}));
    const auto exposure = [&](const QString& image) {
        return NegativeSidecar::parse(readFile(sidecarPath(image)).toStdString()).makeAdjustments().exposure;
    };
    EXPECT_DOUBLE_EQ(exposure(first), 0.5);
    EXPECT_DOUBLE_EQ(exposure(second), -0.5);

    // Without a settings file the record of our outputs still knows the frame's own: replaced in place.
    settings.writeSidecar = false;
    result = run({a});
    EXPECT_EQ(result.urls, std::vector<QString>{first});

    // A file of ours the user changed since is theirs; a settings file beside ours that names another source, or
    // is not a document at all, is not ours to replace, nor is the image with it.
    settings.writeSidecar = true;
    writeFile(first, "someone else's");
    writeFile(sidecarPath(second), "not json");
    result = run({a, b});
    EXPECT_EQ(result.urls, (std::vector<QString>{dir.filePath("out/IMG_7-3.jpg"), dir.filePath("out/IMG_7-4.jpg")}));
    EXPECT_EQ(readFile(first), "someone else's");
    EXPECT_EQ(readFile(sidecarPath(second)), "not json");
    const QStringList hidden = QDir(dir.filePath("out")).entryList(QStringList{".*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
}

// A roll exported twice, with the options as they come (no settings files): the second run updates the first's
// files, each frame's own, and writes no numbered copy; a file of the user's at a frame's name is kept and that
// frame numbered around it, and a frame then exported from another scan of the same name gets a name of its own.
TEST_F(RunFixture, ExportingARollAgainUpdatesItsOwnFilesWithoutCopies) {
    const auto png = [](int level) {
        QTemporaryDir scratch;
        DecodedImage image;
        image.pixels = cv::Mat(6, 8, CV_8UC4, cv::Scalar(level, level, level, 255));
        encodeImage(image, ImageFileType::png, scratch.filePath("p.png"), {});
        return readFile(scratch.filePath("p.png"));
    };
    std::vector<NegativeBatchItem> roll;
    for (int i = 0; i < 3; ++i) roll.push_back(vm.addFrame(source(QStringLiteral("f%1.tif").arg(i), "scan " + QByteArray::number(i))));
    QDir().mkpath(dir.filePath("out"));
    writeFile(dir.filePath("out/f2.jpg"), "the user's own");
    auto result = run(roll);
    ASSERT_TRUE(result.failed.empty());
    const std::vector<QString> firstRun{dir.filePath("out/f0.jpg"), dir.filePath("out/f1.jpg"), dir.filePath("out/f2-2.jpg")};
    EXPECT_EQ(result.urls, firstRun);

    const QByteArray again = png(200);
    for (const char* name : {"f0", "f1", "f2"})
        script->writes[name] = [&](const Exporter::EncodeJob&, const QString& to) { writeFile(to, again); };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        result = run(roll);
        ASSERT_TRUE(result.failed.empty());
        EXPECT_EQ(result.urls, firstRun);
        for (const QString& file : firstRun) EXPECT_EQ(readFile(file), again) << file.toStdString();
        EXPECT_EQ(outputFiles(), (QStringList{"f0.jpg", "f1.jpg", "f2-2.jpg", "f2.jpg"}));
        EXPECT_EQ(readFile(dir.filePath("out/f2.jpg")), "the user's own");
    }

    const NegativeBatchItem sameName = vm.addFrame(source("other/f0.tif", "another scan"));
    result = run({sameName});
    EXPECT_EQ(result.urls, std::vector<QString>{dir.filePath("out/f0-2.jpg")});
    EXPECT_EQ(readFile(dir.filePath("out/f0.jpg")), again);
}

TEST_F(RunFixture, SidecarCarriesTheSourceDigestAndIsNamedAfterTheImage) {
    QByteArray bytes(3 * 1048576 + 17, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + 7);
    const QString dng = source("IMG_0042.dng", bytes);
    NegativeBatchItem item = vm.addFrame(dng);
    item.adjustments.exposure = 0.25;
    item.orientation = NegativeOrientation::rotate90;
    vm.roll.rollUnified = true;
    vm.roll.roll = NegativeRollAnalysis::Result{};
    settings.format = OutputFormat::heic;
    settings.writeSidecar = true;
    const auto result = run({item});
    ASSERT_EQ(result.exported.size(), 1u);
    EXPECT_TRUE(result.sidecarFailed.empty());
    EXPECT_EQ(outputFiles(), (QStringList{"IMG_0042.heic", "IMG_0042.quorine-neg.json"}));
    const NegativeSidecar doc = NegativeSidecar::parse(readFile(dir.filePath("out/IMG_0042.quorine-neg.json")).toStdString());
    EXPECT_EQ(doc.sourceSHA256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(doc.makeAdjustments(), item.adjustments);
    EXPECT_EQ(doc.orientation, std::optional<std::string>("rotate90"));
    ASSERT_EQ(vm.origins.size(), 1u);
    EXPECT_EQ(vm.origins[0], std::optional(NegativeSidecar::BaseOrigin::roll));
    // The digest was taken off the main thread.
    EXPECT_EQ(script->shaOnMainThread, std::vector<bool>{false});
    // The frame is marked with the item as it was passed in.
    ASSERT_EQ(vm.marked.size(), 1u);
    EXPECT_EQ(vm.marked[0].first, dng);
    EXPECT_EQ(vm.marked[0].second, item);
}

TEST_F(RunFixture, SidecarProblemsAreReportedAndTheImageStillCounts) {
    const auto items = frames(2);
    settings.writeSidecar = true;
    // An unreadable source: no digest at all, rather than an empty one.
    script->shaThrows = true;
    NegativeBatchItem broken = items[1];
    broken.adjustments.exposure = std::numeric_limits<double>::quiet_NaN();
    const auto result = run({items[0], broken});
    EXPECT_EQ(result.exported, (std::vector<QUuid>{items[0].id, items[1].id}));
    const QByteArray json = readFile(dir.filePath("out/f0.quorine-neg.json"));
    ASSERT_FALSE(json.isEmpty());
    EXPECT_FALSE(json.contains("sourceSHA256"));
    EXPECT_EQ(NegativeSidecar::parse(json.toStdString()).sourceSHA256, "");
    // A document that can't be encoded is reported for its frame.
    ASSERT_EQ(result.sidecarFailed.size(), 1u);
    EXPECT_EQ(result.sidecarFailed[0].id, items[1].id);
    EXPECT_TRUE(result.sidecarFailed[0].reason.contains("f1.quorine-neg.json"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out/f1.quorine-neg.json")));
}

TEST_F(RunFixture, FrameFailuresBeforeTheEncode) {
    const auto items = frames(3);
    NegativeBatchItem gone = items[0];
    gone.sourceIndex = 7;
    writeFile(dir.filePath("in/f7.tif"), "present but not in the list");
    NegativeBatchItem negative = gone;
    negative.sourceIndex = -1;
    settings.colorSpace = DarkroomColorSpace::displayP3;
    const auto result = run({gone, negative, items[1]});
    ASSERT_EQ(result.failed.size(), 3u);
    EXPECT_EQ(result.failed[0].reason, "Source file is gone");
    EXPECT_EQ(result.failed[1].reason, "Source file is gone");
    EXPECT_EQ(result.failed[2].reason, "Couldn't convert to Display P3");
    EXPECT_EQ(script->convertCalls, 1);

    // sRGB never converts; a render error is worded by its own description.
    script = std::make_shared<Script>();
    settings.colorSpace = DarkroomColorSpace::sRGB;
    script->onRender = [](const QString&) { throw NegativeFramePipeline::FrameError::dustFailed(2); };
    const auto again = run({items[2]});
    ASSERT_EQ(again.failed.size(), 1u);
    EXPECT_EQ(again.failed[0].reason, NegativeFramePipeline::dustFailureMessage(2));
    EXPECT_EQ(script->convertCalls, 0);
}

TEST_F(RunFixture, HDRWithoutHeadroomIsWrittenWithoutGainAndListed) {
    struct Case {
        FilmType film;
        OutputFormat format;
        double measured;
        bool gain;
        std::vector<bool> deepRenders;  // the renders made, in order
    };
    const Case cases[] = {
        {FilmType::colorNegative, OutputFormat::jpeg, 1.02, true, {false}},
        {FilmType::colorNegative, OutputFormat::jpeg, 1.01, false, {false}},       // the HDR render's base serves
        {FilmType::colorNegative, OutputFormat::heic, 1.01, false, {false, true}},  // rendered again at 16 bits
        {FilmType::positive, OutputFormat::heic, 3.0, false, {true}},              // slides never render HDR
    };
    for (const Case& c : cases) {
        script = std::make_shared<Script>();
        script->headroom = c.measured;
        vm.reset();
        vm.film = c.film;
        const auto items = frames(1);
        settings.format = c.format;
        settings.hdrHeadroom = 4.0;
        std::optional<HDRPayload> written;
        script->writes["f0"] = [&](const Exporter::EncodeJob& job, const QString& to) {
            written = job.request.encode.hdr;
            writeFile(to, tinyPNG());
        };
        const auto result = run(items);
        ASSERT_EQ(result.exported.size(), 1u);
        EXPECT_EQ(written.has_value(), c.gain);
        EXPECT_EQ(result.noHeadroom, c.gain ? std::vector<QUuid>{} : std::vector<QUuid>{items[0].id});
        EXPECT_EQ(script->deepRenders, c.deepRenders);
        EXPECT_EQ(script->hdrCalls, c.film == FilmType::positive ? 0 : 1);
    }
}

TEST_F(RunFixture, ViewModelGoingAwayEndsTheRunQuietly) {
    auto* owned = new FakeViewModel;
    std::vector<NegativeBatchItem> items;
    for (int i = 0; i < 3; ++i) items.push_back(owned->addFrame(source(QStringLiteral("f%1.tif").arg(i))));
    std::atomic<bool> deleted{false};
    QObject::connect(owned, &QObject::destroyed, [&] { deleted = true; });
    script->onRender = [&](const QString& name) {
        if (name != "f1") return;
        // The view model goes away while f1 renders.
        QMetaObject::invokeMethod(owned, [owned] { delete owned; }, Qt::QueuedConnection);
        QDeadlineTimer deadline(5000);
        while (!deleted && !deadline.hasExpired()) QThread::msleep(2);
    };
    script->waitsForNext = {"f0"};
    script->waitForNextRenderMs = 300;
    Exporter exporter(*owned, fakeSteps(script));
    const auto result = runTask(exporter.exportItems(items, settings, {}));
    // f0 was written and is recorded; nothing after the view model went away touches it.
    EXPECT_EQ(result.exported, std::vector<QUuid>{items[0].id});
    EXPECT_FALSE(script->seen("render f2"));
}

} // namespace
} // namespace morv::test
