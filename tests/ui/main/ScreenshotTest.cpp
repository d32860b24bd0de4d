// Renders the window's main states in English and Japanese. Under a real X server (scripts/screenshots runs
// this under Xvfb) the screen is captured, popups included; elsewhere the window renders itself. Files go to
// $MORV_SCREENSHOT_DIR, else to a temporary folder.
#include "MainWindowFixture.hpp"
#include "RealScreen.hpp"
#include "support/FatCard.hpp"
#include "support/Gate.hpp"
#include "support/HeldRenders.hpp"
#include "support/Screenshots.hpp"

#include "community/CommunityTestSupport.hpp"
#include "community/MyPostsViewModel.hpp"
#include "ui/main/ComposePostSheet.hpp"
#include "ui/main/MyPostsSheet.hpp"
#include "account/MacAuthManager.hpp"
#include "account/MacUpdateChecker.hpp"
#include "account/MacUpdateConfig.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "samples/SampleTestSupport.hpp"
#include "ui/main/ImproveViews.hpp"
#include "ui/main/RoundedPicture.hpp"
#include "ui/main/SignInSheet.hpp"

#include "platform/LanguageManager.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "converter/ConverterViewModel.hpp"
#include "converter/WatchedFolderController.hpp"
#include "platform/UserDefaults.hpp"
#include "writer/HEICConverter.hpp"
#include "darkroom/DarkroomComparisons.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "roll/DarkroomSupport.hpp"
#include "support/SyntheticScan.hpp"
#include "darkroom/DarkroomTestSeam.hpp"
#include "ui/darkroom/DarkroomActionBar.hpp"
#include "ui/inspector/DarkroomBorderSection.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"
#include "ui/inspector/InspectorView.hpp"
#include "ui/inspector/NegativeHistogramView.hpp"

#include "app/Theme.hpp"
#include "app/FileChooser.hpp"
#include "platform/FileFilters.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/export/SignaturePadSheet.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "ui/darkroom/FrameCanvas.hpp"
#include "ui/darkroom/FrameDetailView.hpp"
#include "ui/darkroom/LightTableGrid.hpp"

#include <QGuiApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <limits>
#include <QAbstractItemView>
#include <QBuffer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;
using L = LanguageManager::AppLocale;

namespace {

// Any clock reading far past the last turn, on a whole second: tiles have turned over, spinners stand upright.
constexpr qint64 kStillClock = 3'600'000;

// The window with whatever popup or dialog of its own is open over it, once it holds still.
void capture(QWidget& window, const QString& name) {
    for (LightTableGrid* grid : window.findChildren<LightTableGrid*>()) {
        grid->setClock([] { return kStillClock; });
        grid->viewport()->update();
    }
    ASSERT_TRUE(settleWindow(window));
    QRect area = window.frameGeometry();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && (top->windowType() == Qt::Popup || (top != &window && top->parentWidget() == &window)))
            area = area.united(top->frameGeometry());
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull()) shot = window.grab();
    const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

// The export settings panel, opened: its border preview renders away from the GUI thread.
void waitForBorderPreview(const DarkroomExportSettingsButton& button) {
    ASSERT_TRUE(button.panel());
    const BorderPreviewController& preview = button.panel()->borderSection()->preview();
    ASSERT_TRUE(waitUntil([&] { return !preview.hasPhoto() || !preview.image().isNull() || preview.error(); }, 60000));
}

// A roll of colour-negative scans in a folder of its own under the home: `frames` frames of one synthetic scan,
// named from `nameFormat` by frame number; with `lastUnreadable` the last is a file no decoder reads.
struct ScanRoll {
    const char* folder;
    const char* nameFormat;
    int width, height, frames;
    bool lastUnreadable = false;
};
constexpr ScanRoll kLightTableRoll{"Portra 400 roll 12", "Portra400_roll12_frame%02d.tif", 360, 240, 12, true};
constexpr ScanRoll kEditMenuRoll{"Edit menu roll", "frame%d.tif", 900, 600, 2};
constexpr ScanRoll kSingleFrameRoll{"Portra 400 roll 6", "Portra400_roll12_frame%02d.tif", 1200, 800, 6};
constexpr ScanRoll kWidthsRoll{"Portra 400 roll 12 large", "Portra400_roll12_frame%02d.tif", 600, 400, 12};
constexpr ScanRoll kPopoverRoll{"Portra 400 roll 3", "Portra400_roll12_frame%02d.tif", 360, 240, 3};

void writeSized(const QString& path, qint64 size);

// The roll's folder. Each roll is written once per program run and kept: every case imports it into a window
// of its own, and the darkroom only reads its sources (outputs go to folders of the case's own).
QString scanRoll(const ScanRoll& roll) {
    static QHash<QString, QString> written;
    const QString name = QString::fromLatin1(roll.folder);
    if (const auto found = written.constFind(name); found != written.cend()) return *found;
    const QString dir = QDir::home().filePath(name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const int holder[4] = {10, 14, 8, 12};
    const int rebate[4] = {12, 10, 14, 8};
    const SyntheticScan scan = syntheticScan(FilmType::colorNegative, roll.width, roll.height, holder, rebate);
    for (int i = 1; i <= roll.frames; ++i) {
        const QString path = dir + QLatin1Char('/') + QString::asprintf(roll.nameFormat, i);
        if (roll.lastUnreadable && i == roll.frames) writeSized(path, 4096);
        else writeScanTiff(scan.scan, path);
    }
    written.insert(name, dir);
    return dir;
}

struct Fake {
    Gate slowFiles;
    ConverterEnvironment env() {
        ConverterEnvironment e;
        e.convertFile = [this](const ConversionJob& job) -> std::int64_t {
            const QString name = QFileInfo(job.sourceURL).fileName();
            if (name.contains(QLatin1String("slow")))
                slowFiles.wait();
            // As the real reader fails a photo it can't decode: its row says so in the window's language.
            if (name.contains(QLatin1String("damaged"))) throw HEICConverter::ConversionError::cannotReadImage();
            return QFileInfo(job.sourceURL).size() * 38 / 100;
        };
        return e;
    }
};

// The three-frame roll imported into a darkroom window and developed, its first frame selected.
void developPopoverRoll(DarkroomViewModel& vm) {
    vm.importURLs({scanRoll(kPopoverRoll)});
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 3 && !vm.isRunning(); }, 120000));
    vm.select(vm.queue().items[0].id);
}

// The next window opens on the darkroom with no roll; the mode and the session the picture made go when it is taken.
[[nodiscard]] auto openOnAnEmptyDarkroom() {
    UserDefaults::standard().setString("app_mode", "darkroom");
    QFile::remove(darkroomSupportDirectory() + "/session.json");
    return qScopeGuard([] {
        UserDefaults::standard().remove("app_mode");
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    });
}

void writeSized(const QString& path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

class Screenshots : public ::testing::TestWithParam<L> {
protected:
    void SetUp() override {
        // The application's dark palette, so that menus look as they do in the running application.
        MORVHEICConverterApp::applyDarkTheme();
        holdScreenStill();
        UserDefaults::standard().remove("app_mode");
        UserDefaults::standard().remove("morv.export.format");
        LanguageManager::shared().setLocale(GetParam());
    }
    void TearDown() override { LanguageManager::shared().setLocale(L::en); }
    QString tag() const { return LanguageManager::rawValue(GetParam()); }
};

// A case's name for its language: test names take no dash.
std::string languageCaseName(const ::testing::TestParamInfo<L>& info) {
    std::string name = LanguageManager::rawValue(info.param).toStdString();
    std::erase(name, '-');
    return name;
}

TEST_P(Screenshots, MainStates) {
    Fake fake;
    Window w(fake.env());
    // Before the window (and its queue, which waits for its workers) goes, however the test ends.
    const auto releaseSlowFiles = qScopeGuard([&] { fake.slowFiles.open(); });
    w.window.resize(900, 640);
    QApplication::processEvents();
    capture(w.window, tag() + "-01-empty");
    EXPECT_TRUE(w.find("fileList"));

    // A queue of ten in every state: done, failed, converting and waiting.
    FixedFolder dir{QStringLiteral("Scans")};
    const QStringList names{"DSC_0001.jpg", "DSC_0002.tif", "DSC_0003_damaged.jpg", "DSC_0004_Portra400_roll12_frame07_final_export_v3.tif",
                            "DSC_0005_slow.png", "DSC_0006_slow.heic", "DSC_0007.jpg", "DSC_0008.dng", "DSC_0009.png", "DSC_0010.jpg"};
    for (int i = 0; i < names.size(); ++i) writeSized(dir.filePath(names[i]), 180000 + i * 731113);
    w.drop({dir.path()});
    ASSERT_EQ(w.vm().tasks().size(), 10);
    w.click("convertButton");
    // Settled: both slow files held, and the damaged one's failure in (its worker may still be running while
    // the other lane has moved on to a slow file).
    ASSERT_TRUE(waitUntil([&] {
        int converting = 0, failed = 0;
        for (const auto& t : w.vm().tasks()) {
            converting += t.status == ConversionTask::Status::converting;
            failed += t.status == ConversionTask::Status::failed;
        }
        return converting == 2 && failed == 1 && w.vm().completedCount() == 3;
    }, 20000));
    QList<ConversionTask::Status> seen;
    for (const auto& t : w.vm().tasks()) seen << t.status;
    EXPECT_TRUE(seen.contains(ConversionTask::Status::completed));
    EXPECT_TRUE(seen.contains(ConversionTask::Status::failed));
    EXPECT_TRUE(seen.contains(ConversionTask::Status::pending));
    capture(w.window, tag() + "-02-queue");

    // The HEIC panel, opened.
    w.click("whyHEICHeader");
    EXPECT_TRUE(w.controller().showWhyHEIC());
    capture(w.window, tag() + "-03-why-heic");
    w.click("whyHEICHeader");

    // The watch popover with a folder, then the watermark popover switched on.
    w.vm().startWatching(dir.path(), false);
    w.click("watchButton");
    ASSERT_TRUE(w.view->watchPopover() && w.view->watchPopover()->isVisible());
    capture(w.window, tag() + "-04-watch-popover");
    w.view->watchPopover()->close();
    w.vm().stopWatchingAndForget();

    w.click("watermarkButton");
    ASSERT_TRUE(w.view->watermarkPopover() && w.view->watermarkPopover()->isVisible());
    capture(w.window, tag() + "-05-watermark-popover-off");
    WatermarkSettings mark = w.vm().outputSettings().watermark();
    mark.enabled = true;
    mark.text = QStringLiteral("© 2026 Lin Mo · @linmo.film");
    w.vm().outputSettings().watermark.set(mark);
    capture(w.window, tag() + "-06-watermark-popover-on");
    w.view->watermarkPopover()->close();

    // The output menu.
    w.click("outputMenuButton");
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = w.view->findChild<QMenu*>("outputMenu");
        return menu && menu->isVisible();
    }, 20000));
    EXPECT_EQ(menu->actions().size(), 2);
    capture(w.window, tag() + "-07-output-menu");
    menu->close();

    // The smallest window.
    w.window.resize(w.window.minimumSize());
    capture(w.window, tag() + "-08-minimum");

    w.vm().cancelConversion();
}

// A small landscape standing in for a finished frame: sky, hills, water.
QImage scene(int width, int height, QColor sky, QColor land) {
    QImage image(width, height, QImage::Format_RGBA8888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient air(0, 0, 0, height);
    air.setColorAt(0, sky.lighter(130));
    air.setColorAt(0.6, sky);
    air.setColorAt(1, sky.darker(160));
    p.fillRect(image.rect(), air);
    p.setBrush(QColor(255, 236, 200, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(width * 0.72, height * 0.34), height * 0.07, height * 0.07);
    QPainterPath hills;
    hills.moveTo(0, height * 0.62);
    hills.cubicTo(width * 0.25, height * 0.48, width * 0.45, height * 0.70, width * 0.7, height * 0.56);
    hills.cubicTo(width * 0.85, height * 0.5, width * 0.95, height * 0.6, width, height * 0.58);
    hills.lineTo(width, height);
    hills.lineTo(0, height);
    p.fillPath(hills, land);
    p.fillRect(QRectF(0, height * 0.78, width, height * 0.22), land.darker(150));
    return image;
}

DecodedImage decoded(const QImage& image) {
    DecodedImage out;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    out.pixels = cv::Mat(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()), size_t(rgba.bytesPerLine())).clone();
    return out;
}

QByteArray jpeg(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return buffer.data();
}

TEST_P(Screenshots, PostSheets) {
    CommunityRig rig;
    const bool ja = GetParam() == L::ja;

    // The post sheet: ready, posting, failed offline.
    ComposePostSheet sheet({QUuid::createUuid(), decoded(scene(1800, 1200, QColor(214, 160, 120), QColor(58, 66, 62))),
                            QStringLiteral("Kodak Portra 400")},
                           rig.auth.get(), rig.client.get(), [] {});
    sheet.findChild<QPlainTextEdit*>("postCaption")
        ->setPlainText(ja ? QStringLiteral("七里ヶ浜、日の出直後の引き潮。") : QStringLiteral("Low tide at Shichirigahama, just after sunrise."));
    sheet.show();
    // The picture is scaled to the sheet away from the GUI thread.
    const auto* preview = static_cast<const RoundedPicture*>(sheet.findChild<QWidget*>("postPreview"));
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && !preview->image().isNull(); }, 20000));
    capture(sheet, tag() + "-09-post-sheet");

    rig.service.enqueue(FakePostBackend::createPath, FakeResponse::held());
    sheet.startPosting();
    ASSERT_TRUE(waitUntil([&] { return sheet.progress() == 0.75 && rig.service.heldCount(FakePostBackend::createPath) == 1; }, 20000));
    capture(sheet, tag() + "-10-post-sheet-posting");
    // The connection closes once the post was sent: whether it was made is not known, and the sheet says so.
    rig.service.release(FakePostBackend::createPath, FakeResponse::dropped());
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting(); }, 20000));
    ASSERT_TRUE(sheet.error().has_value());
    capture(sheet, tag() + "-11-post-sheet-outcome-unknown");
    sheet.close();

    // The list: pictures from the service, a long caption, an empty one, one without a picture.
    const QColor skies[] = {QColor(120, 150, 190), QColor(226, 170, 110), QColor(90, 100, 120), QColor(180, 190, 170)};
    for (int i = 0; i < 4; ++i)
        rig.backend.objects.insert(QStringLiteral("posts/%1.jpg").arg(i), jpeg(scene(240, 160, skies[i], QColor(40 + 20 * i, 60, 50))));
    struct Row {
        QString caption, stock, at;
        int picture;
    };
    const Row rows[] = {
        {ja ? QStringLiteral("港の朝霧") : QStringLiteral("Morning fog over the harbour"), "Kodak Portra 400", "2026-03-01T06:12:00Z", 0},
        {ja ? QStringLiteral("夕方の商店街。ネオンが灯り始める頃、最後の一枚を撮った。雨上がりの路面に光が映り込んで、フィルムの粒子と混ざり合っていた。")
            : QStringLiteral("The shopping street at dusk, as the neon came on. The last frame of the roll: wet paving after the rain, "
                             "the lights mixing with the grain."),
         "Cinestill 800T", "2026-02-27T18:40:00Z", 1},
        {QString(), "Ilford HP5 Plus", "2026-02-20T11:05:00Z", 2},
        {ja ? QStringLiteral("丘の上の木") : QStringLiteral("A tree on the hill"), QString(), "2026-02-14T15:30:00Z", 3},
        {ja ? QStringLiteral("未現像のロールから") : QStringLiteral("From the unfinished roll"), "Fujifilm Superia 400", "2026-02-02T09:00:00Z", -1},
    };
    for (const Row& r : rows) {
        auto& row = rig.backend.addRow(alice, r.caption, r.at);
        if (!r.stock.isEmpty()) row.filmStock = r.stock;
        if (r.picture >= 0) row.photoURL = rig.backend.publicURL(QStringLiteral("posts/%1.jpg").arg(r.picture));
    }
    MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
    MyPostsSheet list(&vm);
    list.show();
    ASSERT_TRUE(waitUntil([&] { return vm.hasLoadedOnce() && list.thumbnails().size() == 4; }, 20000));
    capture(list, tag() + "-12-my-posts");

    list.act(0, MyPostsSheet::RowAction::remove);
    ASSERT_TRUE(list.confirmation() && list.confirmation()->isVisible());
    capture(list, tag() + "-13-my-posts-delete");
    list.confirmation()->close();
    list.close();
}

TEST_P(Screenshots, AccountAndUpdates) {
    const bool ja = GetParam() == L::ja;
    FakeWebService service;
    FakePostBackend backend{service, anonKey};
    auto network = service.makeClientManager();
    QTemporaryDir dir;
    auto endpoints = std::make_shared<ServiceEndpoints>(
        ServiceEndpoints{service.baseURL(), service.baseURL() + "/sb", anonKey, QStringLiteral("help@quorine.example")});
    service.route("/sb/rest/v1/user_equipment", FakeResponse::json(200, "[]"));
    service.route("/sb/rest/v1/user_kits", FakeResponse::json(200, "[]"));
    Window w({}, {.network = network.get(), .endpoints = endpoints, .cacheDirectory = dir.filePath("cache")});
    w.window.resize(900, 640);
    ContentView& view = *w.view;

    // The sign-in sheet: both steps, the second with the manager's error for a mistyped code.
    view.controller().openSignIn();
    auto* signIn = static_cast<SignInSheet*>(view.signInSheet());
    ASSERT_TRUE(signIn);
    signIn->findChild<QLineEdit*>("emailField")->setText(QStringLiteral("mika@example.com"));
    signIn->findChild<QLineEdit*>("passwordField")->setText(QStringLiteral("correct horse"));
    capture(w.window, tag() + "-14-sign-in");
    service.enqueue("/api/auth-login", FakeResponse::json(200, R"({"mfa_required":true,"challenge_id":"c1","masked_email":"m***@example.com"})"));
    signIn->submitSignIn();
    ASSERT_TRUE(waitUntil([&] { return signIn->showsCodeStep(); }, 20000));
    signIn->findChild<QLineEdit*>("codeField")->setText(QStringLiteral("12a"));
    signIn->submitCode();
    ASSERT_TRUE(waitUntil([&] { return view.auth().errorMessage().has_value(); }, 20000));
    capture(w.window, tag() + "-15-sign-in-code");
    signIn->notNow();
    view.auth().clearChallenge();

    // Signed in: the account menu open under its control.
    backend.tokens.insert(QStringLiteral("acc-1"), alice);
    MacAPIClient::TokenResponse session;
    session.accessToken = QStringLiteral("acc-1");
    session.refreshToken = QStringLiteral("ref-1");
    session.expiresIn = 3600;
    session.user = MacAPIClient::SupabaseUser{alice, QStringLiteral("mika@example.com")};
    await(view.auth().adoptSession(session));
    Window::settle();
    auto* control = w.find<QAbstractButton>(QStringLiteral("accountMenu"));
    ASSERT_TRUE(control);
    control->click();
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(top); m && m->isVisible()) menu = m;
        return menu != nullptr;
    }, 5000));
    capture(w.window, tag() + "-16-account-menu");
    menu->close();

    // The session banner over the header.
    view.auth().setSessionExpired(true);
    capture(w.window, tag() + "-17-session-banner");
    view.auth().setSessionExpired(false);

    // The update offer, then the forced-update screen.
    UserDefaults::standard().remove("macUpdate.dismissedVersionCode");
    const auto cleanUp = qScopeGuard([&] {
        view.updateChecker().apply({});
        UserDefaults::standard().remove("macUpdate.dismissedVersionCode");
    });
    const QString notes = QStringLiteral("修复了底片边缘识别在高反差扫描上的偏差。\n改进了灰尘检测。\n- What changed\n"
                                         "Fixed edge detection on high-contrast scans.\nImproved dust detection.\nFaster exports on large rolls.");
    MacUpdateConfig offer{0, std::numeric_limits<std::int64_t>::max(), QStringLiteral("2.4.0"), QStringLiteral("https://quorine.example/dl"), notes};
    view.updateChecker().apply({offer});
    ASSERT_TRUE(view.updatePrompt().offer());
    capture(w.window, tag() + "-18-update-offer");
    view.updatePrompt().offer()->hide();
    MacUpdateConfig block = offer;
    block.minimumVersionCode = std::numeric_limits<std::int64_t>::max();
    view.updateChecker().apply({block});
    ASSERT_TRUE(view.updatePrompt().blockView());
    capture(w.window, tag() + "-19-update-block");
    Q_UNUSED(ja);
}

// The sign-in sheet on a computer without the web service's addresses, and on one without a keyring.
TEST_P(Screenshots, SignInWithoutServiceOrKeyring) {
    FakeWebService service;
    auto network = service.makeClientManager();
    QTemporaryDir dir;
    {
        Window w({}, {.network = network.get(), .endpoints = std::make_shared<ServiceEndpoints>(), .cacheDirectory = dir.filePath("cache")});
        w.window.resize(900, 640);
        w.view->controller().openSignIn();
        ASSERT_TRUE(w.view->signInSheet());
        capture(w.window, tag() + "-33-sign-in-no-service");
        w.view->signInSheet()->reject();
    }
    auto tokens = std::make_shared<MemoryTokenStore>();
    tokens->noKeyring = true;
    auto endpoints = std::make_shared<ServiceEndpoints>(
        ServiceEndpoints{service.baseURL(), service.baseURL() + "/sb", anonKey, QStringLiteral("help@quorine.example")});
    Window w({}, {.network = network.get(), .endpoints = endpoints, .tokens = tokens, .cacheDirectory = dir.filePath("cache")});
    w.window.resize(900, 640);
    ASSERT_TRUE(waitUntil([&] { return !w.view->auth().keyringAvailable(); }, 20000));
    w.view->controller().openSignIn();
    auto* signIn = static_cast<SignInSheet*>(w.view->signInSheet());
    ASSERT_TRUE(signIn);
    signIn->findChild<QLineEdit*>("emailField")->setText(QStringLiteral("mika@example.com"));
    capture(w.window, tag() + "-34-sign-in-no-keyring");
    signIn->reject();
}

TEST_P(Screenshots, ConsentCardAndSettings) {
    QWidget host;
    host.setObjectName("consentHost");
    Theme::fillBackground(host, Theme::darkroomBackground());
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(24, 24, 24, 10);
    column->addWidget(new ImproveConsentCard([] {}, [] {}, QUrl("https://quorine.example/converter-privacy.html#darkroom-samples")));
    host.resize(560, host.sizeHint().height());
    host.show();
    capture(host, tag() + "-23-consent-card");

    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig rig{std::nullopt, 1500, &defaults};
    DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
    model.setConsent(true);
    wait(model.consentChainDone());
    ImproveSettingsView settings(model, QUrl("https://quorine.example/converter-privacy.html#darkroom-samples"),
                                 QStringLiteral("help@quorine.example"));
    settings.show();
    ASSERT_TRUE(waitUntil([&] { return model.contributed().has_value() && !model.loading(); }, 20000));
    settings.adjustSize();
    capture(settings, tag() + "-24-settings");
}

TEST_P(Screenshots, Darkroom) {
    UserDefaults::standard().setString("app_mode", "darkroom");
    UserDefaults::standard().remove("morv.darkroom.thumbWidth");
    const auto leave = qScopeGuard([] { UserDefaults::standard().remove("app_mode"); });
    QFile::remove(darkroomSupportDirectory() + "/session.json"); // the empty state first
    Window w;
    w.window.resize(1100, 720);
    QWidget* screen = w.find("darkroomView");
    ASSERT_TRUE(screen);

    // A drag of files hovering over the empty state.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/roll/frame01.tif"))});
    QDragEnterEvent enter(QPoint(screen->width() / 2, screen->height() / 2), Qt::CopyAction, &files, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(screen, &enter);
    ASSERT_TRUE(enter.isAccepted());
    capture(w.window, tag() + "-20-darkroom-drop-hover");
    QDragLeaveEvent leaveDrag;
    QApplication::sendEvent(screen, &leaveDrag);

    // A roll of twelve: developed frames, one that cannot be read, and (set by hand, as the run would show
    // them) one waiting, one developing and one exported before; the third selected.
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({scanRoll(kLightTableRoll)});
    ASSERT_EQ(vm.queue().items.size(), 12u);
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 12 && !vm.isRunning(); }, 120000));
    NegativeBatchQueue shown = vm.queue();
    shown.items[9].state = NegativeBatchItem::State::pending();
    shown.items[10].state = NegativeBatchItem::State::processing();
    shown.items[1].exported = true;
    vm.setQueue(shown);
    vm.select(shown.items[2].id);
    capture(w.window, tag() + "-21-darkroom-light-table");

    vm.setErrorBanner(QStringLiteral("Couldn't read 1 file: Portra400_roll12_frame12.tif is not a readable image"));
    vm.setMemoryPaused(true);
    // The notes of the last run and the finished export, with its note, under the other two.
    DarkroomTestSeam::showExportNotes(vm, {QStringLiteral("1 frame couldn't be exported: Portra400_roll12_frame12.tif"),
                                           QStringLiteral("2 frames were exported without HDR")});
    vm.exportRuns().showExportDone({2, {QDir::home().filePath("Exports/a-very-long-folder-name-for-the-roll/Portra400_roll12_frame01-live.HEIC")},
                       QStringLiteral("Drag the .HEIC and .MOV into Photos together — then press and hold to play")});
    capture(w.window, tag() + "-22-darkroom-banners");
    vm.setErrorBanner(std::nullopt);
    vm.setMemoryPaused(false);
    vm.exportRuns().dismissExportNotes();
    vm.exportRuns().dismissExportDone();

    // The action bar's faces: a manual run, an automatic export, a live comparison being made, the clear
    // confirmation.
    auto* bar = w.view->findChild<DarkroomActionBar*>();
    ASSERT_TRUE(bar);
    DarkroomTestSeam::showExportProgress(vm, DarkroomViewModel::ExportProgress{4, 11});
    capture(w.window, tag() + "-25-darkroom-export-running");
    DarkroomTestSeam::showAutoExporting(vm, true);
    capture(w.window, tag() + "-26-darkroom-auto-export");
    DarkroomTestSeam::showAutoExporting(vm, false);
    DarkroomTestSeam::showExportProgress(vm, std::nullopt);
    const FixedFolder live{QStringLiteral("Live comparisons")};
    w.vm().outputSettings().outputMode.set(OutputMode::custom(live.path()));
    bar->startLiveComparison();
    capture(w.window, tag() + "-27-darkroom-live-comparison");
    bar->cancelLiveComparison();
    ASSERT_TRUE(waitUntil([&] { return !bar->liveRunning(); }, 60000));
    bar->requestClear();
    capture(w.window, tag() + "-28-darkroom-clear-confirmation");
    if (bar->clearConfirmation()) bar->clearConfirmation()->reject();
}

// The Edit menu opened from the menu bar over the darkroom's single frame: Undo and Redo, the clipboard items and
// the three settings items, all enabled.
TEST_P(Screenshots, DarkroomEditMenu) {
    const auto leave = openOnAnEmptyDarkroom();
    Window w;
    QMenu* edit = DarkroomCommands::install(&w.window);
    w.window.resize(1280, 800);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({scanRoll(kEditMenuRoll)});
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 2 && !vm.isRunning(); }, 120000));
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    screen->openDetail(vm.queue().items[1].id);
    ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale(); }, 60000));
    w.window.activateWindow();
    QApplication::setActiveWindow(&w.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    w.window.menuBar()->setActiveAction(edit->menuAction());
    ASSERT_TRUE(waitUntil([&] { return edit->isVisible(); }));
    for (QAction* a : edit->actions())
        if (!a->isSeparator()) { EXPECT_TRUE(a->isEnabled()) << a->text().toStdString(); }
    capture(w.window, tag() + "-33-darkroom-edit-menu");
    edit->close();
}

// The small texts: file rows counting bytes beside kilobytes, the Edit menu with its darkroom entries disabled
// and the signature pad.
TEST_P(Screenshots, ByteCountsDisabledMenuAndSignaturePad) {
    Window w;
    // No darkroom is focused in the converter: the Edit menu's darkroom entries are disabled.
    QMenu* edit = DarkroomCommands::install(&w.window);
    w.window.resize(900, 640);
    FixedFolder dir{QStringLiteral("Small")};
    writeSized(dir.filePath("a_small.jpg"), 512);
    writeSized(dir.filePath("b_large.jpg"), 2000);
    w.drop({dir.path()});
    ASSERT_EQ(w.vm().tasks().size(), 2);
    capture(w.window, tag() + "-56-byte-counts");

    w.window.activateWindow();
    QApplication::setActiveWindow(&w.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    w.window.menuBar()->setActiveAction(edit->menuAction());
    ASSERT_TRUE(waitUntil([&] { return edit->isVisible(); }));
    bool anyDisabled = false;
    for (QAction* a : edit->actions()) anyDisabled = anyDisabled || (!a->isSeparator() && !a->isEnabled());
    EXPECT_TRUE(anyDisabled);
    capture(w.window, tag() + "-57-disabled-menu-entries");
    edit->close();

    SignaturePadSheet::present({});
    QWidget* pad = SignaturePadSheet::openWindow();
    ASSERT_TRUE(pad);
    const auto closePad = qScopeGuard([] { SignaturePadSheet::closeWindow(); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pad));
    capture(*pad, tag() + "-58-signature-pad");
}

// The single frame: zoomed in, with the crop overlay, with dust marks and suspect spots, and the darkroom in
// the window's minimum size.
TEST_P(Screenshots, DarkroomSingleFrame) {
    const auto leave = openOnAnEmptyDarkroom();
    Window w;
    w.window.resize(1280, 800);
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({scanRoll(kSingleFrameRoll)});
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 6 && !vm.isRunning(); }, 120000));
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    screen->openDetail(vm.queue().items[2].id);
    ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale() && vm.tools().selectedFrameReady(); }, 60000));
    FrameDetailView* detail = screen->frameDetail();
    FrameCanvas* canvas = detail->canvas();
    const QSizeF size(canvas->size());
    detail->setZoom(2.5, QPointF(size.width() * 0.4, size.height() * 0.45), size, canvas->fitted());
    ASSERT_TRUE(waitUntil([&] { return !vm.preview().zoomImage().isNull(); }, 60000));
    capture(w.window, tag() + "-29-darkroom-single-zoomed");
    detail->resetZoom();

    vm.tools().beginCropEditing();
    ASSERT_TRUE(waitUntil([&] { return vm.preview().previewIsCropCanvas() && !vm.preview().previewIsStale(); }, 60000));
    const auto d = vm.tools().cropDraft();
    vm.tools().dragCropHandle(3, {d.x, d.y, d.w, d.h}, 0.82, 0.86);
    vm.tools().moveCropDraft({vm.tools().cropDraft().x, vm.tools().cropDraft().y, vm.tools().cropDraft().w, vm.tools().cropDraft().h}, 0.06, 0.05);
    capture(w.window, tag() + "-30-darkroom-single-crop");
    vm.tools().finishCropEditing();

    vm.tools().beginDustEditing();
    ASSERT_TRUE(waitUntil([&] { return vm.preview().previewIsDustCanvas() && !vm.preview().previewIsStale(); }, 60000));
    vm.tools().addDustMark(0.22, 0.35, 0.01);
    vm.tools().healDust({{0.55, 0.62}, {0.6, 0.64}, {0.66, 0.63}, {0.7, 0.66}});
    ASSERT_TRUE(waitUntil([&] { return vm.selectedItem()->adjustments.dust.size() == 2; }, 60000));
    NegativeDustMark a, b;
    a.points = {{0.4, 0.3}};
    a.radius = 0.012;
    a.origin = NegativeDustMark::Origin::automatic;
    b.points = {{0.75, 0.25}};
    b.radius = 0.008;
    b.origin = NegativeDustMark::Origin::automatic;
    vm.tools().setSuspects({a, b}, *vm.selectedID(), std::nullopt);
    QWidget* dust = canvas->findChild<QWidget*>("dustOverlay");
    ASSERT_TRUE(dust && dust->isVisible());
    QMouseEvent hover(QEvent::MouseMove, QPointF(dust->width() * 0.3, dust->height() * 0.6), dust->mapToGlobal(QPointF(0, 0)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dust, &hover);
    ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewIsStale(); }, 60000));
    capture(w.window, tag() + "-31-darkroom-single-dust");
    vm.tools().endDustEditing();

    w.window.resize(w.window.minimumSizeHint());
    ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewIsStale(); }, 60000));
    capture(w.window, tag() + "-32-darkroom-single-minimum");
}

// The darkroom at its smallest width and at 1280 in every language: the light table, the single frame in each
// tool mode and under the banner of a finished export, and the export settings panel open over the bar; at 1280
// also the banner after a live comparison and after a cancelled one.
class DarkroomWidths : public Screenshots {};

TEST_P(DarkroomWidths, LightTableSingleFrameAndExportPanel) {
    UserDefaults::standard().setString("app_mode", "darkroom");
    UserDefaults::standard().remove("morv.darkroom.thumbWidth");
    // Only the presets this case saves: a language's pictures do not depend on the languages run before.
    const auto forget = [] {
        QFile::remove(darkroomSupportDirectory() + "/session.json");
        QDir(darkroomSupportDirectory() + "/presets").removeRecursively();
    };
    const auto leave = qScopeGuard([&] {
        UserDefaults::standard().remove("app_mode");
        forget();
    });
    forget();
    for (const char* card : {"morv.darkroom.inspector.open.presets", "morv.darkroom.inspector.open.finishing"})
        UserDefaults::standard().setBool(card, true);
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({scanRoll(kWidthsRoll)});
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 12 && !vm.isRunning(); }, 120000));
    vm.select(vm.queue().items[2].id);
    vm.tools().savePreset(QStringLiteral("Portra 400 pushed one stop, warm shadows, soft highlight"));
    vm.tools().savePreset(QStringLiteral("Neutral"));
    auto* screen = w.find<DarkroomView>("darkroomView");
    ASSERT_TRUE(screen);
    const FixedFolder exports{QStringLiteral("Exports")};
    w.vm().outputSettings().outputMode.set(OutputMode::custom(exports.path()));
    auto* bar = w.view->findChild<DarkroomActionBar*>();
    ASSERT_TRUE(bar);
    for (int width : {1024, 1280}) {
        const QString at = tag() + QStringLiteral("-40-darkroom-%1").arg(width);
        vm.setStage(DarkroomViewModel::Stage::table);
        w.window.resize(width, w.window.minimumHeight());
        // The selected tile shows the preview, and the inspector the tools of a frame ready for them.
        ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale() && vm.tools().selectedFrameReady(); }, 60000));
        capture(w.window, at + "-a-light-table");

        screen->openDetail(vm.queue().items[2].id);
        ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale() && vm.tools().selectedFrameReady(); }, 60000));
        capture(w.window, at + "-b-single");
        // The frame exported: the banner above, the picture whole under it.
        bar->exportSelected();
        ASSERT_TRUE(waitUntil([&] { return vm.exportRuns().exportDone().has_value() && !vm.exportRuns().exportActive(); }, 120000));
        ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewIsStale(); }, 60000));
        capture(w.window, at + "-b2-single-exported");
        if (width == 1280) {
            // A live comparison finished, then one cancelled: its tip goes and the notes say it was cancelled.
            bar->startLiveComparison();
            ASSERT_TRUE(waitUntil([&] { return !bar->liveRunning(); }, 120000));
            ASSERT_TRUE(vm.exportRuns().exportDone() && vm.exportRuns().exportDone()->note);
            capture(w.window, at + "-b3-live-comparison-done");
            bar->startLiveComparison();
            bar->cancelLiveComparison();
            ASSERT_TRUE(waitUntil([&] { return !bar->liveRunning(); }, 120000));
            ASSERT_FALSE(vm.exportRuns().exportDone());
            ASSERT_EQ(vm.exportRuns().exportNotes().size(), 1);
            capture(w.window, at + "-b4-live-comparison-cancelled");
            vm.exportRuns().dismissExportNotes();
        }
        vm.exportRuns().dismissExportDone();
        vm.tools().beginCropEditing();
        ASSERT_TRUE(waitUntil([&] { return vm.preview().previewIsCropCanvas() && !vm.preview().previewIsStale(); }, 60000));
        capture(w.window, at + "-c-single-crop");
        vm.tools().finishCropEditing();
        vm.tools().beginDustEditing();
        ASSERT_TRUE(waitUntil([&] { return vm.preview().previewIsDustCanvas() && !vm.preview().previewIsStale(); }, 60000));
        capture(w.window, at + "-d-single-dust");
        vm.tools().endDustEditing();

        // The export settings panel, opened from the bar or from its overflow menu.
        auto* settings = w.find<DarkroomExportSettingsButton>("exportSettingsSlot");
        ASSERT_TRUE(settings);
        settings->click();
        waitForBorderPreview(*settings);
        capture(w.window, at + "-e-export-panel");
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        if (auto* more = bar->findChild<QAbstractButton*>("actionBarOverflowButton"); more && more->isVisible()) {
            more->click();
            capture(w.window, at + "-f-overflow-menu");
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        }
    }
    // Last, as it replaces the selected frame's picture: the frame overexposed, its lightest parts clipping in
    // every channel, with the inspector scrolled to the histogram and its clip lines. The frame is marked as
    // exported before (set by hand, as a finished export would), so the strip shows that caption too.
    NegativeBatchQueue marked = vm.queue();
    marked.items[2].exported = true;
    vm.setQueue(marked);
    for (int width : {1024, 1280}) {
        w.window.resize(width, w.window.minimumHeight());
        screen->openDetail(vm.queue().items[2].id);
        ASSERT_TRUE(waitUntil([&] { return !vm.preview().previewImage().isNull() && !vm.preview().previewIsStale() && vm.tools().selectedFrameReady(); }, 60000));
        QImage bright = vm.preview().previewImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < bright.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(bright.scanLine(y));
            for (int x = 0; x < bright.width(); ++x) {
                const auto up = [](int v) { return std::min(255, v * 2 + 40); };
                row[x] = qRgb(up(qRed(row[x])), up(qGreen(row[x])), up(qBlue(row[x])));
            }
        }
        DarkroomTestSeam::showPreview(vm, bright);
        InspectorView* inspector = screen->inspector();
        auto* histogram = inspector->findChild<NegativeHistogramView*>();
        ASSERT_TRUE(histogram);
        ASSERT_TRUE(waitUntil([&] { return histogram->highlightLine().count(QLatin1Char('%')) == 3; }, 20000));
        Window::settle();
        inspector->ensureWidgetVisible(histogram, 0, 120);
        capture(w.window, tag() + QStringLiteral("-40-darkroom-%1-g-clipped-highlights").arg(width));
        inspector->verticalScrollBar()->setValue(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, DarkroomWidths, ::testing::ValuesIn(LanguageManager::allCases),
                         languageCaseName);

// The darkroom on a laptop's screen, 1366×768 less its 30-pixel panel, as the application opens there in every
// language: its watched folder gone since the last run (the watch warning), the keyring notice, a roll developed
// and an export's done banner. The picture is of the window as it first shows, nothing resized since, and of the
// whole screen, so that the window's frame and bottom edge show on it. scripts/screenshots runs it on such a screen
// under a window manager; on any other it skips.
class LaptopScreenshots : public Screenshots {};

TEST_P(LaptopScreenshots, DarkroomOpeningWithTheKeyringNoticeAndTheWatchWarning) {
    if (const auto why = unlike({{1366, 738}}, 1)) GTEST_SKIP() << *why;
    const Kept kept("darkroom", true);
    ProgramWindow a;
    DarkroomViewModel& vm = a.view.darkroom();
    developPopoverRoll(vm);
    vm.exportRuns().showExportDone({6, {QDir::home().filePath(QStringLiteral("Exports/Portra 400 roll 3/Portra400_roll12_frame01.heic"))},
                                    std::nullopt});
    a.view.auth().setNotKept(MacAuthManager::NotKept::noKeyringSetUp);
    for (LightTableGrid* grid : a.window->findChildren<LightTableGrid*>()) grid->setClock([] { return kStillClock; });
    const FirstPaint first(a.window);
    a.window->show();
    const std::optional<QRect> frame = settledFrame(*a.window);
    ASSERT_TRUE(frame) << "the window manager framed no window, or it never settled";
    ASSERT_TRUE(a.view.converter().watchWarning());
    EXPECT_EQ(first.height, a.window->height()) << "the window as it first painted";
    EXPECT_TRUE(freeAreas().value(0).contains(*frame)) << describe(*frame);
    ASSERT_TRUE(settleWindow(*a.window));
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = screenshotDir() + QLatin1Char('/') + tag() + QStringLiteral("-60-laptop-darkroom-keyring-watch-warning.png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, LaptopScreenshots, ::testing::ValuesIn(LanguageManager::allCases), languageCaseName);

// Our own file chooser up over the window as Add files… opens it, on whatever screen and display scale the program is
// run on (scripts/screenshots runs it on a laptop's screen and a larger one, at 100 %, 150 % and 200 %): the whole
// chooser lies on the screen's free area, and no button's label is cut.
class ChooserScreenshots : public Screenshots {};

TEST_P(ChooserScreenshots, AddFilesChooserOverTheWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    const QDir home = QDir::home();
    const QString photos = home.filePath(QStringLiteral("Pictures/Roll 12 – Portra 400"));
    ASSERT_TRUE(QDir().mkpath(photos + QStringLiteral("/Contact sheets")) && QDir().mkpath(photos + QStringLiteral("/Rejects")));
    for (int i = 1; i <= 24; ++i) {
        QFile f(QStringLiteral("%1/Portra400_roll12_frame%2.heic").arg(photos).arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const auto gone = qScopeGuard([&] { QDir(home.filePath(QStringLiteral("Pictures"))).removeRecursively(); });
    ProgramWindow a;
    a.window->show();
    ASSERT_TRUE(settledFrame(*a.window)) << "the window never settled";
    const FileChooserRequest request{.kind = FileChooserRequest::Kind::files, .multiple = true,
                                     .prompt = [] { return localized("添加", "Add"); },
                                     .nameFilters = [] { return QStringList{FileFilters::images({QStringLiteral("heic"), QStringLiteral("jpg")})}; }};
    FileChooserDialog dialog(request, photos, a.window);
    dialog.open();
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("chooserList"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 26; }, 10000));
    const std::optional<QRect> frame = settledFrame(dialog);
    ASSERT_TRUE(frame) << "the chooser never settled";
    EXPECT_TRUE(freeAreas().value(0).contains(*frame)) << describe(*frame);
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    ASSERT_TRUE(settleWindow(dialog));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize pixels = monitorsOnServer().value(0).size();
    const QPixmap shot = screen->grabWindow(0);
    const QString path = screenshotDir() + QLatin1Char('/') + tag() +
                         QStringLiteral("-70-chooser-%1x%2-%3.png").arg(pixels.width()).arg(pixels.height()).arg(qRound(screen->devicePixelRatio() * 100));
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, ChooserScreenshots, ::testing::ValuesIn(LanguageManager::allCases), languageCaseName);

// The settings window as the application opens it, with the row of a failed count, in every language.
class SettingsScreenshot : public Screenshots {};

TEST_P(SettingsScreenshot, WithItsFailureRow) {
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.path() + QStringLiteral("/settings.ini")};
    ReporterRig rig{std::nullopt, 5000, &defaults};
    rig.registerInstall();
    DarkroomImproveModel model{*rig.reporter, defaults, rig.consentState};
    model.setConsent(true);
    wait(model.consentChainDone());
    MORVHEICConverterApp app({.installRawDecoderHooks = {}, .flushSampleQueue = {}, .makeContent = {}, .makeSettings = [&] {
        return new ImproveSettingsView(model, QUrl("https://quorine.example/converter-privacy.html#darkroom-samples"),
                                       QStringLiteral("help@quorine.example"));
    }, .installCommands = {}});
    const QString mine = QString::fromLatin1(FakeSampleService::minePath);
    rig.web.enqueue(mine, FakeResponse::json(500, R"({"error":"internal","message":"The sample service could not count your samples right now."})"));
    app.openSettings();
    QWidget* window = app.settingsWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return rig.web.requests(mine).size() == 1 && !model.loading() && model.errorText(); }, 20000));
    capture(*window, tag() + "-24b-settings-failure");
    // The window goes before the model it shows.
    delete window;
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsScreenshot, ::testing::ValuesIn(LanguageManager::allCases),
                         languageCaseName);

// The export settings popover from the action bar of a window filling the screen: wholly on the screen,
// above the button.
TEST_P(Screenshots, DarkroomExportPopoverMaximised) {
    const auto leave = openOnAnEmptyDarkroom();
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    developPopoverRoll(vm);
    // Maximised (without a window manager the window is given the screen's available area itself).
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    w.window.setGeometry(screen);
    w.window.showMaximized();
    Window::settle();
    w.vm().outputSettings().darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    auto* button = w.view->findChild<DarkroomExportSettingsButton*>();
    ASSERT_TRUE(button);
    button->click();
    ASSERT_TRUE(button->isOpen());
    waitForBorderPreview(*button);
    Window::settle();
    QWidget* popover = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("exportSettingsPopover") && top->isVisible()) popover = top;
    ASSERT_TRUE(popover);
    EXPECT_TRUE(screen.contains(popover->frameGeometry()));
    capture(w.window, tag() + "-33-darkroom-export-popover-maximised");
    // Through the colour spaces and back, then Border & signature opened: still against its button, grown upwards.
    for (const auto space : {DarkroomColorSpace::sRGB, DarkroomColorSpace::displayP3, DarkroomColorSpace::sRGB})
        w.vm().outputSettings().darkroomColorSpace.set(space);
    Window::settle();
    capture(w.window, tag() + "-33b-darkroom-export-popover-after-colour-spaces");
    button->panel()->borderSection()->setExpanded(true);
    waitForBorderPreview(*button);
    Window::settle();
    EXPECT_TRUE(screen.contains(popover->frameGeometry()));
    capture(w.window, tag() + "-33c-darkroom-export-popover-border-open");
    button->setOpen(false);
}

// The header's popovers in each of their modes, the window's banners at its smallest and its default size (over
// the darkroom too, an export's banner up), the sign-in sheet's keyring note, the HDR help, and a live comparison under way in the darkroom's widest bar, in
// every language.
class PopoverScreenshots : public Screenshots {};

TEST_P(PopoverScreenshots, PopoversBannersAndHdrHelp) {
    const auto leave = qScopeGuard([] {
        UserDefaults::standard().remove("app_mode");
        UserDefaults::standard().remove("watchFolderMode");
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    });
    UserDefaults::standard().remove("watchFolderMode");
    {
        Window w;
        const QSize smallest = w.window.minimumSize();
        const QSize opening = QSize(MORVHEICConverterApp::kDefaultWidth, MORVHEICConverterApp::kDefaultHeight).expandedTo(smallest);
        w.window.resize(opening);
        Window::settle();
        const FixedFolder watched{QStringLiteral("Tethered scans")};
        const auto shoot = [&](QWidget* popover, const char* name) {
            Window::settle();
            Window::settle();
            ASSERT_TRUE(popover && popover->isVisible()) << name;
            capture(w.window, tag() + QStringLiteral("-50-") + QString::fromLatin1(name));
        };
        const auto pickMode = [&](const char* mode) {
            w.vm().setWatchModeRaw(QString::fromLatin1(mode));
            Window::settle();
        };
        w.click("watchButton");
        shoot(w.view->watchPopover(), "a-watch-convert");
        pickMode("darkroom");
        shoot(w.view->watchPopover(), "b-watch-invert");
        w.vm().startWatching(watched.path(), false);
        shoot(w.view->watchPopover(), "c-watch-invert-folder");
        pickMode("convert");
        shoot(w.view->watchPopover(), "d-watch-convert-folder");
        w.view->watchPopover()->close();
        w.vm().stopWatchingAndForget();
        w.click("watermarkButton");
        shoot(w.view->watermarkPopover(), "e-watermark-off");
        WatermarkSettings mark = w.vm().outputSettings().watermark();
        mark.enabled = true;
        mark.text = QStringLiteral("© 2026 Lin Mo · @linmo.film");
        w.vm().outputSettings().watermark.set(mark);
        shoot(w.view->watermarkPopover(), "f-watermark-on");
        w.view->watermarkPopover()->close();
        mark.enabled = false;
        mark.text.clear();
        w.vm().outputSettings().watermark.set(mark);

        // The banners: the sign-in the keyring did not keep, an expired session, the watch warning; then gear
        // that didn't load.
        using NotKept = MacAuthManager::NotKept;
        for (const auto& [kind, kindName] : {std::pair{NotKept::noKeyringSetUp, ""}, std::pair{NotKept::keyringLocked, "locked-"}})
            for (const auto& [size, name] : {std::pair{opening, "default"}, std::pair{smallest, "smallest"}}) {
                w.window.resize(size);
                w.view->auth().setNotKept(kind);
                Window::settle();
                capture(w.window, tag() + QStringLiteral("-51-banner-keyring-%1%2").arg(QString::fromLatin1(kindName), QString::fromLatin1(name)));
                w.view->auth().setNotKept(NotKept::no);
            }
        for (const auto& [size, name] : {std::pair{opening, "default"}, std::pair{smallest, "smallest"}}) {
            w.window.resize(size);
            w.view->auth().setSessionExpired(true);
            Window::settle();
            capture(w.window, tag() + QStringLiteral("-52-banner-session-") + QString::fromLatin1(name));
            w.view->auth().setSessionExpired(false);
        }
        w.window.resize(opening);
        // The converter's own warning in the language shown: a folder to watch that isn't there.
        w.vm().startWatching(QDir::home().filePath(QStringLiteral("Tethered scans (unplugged)")), false);
        Window::settle();
        ASSERT_TRUE(w.vm().watchWarning());
        capture(w.window, tag() + "-53-banner-watch-warning");
        w.vm().setWatchWarning(std::nullopt);
    }
    {
        // Signed in, the gear list not loaded.
        GearlessWindow g;
        Window& w = *g.w;
        const QSize smallest = w.window.minimumSize();
        const QSize opening = QSize(MORVHEICConverterApp::kDefaultWidth, MORVHEICConverterApp::kDefaultHeight).expandedTo(smallest);
        g.signInWithoutGear();
        for (const auto& [size, name] : {std::pair{opening, "default"}, std::pair{smallest, "smallest"}}) {
            w.window.resize(size);
            Window::settle();
            ASSERT_TRUE(w.view->statusBannerView());
            capture(w.window, tag() + QStringLiteral("-52-banner-gear-") + QString::fromLatin1(name));
        }
    }

    // The darkroom at its smallest: the HDR help beside the export settings panel, and at 1600 a live comparison
    // under way with every control in the bar.
    UserDefaults::standard().setString("app_mode", "darkroom");
    QFile::remove(darkroomSupportDirectory() + "/session.json");
    Window w;
    DarkroomViewModel& vm = w.view->darkroom();
    developPopoverRoll(vm);
    // The window's banners over the darkroom with an export's banner up, at its smallest (the size it opens at)
    // and wider.
    vm.exportRuns().showExportDone({6, {QDir::home().filePath(QStringLiteral("Exports/Portra 400 roll 3/Portra400_roll12_frame01.heic"))},
                                    std::nullopt});
    for (const auto& [size, name] : {std::pair{w.window.minimumSize(), "smallest"}, std::pair{QSize(1280, w.window.minimumHeight()), "1280"}}) {
        w.window.resize(size);
        w.view->auth().setNotKept(MacAuthManager::NotKept::noKeyringSetUp);
        Window::settle();
        capture(w.window, tag() + QStringLiteral("-51-banner-keyring-darkroom-") + QString::fromLatin1(name));
        w.view->auth().setNotKept(MacAuthManager::NotKept::no);
        w.view->auth().setSessionExpired(true);
        Window::settle();
        capture(w.window, tag() + QStringLiteral("-52-banner-session-darkroom-") + QString::fromLatin1(name));
        w.view->auth().setSessionExpired(false);
    }
    vm.exportRuns().dismissExportDone();
    w.window.resize(w.window.minimumSize());
    Window::settle();
    auto* settings = w.find<DarkroomExportSettingsButton>("exportSettingsSlot");
    ASSERT_TRUE(settings);
    settings->click();
    waitForBorderPreview(*settings);
    QToolButton* help = nullptr;
    for (QToolButton* b : settings->panel()->findChildren<QToolButton*>())
        if (b->toolTip().contains(QStringLiteral("2× / 4×"))) help = b;
    ASSERT_TRUE(help);
    help->click();
    capture(w.window, tag() + "-54-hdr-help");
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();

    w.window.resize(1600, w.window.minimumHeight());
    vm.applyToAll();
    const FixedFolder live{QStringLiteral("Live comparisons")};
    w.vm().outputSettings().outputMode.set(OutputMode::custom(live.path()));
    auto* bar = w.view->findChild<DarkroomActionBar*>();
    ASSERT_TRUE(bar);
    // Its renders wait until the picture is taken.
    auto rendering = std::make_shared<Gate>();
    vm.comparisons().setSteps(heldRenders(rendering));
    const auto release = qScopeGuard([&] { rendering->open(); });
    bar->startLiveComparison();
    ASSERT_TRUE(waitUntil([&] { return rendering->arrived() > 0; }, 60000));
    capture(w.window, tag() + "-55-darkroom-1600-live-comparison");
    bar->cancelLiveComparison();
    rendering->open();
    ASSERT_TRUE(waitUntil([&] { return !bar->liveRunning(); }, 60000));
}

// Outputs written for real: another card's photo of a name converted before (a new entry, numbered beside it),
// a long name beside a user's file of its output's name (the line under it shortened so that the number shows),
// and a photo for an output folder whose drive is out; the watch warning once Stop Watching leaves a card's
// photos unconverted; the darkroom's comparison and Export roll into a folder whose drive is out.
TEST_P(PopoverScreenshots, OutputsBesideKeptFilesAndADriveThatIsOut) {
    const auto leave = qScopeGuard([] {
        UserDefaults::standard().remove("app_mode");
        UserDefaults::standard().remove("watchFolderOwedPhotos");
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    });
    const FixedFolder cardA{QStringLiteral("Card A")}, cardB{QStringLiteral("Card B")}, out{QStringLiteral("Converted")},
        card{QStringLiteral("Card C")}, watched{QStringLiteral("Tethered scans")};
    const QString longName = QStringLiteral("Portra400_roll12_frame07_scanned_on_the_OpticFilm_8200i_at_3600dpi_final_edit_for_the_exhibition_print");
    for (const auto& [path, sky] : {std::pair{cardA.filePath("IMG_0001.JPG"), QColor(90, 140, 200)},
                                    std::pair{cardB.filePath("IMG_0001.JPG"), QColor(200, 120, 80)},
                                    std::pair{cardB.filePath(longName + ".jpg"), QColor(120, 90, 160)},
                                    std::pair{card.filePath("IMG_0002.JPG"), QColor(80, 160, 120)}})
        ASSERT_TRUE(scene(320, 213, sky, QColor(60, 80, 50)).save(path, "JPG", 90));
    ASSERT_TRUE(scene(320, 213, QColor(40, 40, 40), QColor(20, 20, 20)).save(out.filePath(longName + ".jpg"), "JPG", 90));
    {
        Window w;
        w.window.resize(900, 640);
        w.vm().outputSettings().outputFormat.set(OutputFormat::jpeg);
        w.vm().outputSettings().outputMode.set(OutputMode::custom(out.path()));
        const auto convert = [&](const QStringList& files) {
            w.drop(files);
            ASSERT_TRUE(waitUntil([&] { return !w.vm().isAddingFiles(); }));
            w.click("convertButton");
            ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting(); }, 60000));
        };
        convert({cardA.filePath("IMG_0001.JPG")});
        convert({cardB.filePath("IMG_0001.JPG"), cardB.filePath(longName + ".jpg")});
        // The card's own folder, chosen while the card was in; the card is out now.
        w.vm().outputSettings().outputMode.set(OutputMode::custom(card.path()).onDrive(card.path()));
        convert({card.filePath("IMG_0002.JPG")});
        capture(w.window, tag() + "-57-outputs-kept-and-drive-out");

        OwedPhotos owed;
        for (int i = 1; i <= 25; ++i) owed["uuid:0B0B-0B0B"].append({.name = QString::asprintf("DCIM/100CANON/IMG_%04d.JPG", i), .namedMs = QDateTime::currentMSecsSinceEpoch()});
        UserDefaults::standard().setData("watchFolderOwedPhotos", encodeOwedPhotos(watched.path(), owed));
        w.vm().startWatching(watched.path(), false);
        // The record is read on its own thread: what it owes is known once it is settled.
        ASSERT_TRUE(waitUntil([&] { return w.vm().owedRecordSettled() && w.vm().watchedFolderURL() == watched.path(); }));
        w.vm().stopWatchingAndForget();
        ASSERT_TRUE(waitUntil([&] { return w.vm().watchWarning().has_value(); }));
        Window::settle();
        capture(w.window, tag() + "-57-stop-watching-owed");
    }
    UserDefaults::standard().setString("app_mode", "darkroom");
    QFile::remove(darkroomSupportDirectory() + "/session.json");
    Window w;
    w.window.resize(1280, w.window.minimumHeight());
    DarkroomViewModel& vm = w.view->darkroom();
    developPopoverRoll(vm);
    w.vm().outputSettings().outputMode.set(OutputMode::custom(card.path()).onDrive(card.path()));
    vm.exportRuns().startExport(vm.queue().items, w.vm().outputSettings().darkroomExportSettings(), false);
    ASSERT_TRUE(waitUntil([&] { return !vm.exportRuns().exportActive(); }, 60000));
    auto* bar = w.view->findChild<DarkroomActionBar*>();
    ASSERT_TRUE(bar);
    bar->exportComparison();
    ASSERT_TRUE(waitUntil([&] { return vm.errorBanner().has_value(); }, 60000));
    capture(w.window, tag() + "-57-darkroom-drive-out");
}

// The darkroom with its roll on a card that stops answering, a frame of it analysed again meanwhile: its tile says
// it waits for its drive, and the window paints, the other frames open in the single frame with the inspector.
TEST_P(PopoverScreenshots, DarkroomRollOnACardThatHangs) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const auto leave = qScopeGuard([] {
        UserDefaults::standard().remove("app_mode");
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    });
    UserDefaults::standard().setString("app_mode", "darkroom");
    QFile::remove(darkroomSupportDirectory() + "/session.json");
    const QString roll = scanRoll(kPopoverRoll);
    for (const QString& name : QDir(roll).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(roll + "/" + name, card.mountPoint() + "/" + name));
    Window w;
    w.window.resize(1280, w.window.minimumHeight());
    DarkroomViewModel& vm = w.view->darkroom();
    vm.importURLs({card.mountPoint()});
    ASSERT_TRUE(waitUntil([&] { return vm.queue().progress().first == 3 && !vm.isRunning(); }, 120000));
    const QUuid waiting = vm.queue().items[1].id;
    vm.select(vm.queue().items[0].id);
    card.freeze();
    vm.reanalyze(waiting);
    ASSERT_TRUE(waitUntil([&] { return vm.drives().framesWaitingForDrive().contains(waiting); }, 5000));
    capture(w.window, tag() + "-58-darkroom-card-hangs");
    vm.select(vm.queue().items[2].id);
    vm.openDetail();
    capture(w.window, tag() + "-58-darkroom-card-hangs-single-frame");
    card.thaw();
    ASSERT_TRUE(waitUntil([&] { return !vm.isRunning(); }, 60000));
}

// The sign-in sheet open while the launch still waits on a keyring that won't answer, then with the note that
// says so; and on a computer without a keyring.
TEST_P(PopoverScreenshots, SignInKeyringNote) {
    FakeWebService service;
    auto network = service.makeClientManager();
    QTemporaryDir dir;
    auto endpoints = std::make_shared<ServiceEndpoints>(
        ServiceEndpoints{service.baseURL(), service.baseURL() + "/sb", anonKey, QStringLiteral("help@quorine.example")});
    for (const bool silent : {true, false}) {
        auto tokens = std::make_shared<MemoryTokenStore>();
        Window w({}, {.network = network.get(), .endpoints = endpoints, .tokens = tokens, .cacheDirectory = dir.filePath("cache")});
        w.window.resize(900, 640);
        w.view->controller().openSignIn();
        auto* signIn = static_cast<SignInSheet*>(w.view->signInSheet());
        ASSERT_TRUE(signIn);
        signIn->findChild<QLineEdit*>("emailField")->setText(QStringLiteral("mika@example.com"));
        if (silent) capture(w.window, tag() + "-56-sign-in-before-keyring-note");
        tokens->noKeyring = true;
        tokens->unanswering = silent;
        await(w.view->auth().restoreSession());
        ASSERT_FALSE(w.view->auth().keyringAvailable());
        capture(w.window, tag() + (silent ? "-56-sign-in-keyring-silent" : "-56-sign-in-no-keyring"));
        signIn->reject();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, PopoverScreenshots, ::testing::ValuesIn(LanguageManager::allCases),
                         languageCaseName);

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values(L::en, L::ja),
                         [](const auto& info) { return LanguageManager::rawValue(info.param).toStdString(); });

} // namespace
