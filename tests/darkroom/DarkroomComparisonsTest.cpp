// The selected frame's comparisons and post render: they wait for the roll's shared base, a frame that has left
// the roll starts nothing, closing the roll stops a live comparison without a word and Cancel says it was
// cancelled, a live comparison clears the tip of the one before, one live comparison at a time, a failure says
// which work failed, a frame named from ':' has its pair written to the output folder, and a cancelled comparison
// ends at once for the screens and holds only its own drive.
#include "darkroom/DarkroomTestFixture.hpp"

#include "darkroom/DarkroomComparisons.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "platform/LanguageManager.hpp"

#include <condition_variable>
#include <mutex>

namespace morv::test {
namespace {

// Calls from worker threads wait here until the test opens it; it counts who came.
class Gate {
public:
    ~Gate() { open(); }
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    int arrived() const {
        const std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int arrived_ = 0;
};

class DarkroomComparisonsTest : public DarkroomFixture {
protected:
    std::shared_ptr<Gate> deriving;
    std::shared_ptr<Gate> rendering;
    DarkroomTask::Handle derivation;
    QStringList revealed;
    std::optional<std::pair<QSize, QString>> posted;

    void SetUp() override {
        DarkroomFixture::SetUp();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        QDir().mkpath(path(QStringLiteral("out")));
    }
    void TearDown() override {
        if (deriving) deriving->open();
        if (rendering) rendering->open();
        DarkroomFixture::TearDown();
    }
    DarkroomComparisons& comparisons() { return vm->comparisons(); }
    DarkroomComparisons::Reveal reveal() {
        return [this](const QStringList& paths) { revealed << paths; };
    }

    // A roll of two analysed frames, the first selected, its shared base being derived until `deriving` opens,
    // and renders that wait for `rendering` and give a small grey picture (or fail).
    void rollBeingDerived(bool renderFails) {
        analysedRoll(rollNames(2));
        vm->select(item(0).id);
        deriving = std::make_shared<Gate>();
        rendering = std::make_shared<Gate>();
        DarkroomViewModel::OperationOverrides ops;
        ops.shouldReadEdgePrint = [](const QString&) { return false; };
        ops.rematchRoll = [gate = deriving](NegativeBatchQueue& roll) {
            gate->pass();
            roll.rematchRoll();
        };
        vm->setOperationOverrides(ops);
        DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
        steps.render = steps.renderNegative = [gate = rendering, renderFails](const QString&, const NegativeBatchItem&, FilmType,
                                                                              double) {
            gate->pass();
            if (renderFails) throw NegativeFramePipeline::FrameError::renderFailed();
            return cv::Mat(30, 40, CV_8UC4, cv::Scalar(128, 128, 128, 255));
        };
        comparisons().setSteps(steps);
        vm->rollMatch().rederiveRoll();
        derivation = vm->rollMatch().rollDerivationTask();
        ASSERT_TRUE(waitUntil([&] { return deriving->arrived() == 1; }));
    }
};

// Each work from a roll whose base is being derived: nothing renders before the base lands; closing the roll
// meanwhile starts nothing; a live comparison stops when the roll is closed or cancelled while it renders. An
// earlier live comparison's banner and tip stand before each: a live comparison takes them down, and a cancelled
// one says so in their place.
TEST_F(DarkroomComparisonsTest, ComparisonsFollowTheRollBaseTheRollAndCancel) {
    enum class Work { comparison, live, post };
    enum class Then { keep, closeWhileDeriving, closeWhileRendering, cancelWhileRendering };
    enum class Outcome { nothing, cancelled, written, banner, posted };
    struct Case {
        const char* name;
        Work work;
        Then then;
        bool renderFails;
        Outcome outcome;
        QString banner;  // the start of the banner's text
        bool driveOut = false;  // the output folder's drive is not mounted
    };
    const QString gone = "Can't write to " + path(QStringLiteral("out")) + ": no drive is mounted at " + path(QStringLiteral("out")) + ", where it was looked for";
    const Case cases[] = {
        {"comparison written", Work::comparison, Then::keep, false, Outcome::written, {}},
        {"comparison failed", Work::comparison, Then::keep, true, Outcome::banner, "Couldn't export the comparison"},
        {"comparison, roll closed while derived", Work::comparison, Then::closeWhileDeriving, false, Outcome::nothing, {}},
        {"live failed", Work::live, Then::keep, true, Outcome::banner, "Couldn't export the Live comparison · "},
        {"live, roll closed while derived", Work::live, Then::closeWhileDeriving, true, Outcome::nothing, {}},
        {"comparison, its drive out", Work::comparison, Then::keep, false, Outcome::banner, "Couldn't export the comparison · " + gone, true},
        {"live, its drive out", Work::live, Then::keep, false, Outcome::banner, "Couldn't export the Live comparison · " + gone, true},
        // The renders succeed: stopped, the comparison would otherwise be written.
        {"live, roll closed while rendered", Work::live, Then::closeWhileRendering, false, Outcome::nothing, {}},
        {"live, cancelled while rendered", Work::live, Then::cancelWhileRendering, false, Outcome::cancelled, {}},
        {"post rendered", Work::post, Then::keep, false, Outcome::posted, {}},
        {"post failed", Work::post, Then::keep, true, Outcome::banner, "Couldn't render this frame"},
    };
    const FilmStock stock = FilmStock::catalog().at(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        revealed.clear();
        posted.reset();
        vm->setErrorBanner(std::nullopt);
        rollBeingDerived(c.renderFails);
        vm->setFilmStock(stock);
        const DarkroomExportRuns::ExportDone earlier{1, {path(QStringLiteral("out/0-live.HEIC")), path(QStringLiteral("out/0-live.MOV"))},
                                                     DarkroomScreenController::liveComparisonTip()};
        vm->exportRuns().showExportDone(earlier);
        const OutputMode folder = OutputMode::custom(path(QStringLiteral("out")));
        const OutputMode mode = c.driveOut ? folder.onDrive(path(QStringLiteral("out"))) : folder;
        switch (c.work) {
        case Work::comparison: comparisons().exportComparison(mode, reveal()); break;
        case Work::live: comparisons().startLiveComparison(mode, false, reveal()); break;
        case Work::post:
            comparisons().renderForPost([this](const DecodedImage& image, const QString& filmStock) {
                posted = {QSize(image.pixels.cols, image.pixels.rows), filmStock};
            });
            break;
        }
        EXPECT_EQ(comparisons().liveRunning(), c.work == Work::live);
        // The post develops at once; the comparisons wait for the base.
        if (c.work == Work::post) ASSERT_TRUE(waitUntil([&] { return rendering->arrived() > 0; }));
        else EXPECT_FALSE(waitUntil([&] { return rendering->arrived() > 0; }, 200));
        if (c.then == Then::closeWhileDeriving) vm->closeRoll();
        const bool stopWhileRendering = c.then == Then::closeWhileRendering || c.then == Then::cancelWhileRendering;
        if (!stopWhileRendering) rendering->open();
        deriving->open();
        if (stopWhileRendering) {
            ASSERT_TRUE(waitUntil([&] { return rendering->arrived() > 0; }));
            if (c.then == Then::closeWhileRendering) vm->closeRoll();
            else comparisons().cancelLiveComparison();
            rendering->open();
        }
        switch (c.outcome) {
        case Outcome::written: ASSERT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }, 30000)); break;
        case Outcome::banner: ASSERT_TRUE(waitUntil([&] { return vm->errorBanner().has_value(); }, 30000)); break;
        case Outcome::posted: ASSERT_TRUE(waitUntil([&] { return posted.has_value(); }, 30000)); break;
        case Outcome::nothing:
        case Outcome::cancelled: ASSERT_TRUE(waitUntil([&] { return derivation->isFinished() && !comparisons().liveRunning(); }, 30000));
        }
        spin(20);
        EXPECT_FALSE(comparisons().liveRunning());
        if (c.then == Then::closeWhileDeriving) {
            EXPECT_EQ(rendering->arrived(), 0);
        }
        EXPECT_EQ(revealed, c.outcome == Outcome::written ? QStringList{path(QStringLiteral("out/1-compare.png"))} : QStringList());
        EXPECT_EQ(vm->errorBanner().has_value(), c.outcome == Outcome::banner);
        if (vm->errorBanner()) {
            EXPECT_TRUE(vm->errorBanner()->startsWith(c.banner)) << vm->errorBanner()->toStdString();
        }
        // Only the comparison and the post, left to finish, leave the earlier banner up.
        if (c.work != Work::live && c.then == Then::keep) {
            EXPECT_EQ(vm->exportRuns().exportDone(), earlier);
        } else {
            EXPECT_FALSE(vm->exportRuns().exportDone());
        }
        EXPECT_EQ(vm->exportRuns().exportNotes(),
                  c.outcome == Outcome::cancelled ? QStringList{QStringLiteral("Live comparison cancelled")} : QStringList());
        if (c.outcome == Outcome::posted) {
            EXPECT_EQ(*posted, std::make_pair(QSize(40, 30), QString::fromStdString(stock.displayName)));
        } else {
            EXPECT_FALSE(posted);
        }
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files).size(), c.outcome == Outcome::written ? 1 : 0);
        vm->closeRoll();
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("out")));
    }
}

// A frame whose file name starts with ':', which Qt takes for a resource path: its pair, and the MP4 when asked,
// land in the output folder and are the files shown; nothing goes to the working folder.
TEST_F(DarkroomComparisonsTest, ALiveComparisonOfAColonNameIsWrittenToTheOutputFolder) {
    struct Case {
        QString file;
        bool alsoMP4;
        QStringList written;
    };
    const Case cases[] = {
        {":roll 12.tif", false, {":roll 12-live.HEIC", ":roll 12-live.MOV"}},
        {":.tif", true, {":-compare.mp4", ":-live.HEIC", ":-live.MOV"}},
        {"::12.jpg", false, {"::12-live.HEIC", "::12-live.MOV"}},
    };
    test::InWorkingFolder working;
    ASSERT_TRUE(working.entered());
    const QString out = path(QStringLiteral("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        revealed.clear();
        analysedRoll({QStringLiteral("r/") + c.file});
        vm->select(item(0).id);
        DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
        steps.render = steps.renderNegative = [](const QString&, const NegativeBatchItem&, FilmType, double) {
            return cv::Mat(30, 40, CV_8UC4, cv::Scalar(128, 128, 128, 255));
        };
        comparisons().setSteps(steps);
        comparisons().startLiveComparison(OutputMode::custom(out), c.alsoMP4, reveal());
        ASSERT_TRUE(waitUntil([&] { return !comparisons().liveRunning(); }, 30000));
        EXPECT_FALSE(vm->errorBanner()) << vm->errorBanner()->toStdString();
        QStringList shown;
        for (const QString& name : c.written) shown << out + u'/' + name;
        revealed.sort();
        EXPECT_EQ(revealed, shown);
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), c.written);
        EXPECT_EQ(working.entries(), QStringList());
        vm->closeRoll();
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        for (const QString& stray : working.entries()) QFile::remove(working.path() + u'/' + stray);
    }
}

TEST_F(DarkroomComparisonsTest, OneLiveComparisonAtATimeAndNoneWithoutADoneFrame) {
    rollBeingDerived(true);
    const OutputMode mode = OutputMode::custom(path(QStringLiteral("out")));
    int changes = 0;
    QObject::connect(&comparisons(), &DarkroomComparisons::liveRunningChanged, [&] { ++changes; });
    comparisons().startLiveComparison(mode, false, reveal());
    comparisons().startLiveComparison(mode, false, reveal());
    EXPECT_EQ(changes, 1);
    deriving->open();
    rendering->open();
    ASSERT_TRUE(waitUntil([&] { return !comparisons().liveRunning(); }, 30000));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(rendering->arrived(), 1);  // one negative render: the one run failed on it
    EXPECT_TRUE(vm->errorBanner());
    vm->setErrorBanner(std::nullopt);

    vm->select(std::nullopt);
    comparisons().startLiveComparison(mode, false, reveal());
    comparisons().exportComparison(mode, reveal());
    comparisons().renderForPost([](const DecodedImage&, const QString&) { ADD_FAILURE() << "posted without a frame"; });
    EXPECT_FALSE(comparisons().liveRunning());
    spin(20);
    EXPECT_EQ(rendering->arrived(), 1);
    EXPECT_FALSE(vm->errorBanner()) << vm->errorBanner()->toStdString();
}

// Comparisons cancelled while their renders wait (as on a drive that doesn't answer): each ends at once for the
// screens (a live one says so at once), and puts nothing in place and shows nothing when the renders go on. Until
// it has ended no comparison is started onto its drive, and a second click while one is made starts none either;
// a folder on another drive takes one meanwhile.
TEST_F(DarkroomComparisonsTest, ACancelledComparisonEndsAtOnceForTheScreensAndHoldsOnlyItsDrive) {
    analysedRoll(rollNames(2));
    vm->select(item(0).id);
    const OutputMode mode = OutputMode::custom(path(QStringLiteral("out")));
    const OutputMode elsewhere = OutputMode::custom(QStringLiteral("/proc/out")).onDrive(QStringLiteral("/proc"));
    enum class Kind { image, live };
    for (const Kind kind : {Kind::image, Kind::live}) {
        SCOPED_TRACE(kind == Kind::image ? "comparison" : "live comparison");
        rendering = std::make_shared<Gate>();
        DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard();
        steps.render = steps.renderNegative = [gate = rendering](const QString&, const NegativeBatchItem&, FilmType, double) {
            gate->pass();
            return cv::Mat(30, 40, CV_8UC4, cv::Scalar(128, 128, 128, 255));
        };
        comparisons().setSteps(steps);
        const auto running = [&] { return kind == Kind::image ? comparisons().comparisonRunning() : comparisons().liveRunning(); };
        const auto start = [&] {
            if (kind == Kind::image) comparisons().exportComparison(mode, reveal());
            else comparisons().startLiveComparison(mode, false, reveal());
        };
        int changes = 0;
        const auto counted = kind == Kind::image
                                 ? QObject::connect(&comparisons(), &DarkroomComparisons::comparisonRunningChanged, [&] { ++changes; })
                                 : QObject::connect(&comparisons(), &DarkroomComparisons::liveRunningChanged, [&] { ++changes; });
        start();
        ASSERT_TRUE(running());
        ASSERT_TRUE(waitUntil([&] { return rendering->arrived() == 1; }));
        start();
        if (kind == Kind::image) comparisons().cancelComparison();
        else comparisons().cancelLiveComparison();
        EXPECT_FALSE(running());
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(vm->exportRuns().exportNotes(),
                  kind == Kind::live ? QStringList{QStringLiteral("Live comparison cancelled")} : QStringList());
        EXPECT_FALSE(comparisons().canStartOn(mode));
        EXPECT_TRUE(comparisons().canStartOn(elsewhere));
        comparisons().exportComparison(mode, reveal());
        comparisons().startLiveComparison(mode, false, reveal());
        EXPECT_FALSE(comparisons().comparisonRunning() || comparisons().liveRunning()) << "stacked on its drive";

        rendering->open();
        ASSERT_TRUE(waitUntil([&] { return comparisons().canStartOn(mode); }, 30000));
        spin(20);
        // The negative, then the positive unless the live comparison saw the Cancel between them: no other.
        EXPECT_EQ(rendering->arrived(), kind == Kind::image ? 2 : 1) << "more than the one comparison rendered";
        EXPECT_EQ(changes, 2);
        EXPECT_TRUE(revealed.isEmpty());
        EXPECT_FALSE(vm->errorBanner()) << vm->errorBanner()->toStdString();
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QObject::disconnect(counted);
        vm->exportRuns().dismissExportNotes();
    }
}

} // namespace
} // namespace morv::test
