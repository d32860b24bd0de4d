#include "platform/FileChooserController.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/PortalFileChooser.hpp"
#include "platform/UserDefaults.hpp"

#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QItemSelectionModel>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


using namespace morv;

namespace {

using Entry = FileChooserController::Entry;
using Kind = Entry::Kind;

// A folder with sub-folders, files of several types, hidden ones and links, as a user's Pictures folder is.
struct Pictures {
    QTemporaryDir dir;
    QString root;
    Pictures() : root(dir.path()) {
        for (const char* folder : {"Roll 12", "b-roll", ".cache"}) QDir(root).mkdir(folder);
        for (const char* file : {"a.png", "B.PNG", "c.jpg", "notes.txt", ".hidden.png"}) {
            QFile f(root + "/" + file);
            f.open(QIODevice::WriteOnly);
        }
        QFile::link(root + "/Roll 12", root + "/link to roll");
        QFile::link(root + "/gone", root + "/broken link");
        QFile::link(root + "/a.png", root + "/link to a.png");
    }
};

QStringList shown(const FileChooserController& c) {
    QStringList names;
    for (const Entry& e : c.entries()) names << e.name + (e.kind == Kind::folder ? "/" : e.kind == Kind::file ? "" : "?");
    return names;
}

bool settled(const FileChooserController& c) {
    if (c.listing() == FileChooserController::Listing::listing) return false;
    return std::none_of(c.entries().begin(), c.entries().end(), [](const Entry& e) {
        return e.state == Entry::State::checking || e.state == Entry::State::notAnswering;
    });
}

} // namespace

TEST(FileChooserController, ShowsWhatThePanelChoosesAndChoosesOnlyThat) {
    Pictures p;
    struct Case {
        const char* name;
        FileChooserRequest request;
        QStringList shown;
        QStringList select;    // names selected, in order
        QStringList chosen;    // relative to the folder; "." the folder itself
    };
    const QStringList folders{"b-roll/", "link to roll/", "Roll 12/"};
    const QString images = "Images (*.png *.PNG)";
    const Case cases[] = {
        {"a folder, none selected: the folder shown", {.kind = FileChooserRequest::Kind::folder}, folders, {}, {"."}},
        {"a folder selected", {.kind = FileChooserRequest::Kind::folder}, folders, {"Roll 12"}, {"Roll 12"}},
        {"a folder through a link", {.kind = FileChooserRequest::Kind::folder}, folders, {"link to roll"}, {"link to roll"}},
        {"one folder of two selected", {.kind = FileChooserRequest::Kind::folder}, folders, {"b-roll", "Roll 12"}, {"b-roll"}},
        {"a file where folders are chosen", {.kind = FileChooserRequest::Kind::folder}, folders, {"a.png"}, {"."}},
        {"files through their filter, none selected", {.kind = FileChooserRequest::Kind::files, .nameFilters = {images}},
         folders + QStringList{"a.png", "B.PNG", "link to a.png"}, {}, {}},
        {"several files", {.kind = FileChooserRequest::Kind::files, .multiple = true, .nameFilters = {images}},
         folders + QStringList{"a.png", "B.PNG", "link to a.png"}, {"B.PNG", "Roll 12", "link to a.png", "c.jpg"}, {"B.PNG", "link to a.png"}},
        {"one file", {.kind = FileChooserRequest::Kind::files, .nameFilters = {images}},
         folders + QStringList{"a.png", "B.PNG", "link to a.png"}, {"a.png", "B.PNG"}, {"a.png"}},
        {"every file without a filter", {.kind = FileChooserRequest::Kind::files},
         folders + QStringList{"a.png", "B.PNG", "c.jpg", "link to a.png", "notes.txt"}, {"notes.txt"}, {"notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileChooserController chooser(c.request);
        chooser.open(p.root);
        ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
        EXPECT_EQ(chooser.listing(), FileChooserController::Listing::ready);
        EXPECT_EQ(shown(chooser), c.shown);
        chooser.select(c.select);
        QStringList expected;
        for (const QString& name : c.chosen) expected << (name == "." ? p.root : p.root + "/" + name);
        EXPECT_EQ(chooser.chosen(), expected);
        EXPECT_EQ(chooser.canChoose(), !expected.isEmpty());
    }
}

TEST(FileChooserController, GoesWhereItIsToldAndSaysWhatCantBeRead) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    Pictures p;
    FileChooserController chooser({.kind = FileChooserRequest::Kind::folder});
    chooser.open(p.root + "/Roll 12/../b-roll/");
    EXPECT_EQ(chooser.folder(), p.root + "/b-roll");
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    EXPECT_TRUE(chooser.entries().isEmpty());
    EXPECT_EQ(chooser.chosen(), QStringList{p.root + "/b-roll"});

    chooser.up();
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    chooser.openEntry("link to roll");
    EXPECT_EQ(chooser.folder(), p.root + "/link to roll");

    // "~" is the home by its bytes, also where they aren't text.
    const QByteArray home = p.root.toUtf8() + "/home \xe9";
    ASSERT_EQ(::mkdir(home.constData(), 0700), 0);
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(home.toStdString()); });
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home);
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
    chooser.open("~");
    EXPECT_EQ(encodePath(chooser.folder()), home);
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    EXPECT_EQ(chooser.listing(), FileChooserController::Listing::ready) << "the home whose path isn't text wasn't read";
    chooser.open("~/../b-roll");
    EXPECT_EQ(chooser.folder(), p.root + "/b-roll");
    chooser.open("~");
    chooser.open("");
    EXPECT_EQ(encodePath(chooser.folder()), home) << "nothing typed went somewhere";

    // A typed path is taken from the folder shown, as a shell takes it; one that leads nowhere says so.
    QFile::link(p.root + "/loop", p.root + "/loop");
    using L = FileChooserController::Listing;
    struct Case {
        QString from, typed, folder;
        L listing;
        QString note;
    };
    const Case cases[] = {
        {p.root, "b-roll", p.root + "/b-roll", L::ready, ""},
        {p.root + "/b-roll", "../Roll 12/", p.root + "/Roll 12", L::ready, ""},
        {p.root + "/b-roll", "  ..  ", p.root, L::ready, ""},
        {p.root, "Pictures", p.root + "/Pictures", L::missing, "This folder doesn't exist"},
        {p.root, p.root + "/no such folder", p.root + "/no such folder", L::missing, "This folder doesn't exist"},
        {p.root, "c.jpg/inside", p.root + "/c.jpg/inside", L::missing, "This folder doesn't exist"},
        {p.root, "loop", p.root + "/loop", L::unreadable, "This folder can't be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        chooser.open(c.from);
        ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
        chooser.openTyped(c.typed);
        EXPECT_EQ(chooser.folder(), c.folder);
        ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
        EXPECT_EQ(chooser.listing(), c.listing);
        EXPECT_EQ(chooser.listingNote(), c.note);
        EXPECT_EQ(chooser.canChoose(), c.listing == L::ready) << "a folder that isn't there is chosen";
    }
    chooser.open("/");
    chooser.up();
    EXPECT_EQ(chooser.folder(), "/");
}

TEST(FileChooserController, AnEntryNotAnsweringSaysSoInEachLanguage) {
    const Entry late{"X", Kind::unknown, Entry::State::notAnswering};
    struct Case {
        LanguageManager::AppLocale locale;
        QString note;
    };
    const Case cases[] = {{LanguageManager::AppLocale::en, "Not answering"}, {LanguageManager::AppLocale::zh, "没有响应"},
                          {LanguageManager::AppLocale::zhHant, "沒有回應"}, {LanguageManager::AppLocale::ja, "応答なし"}};
    for (const Case& c : cases) {
        LanguageManager::shared().setLocale(c.locale);
        EXPECT_EQ(FileChooserController::entryNote(late), c.note);
        EXPECT_EQ(FileChooserController::entryNote({"Y", Kind::folder, Entry::State::checking}), "");
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

TEST(PortalFileChooser, FiltersAndRequestPathsAsThePortalTakesThem) {
    using F = PortalFileChooser::Filter;
    struct Case {
        QStringList nameFilters;
        QList<F> filters;
    };
    const Case cases[] = {
        {{"Images (*.png *.PNG)", "All files (*)"}, {F{"Images", {"*.png", "*.PNG"}}, F{"All files", {"*"}}}},
        {{"*.tif *.tiff"}, {F{"*.tif *.tiff", {"*.tif", "*.tiff"}}}},
        {{"Images  ( *.png  ) "}, {F{"Images", {"*.png"}}}},
        {{"", "Nothing ()"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PortalFileChooser::portalFilters(c.nameFilters), c.filters) << c.nameFilters.join('|').toStdString();
    EXPECT_EQ(PortalFileChooser::requestPath(":1.42", "morv_7_1"), "/org/freedesktop/portal/desktop/request/1_42/morv_7_1");
}

// The filters take a name whatever its case, as a camera or a copy from another system writes it.
TEST(FileChooserController, FiltersTakeNamesWithoutRegardToCase) {
    const FileChooserController chooser({.kind = FileChooserRequest::Kind::files, .nameFilters = {"Photos (*.heic *.jpg)", "TIFF (*.tif)"}});
    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {{"a.heic", true},   {"A.HEIC", true},     {"Mixed.Heic", true}, {"b.JpG", true}, {"c.TIF", true},
                          {"d.png", false},   {"heic", false},      {"e.heic.txt", false}, {"f.tiff", false}};
    for (const Case& c : cases) EXPECT_EQ(chooser.filterTakes(c.name), c.taken) << c.name;
    EXPECT_TRUE(FileChooserController({.kind = FileChooserRequest::Kind::files}).filterTakes("anything.xyz"));
}

// Hidden entries on request; a link that leads back into itself is shown and says so, never silently left out.
TEST(FileChooserController, ShowsHiddenEntriesOnRequestAndALinkLoop) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    Pictures p;
    QFile::link(p.root + "/loop", p.root + "/loop");
    FileChooserController chooser({.kind = FileChooserRequest::Kind::folder});
    chooser.open(p.root);
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    EXPECT_EQ(shown(chooser), (QStringList{"b-roll/", "link to roll/", "loop?", "Roll 12/"}));
    const auto loop = std::find_if(chooser.entries().begin(), chooser.entries().end(), [](const Entry& e) { return e.name == "loop"; });
    ASSERT_NE(loop, chooser.entries().end());
    EXPECT_EQ(loop->state, Entry::State::loop);
    EXPECT_EQ(FileChooserController::entryNote(*loop), "Link leads back to itself");
    EXPECT_FALSE(chooser.selectable(*loop));

    chooser.setShowsHidden(true);
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    EXPECT_EQ(shown(chooser), (QStringList{".cache/", "b-roll/", "link to roll/", "loop?", "Roll 12/"}));
    EXPECT_EQ(chooser.folder(), p.root);
}

// The places: home, each drive mounted under /media or /run/media once, then the folder last used.
TEST(FileChooserController, PlacesAreHomeTheMountedDrivesAndTheLastFolder) {
    const QByteArray table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "40 22 8:17 / /media/alice/CARD rw - vfat /dev/sdb1 rw\n"
                             "41 22 8:33 / /run/media/bob/My\\040Photos rw - exfat /dev/sdc1 rw\n"
                             "42 22 0:50 / /media rw - tmpfs tmpfs rw\n"
                             "43 22 8:17 / /media/alice/CARD rw - vfat /dev/sdb1 rw\n"
                             "44 22 0:60 / /home/alice/mnt rw - fuse.sshfs host: rw\n"
                             "bad line\n";
    struct Case {
        const char* name;
        QString last;
        QStringList places;
    };
    const QStringList drives{"/media/alice/CARD", "/run/media/bob/My Photos"};
    const Case cases[] = {
        {"no folder used yet", {}, QStringList{"/home/alice"} + drives},
        {"a folder used", "/home/alice/Pictures/", QStringList{"/home/alice"} + drives + QStringList{"/home/alice/Pictures"}},
        {"the folder used is a drive", "/media/alice/CARD", QStringList{"/home/alice"} + drives},
    };
    for (const Case& c : cases) EXPECT_EQ(FileChooserController::places("/home/alice", table, c.last), c.places) << c.name;
}

// A chooser opens where the last one of its kind was left: choosers of files and of folders each keep their own.
TEST(FileChooserController, OpensWhereTheLastOfItsKindWasLeft) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("settings.ini"));
    FileChooserController files({.kind = FileChooserRequest::Kind::files}), folders({.kind = FileChooserRequest::Kind::folder});
    EXPECT_EQ(FileChooserController::lastFolder(defaults, FileChooserRequest::Kind::files), "");
    files.open(dir.path() + "/photos");
    files.rememberFolder(defaults);
    folders.open(dir.path() + "/outputs");
    folders.rememberFolder(defaults);
    EXPECT_EQ(FileChooserController::lastFolder(defaults, FileChooserRequest::Kind::files), dir.path() + "/photos");
    EXPECT_EQ(FileChooserController::lastFolder(defaults, FileChooserRequest::Kind::folder), dir.path() + "/outputs");

    // A folder whose path isn't text, beside the one its U+FFFD spelling names: the next start's chooser opens in it.
    const QByteArray raw = dir.path().toUtf8() + "/roll \xe9", twin = dir.path().toUtf8() + "/roll \xef\xbf\xbd";
    for (const QByteArray& folder : {raw, twin}) ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(raw.toStdString()); });
    files.open(decodePath(raw));
    ASSERT_TRUE(test::waitUntil([&] { return settled(files); }));
    files.rememberFolder(defaults);
    // The next start reads what is on the disk: a copy, which this process has no settings of in memory.
    defaults.sync();
    ASSERT_TRUE(QFile::copy(dir.filePath("settings.ini"), dir.filePath("next-start.ini")));
    const UserDefaults nextStart(dir.filePath("next-start.ini"));
    const QString last = FileChooserController::lastFolder(nextStart, FileChooserRequest::Kind::files);
    EXPECT_EQ(encodePath(last), raw);
    FileChooserController again({.kind = FileChooserRequest::Kind::files});
    again.open(last);
    ASSERT_TRUE(test::waitUntil([&] { return settled(again); }));
    EXPECT_EQ(again.listing(), FileChooserController::Listing::ready) << "the last folder read back can't be read";
    EXPECT_EQ(FileChooserController::lastFolder(nextStart, FileChooserRequest::Kind::folder), dir.path() + "/outputs");
}

// A selection made while the entries that lead elsewhere are still looked at is kept as they answer and move.
TEST(FileChooserController, ASelectionSurvivesTheEntriesThatAnswerLater) {
    Pictures p;
    FileChooserController chooser({.kind = FileChooserRequest::Kind::files, .multiple = true});
    bool selected = false;
    // Selected as the folder's rows come, before any link's look has answered.
    QObject::connect(&chooser, &QAbstractItemModel::rowsInserted, [&] {
        if (!std::exchange(selected, true)) chooser.select({"c.jpg", "notes.txt"});
    });
    chooser.open(p.root);
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    ASSERT_TRUE(selected);
    EXPECT_EQ(shown(chooser), (QStringList{"b-roll/", "link to roll/", "Roll 12/", "a.png", "B.PNG", "c.jpg", "link to a.png", "notes.txt"}));
    EXPECT_EQ(chooser.chosen(), (QStringList{p.root + "/c.jpg", p.root + "/notes.txt"}));
}

// Names the drive holds in bytes that aren't UTF-8 (a card from an older camera or another system): shown with
// U+FFFD, opened and chosen by the path that is the file, a link among them looked at by its own name.
TEST(FileChooserController, ANameThatIsntUtf8IsShownReadablyAndChosenAsItIs) {
    QTemporaryDir dir;
    const QByteArray folder = dir.path().toUtf8() + "/roll \xe9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    // QTemporaryDir removes by Qt's names, which can't reach these.
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(folder.toStdString()); });
    const QByteArray file = folder + "/bad\xff\xfename.png", link = folder + "/link \xff.png";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::symlink(file.constData(), link.constData()), 0);

    FileChooserController chooser({.kind = FileChooserRequest::Kind::files, .multiple = true, .nameFilters = {"Images (*.png)"}});
    chooser.open(dir.path());
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    ASSERT_EQ(chooser.entries().size(), 1);
    EXPECT_EQ(chooser.data(chooser.index(0), Qt::DisplayRole).toString(), QString("roll ") + QChar(QChar::ReplacementCharacter));
    chooser.openEntry(chooser.entries()[0].name);
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    ASSERT_EQ(chooser.listing(), FileChooserController::Listing::ready) << "the folder that isn't UTF-8 wasn't read";
    // The path field shows the folder readably, and entered unchanged stays in it.
    EXPECT_EQ(chooser.shownFolder(), dir.path() + "/roll " + QChar(QChar::ReplacementCharacter));
    chooser.openTyped(chooser.shownFolder());
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    EXPECT_EQ(encodePath(chooser.folder()), folder);
    ASSERT_EQ(chooser.listing(), FileChooserController::Listing::ready) << "the shown folder, entered, wasn't the folder";
    QStringList shownNames, names;
    for (int r = 0; r < chooser.rowCount(); ++r) shownNames << chooser.data(chooser.index(r), Qt::DisplayRole).toString();
    const QString u(QChar::ReplacementCharacter);
    EXPECT_EQ(shownNames, (QStringList{"bad" + u + u + "name.png", "link " + u + ".png"}));
    for (const Entry& e : chooser.entries()) names << e.name;
    chooser.select(names);
    const QStringList chosen = chooser.chosen();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(encodePath(chosen[0]), file);
    EXPECT_EQ(encodePath(chosen[1]), link);
    struct stat st {};
    EXPECT_EQ(::stat(encodePath(chosen[0]).constData(), &st), 0) << "the chosen path isn't the file";
}

// Enter in the list: the current entry is opened or chosen where it is all the selection is, else the selection is
// chosen; Ctrl+A leaves the current row on the first folder, and Enter then takes every file.
TEST(FileChooserController, EnterChoosesTheSelectionUnlessItIsTheCurrentEntryAlone) {
    Pictures p;
    using Kind = FileChooserRequest::Kind;
    struct Case {
        const char* name;
        Kind kind;
        QStringList selected;  // "*": every row, as Ctrl+A selects
        QString current;
        bool chooses;
        QString folderAfter;   // relative; "" the folder itself
    };
    const Case cases[] = {
        {"Ctrl+A over files and folders, the current row a folder", Kind::files, {"*"}, "b-roll", true, ""},
        {"nothing selected, on a folder", Kind::files, {}, "Roll 12", false, "Roll 12"},
        {"nothing selected, on nothing", Kind::files, {}, "", false, ""},
        {"one file, current", Kind::files, {"c.jpg"}, "c.jpg", true, ""},
        {"one file, the current row a folder", Kind::files, {"c.jpg"}, "b-roll", true, ""},
        {"two files", Kind::files, {"a.png", "c.jpg"}, "c.jpg", true, ""},
        {"a folder chooser, the current folder selected alone", Kind::folder, {"b-roll"}, "b-roll", false, "b-roll"},
        {"a folder chooser, two folders", Kind::folder, {"b-roll", "Roll 12"}, "Roll 12", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileChooserController chooser({.kind = c.kind, .multiple = true});
        chooser.open(p.root);
        ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
        const auto rowOf = [&](const QString& name) {
            for (int r = 0; r < chooser.rowCount(); ++r)
                if (chooser.entries()[r].name == name) return r;
            return -1;
        };
        if (c.selected == QStringList{"*"})
            chooser.selectionModel()->select(QItemSelection(chooser.index(0), chooser.index(chooser.rowCount() - 1)), QItemSelectionModel::ClearAndSelect);
        else
            chooser.select(c.selected);
        const QStringList chosen = chooser.chosen();
        EXPECT_EQ(chooser.enter(rowOf(c.current)), c.chooses);
        EXPECT_EQ(chooser.folder(), c.folderAfter.isEmpty() ? p.root : p.root + "/" + c.folderAfter);
        if (c.chooses) {
            EXPECT_EQ(chosen.size(), c.selected == QStringList{"*"} ? 5 : c.selected.size()) << chosen.join(", ").toStdString();
        }
    }
}

// A folder of links that lead to files, folders, nowhere and back into themselves, among plain entries, what they
// lead to in `elsewhere`: each link is shown where the entry it leads to would be, those that lead nowhere are left
// out, and a selection made as the first rows came holds the same entries after. What the model told its view is
// kept in `told`, and whether every entry had answered as the first rows came.
namespace {
struct Told {
    int inserted = 0, moved = 0, removed = 0;
    bool settledAtFirstRows = false;
};
void expectAFolderOfLinksInOrderKeepingItsSelection(const QString& root, const QString& elsewhere, int count, Told& told) {
    QDir().mkpath(root);
    QDir().mkpath(elsewhere);
    QStringList folders, files;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("e%1").arg(i, 3, 10, QLatin1Char('0'));
        switch (i % 5) {
        case 0: QFile(root + "/" + name + ".jpg").open(QIODevice::WriteOnly); files << name + ".jpg"; break;
        case 1: QDir(root).mkdir(name); folders << name + "/"; break;
        case 2: QFile(elsewhere + "/" + name).open(QIODevice::WriteOnly); QFile::link(elsewhere + "/" + name, root + "/" + name + ".jpg");
                files << name + ".jpg"; break;
        case 3: QDir(elsewhere).mkdir(name); QFile::link(elsewhere + "/" + name, root + "/" + name); folders << name + "/"; break;
        case 4: QFile::link(elsewhere + "/nothing", root + "/" + name + ".jpg"); break;
        }
    }
    QFile::link(root + "/e999", root + "/e999");
    folders << "e999?";
    FileChooserController chooser({.kind = FileChooserRequest::Kind::files, .multiple = true});
    const QStringList picked{"e000.jpg", "e015.jpg", QStringLiteral("e%1.jpg").arg(count - 5, 3, 10, QLatin1Char('0'))};
    QObject::connect(&chooser, &QAbstractItemModel::rowsInserted, [&] {
        if (told.inserted++ > 0) return;
        told.settledAtFirstRows = settled(chooser);
        chooser.select(picked);
    });
    QObject::connect(&chooser, &QAbstractItemModel::layoutChanged, [&] { ++told.moved; });
    QObject::connect(&chooser, &QAbstractItemModel::rowsRemoved, [&] { ++told.removed; });
    chooser.open(root);
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }, 20000));
    ASSERT_GT(told.inserted, 0);
    EXPECT_EQ(shown(chooser), folders + files);
    EXPECT_EQ(chooser.chosen(), (QStringList{root + "/" + picked[0], root + "/" + picked[1], root + "/" + picked[2]}));
    // The index follows the rows the links moved to.
    chooser.select({"e002.jpg", "e003"});
    EXPECT_EQ(chooser.chosen(), QStringList{root + "/e002.jpg"});
}
} // namespace

// Links that stay on the folder's drive are looked at with the folder: it comes whole, in one insertion that
// nothing moves after, as a folder of plain files does.
TEST(FileChooserController, AFolderOfLinksIsShownInOrderAndKeepsItsSelection) {
    QTemporaryDir dir;
    Told told;
    expectAFolderOfLinksInOrderKeepingItsSelection(dir.path() + "/links", dir.path() + "/elsewhere", 400, told);
    EXPECT_TRUE(told.settledAtFirstRows) << "the links' kinds came after their rows";
    EXPECT_EQ(told.inserted, 1);
    EXPECT_EQ(told.moved, 0);
    EXPECT_EQ(told.removed, 0);
}

// Links onto a card are asked of the card, after the folder's own entries: they wait among the folders and then
// move to where they belong, those that lead nowhere go, and the selection follows.
TEST(FileChooserControllerOnACard, AFolderOfLinksOntoACardIsShownInOrderAndKeepsItsSelection) {
    QTemporaryDir dir;
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    Told told;
    expectAFolderOfLinksInOrderKeepingItsSelection(dir.path() + "/links", card.mountPoint() + "/elsewhere", 100, told);
    EXPECT_FALSE(told.settledAtFirstRows) << "the card's links weren't asked of the card";
    EXPECT_GT(told.moved, 0);
    EXPECT_GT(told.removed, 0);
}
