#include "platform/FileChooserController.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PortalFileChooser.hpp"

#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    return std::none_of(c.entries().begin(), c.entries().end(), [](const Entry& e) { return e.state != Entry::State::ready; });
}

} // namespace

TEST(FileChooserController, ShowsWhatThePanelChoosesAndChoosesOnlyThat) {
    Pictures p;
    struct Case {
        const char* name;
        OpenPanelRequest request;
        QStringList shown;
        QStringList select;    // names selected, in order
        QStringList chosen;    // relative to the folder; "." the folder itself
    };
    const QStringList folders{"b-roll/", "link to roll/", "Roll 12/"};
    const QString images = "Images (*.png *.PNG)";
    const Case cases[] = {
        {"a folder, none selected: the folder shown", {.kind = OpenPanelRequest::Kind::folder}, folders, {}, {"."}},
        {"a folder selected", {.kind = OpenPanelRequest::Kind::folder}, folders, {"Roll 12"}, {"Roll 12"}},
        {"a folder through a link", {.kind = OpenPanelRequest::Kind::folder}, folders, {"link to roll"}, {"link to roll"}},
        {"one folder of two selected", {.kind = OpenPanelRequest::Kind::folder}, folders, {"b-roll", "Roll 12"}, {"b-roll"}},
        {"a file where folders are chosen", {.kind = OpenPanelRequest::Kind::folder}, folders, {"a.png"}, {"."}},
        {"files through their filter, none selected", {.kind = OpenPanelRequest::Kind::files, .nameFilters = {images}},
         folders + QStringList{"a.png", "B.PNG", "link to a.png"}, {}, {}},
        {"several files", {.kind = OpenPanelRequest::Kind::files, .multiple = true, .nameFilters = {images}},
         folders + QStringList{"a.png", "B.PNG", "link to a.png"}, {"B.PNG", "Roll 12", "link to a.png", "c.jpg"}, {"B.PNG", "link to a.png"}},
        {"one file", {.kind = OpenPanelRequest::Kind::files, .nameFilters = {images}},
         folders + QStringList{"a.png", "B.PNG", "link to a.png"}, {"a.png", "B.PNG"}, {"a.png"}},
        {"every file without a filter", {.kind = OpenPanelRequest::Kind::files},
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
    FileChooserController chooser({.kind = OpenPanelRequest::Kind::folder});
    chooser.open(p.root + "/Roll 12/../b-roll/");
    EXPECT_EQ(chooser.folder(), p.root + "/b-roll");
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    EXPECT_TRUE(chooser.entries().isEmpty());
    EXPECT_EQ(chooser.chosen(), QStringList{p.root + "/b-roll"});

    chooser.up();
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    chooser.openEntry("link to roll");
    EXPECT_EQ(chooser.folder(), p.root + "/link to roll");

    // Only what is typed as a place is gone to.
    chooser.open("Pictures");
    EXPECT_EQ(chooser.folder(), p.root + "/link to roll");
    chooser.open("~");
    EXPECT_EQ(chooser.folder(), QDir::cleanPath(QDir::homePath()));

    chooser.open(p.root + "/no such folder");
    ASSERT_TRUE(test::waitUntil([&] { return settled(chooser); }));
    EXPECT_EQ(chooser.listing(), FileChooserController::Listing::unreadable);
    EXPECT_EQ(chooser.listingNote(), "This folder can't be read");
    EXPECT_FALSE(chooser.canChoose()) << "a folder that isn't there is chosen";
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
