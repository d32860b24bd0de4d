// The import: which files become frames, what is counted as left out, the summary line and the banner.
#include "DarkroomTestFixture.hpp"

#include "platform/LanguageManager.hpp"

#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace morv;
using namespace morv::test;

namespace {

class DarkroomImportTest : public DarkroomFixture {
protected:
    QStringList names() const {
        QStringList out;
        for (const QString& s : vm->sourceURLs()) out.append(QDir(dir.path()).relativeFilePath(s));
        return out;
    }
};

const QString kTwins = QStringLiteral(" file(s) share a name with a RAW / DNG of the same frame; kept the RAW only");
const QString kOnTable = QStringLiteral(" file(s) already on the light table");
const QString kNoScans = QStringLiteral(" folder(s) contain no usable scans (JPEG / HEIC / PNG / TIFF / DNG / camera RAW)");
const QString kUnsupported =
    QStringLiteral(" file(s) in an unsupported format (use JPEG / HEIC / PNG / TIFF / DNG / camera RAW)");
const QString kInaccessible = QStringLiteral(" file(s) couldn't be accessed; choose them again with Open");
const QString kLimit = QStringLiteral(" file(s) exceeded the batch limit and were not added");

// Which of the dropped files become frames, and the one line that reports the rest.
TEST_F(DarkroomImportTest, KeepsOneFilePerFrameAndReportsTheRest) {
    struct Case {
        const char* name;
        QStringList onTable;   // imported first
        QStringList files;     // created, then dropped
        QStringList expected;  // the roll's sources afterwards
        std::optional<QString> banner;
    };
    const std::vector<Case> cases = {
        {"RAW twin", {}, {"r/IMG_1.DNG", "r/IMG_1.JPG"}, {"r/IMG_1.DNG"}, "1" + kTwins},
        {"HEIC whose DNG is on the table", {"r/IMG_1.DNG"}, {"r/IMG_1.HEIC"}, {"r/IMG_1.DNG"}, "1" + kTwins},
        {"TIFF and DNG both kept", {}, {"r/a.tif", "r/a.dng"}, {"r/a.dng", "r/a.tif"}, std::nullopt},
        {"PNG and DNG both kept", {}, {"r/a.png", "r/a.dng"}, {"r/a.dng", "r/a.png"}, std::nullopt},
        {"DNG in another folder", {}, {"r/x/b.dng", "r/y/b.jpg"}, {"r/x/b.dng", "r/y/b.jpg"}, std::nullopt},
        {"re-drop of three", {"r/1.tif", "r/2.tif", "r/3.tif"}, {"r/1.tif", "r/2.tif", "r/3.tif"},
         {"r/1.tif", "r/2.tif", "r/3.tif"}, "3" + kOnTable},
        {"sorted by path, case and digits as characters", {}, {"r/frame2.tif", "r/a.tif", "r/frame10.tif", "r/B.tif"},
         {"r/B.tif", "r/a.tif", "r/frame10.tif", "r/frame2.tif"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm = makeViewModel();
        QDir(dir.filePath("r")).removeRecursively();
        QStringList all = c.onTable;
        all += c.files;
        touch(all);
        if (!c.onTable.isEmpty()) {
            QStringList first;
            for (const QString& f : c.onTable) first.append(path(f));
            vm->importURLs(first);
        }
        vm->setErrorBanner(std::nullopt);
        QStringList dropped;
        for (const QString& f : c.files) dropped.append(path(f));
        vm->importURLs(dropped);
        EXPECT_EQ(names(), c.expected);
        EXPECT_EQ(vm->errorBanner(), c.banner);
        EXPECT_EQ(qsizetype(vm->queue().items.size()), c.expected.size());
    }
}

// A re-drop adds nothing, so nothing new is previewed or analysed.
TEST_F(DarkroomImportTest, RedropStartsNothing) {
    const QStringList files = touch({"r/1.tif", "r/2.tif", "r/3.tif"});
    vm->importURLs(files);
    ASSERT_TRUE(waitForAnalyses(1));
    const std::size_t analyses = pipeline->calls.size();
    const NegativeBatchQueue before = vm->queue();
    vm->importURLs(files);
    spin();
    EXPECT_EQ(pipeline->calls.size(), analyses);
    EXPECT_EQ(vm->queue(), before);
}

// Each entry is judged by its name; a link to an image file is listed under its own path, a linked folder is
// not entered (no loops), a dangling link is passed over.
TEST_F(DarkroomImportTest, FolderWalkKeepsLinkedFilesAndSkipsHiddenAndOtherEntries) {
    touch({"w/A.JPG", "w/.B.jpg", "w/c.txt", "w/sub/deeper/d.tif", "w/.hidden/e.tif", "other/f.tif", "elsewhere/g.tif"});
    ASSERT_TRUE(QFile::link(path("w/A.JPG"), path("w/link.jpg")));
    ASSERT_TRUE(QFile::link(path("elsewhere/g.tif"), path("w/sub/outside.tif")));
    ASSERT_TRUE(QFile::link(path("other"), path("w/linkedFolder")));
    ASSERT_TRUE(QFile::link(path("w"), path("w/sub/loop")));
    ASSERT_TRUE(QFile::link(path("gone.tif"), path("w/dangling.tif")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("w/pipe.tif")).constData(), 0600), 0);  // not a regular file
    EXPECT_EQ(DarkroomViewModel::collectImageFiles(path("w")),
              QStringList({path("w/A.JPG"), path("w/link.jpg"), path("w/sub/deeper/d.tif"), path("w/sub/outside.tif")}));
    EXPECT_TRUE(DarkroomViewModel::collectImageFiles(path("missing")).isEmpty());

    // Dropped as a folder, the linked file becomes a frame; the dangling link raises nothing.
    vm->importURLs({path("w/sub")});
    EXPECT_EQ(names(), QStringList({"w/sub/deeper/d.tif", "w/sub/outside.tif"}));
    EXPECT_FALSE(vm->errorBanner());
}

// A folder of text files, an unsupported file, a missing item, a twin and a file already on the table: one of
// each kind, reported in the fixed order.
TEST_F(DarkroomImportTest, EveryKindOfSkipInOneLine) {
    const QStringList first = touch({"r/on.tif"});
    vm->importURLs(first);
    touch({"texts/a.txt", "texts/b.md", "r/notes.txt", "r/p.dng", "r/p.jpg"});
    vm->setErrorBanner(std::nullopt);
    vm->importURLs({path("texts"), path("r/notes.txt"), path("gone/x.tif"), path("r/p.dng"), path("r/p.jpg"), path("r/on.tif")});
    EXPECT_EQ(vm->errorBanner(),
              QStringList({"1" + kTwins, "1" + kUnsupported, "1" + kNoScans, "1" + kInaccessible, "1" + kOnTable})
                  .join(QStringLiteral(" · ")));
    EXPECT_EQ(names(), QStringList({"r/on.tif", "r/p.dng"}));
}

// Mend: a file dropped with its folder is one frame; the second copy counts as already on the table.
TEST_F(DarkroomImportTest, FileDroppedWithItsFolderIsOneFrame) {
    touch({"r/a.tif", "r/b.tif"});
    QFile::link(path("r/a.tif"), path("link-a.tif"));
    vm->importURLs({path("r/a.tif"), path("r"), path("link-a.tif")});
    EXPECT_EQ(names(), QStringList({"r/a.tif", "r/b.tif"}));
    EXPECT_EQ(vm->errorBanner(), "2" + kOnTable);
}

TEST_F(DarkroomImportTest, BannerRule) {
    struct Case {
        const char* name;
        std::optional<QString> before;
        int files;      // new files dropped (over 120 puts up the limit banner)
        bool withSkip;  // one unsupported file too
        std::optional<QString> after;
    };
    const QString skip = "1" + kUnsupported;
    const std::vector<Case> cases = {
        {"nothing to report keeps the old banner", "old", 1, false, "old"},
        {"no banner becomes the summary", std::nullopt, 1, true, skip},
        {"an old banner is replaced", "old", 1, true, skip},
        {"the limit banner of this import stays in front", std::nullopt, 121, true, "1" + kLimit + " · " + skip},
        {"a limit banner replacing an old one stays in front", "old", 121, true, "1" + kLimit + " · " + skip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm = makeViewModel();
        QDir(dir.filePath("b")).removeRecursively();
        QStringList names;
        for (int i = 0; i < c.files; ++i) names.append(QStringLiteral("b/%1.tif").arg(i, 3, 10, QChar(u'0')));
        if (c.withSkip) names.append(QStringLiteral("b/readme.txt"));
        vm->setErrorBanner(c.before);
        vm->importURLs(touch(names));
        EXPECT_EQ(vm->errorBanner(), c.after);
    }
    vm->setErrorBanner(QStringLiteral("old"));
    vm->importURLs({});
    EXPECT_EQ(vm->errorBanner(), QStringLiteral("old"));
}

// 130 files on an empty roll: 120 frames, the ten others kept as sources without a frame, and those count as
// already on the table when dropped again.
TEST_F(DarkroomImportTest, SourcesPastTheLimitStayWithoutAFrame) {
    QStringList names;
    for (int i = 0; i < 130; ++i) names.append(QStringLiteral("big/%1.tif").arg(i, 3, 10, QChar(u'0')));
    const QStringList files = touch(names);
    vm->importURLs(files);
    EXPECT_EQ(vm->sourceURLs().size(), 130);
    EXPECT_EQ(vm->queue().items.size(), 120u);
    EXPECT_EQ(vm->queue().truncatedCount, 10);
    EXPECT_EQ(vm->errorBanner(), "10" + kLimit);
    vm->importURLs({files.last()});
    EXPECT_EQ(vm->sourceURLs().size(), 130);
    EXPECT_EQ(vm->errorBanner(), "1" + kOnTable);  // the earlier import's banner is replaced
}

TEST_F(DarkroomImportTest, WatchedFilesCarryTheirPlanUnderTheirCanonicalPath) {
    touch({"watch/A.tif", "watch/on.tif"});
    vm->importURLs({path("watch/on.tif")});
    auto plan = std::make_shared<DarkroomExportPlan>();
    plan->settings.quality = 0.5;
    QFile::link(path("watch"), path("watchLink"));
    vm->importURLs({path("watchLink/A.tif"), path("watch/on.tif")}, plan);
    ASSERT_EQ(vm->exportRuns().autoExportPending().size(), 1u);
    // Links resolved, letter case kept.
    EXPECT_EQ(vm->exportRuns().autoExportPending().begin()->first, path("watch/A.tif"));
    EXPECT_EQ(vm->exportRuns().autoExportPending().begin()->second->settings.quality, 0.5);
}

// The open panel's first filter shows exactly the files the import takes, in either letter case; the last
// shows every file. The label follows the language.
TEST_F(DarkroomImportTest, ChooserFiltersMatchWhatTheImportTakes) {
    const QStringList filters = DarkroomViewModel::importNameFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[1], "All files (*)");
    const QRegularExpression form(QStringLiteral("^Images \\(([^()]+)\\)$"));
    const QRegularExpressionMatch m = form.match(filters[0]);
    ASSERT_TRUE(m.hasMatch()) << filters[0].toStdString();
    const QStringList patterns = m.captured(1).split(u' ');
    for (const QString& p : patterns) {
        ASSERT_TRUE(p.startsWith(QStringLiteral("*."))) << p.toStdString();
        EXPECT_TRUE(DarkroomViewModel::isImportable(QStringLiteral("frame") + p.mid(1))) << p.toStdString();
    }
    for (const char* name : {"a.tif", "a.TIFF", "a.jpg", "a.JPEG", "a.png", "a.heic", "a.HEIF", "a.dng", "a.DNG", "a.nef", "a.CR3", "a.raf"}) {
        const QString suffix = QStringLiteral("*.") + QFileInfo(QString::fromLatin1(name)).suffix();
        EXPECT_TRUE(patterns.contains(suffix)) << name;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_TRUE(DarkroomViewModel::importNameFilters().first().startsWith(QStringLiteral("画像 (")));
    EXPECT_EQ(DarkroomViewModel::importNameFilters().last(), QStringLiteral("すべてのファイル (*)"));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

TEST_F(DarkroomImportTest, PathOrderIsByCodePointAndStable) {
    // "é" composed and decomposed are one spelling; capitals before small letters; whole paths compared.
    QStringList paths = {"/r/roll2/a.tif", "/r/e\u0301.tif", "/r/roll1/z.tif", "/r/Z.tif", "/r/\u00e9.tif", "/r/a.tif"};
    DarkroomViewModel::sortByPath(paths);
    EXPECT_EQ(paths, QStringList({"/r/Z.tif", "/r/a.tif", "/r/roll1/z.tif", "/r/roll2/a.tif", "/r/e\u0301.tif", "/r/\u00e9.tif"}));
}

// New frames join after the existing ones; the existing keep their work, place and selection.
TEST_F(DarkroomImportTest, ImportAppendsAndStartsTheRun) {
    vm->importURLs(touch({"r/b.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(0);
    ASSERT_TRUE(waitForIdle());
    const QUuid selected = *vm->selectedID();
    vm->importURLs(touch({"r/a.tif"}));
    EXPECT_EQ(names(), QStringList({"r/b.tif", "r/a.tif"}));
    EXPECT_EQ(stateOf(0), NegativeBatchItem::State::Kind::done);
    EXPECT_NE(*vm->selectedID(), selected);  // a new id for the same frame
    EXPECT_EQ(vm->selectedID(), item(0).id);
    EXPECT_TRUE(vm->isRunning());
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(pipeline->calls.back()->request.path, path("r/a.tif"));
}

} // namespace
