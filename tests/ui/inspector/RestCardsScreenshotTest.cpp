// The FILM BASE, HISTOGRAM, EXIF and PRESETS cards with a sampled base, stored gear and three presets, in
// English and Japanese, into $MORV_SCREENSHOT_DIR (a temporary folder when unset) as
// "<language>-inspector-rest.png" and "<language>-inspector-rename-preset.png". The pixels checked are the
// ones the picture is about: the swatch in the base's colour and a chip on the accent.
#include "FakeEquipment.hpp"
#include "InspectorScreenshotFixture.hpp"
#include "app/Theme.hpp"
#include "support/Screenshots.hpp"
#include "ui/inspector/InspectorCards.hpp"
#include "ui/inspector/InspectorSection.hpp"
#include "ui/inspector/NegativeHistogramView.hpp"
#include "ui/inspector/PresetTapeBar.hpp"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace morv {
namespace {

using L = LanguageManager::AppLocale;
using Flag = InspectorContext::OpenFlag;

// Builds four inspector cards in two columns over a real view model, saves pictures of them and
// checks a few pixels. The model, the preset files and the gear are filled in first, then the
// cards are made, and the first picture waits for the histogram; the second adds the rename
// dialog. On X11 save() copies the screen area that covers the window and the optional second one;
// elsewhere, or if that copy is null, it renders the window alone, without the dialog. It returns
// a fresh rendering of the window in every case, so the pixel checks don't depend on what else is
// on the screen.
QImage save(QWidget& window, const QString& name, QWidget* over = nullptr) {
    EXPECT_TRUE(test::settleWindow(window));
    QPixmap shot;
    QRect area = window.frameGeometry();
    if (over) area = area.united(over->frameGeometry());
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull()) shot = window.grab();
    const QString path = test::screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    return window.grab().toImage();
}

class RestCardsScreenshot : public test::InspectorScreenshotFixture {};

TEST_P(RestCardsScreenshot, FilmBaseGearAndPresets) {
    doneRoll();
    NegativeBatchQueue q = vm->queue();
    q.items[0].sampledBase = Vec3{0.8127, 0.53, 0.3};
    vm->setQueue(q);
    QImage preview(240, 120, QImage::Format_RGB32);
    // Each channel stays within a byte: at x = 239, y = 119 green is 179 + 29 = 208, and blue runs
    // from 255 down to 16.
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x) preview.setPixel(x, y, qRgb(x, x * 3 / 4 + y / 4, 255 - x));
    test::Seam::showPreview(*vm, preview);
    vm->setExif({"Nikon FM2", "Nikkor 50mm f/1.4", "50mm"});
    // Written with dates a minute apart, so the newest-first order is fixed.
    QDir().mkpath(presets.dir());
    int minute = 0;
    for (const char* name : {"Portra day", "Tri-X push +1", "Ektar"}) {
        // The increment comes before the file name is made, so date and name share a number: P1 is
        // Portra day at +60 s, P2 is Tri-X at +120 s and P3 is Ektar at +180 s, the newest.
        const PresetStore::PresetFile file{name, vm->sidecar(item(0)), Timestamp(std::chrono::seconds(1'700'000'000 + 60 * ++minute)),
                                           NegativePreset::BaseDecode::scan};
        // The file closes when f goes out of scope at the end of each round, so its content is on
        // disk before reload() reads the folder.
        QFile f(presets.filePath("P" + std::to_string(minute)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(NegativeSidecar::makeEncoder().encode(file)));
    }
    presets.reload();
    test::FakeEquipment equipment;
    equipment.kits = {{"k1", "Street", QStringLiteral("Nikon FM2"), QStringLiteral("Nikkor 50mm f/1.4")}};
    equipment.items = {{"b", "Leica M6", EquipmentItem::Kind::body}};
    defaults.setBool(InspectorContext::key(Flag::exif), true);
    defaults.setBool(InspectorContext::key(Flag::presets), true);
    // The context is given the address of equipment, and the cards below are given the context.
    // Declared in this order, they are destroyed in reverse: panel with its cards, then context,
    // then equipment.
    InspectorContext context(*vm, &equipment, defaults);

    QWidget panel;
    Theme::fillBackground(panel, Theme::surface());
    auto* columns = new QHBoxLayout(&panel);
    columns->setContentsMargins(16, 16, 16, 16);
    columns->setSpacing(32);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    left->setSpacing(18);
    right->setSpacing(0);
    const auto card = [&](QVBoxLayout* into, InspectorSection* section) {
        section->setFixedWidth(268);
        into->addWidget(section);
    };
    card(left, new InspectorSection([] { return localized("片基", "Film base", "片基", "ベース"); }, QStringLiteral("FILM BASE"),
                                    makeFilmBaseContent(context, nullptr), &panel));
    card(left, new InspectorSection([] { return localized("直方图", "Histogram", "直方圖", "ヒストグラム"); },
                                    QStringLiteral("HISTOGRAM"), makeHistogramContent(context, nullptr), &panel));
    card(right, new InspectorSection([] { return QStringLiteral("EXIF"); }, std::nullopt, makeExifContent(context, nullptr),
                                     context, Flag::exif, &panel));
    auto* presetsCard = new InspectorSection([] { return localized("预设", "Presets", "預設", "プリセット"); },
                                             QStringLiteral("PRESETS"), makePresetsContent(context, nullptr), context,
                                             Flag::presets, &panel);
    card(right, presetsCard);
    // The stretches take up the spare height of the shorter column, so the cards in both stay at
    // the top.
    left->addStretch(1);
    right->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(right);
    panel.show();
    // The histogram is measured off the GUI thread.
    auto* histogram = panel.findChild<NegativeHistogramView*>(QStringLiteral("histogram"));
    ASSERT_TRUE(test::waitUntil([&] { return histogram && histogram->histogram().has_value(); }));
    // The width comes to 16 + 268 + 32 + 268 + 16 = 600; the height follows the taller column.
    panel.resize(panel.sizeHint());

    const QImage image = save(panel, tag() + QStringLiteral("-inspector-rest"));
    // The grabbed image is in device pixels while widget positions are logical. At a ratio of 2,
    // the point (100, 50) is read at (200, 100).
    const qreal dpr = image.devicePixelRatio();
    const auto pixel = [&](QWidget* w) {
        const QPoint centre = w->mapTo(&panel, w->rect().center());
        return image.pixelColor(QPoint(int(centre.x() * dpr), int(centre.y() * dpr)));
    };
    const QColor swatch = pixel(panel.findChild<QWidget*>(QStringLiteral("filmBaseSwatch")));
    // The tolerance covers rounding to 8 bits: 0.8127 becomes 207 / 255, about 0.8118.
    EXPECT_NEAR(swatch.redF(), 0.8127, 0.01);
    EXPECT_NEAR(swatch.greenF(), 0.53, 0.01);
    EXPECT_NEAR(swatch.blueF(), 0.3, 0.01);
    auto* bar = panel.findChild<PresetTapeBar*>(QStringLiteral("presetTapeBar"));
    // Asserted rather than expected, because the lines below index the first chip.
    ASSERT_EQ(bar->chips().size(), 3u);
    EXPECT_EQ(bar->chips()[0]->text(), "Ektar");  // newest first
    const QWidget* chip = bar->chips()[0];
    // Sampled near the left edge at half height, not at the centre as pixel() does, where the
    // label could be hit. The colour is compared without tolerance.
    const QPoint corner = chip->mapTo(&panel, QPoint(3, chip->height() / 2));
    EXPECT_EQ(image.pixelColor(QPoint(int(corner.x() * dpr), int(corner.y() * dpr))), Theme::accent());

    // With the newest first, index 1 is Tri-X push +1.
    bar->beginRename(vm->presetStore().presets()[1]);
    ASSERT_TRUE(bar->renameDialog());
    // Subtracting (260, -120) puts the dialog 260 to the left of the panel's top right corner and
    // 120 below it. It may reach past the panel's edge, which is why save() joins both frames into
    // one area.
    bar->renameDialog()->move(panel.frameGeometry().topRight() - QPoint(260, -120));
    save(panel, tag() + QStringLiteral("-inspector-rename-preset"), bar->renameDialog());
    // Closes the dialog before the panel it was opened from is destroyed.
    bar->renameDialog()->reject();
}

// Runs the whole test once per language. The raw value becomes the suffix of the test's name,
// where GoogleTest takes only letters, digits and underscores, so a language code with a hyphen
// would need converting.
INSTANTIATE_TEST_SUITE_P(Languages, RestCardsScreenshot, ::testing::Values(L::en, L::ja),
                         [](const auto& info) { return LanguageManager::rawValue(info.param).toStdString(); });

} // namespace
} // namespace morv
