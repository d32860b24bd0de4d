// The Edit menu's own rules over a counting stand-in for the darkroom: where Undo and Redo go, when the settings
// items act, and that a forced update blocks all five. The real screen behind the menu is tested in the window.
#include "account/MacUpdateConfig.hpp"
#include "app/Controls.hpp"
#include "darkroom/DarkroomMenuCommands.hpp"
#include "support/QtMessageLog.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace morv;

namespace {

struct Counts {
    int undo = 0, redo = 0, copy = 0, paste = 0, previous = 0;
};

class FakeDarkroom : public DarkroomCommandTarget {
public:
    Counts n;
    void undo() override { ++n.undo; }
    void redo() override { ++n.redo; }
    void copySettings() override { ++n.copy; }
    void pasteSettings() override { ++n.paste; }
    void applyPreviousFrameSettings() override { ++n.previous; }
};

class FakeDarkroomView : public QWidget, public DarkroomFocusSource {
public:
    FakeDarkroom darkroom;
    DarkroomCommandTarget* focusedDarkroom() override { return &darkroom; }
};

struct Window {
    QMainWindow main;
    QWidget* central = new QWidget;
    QLineEdit* field = new QLineEdit;
    FakeDarkroomView* darkroom = nullptr;
    QMenu* edit = nullptr;

    explicit Window(bool withDarkroom) {
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(field);
        if (withDarkroom) {
            darkroom = new FakeDarkroomView;
            darkroom->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(darkroom);
        }
        main.setCentralWidget(central);
        edit = DarkroomCommands::install(&main);
        main.show();
        QApplication::setActiveWindow(&main);
    }
    QAction* action(const QKeySequence& keys) {
        for (QAction* a : edit->actions())
            if (a->shortcut() == keys) return a;
        return nullptr;
    }
    QAction* action(const char* shortcut) { return action(QKeySequence(QString::fromLatin1(shortcut))); }
};

QString textOf(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
    return qobject_cast<QTextEdit*>(editor)->toPlainText();
}
QString selectionOf(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->selectedText();
    return qobject_cast<QTextEdit*>(editor)->textCursor().selectedText();
}

} // namespace

TEST(DarkroomCommands, NothingHappensWithoutDarkroom) {
    Window w(false);
    w.field->setFocus();
    w.field->setText("typed");
    w.field->setText("typed more");
    QApplication::processEvents();
    for (const char* s : {"Ctrl+Shift+C", "Ctrl+Shift+V", "Ctrl+Alt+V"}) {
        ASSERT_TRUE(w.action(s)) << s;
        EXPECT_FALSE(w.action(s)->isEnabled()) << s;
    }
    // Undo without a darkroom reaches the focused text field.
    w.field->setFocus();
    w.field->clear();
    w.field->insert("abc");
    DarkroomCommands::performUndoRoute(DarkroomCommands::UndoAction::undo);
    EXPECT_EQ(w.field->text(), "");
}

TEST(DarkroomCommands, RoutesToFocusedDarkroomUnlessTextOrBlocked) {
    Window w(true);
    w.darkroom->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(DarkroomCommands::focusedDarkroom(), &w.darkroom->darkroom);
    EXPECT_TRUE(w.action("Ctrl+Shift+V")->isEnabled());

    w.action("Ctrl+Z")->trigger();
    w.action("Ctrl+Shift+Z")->trigger();
    w.action("Ctrl+Shift+C")->trigger();
    w.action("Ctrl+Shift+V")->trigger();
    w.action("Ctrl+Alt+V")->trigger();
    auto& n = w.darkroom->darkroom.n;
    EXPECT_EQ((std::array{n.undo, n.redo, n.copy, n.paste, n.previous}), (std::array{1, 1, 1, 1, 1}));

    // While a text field is being edited, Undo goes to the text and the pastes do nothing.
    w.field->setFocus();
    w.field->insert("xy");
    QApplication::processEvents();
    w.action("Ctrl+Z")->trigger();
    w.action("Ctrl+Shift+V")->trigger();
    EXPECT_EQ(n.undo, 1);
    EXPECT_EQ(n.paste, 1);
    EXPECT_EQ(w.field->text(), "");

    // A forced update blocks all five.
    w.darkroom->setFocus();
    QApplication::processEvents();
    MacUpdateGate::shared().setBlocked(MacUpdateConfig{100, 100, "9", "", ""});
    for (const char* s : {"Ctrl+Z", "Ctrl+Shift+Z", "Ctrl+Shift+C", "Ctrl+Shift+V", "Ctrl+Alt+V"}) w.action(s)->trigger();
    EXPECT_EQ((std::array{n.undo, n.redo, n.copy, n.paste, n.previous}), (std::array{1, 1, 1, 1, 1}));
    MacUpdateGate::shared().setBlocked(std::nullopt);
}

// A real Ctrl+Z key press while a line edit in the darkroom window has focus undoes the typing, not the frame.
TEST(DarkroomCommands, CtrlZInAFocusedLineEditUndoesTheText) {
    Window w(true);
    w.field->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(w.field->hasFocus());
    QTest::keyClicks(w.field, "abc");
    ASSERT_EQ(w.field->text(), "abc");
    QTest::keyClick(w.field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.field->text(), "");
    EXPECT_EQ(w.darkroom->darkroom.n.undo, 0);
    // With the darkroom focused the same key undoes the frame.
    w.darkroom->setFocus();
    QApplication::processEvents();
    QTest::keyClick(w.darkroom, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.darkroom->darkroom.n.undo, 1);
}

// A panel of the active window taken out with the focus on its second child: the focus goes while the panel's
// child list is being emptied. The darkroom the panel showed goes with it, and the menu's items follow.
TEST(DarkroomCommands, APanelDeletedWithTheFocusInsideLeavesTheMenuFollowingTheWindow) {
    Window w(false);
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("Name")));
    auto* field = new QLineEdit;
    layout->addWidget(field);
    layout->addWidget(new FakeDarkroomView);
    w.central->layout()->addWidget(panel);
    panel->show();
    field->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    ASSERT_TRUE(w.action("Ctrl+Shift+V")->isEnabled()) << "the panel's darkroom is the window's";
    delete panel;
    EXPECT_FALSE(QApplication::focusWidget());
    QApplication::processEvents();
    EXPECT_FALSE(w.action("Ctrl+Shift+V")->isEnabled()) << "the window shows no darkroom now";
}

// The six standard editing items act on a focused text field or text view, and pass over a focused button (a
// mode pill just clicked), which has none of them, without a word on the console.
TEST(DarkroomCommands, EditingItemsReachTextWidgetsAndPassOverAButton) {
    Window w(false);
    auto* view = new QTextEdit;
    auto* pill = new CapsuleButton(QStringLiteral("Darkroom"), {});
    w.central->layout()->addWidget(view);
    w.central->layout()->addWidget(pill);
    QApplication::processEvents();
    using DarkroomMenu::Command;
    const struct Case {
        QKeySequence keys;
        const char* before;  // the editor's own step first, or none
        QString text, selection, clipboard;
    } cases[] = {
        {DarkroomMenu::shortcut(Command::undo), nullptr, "", "", "xyz"},
        {DarkroomMenu::shortcut(Command::redo), "undo", "abc", "", "xyz"},
        {QKeySequence::Cut, "selectAll", "", "", "abc"},
        {QKeySequence::Copy, "selectAll", "abc", "abc", "abc"},
        {QKeySequence::Paste, nullptr, "abcxyz", "", "xyz"},
        {QKeySequence::SelectAll, nullptr, "abc", "abc", "xyz"},
    };
    for (const Case& c : cases) {
        QAction* item = w.action(c.keys);
        ASSERT_TRUE(item) << c.keys.toString().toStdString();
        for (QWidget* editor : {static_cast<QWidget*>(w.field), static_cast<QWidget*>(view)}) {
            SCOPED_TRACE(c.keys.toString().toStdString() + " in " + editor->metaObject()->className());
            w.field->setText(QString());
            view->setPlainText(QString());
            QGuiApplication::clipboard()->setText(QStringLiteral("xyz"));
            editor->setFocus();
            QTest::keyClicks(editor, "abc");
            if (c.before) QMetaObject::invokeMethod(editor, c.before);
            item->trigger();
            EXPECT_EQ(textOf(editor), c.text);
            EXPECT_EQ(selectionOf(editor), c.selection);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        }
    }

    QTest::mouseClick(pill, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), pill);
    test::QtMessageLog messages;
    for (const Case& c : cases) w.action(c.keys)->trigger();
    EXPECT_EQ(messages.lines(), QStringList());
    EXPECT_EQ(QApplication::focusWidget(), pill);
}
