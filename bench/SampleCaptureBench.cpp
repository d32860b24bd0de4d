// The sample programme's speed goals, run pinned to two cores at low priority
// (nice -n 10 taskset -c 0,1 build/bench/morv_bench --benchmark_filter='BM_CaptureHealedFrame|BM_EnqueueHandOver|BM_UploadPassOfTwenty'):
// capturing the patches of one healed frame (dust patch, face check, two clean patches) under 50 ms; handing a
// sample to the reporter costs the calling (GUI) thread under 2 ms ("enqueue_ms_max"); a pass of 20 uploads
// against the local HTTPS service under 2 s.

#include "negative/FilmType.hpp"
#include "negative/NegativeDustMark.hpp"
#include "platform/SecretStore.hpp"
#include "samples/DarkroomSampleCapture.hpp"
#include "samples/DarkroomSampleReporter.hpp"
#include "support/FakeSampleService.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include <atomic>

using namespace morv;

namespace sampleCaptureBench {

// A developed frame of 3000 × 2000 with texture, as the dust canvas hands it over.
Image frame(int w, int h) {
    cv::Mat px(h, w, CV_32FC4);
    cv::randu(px, cv::Scalar(0.1, 0.1, 0.1, 1), cv::Scalar(0.9, 0.9, 0.9, 1));
    px.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) { p[3] = 1; });
    return Image(px);
}

// The frame, its preview and the one mark are made before the loop, so each run captures the same
// job and only the capture is timed.
void BM_CaptureHealedFrame(benchmark::State& state) {
    const Image image = frame(3000, 2000);
    cv::Mat small, preview8;
    cv::resize(image.pixels, small, cv::Size(1024, 683), 0, 0, cv::INTER_AREA);
    // Scales 0–1 floats to bytes: an alpha of 1 becomes 255, which Format_RGBA8888 reads as
    // opaque.
    small.convertTo(preview8, CV_8U, 255);
    // QImage only wraps preview8's buffer here, with the matrix's own row step; copy() gives the
    // preview pixels of its own, independent of the matrix.
    const QImage preview = QImage(preview8.data, preview8.cols, preview8.rows, int(preview8.step), QImage::Format_RGBA8888).copy();
    NegativeDustMark mark;
    mark.points = {{0.40, 0.40}, {0.41, 0.405}, {0.42, 0.41}};
    mark.radius = 0.004;
    DarkroomSampleHooks::DustPatchJob job{QStringLiteral("/bench/frame.tif"), FilmType::colorNegative, image, mark.points, mark.radius,
                                          {mark}, preview};
    const DarkroomSampleSource source{DarkroomSampleSource::Film::color, DarkroomSampleSource::SourceKind::tiff, 16,
                                      DarkroomSampleSource::DeviceClass::scanner};
    std::size_t samples = 0, bytes = 0;
    for (auto _ : state) {
        DarkroomSampleHooks::captureDustPatchSamples(job, [&](DarkroomSample s) {
            // A sample without a PNG still counts as a sample and adds no bytes, so it lowers the
            // png_bytes average.
            ++samples;
            bytes += std::size_t(s.png ? s.png->size() : 0);
        }, source);
    }
    // Both sums run over all iterations: this one is divided by the runs, the next by the samples,
    // with 1 as divisor when none came.
    state.counters["samples_per_run"] = double(samples) / double(state.iterations());
    state.counters["png_bytes"] = double(bytes) / double(samples ? samples : 1);
}
BENCHMARK(BM_CaptureHealedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reporter wired to a fake service, an in-memory credential store and a folder of its own.
// Members are destroyed in reverse order, so this reference to the reporter goes before the folder
// and the service it uses.
struct Service {
    test::FakeWebService web;
    test::FakeSampleService samples{web};
    QTemporaryDir dir;
    std::shared_ptr<DarkroomSampleReporter> reporter;

    // Keeps the credential in memory, notFound until the first write; the mutex lets reads and
    // writes come from different threads.
    class Store : public DarkroomCredentialStoring {
    public:
        DarkroomCredentialRead read() override {
            QMutexLocker lock(&mutex);
            return credential ? DarkroomCredentialRead::value(*credential) : DarkroomCredentialRead::notFound();
        }
        int write(const DarkroomInstallCredential& c) override {
            QMutexLocker lock(&mutex);
            credential = c;
            return SecretStatus::success;
        }
        QMutex mutex;
        std::optional<DarkroomInstallCredential> credential;
    };

    Service() {
        DarkroomSampleReporter::Config c;
        c.directory = dir.path() + QStringLiteral("/DarkroomSamples");
        c.consentGranted = [] { return true; };
        c.consentedVersion = [] { return 1; };
        c.store = std::make_shared<Store>();
        // Captures this, so the Service must stay in place as long as the reporter may ask for a
        // network.
        c.makeNetwork = [this] { return web.makeClientManager(); };
        c.webBaseURL = web.baseURL();
        c.userAgent = QStringLiteral("QuorineDarkroom/1.0.0 macOS");
        c.autoFlushDelayMs = std::nullopt;
        reporter = DarkroomSampleReporter::create(std::move(c));
    }
    // Turns this thread's event loop until the future finishes, because the fake service answers
    // on the same thread and a blocking wait would stall it. There is no time limit, and the
    // future's result is not looked at.
    template <typename T>
    void wait(QFuture<T> f) {
        while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

// The 8-byte PNG signature and 40,000 filler bytes, 40,008 in all: the size of an upload, not a
// decodable image. Each call has a new UUID, so no two samples share an id.
DarkroomSample patchSample() {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(QByteArray(40'000, 'x'));
    return {QUuid::createUuid(), DarkroomSample::Kind::dustPatch, {{"patch_px", 128}}, png};
}

void BM_EnqueueHandOver(benchmark::State& state) {
    Service s;
    double longest = 0;
    for (auto _ : state) {
        const DarkroomSample sample = patchSample();
        QElapsedTimer t;
        t.start();
        QFuture<void> handed = s.reporter->enqueue(sample);
        // Times the enqueue call alone; the benchmark's own figure also includes building the
        // sample.
        longest = std::max(longest, t.nsecsElapsed() / 1e6);
        state.PauseTiming();
        // Waits untimed for this hand-over to finish, so that the next one doesn't compete with
        // it.
        s.wait(handed);
        state.ResumeTiming();
    }
    state.counters["enqueue_ms_max"] = longest;
}
BENCHMARK(BM_EnqueueHandOver)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_UploadPassOfTwenty(benchmark::State& state) {
    Service s;
    s.wait(s.reporter->grantConsent());  // registers and records consent once
    for (auto _ : state) {
        state.PauseTiming();
        // Each enqueue is finished before the clock resumes, so the timed part is the flush alone.
        for (int i = 0; i < 20; ++i) s.wait(s.reporter->enqueue(patchSample()));
        state.ResumeTiming();
        s.wait(s.reporter->flush());
    }
    // The total for the whole run: 5 iterations of 20 samples give 100 if each is committed once.
    state.counters["commits"] = s.samples.commits();
}
BENCHMARK(BM_UploadPassOfTwenty)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace sampleCaptureBench
