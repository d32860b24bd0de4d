// The file choosers: the desktop's chooser through the portal where the session has one, else our own, whose
// listing never holds the window's thread on a drive that doesn't answer.
#include "app/FileChooser.hpp"
#include "platform/DriveQuestion.hpp"
#include "platform/FileChooserController.hpp"
#include "platform/FileFilters.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"

#include "support/FakeFilePortal.hpp"
#include "support/FatCard.hpp"
#include "support/PrivateSessionBus.hpp"
#include "support/TestSupport.hpp"
#include "support/WindowThreadWatchdog.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace morv::test {
namespace {

// While it lives, our own chooser is cancelled as soon as it shows, and noted; a chooser still open after 20 s ends the
// event loops, so that a case that waits for an answer that never comes fails instead of stalling.
class ChooserWatch {
public:
    ChooserWatch() {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (auto* own = qobject_cast<FileChooserDialog*>(QApplication::activeModalWidget())) {
                ownShown = true;
                own->reject();
            }
            if (during) during();
        });
        poll_.start();
        limit_.setSingleShot(true);
        QObject::connect(&limit_, &QTimer::timeout, [this] {
            stalled = true;
            QCoreApplication::exit(1);
        });
        limit_.start(20000);
    }
    bool ownShown = false, stalled = false;
    std::function<void()> during;  // run on each poll while the chooser is open

private:
    QTimer poll_, limit_;
};

// A photos folder: two folders, then `files` photos named in their order (rows 0 and 1 are the folders).
struct PhotoFolder {
    QTemporaryDir dir;
    explicit PhotoFolder(int files) {
        for (const char* folder : {"a-roll", "b-roll"}) QDir(dir.path()).mkdir(folder);
        for (int i = 0; i < files; ++i) {
            QFile f(QStringLiteral("%1/IMG_%2.jpg").arg(dir.path()).arg(i, 3, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
        }
    }
    QString path(const QString& name) const { return dir.path() + u'/' + name; }
};

// Our chooser shown over `folder` and listed, driven as a user drives it: clicks and keys on its list.
struct ShownChooser {
    FileChooserDialog dialog;
    QAbstractItemView* list = nullptr;
    ShownChooser(const FileChooserRequest& request, const QString& folder, int rows) : dialog(request, folder) {
        dialog.show();
        list = dialog.findChild<QAbstractItemView*>("chooserList");
        listed(rows);
    }
    void listed(int rows) {
        ASSERT_TRUE(list);
        ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == rows; }, 10000)) << list->model()->rowCount();
    }
    QModelIndex row(int r) const { return list->model()->index(r, 0); }
    void click(int r, Qt::KeyboardModifiers modifiers = {}) {
        list->scrollTo(row(r));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(row(r)).center());
    }
    void doubleClick(int r) {
        list->scrollTo(row(r));
        const QPoint at = list->visualRect(row(r)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }
    QList<int> selected() const {
        QList<int> rows;
        for (const QModelIndex& i : list->selectionModel()->selectedIndexes()) rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

QList<int> span(int from, int to) {
    QList<int> rows;
    for (int r = from; r <= to; ++r) rows << r;
    return rows;
}

} // namespace

TEST(FileChooser, AsksTheDesktopsChooserThroughThePortalAndDrawsItsOwnWhereThereIsNone) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QWidget window;
    window.show();
    using Answer = FakeFilePortal::Answer;
    struct Case {
        const char* name;
        FileChooserRequest request;
        std::optional<Answer> answer;  // nothing: no portal on the bus
        std::optional<QStringList> chosen;
        bool ownChooser;
        QString said = {};  // beside the window: what was left out
    };
    // What the desktop's chooser names: a folder and two photos that are there, and one gone since.
    QTemporaryDir there;
    ASSERT_TRUE(QDir(there.path()).mkpath("Y"));
    for (const QString& name : {QStringLiteral("x.png"), QStringLiteral("y z.PNG")}) {
        QFile photo(there.filePath(name));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    }
    const QString y = there.filePath("Y"), x = there.filePath("x.png"), yz = there.filePath("y z.PNG"), gone = there.filePath("gone.png");
    const auto uri = [](const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); };
    const FileChooserRequest folder{.kind = FileChooserRequest::Kind::folder, .prompt = "Choose"};
    const FileChooserRequest files{.kind = FileChooserRequest::Kind::files, .multiple = true, .prompt = "Add",
                                 .message = "Add photos", .nameFilters = {"Images (*.png *.PNG)", "All files (*)"}};
    const Case cases[] = {
        {"a folder chosen", folder, Answer{0, {uri(y)}}, QStringList{y}, false},
        {"files chosen", files, Answer{0, {uri(x), uri(yz)}}, QStringList{x, yz}, false},
        {"cancelled", folder, Answer{1, {}}, std::nullopt, false},
        {"nothing local chosen", folder, Answer{0, {"sftp://host/photos"}}, std::nullopt, false,
         "1 of the items chosen aren't local files and were left out"},
        {"files gone and addresses among them", files, Answer{0, {uri(x), uri(gone), "sftp://host/a.png", "smb://nas/b.png"}},
         QStringList{x}, false,
         "1 of the files chosen no longer exist and were left out. 2 of the items chosen aren't local files and were left out"},
        {"only files gone", files, Answer{0, {uri(gone)}}, std::nullopt, false, "1 of the files chosen no longer exist and were left out"},
        {"the portal gives up", folder, Answer{2, {}}, std::nullopt, true},
        {"no portal", folder, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeFilePortal> portal;
        if (c.answer) {
            portal.emplace();
            ASSERT_TRUE(portal->registered());
            portal->answerWith(*c.answer);
        }
        ChooserWatch watch;
        EXPECT_EQ(runFileChooser(&window, c.request), c.chosen);
        auto* said = window.findChild<QMessageBox*>("chooserLeftOut");
        EXPECT_EQ(said ? said->text() : QString(), c.said);
        delete said;
        EXPECT_FALSE(watch.stalled) << "no answer was heard";
        EXPECT_EQ(watch.ownShown, c.ownChooser);
        EXPECT_TRUE(window.isEnabled());
        if (!portal) continue;
        ASSERT_EQ(portal->calls().size(), 1);
        const FakeFilePortal::Call& call = portal->calls().front();
        const bool folders = c.request.kind == FileChooserRequest::Kind::folder;
        EXPECT_EQ(call.title, folders ? "Choose" : "Add photos");
        EXPECT_EQ(call.options.value("directory").toBool(), folders);
        EXPECT_EQ(call.options.value("multiple").toBool(), c.request.multiple);
        EXPECT_EQ(call.options.value("accept_label").toString(), c.request.prompt());
        EXPECT_FALSE(call.options.value("handle_token").toString().isEmpty());
        using F = PortalFileChooser::Filter;
        const QList<F> filters = folders ? QList<F>() : QList<F>{F{"Images", {"*.png", "*.PNG"}}, F{"All files", {"*"}}};
        EXPECT_EQ(call.filters, filters);
    }

    // While the desktop's chooser is up, the window takes no input and its thread goes on; the user's answer ends it.
    FakeFilePortal portal;
    ASSERT_TRUE(portal.registered());
    portal.answerWith(std::nullopt);
    {
        ChooserWatch watch;
        int polls = 0;
        bool heldWindow = false;
        watch.during = [&] {
            if (portal.calls().size() == 1 && ++polls == 3) {
                heldWindow = !window.isEnabled();
                EXPECT_TRUE(portal.answerHeld({0, {uri(y)}}));
            }
        };
        EXPECT_EQ(runFileChooser(&window, folder), QStringList{y});
        EXPECT_TRUE(heldWindow) << "the window took input under the desktop's chooser";
        EXPECT_TRUE(window.isEnabled());
        EXPECT_EQ(portal.closes(), 0);
    }
    // The quit while it is up takes the chooser away with it (the last step: the quit ends every event loop).
    {
        ChooserWatch watch;
        watch.during = [&] {
            if (portal.calls().size() == 2) QCoreApplication::exit(0);
        };
        EXPECT_EQ(runFileChooser(&window, folder), std::nullopt);
        EXPECT_FALSE(watch.stalled);
        EXPECT_TRUE(test::waitUntil([&] { return portal.closes() == 1; }, 5000)) << "the desktop's chooser stayed up after the quit";
    }
}

// Two cards side by side, as a desktop mounts them (…/X and …/Y), X's driver stopped: our own chooser shows the
// folder that holds them, X as not answering, and Y is chosen, selected or typed, while the window's thread never
// waits on X. X itself typed says its drive isn't answering, and can't be chosen.
TEST(FileChooserOnACard, ACardThatDoesntAnswerBesideTheChosenOneHoldsNothing) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir root;
    const QString media = root.filePath("media");
    for (const char* folder : {"x", "y"}) QDir(root.path()).mkdir(folder);
    FatCard x(root.filePath("x")), y(root.filePath("y"));
    for (FatCard* card : {&x, &y})
        if (const auto why = card->make()) GTEST_SKIP() << why->toStdString();
    x.takeOut();
    y.takeOut();
    ASSERT_TRUE(x.putInAt(media + "/X"));
    ASSERT_TRUE(y.putInAt(media + "/Y"));
    QWidget window;
    window.show();
    x.freeze();
    WindowThreadWatchdog watch(watchingCard(x));
    // Said however the case ends: a wait on X is what a failure here most likely comes from.
    const auto verdict = qScopeGuard([&] {
        watch.end();
        EXPECT_FALSE(watch.driveWait()) << watch.summary();
        EXPECT_FALSE(watch.released()) << watch.summary();
    });

    struct Case {
        const char* name;
        QString typed;  // typed into the path and entered; empty: Y selected in the list
        std::optional<QStringList> chosen;
    };
    const Case cases[] = {
        {"Y selected", {}, QStringList{media + "/Y"}},
        {"Y typed", media + "/Y", QStringList{media + "/Y"}},
        {"X typed", media + "/X", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileChooserDialog dialog({.kind = FileChooserRequest::Kind::folder, .prompt = "Choose"}, media, &window);
        dialog.open();
        auto* list = dialog.findChild<QAbstractItemView*>("chooserList");
        auto* path = dialog.findChild<QLineEdit*>("chooserPath");
        auto* choose = dialog.findChild<QPushButton*>("chooserChoose");
        auto* note = dialog.findChild<QLabel*>("chooserNote");
        ASSERT_TRUE(list && path && choose && note);
        const auto item = [&](const QString& name) -> QModelIndex {
            for (int i = 0; i < list->model()->rowCount(); ++i)
                if (list->model()->index(i, 0).data(FileChooserController::NameRole).toString() == name) return list->model()->index(i, 0);
            return {};
        };
        ASSERT_TRUE(waitUntil([&] { return item("Y").isValid() && (item("Y").flags() & Qt::ItemIsSelectable); }, 10000)) << "Y never showed";
        ASSERT_TRUE(waitUntil([&] { return item("X").isValid() && item("X").data().toString() == "X — Not answering"; }, 10000))
            << "X never said it isn't answering";
        EXPECT_EQ(item("X").flags(), Qt::NoItemFlags);
        if (c.typed.isEmpty()) {
            // Its word follows a language switch, and the list is told so that it draws it again.
            QSignalSpy told(list->model(), &QAbstractItemModel::dataChanged);
            LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
            EXPECT_EQ(item("X").data().toString(), "X — 応答なし");
            EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const QList<QVariant>& args) {
                return args[0].toModelIndex().row() <= item("X").row() && args[1].toModelIndex().row() >= item("X").row();
            })) << "the list wasn't told that X's word changed";
            LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        }
        if (c.typed.isEmpty()) {
            list->selectionModel()->select(item("Y"), QItemSelectionModel::ClearAndSelect);
        } else {
            path->setText(c.typed);
            path->setModified(true);
            QTest::keyClick(path, Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return choose->isEnabled() || note->isVisible(); }, 10000));
        }
        if (c.chosen) {
            ASSERT_TRUE(choose->isEnabled());
            choose->click();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.chosen(), *c.chosen);
        } else {
            EXPECT_EQ(note->text(), driveNotAnsweringText(media + "/X"));
            EXPECT_FALSE(choose->isEnabled());
            dialog.reject();
        }
    }
}

} // namespace morv::test

namespace morv::test {

// The keys of a desktop chooser move the selection from where it is, whatever the listing did meanwhile, and Enter
// opens the folder or chooses the file under it.
TEST(FileChooserDialog, KeysMoveFromTheCurrentRowAndEnterOpensOrChooses) {
    PhotoFolder photos(60);
    ShownChooser c({.kind = FileChooserRequest::Kind::files, .multiple = true, .nameFilters = {"Images (*.jpg)"}}, photos.dir.path(), 62);
    struct Step {
        const char* name;
        std::function<void()> act;
        int current;
        QList<int> selected;
    };
    const Step steps[] = {
        {"click", [&] { c.click(5); }, 5, {5}},
        {"Down", [&] { QTest::keyClick(c.list, Qt::Key_Down); }, 6, {6}},
        {"Up twice", [&] { QTest::keyClick(c.list, Qt::Key_Up); QTest::keyClick(c.list, Qt::Key_Up); }, 4, {4}},
        {"End", [&] { QTest::keyClick(c.list, Qt::Key_End); }, 61, {61}},
        {"Shift+Up", [&] { QTest::keyClick(c.list, Qt::Key_Up, Qt::ShiftModifier); }, 60, {60, 61}},
        {"Home: a folder, which files don't select", [&] { QTest::keyClick(c.list, Qt::Key_Home); }, 0, {}},
        {"Down onto the second folder", [&] { QTest::keyClick(c.list, Qt::Key_Down); }, 1, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(c.list->currentIndex().row(), step.current);
        EXPECT_EQ(c.selected(), step.selected);
        EXPECT_TRUE(c.list->viewport()->rect().intersects(c.list->visualRect(c.list->currentIndex()))) << "the current row is out of sight";
    }
    QTest::keyClick(c.list, Qt::Key_End);
    QTest::keyClick(c.list, Qt::Key_PageUp);
    EXPECT_LT(c.list->currentIndex().row(), 61);
    EXPECT_GT(c.list->currentIndex().row(), 1);
    EXPECT_EQ(c.selected(), QList<int>{c.list->currentIndex().row()});

    // Enter on a folder opens it; on a file it chooses what is selected.
    QTest::keyClick(c.list, Qt::Key_Home);
    QTest::keyClick(c.list, Qt::Key_Return);
    EXPECT_EQ(c.dialog.controller().folder(), photos.path("a-roll"));
    EXPECT_TRUE(c.dialog.isVisible()) << "Enter on a folder ended the chooser";
    c.dialog.controller().open(photos.dir.path());
    c.listed(62);
    c.click(7);
    QTest::keyClick(c.list, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(c.list, Qt::Key_Return);
    EXPECT_EQ(c.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(c.dialog.chosen(), (QStringList{photos.path("IMG_005.jpg"), photos.path("IMG_006.jpg")}));
}

// Ctrl-click adds to the selection and Shift-click takes the range from the last row clicked; Ctrl+A takes every
// file and Choose gives them all, folders left out.
TEST(FileChooserDialog, CtrlAndShiftClicksSelectRangesAndCtrlATakesEveryFile) {
    PhotoFolder photos(40);
    ShownChooser c({.kind = FileChooserRequest::Kind::files, .multiple = true}, photos.dir.path(), 42);
    struct Step {
        const char* name;
        int row;
        Qt::KeyboardModifiers modifiers;
        QList<int> selected;
    };
    const Step steps[] = {
        {"click", 5, {}, {5}},
        {"Shift-click below", 8, Qt::ShiftModifier, span(5, 8)},
        {"Ctrl-click another", 12, Qt::ControlModifier, span(5, 8) + QList<int>{12}},
        {"Ctrl-click a selected one", 6, Qt::ControlModifier, QList<int>{5, 7, 8, 12}},
        {"Ctrl-click, then Shift-click from there", 20, Qt::ControlModifier, QList<int>{5, 7, 8, 12, 20}},
        {"", 23, Qt::ShiftModifier, QList<int>{5, 7, 8, 12} + span(20, 23)},
        {"a plain click starts again", 30, {}, {30}},
        {"Shift-click above", 26, Qt::ShiftModifier, span(26, 30)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        c.click(step.row, step.modifiers);
        EXPECT_EQ(c.selected(), step.selected);
    }
    QTest::keyClick(c.list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(c.selected(), span(2, 41));
    auto* choose = c.dialog.findChild<QPushButton*>("chooserChoose");
    ASSERT_TRUE(choose && choose->isEnabled());
    choose->click();
    EXPECT_EQ(c.dialog.result(), QDialog::Accepted);
    const QStringList chosen = c.dialog.chosen();
    ASSERT_EQ(chosen.size(), 40);
    EXPECT_EQ(chosen.front(), photos.path("IMG_000.jpg"));
    EXPECT_EQ(chosen.back(), photos.path("IMG_039.jpg"));
}

// A double-click on a folder opens it, in a chooser of files and of folders alike; on a file it chooses the file.
TEST(FileChooserDialog, ADoubleClickOnAFolderOpensIt) {
    PhotoFolder photos(3);
    const FileChooserRequest files{.kind = FileChooserRequest::Kind::files}, folders{.kind = FileChooserRequest::Kind::folder};
    for (const FileChooserRequest& request : {files, folders}) {
        SCOPED_TRACE(request.kind == FileChooserRequest::Kind::files ? "files" : "folders");
        ShownChooser c(request, photos.dir.path(), request.kind == FileChooserRequest::Kind::files ? 5 : 2);
        c.doubleClick(1);
        EXPECT_EQ(c.dialog.controller().folder(), photos.path("b-roll"));
        EXPECT_TRUE(c.dialog.isVisible());
    }
    ShownChooser c(files, photos.dir.path(), 5);
    c.doubleClick(3);
    EXPECT_EQ(c.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(c.dialog.chosen(), QStringList{photos.path("IMG_001.jpg")});
}

// A home whose path isn't text (a name from an older system): the Home place opens it by its bytes, as "~" typed does.
TEST(FileChooserDialog, TheHomePlaceIsTheHomeByItsBytes) {
    PhotoFolder photos(1);
    QTemporaryDir homes;
    const QByteArray home = homes.path().toUtf8() + "/home \xe9";
    ASSERT_EQ(::mkdir(home.constData(), 0700), 0);
    // QTemporaryDir removes by Qt's names, which can't reach this one.
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(home.toStdString()); });
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home);
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
    ShownChooser c({.kind = FileChooserRequest::Kind::folder}, photos.dir.path(), 2);
    auto* places = c.dialog.findChild<QListWidget*>("chooserPlaces");
    auto* path = c.dialog.findChild<QLineEdit*>("chooserPath");
    ASSERT_TRUE(places && places->count() > 0 && path);
    const auto opened = [&] {
        return waitUntil([&] { return c.dialog.controller().listing() != FileChooserController::Listing::listing; }, 10000) &&
               encodePath(c.dialog.controller().folder()) == home && c.dialog.controller().listing() == FileChooserController::Listing::ready;
    };
    QTest::mouseClick(places->viewport(), Qt::LeftButton, {}, places->visualItemRect(places->item(0)).center());
    EXPECT_TRUE(opened()) << "the Home place opened " << c.dialog.controller().shownFolder().toStdString();
    c.dialog.controller().open(photos.dir.path());
    path->setText("~");
    path->setModified(true);
    QTest::keyClick(path, Qt::Key_Return);
    EXPECT_TRUE(opened()) << "\"~\" opened " << c.dialog.controller().shownFolder().toStdString();
}

// A file's path typed and entered chooses that file; a folder's opens it.
TEST(FileChooserDialog, ATypedFilePathChoosesTheFile) {
    PhotoFolder photos(3);
    ShownChooser c({.kind = FileChooserRequest::Kind::files, .nameFilters = {"Images (*.jpg)"}}, photos.path("a-roll"), 0);
    auto* path = c.dialog.findChild<QLineEdit*>("chooserPath");
    ASSERT_TRUE(path);
    path->setText(photos.dir.path());
    path->setModified(true);
    QTest::keyClick(path, Qt::Key_Return);
    c.listed(5);
    EXPECT_TRUE(c.dialog.isVisible());
    path->setText(photos.path("IMG_002.jpg"));
    path->setModified(true);
    QTest::keyClick(path, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !c.dialog.isVisible(); }, 10000)) << "the typed file wasn't chosen";
    EXPECT_EQ(c.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(c.dialog.chosen(), QStringList{photos.path("IMG_002.jpg")});
}

// The desktop's keys in our chooser, from the list and from the path field: Backspace (in the list) and Alt+Up go up a
// folder, Ctrl+L takes the path field with its text selected, Ctrl+H shows and hides the hidden files; in the path
// field Backspace edits the text.
TEST(FileChooserDialog, TheDesktopsKeysGoUpTakeThePathAndShowHiddenFiles) {
    PhotoFolder photos(3);
    QDir(photos.path("a-roll")).mkdir("inner");
    QFile(photos.path(".hidden.jpg")).open(QIODevice::WriteOnly);
    ShownChooser c({.kind = FileChooserRequest::Kind::files, .multiple = true, .nameFilters = {"Images (*.jpg)"}}, photos.path("a-roll/inner"), 0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c.dialog));
    auto* path = c.dialog.findChild<QLineEdit*>("chooserPath");
    auto* hidden = c.dialog.findChild<QCheckBox*>("chooserHidden");
    ASSERT_TRUE(path && hidden);
    c.list->setFocus();
    enum class At { list, path };
    struct Step {
        const char* name;
        At at;
        QKeyCombination key;
        QString folder;
        int rows;  // -1: not counted
        bool hidden;
        At focus;
    };
    const QString root = photos.dir.path();
    const Step steps[] = {
        {"Backspace in the list", At::list, Qt::Key_Backspace, photos.path("a-roll"), 1, false, At::list},
        {"Alt+Up in the list", At::list, Qt::ALT | Qt::Key_Up, root, 5, false, At::list},
        {"Ctrl+H in the list", At::list, Qt::CTRL | Qt::Key_H, root, 6, true, At::list},
        {"Ctrl+H again", At::list, Qt::CTRL | Qt::Key_H, root, 5, false, At::list},
        {"Ctrl+L", At::list, Qt::CTRL | Qt::Key_L, root, 5, false, At::path},
        {"Ctrl+H in the path field", At::path, Qt::CTRL | Qt::Key_H, root, 6, true, At::path},
        {"Backspace in the path field", At::path, Qt::Key_Backspace, root, 6, true, At::path},
        {"Alt+Up in the path field", At::path, Qt::ALT | Qt::Key_Up, QFileInfo(root).path(), -1, true, At::path},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QWidget* to = step.at == At::list ? static_cast<QWidget*>(c.list) : path;
        ASSERT_TRUE(to->hasFocus());
        const QString text = path->text();
        QTest::keyClick(to, step.key.key(), step.key.keyboardModifiers());
        EXPECT_EQ(c.dialog.controller().folder(), step.folder);
        if (step.rows >= 0) c.listed(step.rows);
        EXPECT_EQ(hidden->isChecked(), step.hidden);
        EXPECT_TRUE((step.focus == At::list ? static_cast<QWidget*>(c.list) : path)->hasFocus());
        if (step.key == QKeyCombination(Qt::CTRL | Qt::Key_L)) {
            EXPECT_EQ(path->selectedText(), root);
        }
        if (step.key == QKeyCombination(Qt::Key_Backspace) && step.at == At::path) {
            EXPECT_EQ(path->text(), text.chopped(1));
        }
    }
}

// Ctrl+A, then Enter: the current row is the first folder, which files don't select; Enter chooses every file.
TEST(FileChooserDialog, CtrlAThenEnterChoosesEveryFile) {
    PhotoFolder photos(30);
    ShownChooser c({.kind = FileChooserRequest::Kind::files, .multiple = true, .nameFilters = {"Images (*.jpg)"}}, photos.dir.path(), 32);
    c.list->setFocus();
    c.list->selectionModel()->setCurrentIndex(c.row(0), QItemSelectionModel::NoUpdate);
    QTest::keyClick(c.list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(c.list, Qt::Key_Return);
    EXPECT_EQ(c.dialog.controller().folder(), photos.dir.path()) << "Enter opened the folder under the current row";
    EXPECT_EQ(c.dialog.result(), QDialog::Accepted);
    const QStringList chosen = c.dialog.chosen();
    ASSERT_EQ(chosen.size(), 30);
    EXPECT_EQ(chosen.front(), photos.path("IMG_000.jpg"));
}

} // namespace morv::test

namespace morv::test {

// A portal that fails the call, never answers it, or leaves the bus while its chooser is up is unavailable: the
// request is closed where it was taken, and nothing more of it is heard.
TEST(PortalFileChooser, APortalThatFailsNeverAnswersOrLeavesIsUnavailableAndItsRequestClosed) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    using Reply = FakeFilePortal::Reply;
    struct Case {
        const char* name;
        Reply reply;
        bool leaves;  // after taking the request
        bool closed;  // a portal that left has no request to close
    };
    const Case cases[] = {
        {"the call fails", Reply::error, false, true},
        {"the call is never answered", Reply::never, false, true},
        {"the portal leaves after taking the request", Reply::handle, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFilePortal portal;
        ASSERT_TRUE(portal.registered());
        portal.replyWith(c.reply);
        portal.answerWith(std::nullopt);
        PortalFileChooser chooser(nullptr, std::chrono::milliseconds(300));
        std::optional<QString> why;
        bool answered = false;
        QObject::connect(&chooser, &PortalFileChooser::unavailable, [&](const QString& w) { why = w; });
        QObject::connect(&chooser, &PortalFileChooser::chosen, [&] { answered = true; });
        QObject::connect(&chooser, &PortalFileChooser::cancelled, [&] { answered = true; });
        chooser.ask({.kind = FileChooserRequest::Kind::folder}, {});
        ASSERT_TRUE(waitUntil([&] { return portal.calls().size() == 1; }, 5000));
        const QString handle = portal.calls().front().handle;
        if (c.leaves) portal.leave();
        ASSERT_TRUE(waitUntil([&] { return why.has_value(); }, 5000)) << "the window still waits for the portal";
        if (c.closed) {
            EXPECT_TRUE(waitUntil([&] { return portal.closedHandles() == QStringList{handle}; }, 5000)) << portal.closedHandles().join(' ').toStdString();
        }
        portal.answerAt(handle, {0, {"file:///media/alice/late"}});
        QTest::qWait(50);
        EXPECT_FALSE(answered) << "an answer was heard after the request ended";
    }
}

// Each request has a token of its own: an answer that comes late for an earlier request is not the new one's.
TEST(PortalFileChooser, ALateAnswerToAnEarlierRequestIsNotTakenAsTheNewOne) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    FakeFilePortal portal;
    ASSERT_TRUE(portal.registered());
    portal.answerWith(std::nullopt);
    {
        PortalFileChooser first;
        first.ask({.kind = FileChooserRequest::Kind::folder}, {});
        ASSERT_TRUE(waitUntil([&] { return portal.calls().size() == 1; }, 5000));
    }
    PortalFileChooser second;
    std::optional<QStringList> chosen;
    QObject::connect(&second, &PortalFileChooser::chosen, [&](const QStringList& paths) { chosen = paths; });
    second.ask({.kind = FileChooserRequest::Kind::folder}, {});
    ASSERT_TRUE(waitUntil([&] { return portal.calls().size() == 2; }, 5000));
    EXPECT_NE(portal.calls()[0].options.value("handle_token").toString(), portal.calls()[1].options.value("handle_token").toString());
    portal.answerAt(portal.calls()[0].handle, {0, {"file:///media/alice/earlier"}});
    EXPECT_TRUE(portal.answerHeld({0, {"file:///media/alice/new"}}));
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }, 5000));
    EXPECT_EQ(*chosen, QStringList{"/media/alice/new"});
}

// A portal that dies while its chooser is up gives the window back, and our own chooser is offered instead.
TEST(FileChooser, APortalThatLeavesGivesTheWindowBackAndOurChooserIsOffered) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    QWidget window;
    window.show();
    FakeFilePortal portal;
    ASSERT_TRUE(portal.registered());
    portal.answerWith(std::nullopt);
    ChooserWatch watch;
    bool heldWindow = false, left = false;
    watch.during = [&] {
        if (portal.calls().size() == 1 && !left) {
            heldWindow = !window.isEnabled();
            left = true;
            portal.leave();
        }
    };
    EXPECT_EQ(runFileChooser(&window, {.kind = FileChooserRequest::Kind::folder, .prompt = "Choose"}), std::nullopt);
    EXPECT_FALSE(watch.stalled) << "the window waited for a portal that left";
    EXPECT_TRUE(heldWindow);
    EXPECT_TRUE(watch.ownShown) << "our chooser wasn't offered";
    EXPECT_TRUE(window.isEnabled());
}

} // namespace morv::test

namespace morv::test {

// Where the desktop has no chooser, ours opens where the last one of its kind was left: a folder chooser where the
// last folder was chosen, a files chooser where files were last chosen (home before any).
TEST(FileChooser, OurChooserOpensWhereTheLastOfItsKindWasLeft) {
    if (!privateBusProvider()) {
        EXPECT_TRUE(runCurrentTestOnPrivateBus(SecretProvider::none));
        return;
    }
    PhotoFolder photos(2);
    std::function<void(FileChooserDialog&)> act;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* own = qobject_cast<FileChooserDialog*>(QApplication::activeModalWidget())) act(*own);
    });
    poll.start();
    const FileChooserRequest folders{.kind = FileChooserRequest::Kind::folder}, files{.kind = FileChooserRequest::Kind::files};
    act = [&](FileChooserDialog& d) {
        if (d.controller().folder() != photos.path("b-roll")) d.controller().open(photos.path("b-roll"));
        else if (d.controller().listing() == FileChooserController::Listing::ready) d.accept();
    };
    EXPECT_EQ(runFileChooser(nullptr, folders), QStringList{photos.path("b-roll")});

    struct Case {
        const char* name;
        FileChooserRequest request;
        QString opensAt;
    };
    const Case cases[] = {
        {"the next folder chooser", folders, photos.path("b-roll")},
        {"a files chooser", files, QDir::cleanPath(QDir::homePath())},
    };
    for (const Case& c : cases) {
        QString openedAt;
        act = [&](FileChooserDialog& d) {
            openedAt = d.controller().folder();
            d.reject();
        };
        EXPECT_EQ(runFileChooser(nullptr, c.request), std::nullopt);
        EXPECT_EQ(openedAt, c.opensAt) << c.name;
    }
}

} // namespace morv::test

namespace morv::test {

// A language switch while our chooser is up changes every text of it at once: title, buttons, places, the hidden
// files' box, the filter's name and the folder's note.
TEST(FileChooserDialog, EveryTextFollowsALanguageSwitchWhileItIsUp) {
    using L = LanguageManager::AppLocale;
    LanguageManager::shared().setLocale(L::en);
    const auto restore = qScopeGuard([] { LanguageManager::shared().setLocale(L::en); });
    const FileChooserRequest request{
        .kind = FileChooserRequest::Kind::files,
        .message = [] { return localized("添加照片", "Add photos", "加入照片", "写真を追加"); },
        .nameFilters = [] { return QStringList{FileFilters::images({QStringLiteral("jpg")})}; }};
    QTemporaryDir root;
    // A folder that isn't there: its note is the text that shows in place of the list.
    FileChooserDialog dialog(request, root.filePath("gone"));
    dialog.show();
    auto* choose = dialog.findChild<QPushButton*>("chooserChoose");
    auto* cancel = dialog.findChild<QPushButton*>("chooserCancel");
    auto* hidden = dialog.findChild<QCheckBox*>("chooserHidden");
    auto* filter = dialog.findChild<QLabel*>("chooserFilter");
    auto* note = dialog.findChild<QLabel*>("chooserNote");
    auto* places = dialog.findChild<QListWidget*>("chooserPlaces");
    ASSERT_TRUE(choose && cancel && hidden && filter && note && places && places->count() > 0);
    ASSERT_TRUE(waitUntil([&] { return dialog.controller().listing() == FileChooserController::Listing::missing; }, 10000));

    // Title, Choose, Cancel, the hidden files' box, the home place, the filter's name, the folder's note.
    const auto shown = [&] {
        return QStringList{dialog.windowTitle(), choose->text(), cancel->text(), hidden->text(), places->item(0)->text(), filter->text(), note->text()}
            .join(" | ")
            .toStdString();
    };
    struct Case {
        L locale;
        const char* shown;
    };
    const Case cases[] = {
        {L::ja, "写真を追加 | 選択 | キャンセル | 隠しファイルを表示 | ホーム | 画像 | このフォルダは存在しません"},
        {L::zh, "添加照片 | 选择 | 取消 | 显示隐藏文件 | 主文件夹 | 图像 | 这个文件夹不存在"},
        {L::zhHant, "加入照片 | 選擇 | 取消 | 顯示隱藏檔案 | 個人資料夾 | 影像 | 這個資料夾不存在"},
        {L::en, "Add photos | Choose | Cancel | Show hidden files | Home | Images | This folder doesn't exist"},
    };
    for (const Case& c : cases) {
        LanguageManager::shared().setLocale(c.locale);
        EXPECT_EQ(shown(), c.shown);
    }
}

} // namespace morv::test
