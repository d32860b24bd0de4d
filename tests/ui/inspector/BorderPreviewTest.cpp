// The border preview: its key, its 1600-pixel render with border and band, and the controller's debounce,
// stale-result dropping and messages, driven by a test clock and a hand-run worker.
#include "ExportSettingsTestSupport.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "roll/DarkroomSession.hpp"
#include "roll/PresetStore.hpp"
#include "ui/inspector/DarkroomBorderPreview.hpp"
#include "writer/FilmBorderRenderer.hpp"
#include "writer/HEICConverter.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>

namespace morv::test {
namespace {

// Each call allocates a new image, so two calls with the same arguments give equal pixels but
// different pictures. The key test below depends on that difference.
QImage greyPhoto(int w, int h, int level = 128) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor(level, level, level));
    return image;
}

// The default photo is made anew at every call. A test that wants to change only another field
// must copy an earlier input or carry its photo over, or the picture changes too.
DarkroomBorderPreviewInput input(QImage photo = greyPhoto(800, 600)) {
    return {std::move(photo), FilmType::colorNegative, FilmStock{"kodak-portra-400", "Kodak Portra 400"}, "Kodak Portra 400  ·  Nikon F3"};
}

// A one-shot timer on a clock the test moves.
struct TestClock {
    qint64 now = 0;
    struct Pending {
        qint64 at;
        std::function<void()> fire;
    };
    // There is one slot, so starting the timer again replaces the waiting call and its deadline.
    // That replacement is what makes a run of changes collapse into one.
    std::optional<Pending> pending;
    // Moves time forward and fires on the GUI thread, inside this call, at most once. A timer
    // started at 100 for 150 ms fires as soon as the clock reads 250, not only after it.
    void advance(qint64 ms) {
        now += ms;
        if (pending && pending->at <= now) {
            // The callback is moved out and the slot cleared before the call, so a callback that
            // starts the timer again keeps its new entry.
            auto fire = std::move(pending->fire);
            pending.reset();
            fire();
        }
    }
};
// Puts the controller's debounce on the test clock: no real time passes, and nothing fires except
// from advance().
class TestTimer : public DebounceTimer {
public:
    explicit TestTimer(TestClock& clock) : clock_(clock) {}
    void start(int ms, std::function<void()> fire) override { clock_.pending = TestClock::Pending{clock_.now + ms, std::move(fire)}; }
    void stop() override { clock_.pending.reset(); }

private:
    // Held by reference, so the clock must outlive the timer and the controller that owns it.
    TestClock& clock_;
};

// Work handed to the worker waits here until the test runs it.
struct HandRunner {
    struct Job {
        std::function<BorderPreviewController::Outcome()> work;
        std::function<void(BorderPreviewController::Outcome)> done;
    };
    std::deque<Job> jobs;
    // The returned function captures this object, which must stay in place for as long as the
    // controller may hand it work. The context object is ignored; work and its completion are kept
    // together as one job.
    BorderPreviewController::Runner runner() {
        return [this](QObject*, auto work, auto done) { jobs.push_back({std::move(work), std::move(done)}); };
    }
    // Runs job i and delivers its outcome at once, on the calling thread. The job leaves the queue
    // first, so later jobs move down one index, and running index 1 before index 0 imitates a
    // newer render that overtakes an older one.
    void run(std::size_t i) {
        Job job = std::move(jobs[i]);
        jobs.erase(jobs.begin() + std::ptrdiff_t(i));
        job.done(job.work());
    }
};

// What the latest render was given. It is filled when a job runs, not when it is queued.
struct Recorded {
    int renders = 0;
    std::optional<FilmBorderSettings> border;
    BrandBand band;
};

// The controller is declared last because it refers to the members above it: they are built before
// it and destroyed after it.
struct ControllerFixture {
    SettingsFixture settings;
    TestClock clock;
    HandRunner runner;
    Recorded recorded;
    BorderPreviewController controller{*settings, nullptr, std::make_unique<TestTimer>(clock), runner.runner(),
                                       [this](const QImage& photo, const std::optional<FilmBorderSettings>& border,
                                              const QString& metaLine, const BrandBand& band) {
                                           // Counted before the real render is called, so the
                                           // count covers attempts as well as finished renders.
                                           ++recorded.renders;
                                           recorded.border = border;
                                           recorded.band = band;
                                           return renderBorderPreview(photo, border, metaLine, band);
                                       }};
};

TEST(BorderPreview, KeyFollowsEverySettingThePhotoAndTheFilmStock) {
    SettingsFixture f;
    const DarkroomBorderPreviewInput in = input();
    const BorderPreviewKey base = borderPreviewKey(*f, in);
    EXPECT_EQ(borderPreviewKey(*f, in), base);

    DarkroomBorderPreviewInput otherStock = in;
    otherStock.filmStock = {"ilford-hp5", "Ilford HP5 Plus"};
    EXPECT_NE(borderPreviewKey(*f, otherStock), base);
    DarkroomBorderPreviewInput otherLine = in;
    otherLine.metaLine = "Nikon F3";
    EXPECT_NE(borderPreviewKey(*f, otherLine), base);
    DarkroomBorderPreviewInput otherPhoto = in;
    otherPhoto.photo = greyPhoto(800, 600);  // equal pixels, another picture
    EXPECT_NE(borderPreviewKey(*f, otherPhoto), base);
    DarkroomBorderPreviewInput samePhoto = in;
    samePhoto.photo = in.photo;  // a shared copy is the same picture
    EXPECT_EQ(borderPreviewKey(*f, samePhoto), base);
    EXPECT_NE(borderPreviewKey(*f, std::nullopt), base);

    // No setting's value changes here, only the signature's version, and that alone must give a
    // new key.
    f->bumpSignatureVersion();
    EXPECT_NE(borderPreviewKey(*f, in), base);
}

TEST(BorderPreview, NoInputWithoutASelectedFrame) {
    QTemporaryDir dir;
    PresetStore presets(dir.filePath("presets"));
    DarkroomSessionStore sessions(dir.filePath("session.json"));
    DarkroomViewModel vm(presets, sessions);
    EXPECT_EQ(darkroomBorderPreviewInput(vm), std::nullopt);
}

TEST(BorderPreview, ScalesToSixteenHundredWithinTheTolerance) {
    struct Case {
        int w, h;
        std::optional<double> scale;
    };
    // The longer side decides: 800 × 600 gives 1600 / 800 = 2. One pixel over, at 1601, is left
    // alone, while 1602 is scaled by 1600 / 1602. A 0 × 0 photo gives no scale rather than a
    // division by zero.
    for (const Case c : {Case{800, 600, 2.0}, {600, 800, 2.0}, {1600, 1200, std::nullopt}, {1601, 1000, std::nullopt},
                         {1000, 1601, std::nullopt}, {1602, 1000, 1600.0 / 1602}, {3200, 2400, 0.5}, {0, 0, std::nullopt}}) {
        EXPECT_EQ(borderPreviewScale(c.w, c.h), c.scale) << c.w << "x" << c.h;
    }
    const BrandBand band = borderPreviewBand({"unknown", "Unknown"}, FilmType::colorNegative, false);
    EXPECT_EQ(renderBorderPreview(greyPhoto(1601, 1000), std::nullopt, {}, band).width(), 1601);
    EXPECT_EQ(renderBorderPreview(greyPhoto(1602, 1000), std::nullopt, {}, band).width(), 1600);
}

TEST(BorderPreview, RendersTheEnlargedPhotoInsideItsBorderAboveTheBand) {
    SettingsFixture f;
    f->borderStyle.set(FilmBorderStyle::even);
    f->borderEvenPct.set(2);
    const FilmBorderSettings border = *f->resolveFilmBorder().settings();
    const BrandBand band = borderPreviewBand({"kodak-portra-400", "Kodak Portra 400"}, FilmType::colorNegative, true);
    EXPECT_EQ(band.filmName, QStringLiteral("Kodak Portra 400"));
    EXPECT_EQ(band.filmTypeLabel, QStringLiteral("Color negative"));
    EXPECT_FALSE(borderPreviewBand({"unknown", "Unknown"}, FilmType::positive, false).filmName.has_value());

    const QImage out = renderBorderPreview(greyPhoto(800, 600), border, {}, band);
    // 1600 × 1200, a 24-pixel border (2 % of 1200) on every side, then the band under it.
    const int side = 24;
    // The band spans the photo and both side borders, so its height comes from 1600 + 48 = 1648
    // pixels, not from the photo's width.
    const int bandHeight = int(std::round(HEICConverter::brandBandHeight(1600 + 2 * side)));
    ASSERT_EQ(out.width(), 1600 + 2 * side);
    ASSERT_EQ(out.height(), 1200 + 2 * side + bandHeight);
    EXPECT_EQ(out.format(), QImage::Format_RGBA8888);
    const QColor centre = out.pixelColor(out.width() / 2, side + 600);
    EXPECT_NEAR(centre.red(), 128, 2);
    // Twelve pixels in, the middle of the 24-pixel left border, clear of the photo's edge.
    const QColor edge = out.pixelColor(side / 2, side + 600);
    EXPECT_LT(edge.red(), 40);
}

TEST(BorderPreview, FiveChangesWithinAHundredMillisecondsRenderOnce) {
    ControllerFixture f;
    f.controller.setInput(input());
    f.controller.start();
    // The changes fall at 0, 20, 40, 60 and 80 ms, each one restarting the 150 ms wait, so the
    // only render is due at 230 ms.
    const double presets[] = {1, 2, 4, 2, 1};
    for (const double p : presets) {
        f.settings->borderEvenPct.set(p);
        f.clock.advance(20);
    }
    EXPECT_TRUE(f.runner.jobs.empty());
    // The loop has already moved the clock 20 ms past the last change: 100 + 129 = 229 ms, one
    // short of the deadline.
    f.clock.advance(149 - 20);  // 149 ms after the last change
    EXPECT_TRUE(f.runner.jobs.empty());
    f.clock.advance(1);
    ASSERT_EQ(f.runner.jobs.size(), 1u);
    f.runner.run(0);
    EXPECT_EQ(f.recorded.renders, 1);
    EXPECT_FALSE(f.controller.image().isNull());
    EXPECT_EQ(f.controller.error(), std::nullopt);

    // A setting that leaves the key as it was renders nothing.
    f.settings->borderEvenPct.set(1);
    f.clock.advance(1000);
    EXPECT_TRUE(f.runner.jobs.empty());
}

TEST(BorderPreview, OnlyTheLatestKeysResultIsShown) {
    ControllerFixture f;
    f.controller.setInput(input());
    f.controller.start();
    // The first render is queued but not run, so the style change below leaves two renders under
    // way with different keys.
    f.clock.advance(150);
    f.settings->borderStyle.set(FilmBorderStyle::gallery);
    f.clock.advance(150);
    ASSERT_EQ(f.runner.jobs.size(), 2u);
    // The newer render finishes first; the older one, finishing after it, is dropped.
    f.runner.run(1);
    // The cache key identifies the picture itself, so a replacement would be noticed even if its
    // pixels were equal.
    const qint64 shown = f.controller.image().cacheKey();
    const int newerHeight = f.controller.image().height();
    f.runner.run(0);
    EXPECT_EQ(f.controller.image().cacheKey(), shown);
    EXPECT_GT(newerHeight, 1200 + 200);  // the wide bottom is there

    // A film stock change alone renders again, with the new name in the band.
    DarkroomBorderPreviewInput in = input();
    // Keeps the same picture. Without this the fresh photo from input() would change the key too,
    // and the test would not show that the film stock does so alone.
    in.photo = f.controller.input()->photo;
    in.filmStock = {"ilford-hp5", "Ilford HP5 Plus"};
    f.controller.setInput(in);
    f.clock.advance(150);
    ASSERT_EQ(f.runner.jobs.size(), 1u);
    f.runner.run(0);
    EXPECT_EQ(f.recorded.band.filmName, QStringLiteral("Ilford HP5 Plus"));

    // Stopped (the view went away): a render under way is dropped and no new one starts.
    f.settings->borderStyle.set(FilmBorderStyle::even);
    f.clock.advance(150);
    ASSERT_EQ(f.runner.jobs.size(), 1u);
    const qint64 before = f.controller.image().cacheKey();
    f.controller.stop();
    // The job was queued before the stop and finishes after it; its outcome must leave the old
    // image in place.
    f.runner.run(0);
    EXPECT_EQ(f.controller.image().cacheKey(), before);
    f.settings->borderStyle.set(FilmBorderStyle::none);
    f.clock.advance(1000);
    EXPECT_TRUE(f.runner.jobs.empty());
}

TEST(BorderPreview, UnavailableBorderShowsTheFrameWithALightBandAndTheReason) {
    ControllerFixture f;
    f.settings->borderStyle.set(FilmBorderStyle::gallery);
    f.settings->signatureSource.set(SignatureSource::text);
    // Text of spaces only counts as empty, so the border can't be resolved.
    f.settings->signatureText.set("   ");
    f.controller.setInput(input());
    f.controller.start();
    f.clock.advance(150);
    ASSERT_EQ(f.runner.jobs.size(), 1u);
    f.runner.run(0);
    EXPECT_FALSE(f.recorded.border.has_value());
    EXPECT_FALSE(f.recorded.band.dark);
    // The photo's 800 pixels doubled, with no side margins added: the frame is still shown,
    // without its border.
    EXPECT_EQ(f.controller.image().width(), 1600);
    EXPECT_EQ(f.controller.error(), QStringLiteral("Export will fail: Typed signature is on but the text is empty"));

    // A missing handwritten signature reads the store's message.
    f.settings->signatureSource.set(SignatureSource::drawn);
    f.clock.advance(150);
    f.runner.run(0);
    ASSERT_TRUE(f.controller.error().has_value());
    EXPECT_TRUE(f.controller.error()->startsWith("Export will fail: "));
    // The prefix alone would pass the check above; the extra length shows that a reason follows
    // it.
    EXPECT_GT(f.controller.error()->size(), QStringLiteral("Export will fail: ").size());
}

TEST(BorderPreview, RenderErrorClearsTheImageAndNoPhotoClearsBoth) {
    SettingsFixture settings;
    TestClock clock;
    HandRunner runner;
    // Built by hand because the fixture's controller renders for real. The exception must come
    // back as an outcome, since run() below calls the work with no handler of its own.
    BorderPreviewController controller(*settings, nullptr, std::make_unique<TestTimer>(clock), runner.runner(),
                                       [](const QImage&, const std::optional<FilmBorderSettings>&, const QString&, const BrandBand&) -> QImage {
                                           throw FilmBorderError::emptyMark();
                                       });
    controller.setInput(input());
    controller.start();
    clock.advance(150);
    runner.run(0);
    EXPECT_TRUE(controller.image().isNull());
    EXPECT_EQ(controller.error(), FilmBorderError::emptyMark().errorDescription());

    controller.setInput(std::nullopt);
    // Checked before the clock moves: taking the photo away clears the message at once, without
    // waiting for the debounce.
    EXPECT_EQ(controller.error(), std::nullopt);
    EXPECT_FALSE(controller.hasPhoto());
    clock.advance(1000);
    EXPECT_TRUE(runner.jobs.empty());
}

TEST(BorderPreview, RendersOffTheGuiThread) {
    SettingsFixture settings;
    // Atomic because the worker thread writes it while the GUI thread reads it.
    std::atomic<QThread*> renderThread = nullptr;
    BorderPreviewController controller(*settings, nullptr, makeQtDebounceTimer(), DarkroomBorderPreviewRender::concurrentRunner(),
                                       [&](const QImage& photo, const std::optional<FilmBorderSettings>& border, const QString& line,
                                           const BrandBand& band) {
                                           renderThread = QThread::currentThread();
                                           return renderBorderPreview(photo, border, line, band);
                                       });
    controller.setInput(input());
    controller.start();
    // Runs the event loop while waiting, which the real timer needs in order to fire. It gives up
    // after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.image().isNull(); }, 20000));
    // Without this check a thread never recorded would pass the next line, as null also differs
    // from the current thread.
    EXPECT_NE(renderThread.load(), nullptr);
    EXPECT_NE(renderThread.load(), QThread::currentThread());
}

} // namespace
} // namespace morv::test
