/*
 * Checks the small value types behind the output settings: raw values turned to enum cases and
 * back, the folder a mode writes into against the text shown for it, the trash test on paths, a
 * task's size ratio and output note, and watermark defaults and equality. Most cases are tables of
 * an input and its expected answer, run in a loop. The tests share no objects of their own, but
 * two touch state of the whole process, the XDG_CONFIG_HOME variable and the LanguageManager's
 * locale, and set it again before they end.
 */
#include "converter/ConversionTask.hpp"
#include "platform/LanguageManager.hpp"
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>

using namespace morv;

TEST(OutputFormat, RawValuesAndExtensionsAreDistinct) {
    EXPECT_EQ(OutputFormat::fromRawValue("jpeg"), OutputFormat(OutputFormat::jpeg));
    EXPECT_EQ(OutputFormat::fromRawValue("jpg"), std::nullopt);
    EXPECT_EQ(OutputFormat::fromRawValue("tif"), std::nullopt);
    EXPECT_EQ(OutputFormat::fromRawValue("HEIC"), std::nullopt);
    // Both tables follow the order of allCases, whose size bounds the loop, so a format added or
    // moved there must be added or moved here too. Raw value and extension differ for two of them:
    // "jpeg" writes .jpg and "tiff" writes .tif, which is why "jpg" and "tif" name no format
    // above.
    const QString ext[] = {"heic", "jpg", "png", "tif"};
    const QString raw[] = {"heic", "jpeg", "png", "tiff"};
    for (std::size_t i = 0; i < OutputFormat::allCases.size(); ++i) {
        const OutputFormat f = OutputFormat::allCases[i];
        EXPECT_EQ(f.fileExtension(), ext[i]);
        EXPECT_EQ(f.rawValue(), raw[i]);
        EXPECT_EQ(OutputFormat::fromRawValue(raw[i]), f);
        EXPECT_FALSE(f.subtitle().isEmpty());
    }
}

TEST(QualityPreset, OnlyExactNumbersNamePresets) {
    EXPECT_EQ(QualityPreset::fromRawValue(0.95), QualityPreset(QualityPreset::high));
    EXPECT_EQ(QualityPreset::fromRawValue(1.0), QualityPreset(QualityPreset::lossless));
    EXPECT_EQ(QualityPreset::fromRawValue(0.8), QualityPreset(QualityPreset::compact));
    // Nothing is rounded to the nearest preset: 0.85 lies between compact's 0.8 and high's 0.95
    // and names neither. NaN equals no number, so it has to come out as no preset too.
    for (double q : {0.85, 0.0, 0.9000001, std::nan("")}) EXPECT_EQ(QualityPreset::fromRawValue(q), std::nullopt) << q;
}

TEST(SizeMode, RawValues) {
    EXPECT_EQ(SizeMode::fromRawValue("4k"), SizeMode(SizeMode::fourK));
    // The stored text is "4k"; the enumerator's own spelling isn't accepted in its place.
    EXPECT_EQ(SizeMode::fromRawValue("fourK"), std::nullopt);
    EXPECT_EQ(SizeMode(SizeMode::custom).rawValue(), "custom");
}

TEST(OutputMode, DisplayTextAndFolder) {
    // The text is the path's last two components, or the one there is. A trailing slash adds no
    // empty component, so "/Users/a/Exports/" still gives "a/Exports".
    EXPECT_EQ(OutputMode::custom("/Photos").displayText(), "Photos");
    EXPECT_EQ(OutputMode::custom("/Users/a/Exports").displayText(), "a/Exports");
    EXPECT_EQ(OutputMode::custom("/Users/a/Exports/").displayText(), "a/Exports");
    EXPECT_EQ(OutputMode::downloads().displayText(), "Downloads/Quorine");
    EXPECT_EQ(OutputMode::custom("/x/y").directoryURL(), "/x/y");
    // value(0) gives an empty string when the list is empty, and the assertion then stops the test
    // before it compares against a bare "/Quorine".
    const QString downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation).value(0);
    ASSERT_FALSE(downloads.isEmpty());
    EXPECT_EQ(OutputMode::downloads().directoryURL(), QDir::cleanPath(downloads + "/Quorine"));

    EXPECT_EQ(OutputMode::downloads(), OutputMode::downloads());
    EXPECT_EQ(OutputMode::custom("/a"), OutputMode::custom("/a"));
    EXPECT_NE(OutputMode::custom("/a"), OutputMode::custom("/b"));
    EXPECT_NE(OutputMode::custom("/a"), OutputMode::downloads());
}

// The default folder is shown as the one written into, wherever the desktop keeps its downloads.
TEST(OutputMode, TheDefaultFolderIsShownWhereItIs) {
    QTemporaryDir config;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const struct {
        const char* userDirs;  // the desktop's names of its folders; none: its own default
        QString shown;
    } cases[] = {
        {nullptr, "Downloads/Quorine"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "Téléchargements/Quorine"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched/Web\"\n", "Web/Quorine"},
    };
    for (const auto& c : cases) {
        // On Linux, QStandardPaths reads this file from the config folder at each call, so
        // rewriting it between rows is enough to change the downloads folder.
        QFile dirs(config.filePath("user-dirs.dirs"));
        if (c.userDirs) {
            ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
            dirs.write(c.userDirs);
            // Closing flushes the buffered text; without it the calls below could read an empty
            // file.
            dirs.close();
        } else {
            dirs.remove();
        }
        EXPECT_EQ(OutputMode::downloads().displayText(), c.shown);
        // The leading slash makes the first shown component match whole. For $HOME/Fetched/Web the
        // path ends in "/Web/Quorine" while "Fetched" is left out of the text.
        EXPECT_TRUE(OutputMode::downloads().directoryURL().endsWith("/" + c.shown)) << OutputMode::downloads().directoryURL().toStdString();
    }
    // A null array means the variable was unset, an empty one that it was set to nothing; each is
    // put back as it was.
    if (before.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", before);
}

TEST(IsInTrash, Components) {
    const QString home = QDir::homePath();
    struct Case { QString path; bool inTrash; };
    // Names match as whole components and by case: ".trash" is no trash, and a plain "Trash"
    // counts under the user's data folder but not under /data.
    const Case cases[] = {
        {"/Volumes/Disk/.Trashes/501/photos", true},
        {home + "/.Trash/folder", true},
        {"/media/disk/.Trash-1000/files/x", true},
        {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/Photos", true},
        {"/data/Trash/photos", false},
        {"/data/.trash/photos", false},
        {"/data/a/../.Trash", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isInTrash(c.path), c.inTrash) << c.path.toStdString();
}

TEST(ConversionTask, SizeRatioText) {
    ConversionTask t;
    t.originalSize = 4000000;
    EXPECT_EQ(t.sizeRatioText(), std::nullopt);
    t.convertedSize = 3000000;
    EXPECT_EQ(t.sizeRatioText(), QString("75%"));
    t.convertedSize = 6000000;
    EXPECT_EQ(t.sizeRatioText(), QString("150%"));
    // The converted size is still 6000000 here, so only the zero original takes the text away.
    t.originalSize = 0;
    EXPECT_EQ(t.sizeRatioText(), std::nullopt);
    EXPECT_NE(ConversionTask().id, ConversionTask().id);
}

// A completed entry names its output where that isn't its source's plain name, so that two entries of one name
// (a replaced watched photo and the earlier one) each say which output is theirs; a kept file's note says it too.
TEST(ConversionTask, ACompletedEntryNamesAnOutputThatTookAnotherName) {
    using S = ConversionTask::Status;
    // The note depends on the output's base name, not its extension. Only the last suffix is
    // dropped, so "w00.raw.jpg" has the base "w00.raw" and an output "w00.heic" counts as renamed.
    // The last two rows repeat the numbered row's paths, so their status alone silences the note.
    const struct {
        const char* name;
        S status;
        QString source, output;
        std::optional<QString> kept, note;
    } rows[] = {
        {"its plain name", S::completed, "/card/w00.jpg", "/out/w00.jpg", {}, std::nullopt},
        {"its plain name, another format", S::completed, "/card/w00.jpg", "/out/w00.heic", {}, std::nullopt},
        {"a numbered name", S::completed, "/card/w00.jpg", "/out/w00_2.jpg", {}, "Saved as w00_2.jpg"},
        {"a name its source's base only starts", S::completed, "/card/w00.raw.jpg", "/out/w00.heic", {}, "Saved as w00.heic"},
        {"a file of the user's kept at the name", S::completed, "/card/w00.jpg", "/out/w00_2.jpg", "/out/w00.jpg",
         "Saved as w00_2.jpg — w00.jpg was already there and is kept"},
        {"not written yet", S::converting, "/card/w00.jpg", "/out/w00_2.jpg", {}, std::nullopt},
        {"failed", S::failed, "/card/w00.jpg", "/out/w00_2.jpg", {}, std::nullopt},
    };
    // The expected notes are English, whatever locale the process started with.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ConversionTask t;
        t.status = row.status;
        t.sourceURL = row.source;
        t.outputURL = row.output;
        t.keptFileURL = row.kept;
        EXPECT_EQ(t.outputNote(), row.note);
    }
    ConversionTask numbered;
    numbered.status = S::completed;
    numbered.sourceURL = "/card/w00.jpg";
    numbered.outputURL = "/out/w00_2.jpg";
    // The callback is given the file name alone, and what it returns takes the name's place in the
    // sentence.
    EXPECT_EQ(numbered.outputNote([](const QString& name) { return "<" + name + ">"; }), "Saved as <w00_2.jpg>");
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(numbered.outputNote(), "w00_2.jpg として保存しました");
    // The locale outlives this test, so later ones in the same process would otherwise get
    // Japanese text.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

TEST(WatermarkSettings, PositionsAndEquality) {
    // Column and row are clamped to 0..2: (5, -1) becomes (2, 0), the top right, and (0, 9)
    // becomes (0, 2), the bottom left.
    EXPECT_EQ(WatermarkPosition::fromColumnRow(5, -1), WatermarkPosition(WatermarkPosition::topRight));
    EXPECT_EQ(WatermarkPosition::fromColumnRow(1, 1), WatermarkPosition(WatermarkPosition::midCenter));
    EXPECT_EQ(WatermarkPosition::fromColumnRow(0, 9), WatermarkPosition(WatermarkPosition::bottomLeft));
    EXPECT_EQ(WatermarkPosition::fromRawValue("bottomCenter"), WatermarkPosition(WatermarkPosition::bottomCenter));
    EXPECT_EQ(WatermarkPosition::fromRawValue("BottomCenter"), std::nullopt);
    EXPECT_EQ(WatermarkFont::fromRawValue("sansSerif"), WatermarkFont(WatermarkFont::sansSerif));
    EXPECT_EQ(WatermarkColor::fromRawValue("gray"), std::nullopt);

    const WatermarkSettings a;
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.position, WatermarkPosition::bottomRight);
    WatermarkSettings b = a;
    EXPECT_EQ(a, b);
    // Opacity is all that differs from the copy, so it alone must make the two unequal.
    b.opacity = 0.70000001;
    EXPECT_NE(a, b);
}
