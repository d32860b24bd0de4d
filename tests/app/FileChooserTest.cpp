// The open panels: the desktop's chooser through the portal where the session has one, else our own, whose
// listing never holds the window's thread on a drive that doesn't answer.
#include "app/FileChooser.hpp"
#include "platform/DriveQuestion.hpp"
#include "platform/FileChooserController.hpp"
#include "platform/LanguageManager.hpp"

#include "support/FakeFilePortal.hpp"
#include "support/FatCard.hpp"
#include "support/PrivateSessionBus.hpp"
#include "support/TestSupport.hpp"
#include "support/WindowThreadWatchdog.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace morv::test {
namespace {

// While it lives, our own chooser is cancelled as soon as it shows, and noted; a panel still open after 20 s ends the
// event loops, so that a case that waits for an answer that never comes fails instead of stalling.
class PanelWatch {
public:
    PanelWatch() {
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
    std::function<void()> during;  // run on each poll while the panel is open

private:
    QTimer poll_, limit_;
};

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
        OpenPanelRequest request;
        std::optional<Answer> answer;  // nothing: no portal on the bus
        std::optional<QStringList> chosen;
        bool ownChooser;
    };
    const OpenPanelRequest folder{.kind = OpenPanelRequest::Kind::folder, .prompt = "Choose"};
    const OpenPanelRequest files{.kind = OpenPanelRequest::Kind::files, .multiple = true, .prompt = "Add",
                                 .message = "Add photos", .nameFilters = {"Images (*.png *.PNG)", "All files (*)"}};
    const Case cases[] = {
        {"a folder chosen", folder, Answer{0, {"file:///media/alice/Y"}}, QStringList{"/media/alice/Y"}, false},
        {"files chosen", files, Answer{0, {"file:///home/a/x.png", "file:///home/a/y%20z.PNG"}}, QStringList{"/home/a/x.png", "/home/a/y z.PNG"}, false},
        {"cancelled", folder, Answer{1, {}}, std::nullopt, false},
        {"nothing local chosen", folder, Answer{0, {"sftp://host/photos"}}, std::nullopt, false},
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
        PanelWatch watch;
        EXPECT_EQ(runOpenPanel(&window, c.request), c.chosen);
        EXPECT_FALSE(watch.stalled) << "no answer was heard";
        EXPECT_EQ(watch.ownShown, c.ownChooser);
        EXPECT_TRUE(window.isEnabled());
        if (!portal) continue;
        ASSERT_EQ(portal->calls().size(), 1);
        const FakeFilePortal::Call& call = portal->calls().front();
        const bool folders = c.request.kind == OpenPanelRequest::Kind::folder;
        EXPECT_EQ(call.title, folders ? "Choose" : "Add photos");
        EXPECT_EQ(call.options.value("directory").toBool(), folders);
        EXPECT_EQ(call.options.value("multiple").toBool(), c.request.multiple);
        EXPECT_EQ(call.options.value("accept_label").toString(), c.request.prompt);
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
        PanelWatch watch;
        int polls = 0;
        bool heldWindow = false;
        watch.during = [&] {
            if (portal.calls().size() == 1 && ++polls == 3) {
                heldWindow = !window.isEnabled();
                EXPECT_TRUE(portal.answerHeld({0, {"file:///media/alice/Y"}}));
            }
        };
        EXPECT_EQ(runOpenPanel(&window, folder), QStringList{"/media/alice/Y"});
        EXPECT_TRUE(heldWindow) << "the window took input under the desktop's chooser";
        EXPECT_TRUE(window.isEnabled());
        EXPECT_EQ(portal.closes(), 0);
    }
    // The quit while it is up takes the chooser away with it (the last step: the quit ends every event loop).
    {
        PanelWatch watch;
        watch.during = [&] {
            if (portal.calls().size() == 2) QCoreApplication::exit(0);
        };
        EXPECT_EQ(runOpenPanel(&window, folder), std::nullopt);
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
        FileChooserDialog dialog({.kind = OpenPanelRequest::Kind::folder, .prompt = "Choose"}, media, &window);
        dialog.open();
        auto* list = dialog.findChild<QListWidget*>("chooserList");
        auto* path = dialog.findChild<QLineEdit*>("chooserPath");
        auto* choose = dialog.findChild<QPushButton*>("chooserChoose");
        auto* note = dialog.findChild<QLabel*>("chooserNote");
        ASSERT_TRUE(list && path && choose && note);
        const auto item = [&](const QString& name) -> QListWidgetItem* {
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->data(Qt::UserRole).toString() == name) return list->item(i);
            return nullptr;
        };
        ASSERT_TRUE(waitUntil([&] { return item("Y") && (item("Y")->flags() & Qt::ItemIsSelectable); }, 10000)) << "Y never showed";
        ASSERT_TRUE(waitUntil([&] { return item("X") && item("X")->text() == "X — Not answering"; }, 10000)) << "X never said it isn't answering";
        EXPECT_EQ(item("X")->flags(), Qt::NoItemFlags);
        if (c.typed.isEmpty()) {
            item("Y")->setSelected(true);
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
