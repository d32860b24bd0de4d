// This program never registers the bundled fonts, so the signature faces are missing here.
#include "platform/FontRegistry.hpp"
#include "platform/LanguageManager.hpp"
#include "writer/FilmBorderRenderer.hpp"
#include "writer/HEICConverter.hpp"
#include "support/ImageFixtures.hpp"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;

TEST(FilmBorderFonts, MissingFaceFailsTheFrameAndWritesNothing) {
    // Guards the premise: with the faces registered, the missing-font error expected below would
    // have no cause.
    for (const auto font : SignatureFontChoice::allCases)
        ASSERT_FALSE(FontRegistry::hasFace(SignatureFontChoice(font).faceName())) << "fonts registered in this program";
    QTemporaryDir dir;
    FilmBorderSettings s;
    s.style = FilmBorderStyle::gallery;
    s.evenFraction = 0.02;
    s.bottomFraction = 0.09;
    // The text signature is what brings a font into the frame; its face is one of those just shown
    // to be missing.
    s.signature = SignatureSpec{SignatureSpec::Text{QStringLiteral("Ansel"), SignatureFontChoice::longcang},
                                SignatureTone::paper, 0.04, SignaturePosition::right};
    // The face's display name depends on the locale, so the whole write is repeated in each
    // language.
    for (const auto locale : {LanguageManager::AppLocale::en, LanguageManager::AppLocale::ja}) {
        LanguageManager::shared().setLocale(locale);
        const QString to = dir.filePath("frame.jpg");
        try {
            HEICConverter::write(test::gradient8(60, 40), {.decorate = {.border = s},
                                                           .encode = {.format = OutputFormat::jpeg, .quality = 0.9},
                                                           .store = {.to = to}});
            // Reached only when the write returns normally. It doesn't end the test, so the file
            // checks below still run.
            ADD_FAILURE() << "no error";
        } catch (const FilmBorderError& e) {
            EXPECT_EQ(e.kind(), FilmBorderError::Kind::fontMissing);
            const QString name = locale == LanguageManager::AppLocale::en ? QStringLiteral("Long Cang") : QStringLiteral("龍蔵体");
            EXPECT_EQ(e.displayName(), name);
            EXPECT_TRUE(e.errorDescription().contains(name)) << e.errorDescription().toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(to));
        // Hidden files are listed too, so a leftover temporary with a dot name would also fail the
        // test, not just the final name checked above.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    // The locale is shared by the whole process, and the loop leaves it at Japanese.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}
