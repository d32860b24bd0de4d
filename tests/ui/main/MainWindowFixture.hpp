#pragma once
// The main window in a test: a content view with scripted file choosers and a recording file manager, in a
// main window of the minimum size; small generated photos of every input format.
#include "account/AccountTestSupport.hpp"
#include "platform/LanguageManager.hpp"
#include "converter/ConverterViewModel.hpp"
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageEncoder.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestDng.hpp"
#include "support/TestSupport.hpp"
#include "ui/main/ContentView.hpp"
#include "account/MacAuthManager.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <deque>
#include <memory>

namespace morv::test {

// Answers file choosers from a script, records every request and every file-manager call.
struct ScriptedServices {
    std::deque<std::optional<QStringList>> answers;
    QList<FileChooserRequest> requests;
    QList<QUrl> opened;
    QList<QStringList> revealed;
    QList<std::pair<QString, QString>> told;  // folders said not to have opened, and why

    WindowServices services() {
        return {
            .runFileChooser =
                [this](QWidget*, const FileChooserRequest& r) -> std::optional<QStringList> {
                requests << r;
                // A real modal chooser takes the input: Qt closes an open popup first.
                if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
                if (answers.empty()) return std::nullopt;
                const bool confirmed = answers.front().has_value();
                const QStringList chosen = confirmed ? *answers.front() : QStringList();
                answers.pop_front();
                if (!confirmed) return std::nullopt;
                return chosen;
            },
            .openURL = [this](const QUrl& u) { opened << u; },
            .revealFiles = [this](const QStringList& p) { revealed << p; },
            .tellFolderNotOpened = [this](const QString& folder, const QString& why) { told.append({folder, why}); },
        };
    }
};

struct Window {
    ScriptedServices scripted;
    QMainWindow window;
    ContentView* view = nullptr;

    // Without a token store of its own the window's sign-in lives in memory, never in the keyring.
    // Widgets the screens set aside with deleteLater go before the window's own objects, as the event loop
    // would have taken them: left for later, they would still answer signals about objects already gone.
    ~Window() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    explicit Window(ConverterEnvironment env = {}, AccountEnvironment account = {}) {
        if (!account.tokens) account.tokens = std::make_shared<MemoryTokenStore>();
        view = new ContentView(std::make_unique<AppComposition>(scripted.services(), std::move(env), std::move(account)));
        window.setCentralWidget(view);
        window.resize(view->minimumSizeHint());
        window.show();
        QApplication::processEvents();
    }
    ConverterViewModel& vm() { return view->converter(); }
    // Lets posted showing and layout requests run, as the event loop would between two user actions.
    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    MainWindowController& controller() { return view->controller(); }

    template <class T = QWidget>
    T* find(const QString& name) {
        for (T* w : view->findChildren<T*>(name))
            if (w->isVisible()) return w;
        return nullptr;
    }
    void click(const QString& name) {
        auto* b = find<QAbstractButton>(name);
        ASSERT_TRUE(b) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Drops the paths on the drop zone as a file manager would: one drag with one URL each. Then waits for their add
    // to end, unless told not to.
    void drop(const QStringList& paths, bool waitForTheAdd = true) {
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        dropURLs(urls, waitForTheAdd);
    }
    void dropURLs(const QList<QUrl>& urls, bool waitForTheAdd = true) {
        QWidget* zone = find(QStringLiteral("dropZone"));
        ASSERT_TRUE(zone);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        const QPointF at(zone->width() / 2.0, zone->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &dropped);
        delete mime;
        QApplication::processEvents();
        if (waitForTheAdd) waitForAdds();
    }
    // Folders are walked on a worker: their files arrive a moment after the drop or the choice.
    void waitForAdds() {
        waitUntil([this] { return !vm().isAddingFiles(); }, 10000);
        settle();
    }
};

// A window with the web service, its sign-in in memory, whose gear list never loads.
struct GearlessWindow {
    FakeWebService service;
    std::unique_ptr<QNetworkAccessManager> network = service.makeClientManager();
    QTemporaryDir dir;
    std::unique_ptr<Window> w;
    GearlessWindow() {
        service.route("/sb/rest/v1/user_equipment", FakeResponse::json(500, R"({"message":"down"})"));
        service.route("/sb/rest/v1/user_kits", FakeResponse::json(200, "[]"));
        auto endpoints = std::make_shared<ServiceEndpoints>(
            ServiceEndpoints{service.baseURL(), service.baseURL() + "/sb", anonKey, QStringLiteral("help@x.example")});
        w = std::make_unique<Window>(ConverterEnvironment{},
                                     AccountEnvironment{.network = network.get(), .endpoints = endpoints, .cacheDirectory = dir.filePath("cache")});
    }
    // Signed in, and the gear banner up in the current language.
    void signInWithoutGear() {
        if (!w->view->auth().isLoggedIn()) signIn();
        ASSERT_TRUE(waitUntil([&] { return w->view->controller().gearError() == MainWindowController::gearLoadFailedText(); }, 20000));
        Window::settle();
    }
    void signIn() {
        MacAPIClient::TokenResponse session;
        session.accessToken = QStringLiteral("acc-1");
        session.refreshToken = QStringLiteral("ref-1");
        session.user = MacAPIClient::SupabaseUser{QStringLiteral("0c9d8e7f-6a5b-4c3d-9e2f-1a0b9c8d7e6f"), QStringLiteral("me@x.example")};
        await(w->view->auth().adoptSession(session));
    }
};

// A small photo: a colour ramp, so that a decode can be checked for content, not only for size.
inline DecodedImage photo(int w, int h, int seed) {
    DecodedImage img;
    img.pixels.create(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.pixels.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(255 * x / w), uchar(255 * y / h), uchar((seed * 40) % 256), 255);
    img.bitDepth = 8;
    return img;
}

// Writes one photo of each input format (JPEG, PNG, TIFF, HEIC, DNG) `rounds` times into `folder`, every
// other round in a sub-folder, each under its own name stem; returns the paths written.
inline QStringList writePhotoSet(const QString& folder, int rounds = 1, int w = 48, int h = 32) {
    QStringList out;
    QDir().mkpath(folder + QStringLiteral("/nested"));
    for (int r = 0; r < rounds; ++r) {
        const QString stem = folder + (r % 2 ? QStringLiteral("/nested/") : QStringLiteral("/")) + QStringLiteral("photo%1-").arg(r);
        const DecodedImage img = photo(w, h, r);
        const std::pair<ImageFileType, QString> kinds[] = {{ImageFileType::jpeg, "jpg"}, {ImageFileType::png, "png"},
                                                           {ImageFileType::tiff, "tif"}, {ImageFileType::heif, "heic"}};
        for (const auto& [type, ext] : kinds) {
            const QString path = stem + ext + QLatin1Char('.') + ext;
            encodeImage(img, type, path, {.threads = 1});
            out << path;
        }
        const QString dng = stem + QStringLiteral("dng.dng");
        if (writeDng(dng, testPicture(w, h))) out << dng;
    }
    return out;
}

// The service's reply to a sign-in that needs no code: a session for `user` with the access token given.
inline QByteArray signedInReply(const QString& user, const char* access) {
    nlohmann::json j = {{"session",
                         {{"access_token", access},
                          {"refresh_token", "r-1"},
                          {"expires_in", 3600},
                          {"user", {{"id", user.toStdString()}, {"email", "me@x.example"}}}}}};
    return QByteArray::fromStdString(j.dump());
}

} // namespace morv::test
