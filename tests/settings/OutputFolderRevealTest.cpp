/*
 * Checks what an output mode resolves to: the folder's path, whether it is ready, and the reason
 * given when its drive is out. One test runs a table of modes against real paths, then looks for
 * folders made by mistake; the other compares the reason in four locales. Both set the locale on
 * the shared language manager first, because the reason is worded in it.
 */
#include "settings/OutputFolderReveal.hpp"
#include "platform/LanguageManager.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using namespace morv;

namespace {

using L = LanguageManager::AppLocale;

// Hidden entries count too, so nothing made in the folder goes unseen; without leaving out the dot
// entries an untouched folder would never compare as empty.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The folder is made where it is missing, unless the drive it was chosen on is out. A plain folder stands for a
// mount point whose drive is out (the bare folder left on the disk below), "/" for one whose drive is in.
TEST(OutputFolderReveal, MakesTheFolderUnlessTheDriveItWasChosenOnIsOut) {
    LanguageManager::shared().setLocale(L::en);
    QTemporaryDir dir;
    // Only `card` is created. `gone` stays a mere path, so the check after the loop can tell
    // whether a case made it.
    const QString bare = dir.filePath("card"), gone = dir.filePath("gone");
    ASSERT_TRUE(QDir().mkpath(bare));
    // A regular file can't hold a folder, so "file/sub" can't be made although no drive is
    // involved.
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto out = [](const QString& drive) { return "The drive it is on (" + drive + ") isn't there — plug it in again"; };
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/Quorine";

    // The last case isn't ready yet expects an empty reason: the text is for a drive that is out,
    // not for other failures.
    const struct {
        const char* name;
        OutputMode mode;
        bool ready;
        QString why;
    } cases[] = {
        {"the default folder", OutputMode::downloads(), true, {}},
        {"a folder of the root's file system", OutputMode::custom(dir.filePath("a #b/c?d")).onDrive({}), true, {}},
        {"a folder whose drive was not noted yet", OutputMode::custom(dir.filePath("new")), true, {}},
        {"a folder on a drive that is in", OutputMode::custom(dir.filePath("in/out")).onDrive("/"), true, {}},
        {"the drive's own folder, the drive out", OutputMode::custom(bare).onDrive(bare), false, out(bare)},
        {"a folder on the drive, the drive out", OutputMode::custom(bare + "/out/1").onDrive(bare), false, out(bare)},
        {"a folder on a drive that is out and whose mount point went", OutputMode::custom(gone + "/out").onDrive(gone), false, out(gone)},
        {"a file in the way", OutputMode::custom(dir.filePath("file/sub")), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputFolderReveal reveal = OutputFolderReveal::of(c.mode);
        EXPECT_EQ(reveal.folder, c.mode.isCustom() ? c.mode.customFolder() : downloads);
        EXPECT_EQ(reveal.ready, c.ready);
        EXPECT_EQ(reveal.why, c.why);
        if (c.ready) {
            EXPECT_TRUE(QFileInfo(reveal.folder).isDir());
        }
    }
    EXPECT_EQ(entries(bare), QStringList()) << "made on the disk below the drive";
    EXPECT_FALSE(QFileInfo::exists(gone)) << "the drive's mount point was made anew";
}

TEST(OutputFolderReveal, SaysThatTheDriveIsOutInEachLanguage) {
    QTemporaryDir dir;
    const L before = LanguageManager::shared().locale();
    const struct {
        L locale;
        const char* why;
    } texts[] = {
        {L::en, "The drive it is on (%1) isn't there — plug it in again"},
        {L::zh, "它所在的磁盘(%1)不在了 —— 请重新插上"},
        {L::zhHant, "它所在的磁碟(%1)不在了 —— 請重新插上"},
        {L::ja, "そのドライブ(%1)がありません —— もう一度接続してください"},
    };
    for (const auto& t : texts) {
        LanguageManager::shared().setLocale(t.locale);
        const QString drive = dir.filePath("card");
        // EXPECT, not ASSERT: a mismatch must not leave the test before the earlier locale is put
        // back.
        EXPECT_EQ(OutputFolderReveal::of(OutputMode::custom(drive + "/out").onDrive(drive)).why, QString::fromUtf8(t.why).arg(drive));
    }
    LanguageManager::shared().setLocale(before);
}

} // namespace
