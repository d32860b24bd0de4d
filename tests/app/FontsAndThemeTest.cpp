/*
 * Checks the font registry against temporary folders and the real resource folder, then the
 * theme's fonts and colours that build on it. Registration is reached through static calls, so
 * what one test registers can still be there for the next one in the same process. Tests that
 * depend on it therefore set their own starting point, by registering the resource folder or by
 * unregistering everything. Faces are compared by resolved PostScript name, which shows the font
 * really used where a requested family could hide a substitute.
 */
#include "platform/FontRegistry.hpp"
#include "app/Theme.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>

using namespace morv;

namespace {
// Opening for writing creates the file with no content, and the destructor closes it. The parent
// folder must already exist, since QFile doesn't create folders.
void touch(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}
// Reduces paths to sorted file names, so a comparison depends neither on the temporary folder nor
// on the order of the listing.
QStringList names(const QStringList& paths) {
    QStringList out;
    for (const auto& p : paths) out << QFileInfo(p).fileName();
    out.sort();
    return out;
}
} // namespace

TEST(FontRegistry, ListsOnlyDirectTtfAndOtfFiles) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Fonts/sub");
    // One file for each rule: an upper-case suffix, a collection (.ttc), a font one folder too
    // deep, a font beside the folder, and a file that is no font.
    for (const char* f : {"Fonts/A.TTF", "Fonts/B.otf", "Fonts/C.ttc", "Fonts/sub/D.ttf", "E.ttf", "notes.txt"})
        touch(dir.filePath(f));
    EXPECT_EQ(names(FontRegistry::fontFilesIn(dir.filePath("Fonts"))), QStringList({"A.TTF", "B.otf"}));
    EXPECT_EQ(names(FontRegistry::fontFilesIn(dir.path())), QStringList({"E.ttf"}));
    EXPECT_TRUE(FontRegistry::fontFilesIn(dir.filePath("missing")).isEmpty());
    // Empty files are not fonts: registration fails silently.
    EXPECT_TRUE(FontRegistry::registerFonts(dir.path()).isEmpty());
}

TEST(FontRegistry, EveryResourceFaceResolvesAfterRegistration) {
    const QString res = Paths::resourceFolder();
    ASSERT_FALSE(res.isEmpty());
    FontRegistry::registerFonts(res);
    for (const char* ps : {"PlayfairDisplay-Regular", "DMMono-Light", "DMMono-Regular", "DMMono-Medium"}) {
        // The lookup gives an optional, so the ASSERT must come before the dereference.
        const auto font = FontRegistry::face(ps, 14);
        ASSERT_TRUE(font.has_value()) << ps << " is not registered (run scripts/setup)";
        EXPECT_EQ(FontRegistry::resolvedPostScriptName(*font), QString(ps));
    }
    for (const QString& ps : FontRegistry::kHandwritingFaces) {
        const auto font = FontRegistry::handwritingFace(ps, 14);
        ASSERT_TRUE(font.has_value()) << ps.toStdString() << " is not noted (run scripts/setup)";
        EXPECT_EQ(font->pixelSize(), 14);
    }
}

TEST(Theme, FallsBackToSystemFontsWithoutResourceFaces) {
    // Nothing registered: the theme still gives usable fonts at the asked size.
    FontRegistry::unregisterAll();
    const QFont title = Theme::displayFont(18, Theme::Weight::bold);
    EXPECT_NE(FontRegistry::resolvedPostScriptName(title), "PlayfairDisplay-Regular");
    EXPECT_EQ(title.pixelSize(), 18);
    EXPECT_EQ(title.weight(), QFont::Bold);
    const QFont mono = Theme::monoFont(11, Theme::Weight::regular);
    // Monospaced as drawn (some system mono faces don't carry the fixed-pitch flag).
    const QFontMetricsF metrics(mono);
    // The narrowest and widest letters advance equally only in a monospaced face.
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
    EXPECT_EQ(mono.pixelSize(), 11);
}

TEST(Theme, MonoFaceChosenByWeightAndDisplayKeepsWeight) {
    // Needed again here, as an earlier test may have unregistered the faces.
    FontRegistry::registerFonts(Paths::resourceFolder());
    for (const char* face : {"DMMono-Regular", "DMMono-Light", "DMMono-Medium", "PlayfairDisplay-Regular"})
        ASSERT_TRUE(FontRegistry::hasFace(face)) << face << " is not registered from " << Paths::resourceFolder().toStdString()
                                                 << " (run scripts/setup: it fetches the fonts)";
    using W = Theme::Weight;
    // Three faces serve eight weights: those under regular share Light, and those from medium up
    // share Medium.
    const std::pair<W, const char*> cases[] = {
        {W::regular, "DMMono-Regular"}, {W::light, "DMMono-Light"},   {W::thin, "DMMono-Light"},  {W::ultraLight, "DMMono-Light"},
        {W::medium, "DMMono-Medium"},   {W::semibold, "DMMono-Medium"}, {W::bold, "DMMono-Medium"}, {W::black, "DMMono-Medium"},
    };
    for (auto [weight, face] : cases)
        EXPECT_EQ(FontRegistry::resolvedPostScriptName(Theme::monoFont(12, weight)), QString(face)) << face;
    // A bold request keeps the Medium face and is not made bolder.
    EXPECT_NE(Theme::monoFont(12, W::bold).weight(), QFont::Bold);

    const QFont title = Theme::displayFont(20, W::bold);
    // QFontInfo gives the family actually matched, so the title's requested family must equal the
    // one the registered face resolves to.
    EXPECT_EQ(title.family(), QFontInfo(*FontRegistry::face("PlayfairDisplay-Regular", 20)).family());
    EXPECT_EQ(title.weight(), QFont::Bold);
}

TEST(Theme, PaletteValuesAndOneTimeConstruction) {
    EXPECT_EQ(Theme::accent(), QColor(197, 169, 125));
    EXPECT_EQ(Theme::highlight(), Theme::accent());
    EXPECT_EQ(Theme::divider(), QColor(42, 39, 36));
    EXPECT_EQ(Theme::raisedFill(), QColor(42, 39, 37));
    EXPECT_EQ(Theme::charcoalColor(), QColor(38, 35, 32));
    const auto stops = Theme::ctaGradient(QRectF(0, 0, 10, 20)).stops();
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ(stops[0].second, QColor(214, 154, 66));
    EXPECT_EQ(stops[1].second, QColor(184, 127, 44));
    // Two threads asking at once get the very same constant.
    auto a = QtConcurrent::run([] { return &Theme::frameNumber(); });
    auto b = QtConcurrent::run([] { return &Theme::frameNumber(); });
    // result() waits for its thread, and comparing the addresses proves one shared object, where
    // equal colours could be two copies.
    EXPECT_EQ(a.result(), b.result());
    EXPECT_EQ(*a.result(), QColor(201, 138, 62));
}
