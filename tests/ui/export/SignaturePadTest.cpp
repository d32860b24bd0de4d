#include "app/Theme.hpp"
#include "settings/SignatureStore.hpp"
#include "ui/export/SignaturePadSheet.hpp"
#include "platform/LanguageManager.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace morv;

namespace {

// Sends one mouse event to the canvas with the given time stamp in milliseconds.
void mouse(QWidget* canvas, QEvent::Type type, QPointF pos, quint64 ms, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, canvas->mapToGlobal(pos), button, held, Qt::NoModifier);
    event.setTimestamp(ms);
    QApplication::sendEvent(canvas, &event);
}

// A stroke through the points, 10 ms apart, starting at `start` ms.
void drawStroke(QWidget* canvas, const std::vector<QPointF>& points, quint64 start) {
    mouse(canvas, QEvent::MouseButtonPress, points.front(), start, Qt::LeftButton);
    for (std::size_t i = 1; i < points.size(); ++i) mouse(canvas, QEvent::MouseMove, points[i], start + 10 * i, Qt::LeftButton);
    mouse(canvas, QEvent::MouseButtonRelease, points.back(), start + 10 * points.size(), Qt::NoButton);
}

SignaturePadSheet* openPad() {
    QWidget* window = SignaturePadSheet::openWindow();
    return window ? window->findChild<SignaturePadSheet*>() : nullptr;
}

QPushButton* button(QWidget* pad, const char* text) {
    for (QPushButton* b : pad->findChildren<QPushButton*>())
        if (b->text() == QLatin1String(text)) return b;
    return nullptr;
}

class SignaturePad : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        QDir(SignatureStore::directory()).removeRecursively();
        SignaturePadSheet::discardConfirmation() = [this](QWidget*) {
            ++confirmations;
            return discardAnswer;
        };
    }
    void TearDown() override {
        SignaturePadSheet::closeWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    int confirmations = 0;
    bool discardAnswer = false;
};

} // namespace

TEST(SignatureInk, WidthsFollowSpeedAndStrokesSplitIntoSegments) {
    using P = SignatureStrokePoint;
    // Same time stamp: 0.004 s apart, 2500 pt/s, the thinnest target.
    auto segments = SignatureCanvasView::inkSegments({{P{0, 0, 0}, P{10, 0, 0}}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].width, 0.6 * 3.2 + 0.4 * 3.2 * 0.45, 1e-12);
    // 1 pt/s: nearly the thickest target.
    segments = SignatureCanvasView::inkSegments({{P{0, 0, 0}, P{1, 0, 1}}});
    EXPECT_NEAR(segments[0].width, 0.6 * 3.2 + 0.4 * 3.2 * (1.4 - 1.0 / 1500), 1e-12);
    // n points give n − 1 segments from the first point to the last, through midpoints; a lone point is a dot.
    segments = SignatureCanvasView::inkSegments({{P{0, 0, 0}, P{10, 0, 0.1}, P{20, 10, 0.2}, P{30, 10, 0.3}}, {P{5, 5, 0}}, {}});
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].path.pointAtPercent(0), QPointF(0, 0));
    EXPECT_EQ(segments[0].path.pointAtPercent(1), QPointF(15, 5));
    EXPECT_EQ(segments[1].path.pointAtPercent(1), QPointF(25, 10));
    EXPECT_EQ(segments[2].path.pointAtPercent(1), QPointF(30, 10));
    EXPECT_EQ(segments[3].width, 0);
    EXPECT_NEAR(segments[3].path.boundingRect().width(), 3.84, 1e-9);
    // The width moves 40 % of the way to its target at each point.
    EXPECT_NEAR(segments[1].width, 0.6 * segments[0].width + 0.4 * 3.2 * (1.4 - (std::hypot(10, 10) / 0.1) / 1500), 1e-9);
}

TEST(SignatureInk, SavedImageIsCroppedFrom2048By804) {
    using P = SignatureStrokePoint;
    // A stroke round the edges of the 560 × 220 canvas: the ink reaches every side of the bitmap.
    const SignatureDrawing corners{{P{0, 0, 0}, P{560, 0, 1}, P{560, 220, 2}, P{0, 220, 3}, P{0, 0, 4}}};
    const auto full = SignatureCanvasView::renderInkImage(corners, QSizeF(560, 220));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), cv::Size(2048, 804));
    // A dot: 3.84 points at 2048 / 560 scale is about 14 pixels, plus the 2-pixel margins.
    const auto dot = SignatureCanvasView::renderInkImage({{P{280, 110, 0}}}, QSizeF(560, 220));
    ASSERT_TRUE(dot);
    EXPECT_NEAR(dot->cols, 14 + 4, 2);
    EXPECT_NEAR(dot->rows, 14 + 4, 2);
    const cv::Vec4b centre = dot->at<cv::Vec4b>(dot->rows / 2, dot->cols / 2);
    EXPECT_EQ(centre, cv::Vec4b(255, 255, 255, 255));  // white ink
    EXPECT_EQ(dot->at<cv::Vec4b>(0, 0)[3], 0);
    // All outside: no ink. A small canvas is scaled at most 4×.
    EXPECT_FALSE(SignatureCanvasView::renderInkImage({{P{-50, -50, 0}, P{-20, -40, 1}}}, QSizeF(560, 220)));
    const auto small = SignatureCanvasView::renderInkImage({{P{-1, -1, 0}, P{101, 51, 1}}}, QSizeF(100, 50));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), cv::Size(400, 200));
    EXPECT_FALSE(SignatureCanvasView::renderInkImage({{P{1, 1, 0}}}, QSizeF(0, 50)));
}

TEST(SignatureInk, StrokePointsCodeAsXYT) {
    const SignatureDrawing drawing{{{1.5, 2, 0}, {3, 4.25, 0.016}}};
    const nlohmann::json j = drawing;
    EXPECT_EQ(j.dump(), R"([[{"t":0.0,"x":1.5,"y":2.0},{"t":0.016,"x":3.0,"y":4.25}]])");
    EXPECT_EQ(j.get<SignatureDrawing>(), drawing);
    EXPECT_THROW(nlohmann::json::parse(R"([[{"x":1,"y":2}]])").get<SignatureDrawing>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"([[{"x":"1","y":2,"t":0}]])").get<SignatureDrawing>(), nlohmann::json::exception);
}

TEST_F(SignaturePad, ScriptedStrokesSaveAndReload) {
    int saved = 0;
    SignaturePadSheet::present([&] { ++saved; });
    SignaturePadSheet* pad = openPad();
    ASSERT_TRUE(pad);
    EXPECT_EQ(SignaturePadSheet::openWindow()->windowTitle(), "Handwritten signature");
    EXPECT_FALSE(SignaturePadSheet::openWindow()->windowFlags() & Qt::WindowCloseButtonHint);
    QWidget* canvas = pad->canvas();
    ASSERT_EQ(canvas->size(), QSize(560, 220));
    QPushButton* save = button(pad, "Save");
    ASSERT_TRUE(save);

    // While the first stroke is drawn nothing is enabled; the release hands the stroke to the pad.
    mouse(canvas, QEvent::MouseButtonPress, {40, 150}, 5000, Qt::LeftButton);
    mouse(canvas, QEvent::MouseMove, {120, 90}, 5016, Qt::LeftButton);
    mouse(canvas, QEvent::MouseMove, {200, 160}, 5016, Qt::LeftButton);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(pad->strokes().empty());
    mouse(canvas, QEvent::MouseButtonRelease, {200, 160}, 5040, Qt::NoButton);
    ASSERT_EQ(pad->strokes().size(), 1u);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(pad->strokes()[0][0], (SignatureStrokePoint{40, 150, 0}));
    EXPECT_EQ(pad->strokes()[0][1], (SignatureStrokePoint{120, 90, 0.016}));
    drawStroke(canvas, {{260, 140}, {340, 80}, {420, 150}, {500, 100}}, 9000);
    drawStroke(canvas, {{300, 60}}, 12000);
    ASSERT_EQ(pad->strokes().size(), 3u);

    // Undo removes only the last stroke, on the canvas too.
    button(pad, "Undo stroke")->click();
    ASSERT_EQ(pad->strokes().size(), 2u);
    EXPECT_EQ(static_cast<SignatureCanvasView*>(canvas)->strokes().size(), 2u);

    const auto expected = SignatureCanvasView::renderInkImage(pad->strokes(), QSizeF(560, 220));
    ASSERT_TRUE(expected);
    const SignatureDrawing drawn = pad->strokes();
    save->click();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(SignaturePadSheet::openWindow(), nullptr);

    const cv::Mat reloaded = SignatureStore::loadImage();
    EXPECT_EQ(reloaded.size(), expected->size());
    EXPECT_EQ(cv::norm(reloaded, *expected, cv::NORM_INF), 0.0);
    QFile strokes(SignatureStore::directory() + "/strokes.json");
    ASSERT_TRUE(strokes.open(QIODevice::ReadOnly));
    EXPECT_EQ(nlohmann::json::parse(strokes.readAll().toStdString()).get<SignatureDrawing>(), drawn);
}

TEST_F(SignaturePad, CancelCloseAndPresentAgain) {
    int firstSaved = 0, secondSaved = 0;
    SignaturePadSheet::present([&] { ++firstSaved; });
    SignaturePadSheet* pad = openPad();
    ASSERT_TRUE(pad);
    QWidget* window = SignaturePadSheet::openWindow();
    drawStroke(pad->canvas(), {{100, 100}, {200, 120}}, 1000);

    // A second present brings the same window forward; the drawing and the first onSaved stay.
    SignaturePadSheet::present([&] { ++secondSaved; });
    EXPECT_EQ(SignaturePadSheet::openWindow(), window);
    EXPECT_EQ(pad->strokes().size(), 1u);

    // With strokes: Cancel, Escape and the window manager's close all ask; "Keep writing" keeps the pad.
    button(pad, "Cancel")->click();
    QTest::keyClick(pad, Qt::Key_Escape);
    QCloseEvent close;
    QApplication::sendEvent(window, &close);
    EXPECT_EQ(confirmations, 3);
    EXPECT_EQ(SignaturePadSheet::openWindow(), window);

    button(pad, "Save")->click();
    EXPECT_EQ(firstSaved, 1);
    EXPECT_EQ(secondSaved, 0);

    // An empty pad closes without asking; Return does nothing while Save is disabled.
    SignaturePadSheet::present({});
    pad = openPad();
    QTest::keyClick(pad, Qt::Key_Return);
    EXPECT_NE(SignaturePadSheet::openWindow(), nullptr);
    confirmations = 0;
    QTest::keyClick(pad, Qt::Key_Escape);
    EXPECT_EQ(confirmations, 0);
    EXPECT_EQ(SignaturePadSheet::openWindow(), nullptr);

    // "Discard" closes a pad with strokes.
    SignaturePadSheet::present({});
    pad = openPad();
    drawStroke(pad->canvas(), {{100, 100}, {200, 120}}, 1000);
    discardAnswer = true;
    button(pad, "Cancel")->click();
    EXPECT_EQ(SignaturePadSheet::openWindow(), nullptr);
}

// The pad's texts are sized as the window's are, the numbers taken as pixels: its title of 14 is 14 px high, as
// the window's texts of 14 are, never 14 points (19 px on a 96 dpi screen).
TEST_F(SignaturePad, TextsTakeTheWindowsPixelSizes) {
    SignaturePadSheet::present({});
    SignaturePadSheet* pad = openPad();
    ASSERT_TRUE(pad);
    drawStroke(pad->canvas(), {{-40, -40}, {-20, -30}}, 1000);
    button(pad, "Save")->click();  // no ink: the error line shows
    ASSERT_FALSE(pad->error().isEmpty());
    struct Role {
        QString text;
        QFont font;
    };
    const Role roles[] = {{"Sign here", Theme::systemFont(14, Theme::Weight::semibold)},
                          {"Press and drag on the trackpad", Theme::systemFont(11)},
                          {"Write your signature here", Theme::systemFont(12)},
                          {pad->error(), Theme::systemFont(11)}};
    for (const Role& role : roles) {
        QLabel* found = nullptr;
        for (QLabel* l : pad->findChildren<QLabel*>())
            if (l->text().startsWith(role.text)) found = l;
        ASSERT_TRUE(found) << role.text.toStdString();
        const QFontInfo shown(found->font()), window(role.font);
        EXPECT_EQ(shown.pixelSize(), role.font.pixelSize()) << role.text.toStdString();
        EXPECT_EQ(shown.pixelSize(), window.pixelSize()) << role.text.toStdString();
        EXPECT_EQ(shown.weight(), window.weight()) << role.text.toStdString();
        EXPECT_EQ(shown.family(), window.family()) << role.text.toStdString();
    }
}

// Every button of the pad keeps room between its label's ink and its edges, in every language: the style's own
// size leaves a label as long as "Undo stroke" a few pixels from them, where "Clear" beside it has twenty.
TEST_F(SignaturePad, ButtonLabelsKeepRoomFromTheEdgesInEveryLanguage) {
    SignaturePadSheet::present({});
    SignaturePadSheet* pad = openPad();
    ASSERT_TRUE(pad);
    using L = LanguageManager::AppLocale;
    for (const L locale : {L::zh, L::en, L::zhHant, L::ja}) {
        LanguageManager::shared().setLocale(locale);
        QApplication::processEvents();
        const QList<QPushButton*> buttons = pad->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 4);
        for (QPushButton* b : buttons) {
            // The label's ink: where the button drawn with it differs from the button drawn without.
            const QString label = b->text();
            SCOPED_TRACE(label.toStdString());
            const QImage with = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
            b->setText({});
            const QImage without = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
            b->setText(label);
            ASSERT_EQ(with.size(), without.size());
            int first = with.width(), last = -1;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x) {
                    const QRgb a = with.pixel(x, y), c = without.pixel(x, y);
                    if (std::abs(qRed(a) - qRed(c)) + std::abs(qGreen(a) - qGreen(c)) + std::abs(qBlue(a) - qBlue(c)) <= 60) continue;
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            ASSERT_GE(last, first) << "no label drawn";
            const double scale = with.width() / double(b->width());
            EXPECT_GE(first / scale, SignaturePadSheet::kButtonTextPadding - 2) << b->width() << " px wide";
            EXPECT_GE((with.width() - 1 - last) / scale, SignaturePadSheet::kButtonTextPadding - 2) << b->width() << " px wide";
        }
    }
}

TEST_F(SignaturePad, FailedSaveShowsTheMessageAndKeepsTheDrawing) {
    int saved = 0;
    SignaturePadSheet::present([&] { ++saved; });
    SignaturePadSheet* pad = openPad();
    // Ink only outside the canvas: nothing to save.
    drawStroke(pad->canvas(), {{-40, -40}, {-20, -30}}, 1000);
    button(pad, "Save")->click();
    EXPECT_EQ(pad->error(), "No ink found in the image (fully transparent or white)");
    EXPECT_EQ(saved, 0);

    // The store can't write: a file stands where the folder should be.
    QDir().mkpath(QFileInfo(SignatureStore::directory()).path());
    QFile blocker(SignatureStore::directory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    drawStroke(pad->canvas(), {{100, 100}, {200, 120}}, 3000);
    button(pad, "Save")->click();
    EXPECT_TRUE(pad->error().startsWith("Couldn't save the signature: ")) << pad->error().toStdString();
    EXPECT_NE(SignaturePadSheet::openWindow(), nullptr);
    EXPECT_EQ(pad->strokes().size(), 2u);
    EXPECT_EQ(saved, 0);
    bool errorShown = false;
    for (QLabel* l : pad->findChildren<QLabel*>()) errorShown = errorShown || (l->isVisible() && l->text() == pad->error());
    EXPECT_TRUE(errorShown);

    QFile::remove(SignatureStore::directory());
    button(pad, "Save")->click();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(SignaturePadSheet::openWindow(), nullptr);
}
