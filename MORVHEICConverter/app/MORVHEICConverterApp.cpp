#include "app/MORVHEICConverterApp.hpp"

#include "app/FileChooser.hpp"

#include "platform/FontRegistry.hpp"
#include "platform/LanguageManager.hpp"
#include "app/ScrollWheelGuard.hpp"
#include "app/Theme.hpp"
#include "app/ThemeStyle.hpp"
#include "platform/Paths.hpp"
#include "platform/SetAsideNotice.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/QtTranslations.hpp"
#include "platform/X11CloseAsked.hpp"
#include "platform/X11Desktop.hpp"
#include "platform/X11WindowDestroyedOutside.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace morv {

namespace {

// Whether a dialog's own event loop runs beneath (a question, our chooser, the wait for the desktop's chooser): a
// window closed from in there is deleted there, the dialog on the stack with it.
bool insideADialogsLoop() { return QThread::currentThread()->loopLevel() > 1; }

bool closingToEnd = false;

} // namespace

MORVHEICConverterApp::MORVHEICConverterApp(Parts parts) : parts_(std::move(parts)) {
    QApplication::setApplicationName(QStringLiteral("MORVHEICConverter"));
    QApplication::setApplicationDisplayName(QStringLiteral("MORV HEIC Converter"));
    QApplication::setDesktopFileName(QString::fromLatin1(Paths::kAppIdentifier));

    if (parts_.installRawDecoderHooks) parts_.installRawDecoderHooks();
    FontRegistry::registerFonts(Paths::resourceFolder());
    // Qt's own dialogs speak the interface language and switch with it.
    new QtTranslations(LanguageManager::shared(), this);
    // The flush runs once the event loop is up; nothing waits for it and its outcome is not observed here.
    if (parts_.flushSampleQueue) QTimer::singleShot(0, qApp, parts_.flushSampleQueue);
    applyDarkTheme();
    installScrollWheelGuard();
    // A main window destroyed from outside ends the program as a quit does, rather than leaving it without one. Any
    // other window of ours is let go: Qt would go on taking it for up, a sheet holding its window for good.
    new X11WindowDestroyedOutside([this](QWindow* window) {
        if (main_ && main_->windowHandle() == window) return quit();
        QDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowHandle() == window && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
        // Its platform window let go as Qt's own destroy does it: the widget is hidden, a dialog's loop ends, and a
        // window hidden that way is made anew when next asked for.
        window->destroy();
        // A dialog is answered as a Cancel here and now: a click that comes before a later answer would find it still
        // asked, and open nothing.
        if (dialog && !dialog->isVisible()) dialog->reject();
    }, this);
    // The window manager's close of the main window while a sheet or a dialog is up over it or over another window
    // of ours (Qt would drop it, the window being blocked), or while the window waits for the desktop's chooser
    // (Qt would close it inside that wait), closes it once the dialog or the wait is answered as a Cancel.
    new X11CloseAsked([this](QWindow* window) {
        if (!main_ || main_->windowHandle() != window) return false;
        const QWindow* modal = QGuiApplication::modalWindow();
        if (!belongsTo(modal, window) && !(modal && modal->modality() == Qt::ApplicationModal) && !insideADialogsLoop()) return false;
        QTimer::singleShot(0, main_, [this] { closeMainWindow(); });
        return true;
    }, this);
    // Every window of the application (a sheet, a popover, a question asked from deep in the inspector, our chooser,
    // the signature pad) takes the main window's Quit as it shows: a shortcut reaches only the active window's actions.
    qApp->installEventFilter(this);
    // Writes may come from any thread; the message is shown on this one.
    UserDefaults::standard().setWriteFailureReporter([self = QPointer(this)](const QString& message) {
        QMetaObject::invokeMethod(qApp, [self, message] {
            if (self) self->showSettingsWriteFailure(message);
        }, Qt::QueuedConnection);
    });
    // Files of ours set aside (at the start above all) are said on screen, each once, as the settings' write is.
    SetAsideNotice::setReporter([self = QPointer(this)](const QString& message) {
        QMetaObject::invokeMethod(qApp, [self, message] {
            if (self) self->showMessage(QStringLiteral("MORV HEIC Converter"), message, QStringLiteral("fileSetAside"));
        }, Qt::QueuedConnection);
    });
    // A settings file that could not be read, whole or in part, was set aside when the store started: said once the
    // window is up.
    if (UserDefaults::standard().setAsidePath())
        QTimer::singleShot(0, this, [this] {
            showSettingsMessage(UserDefaults::standard().setAsideMessage(), QStringLiteral("settingsSetAside"));
        });
}

MORVHEICConverterApp::~MORVHEICConverterApp() {
    UserDefaults::standard().setWriteFailureReporter({});
    SetAsideNotice::setReporter({});
}

void MORVHEICConverterApp::showSettingsWriteFailure(const QString& message) {
    showSettingsMessage(message, QStringLiteral("settingsWriteFailure"));
}

void MORVHEICConverterApp::showSettingsMessage(const QString& message, const QString& name) {
    showMessage(localized("设置", "Settings", "設定", "設定"), message, name);
}

void MORVHEICConverterApp::showMessage(const QString& title, const QString& message, const QString& name) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, main_ ? main_.data() : nullptr);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void MORVHEICConverterApp::openPaths(const QStringList& paths) {
    QMainWindow* window = mainWindow();
    window->show();
    window->raise();
    window->activateWindow();
    if (!paths.isEmpty() && parts_.openPaths) parts_.openPaths(window->centralWidget(), paths);
}

void MORVHEICConverterApp::applyDarkTheme() {
    QApplication::setStyle(new ThemeStyle);
    QPalette pal;
    pal.setColor(QPalette::Window, Theme::windowBackground());
    pal.setColor(QPalette::WindowText, Theme::textPrimary());
    pal.setColor(QPalette::Base, Theme::surface());
    pal.setColor(QPalette::AlternateBase, Theme::raisedFill());
    pal.setColor(QPalette::Text, Theme::textPrimary());
    pal.setColor(QPalette::Button, Theme::surface());
    pal.setColor(QPalette::ButtonText, Theme::textPrimary());
    pal.setColor(QPalette::ToolTipBase, Theme::raisedFill());
    pal.setColor(QPalette::ToolTipText, Theme::textPrimary());
    pal.setColor(QPalette::PlaceholderText, Theme::textTertiary());
    pal.setColor(QPalette::Highlight, Theme::accent());
    pal.setColor(QPalette::HighlightedText, Theme::onHighlight());
    pal.setColor(QPalette::Link, Theme::accentBright());
    pal.setColor(QPalette::Mid, Theme::border());
    pal.setColor(QPalette::Dark, Theme::barFill());
    pal.setColor(QPalette::Shadow, Qt::black);
    pal.setColor(QPalette::Disabled, QPalette::Text, Theme::textTertiary());
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::textTertiary());
    pal.setColor(QPalette::Disabled, QPalette::WindowText, Theme::textTertiary());
    QApplication::setPalette(pal);
}

QMainWindow* MORVHEICConverterApp::mainWindow() {
    if (main_) return main_;
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    QWidget* content = parts_.makeContent ? parts_.makeContent() : new QWidget;
    window->setCentralWidget(content);
    // The window can shrink only down to its content's minimum size.
    window->setMinimumSize(content->minimumSizeHint().expandedTo(content->minimumSize()));
    window->resize(QSize(kDefaultWidth, kDefaultHeight).expandedTo(window->minimumSize()));
    // Where and as large as it was at the last quit; Qt keeps a restored window on the screens there are now.
    if (const std::optional<QByteArray> saved = UserDefaults::standard().dataValue(QString::fromLatin1(kGeometryKey)))
        window->restoreGeometry(*saved);

    QMenu* appMenu = window->menuBar()->addMenu(QStringLiteral("MORV HEIC Converter"));
    auto* settingsAction = appMenu->addAction(localized("设置…", "Settings…"));
    settingsAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    settingsAction->setMenuRole(QAction::PreferencesRole);
    connect(settingsAction, &QAction::triggered, this, &MORVHEICConverterApp::openSettings);
    auto* quitAction = appMenu->addAction(localized("退出", "Quit"));
    // The desktop's Quit keys; Ctrl+Q where its key scheme has none (a Windows-like scheme, Qt's offscreen screens).
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    quitAction->setShortcuts(quitKeys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : quitKeys);
    connect(quitAction, &QAction::triggered, this, &MORVHEICConverterApp::quit);
    quit_ = quitAction;
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, appMenu, [settingsAction, quitAction] {
        settingsAction->setText(localized("设置…", "Settings…"));
        quitAction->setText(localized("退出", "Quit"));
    });

    if (parts_.installCommands) parts_.installCommands(window);
    main_ = window;
    return window;
}

bool MORVHEICConverterApp::eventFilter(QObject* watched, QEvent* event) {
    // Every way of quitting closes the main window first: its geometry is kept then.
    if (event->type() == QEvent::Close && watched == main_.data()) {
        UserDefaults::standard().setData(QString::fromLatin1(kGeometryKey), main_->saveGeometry());
        // The program ends with its main window, whatever other window of ours is up (Settings, the signature pad):
        // once the close has been taken, the others close too and the event loops end.
        QTimer::singleShot(0, this, [this] {
            if (!closingToEnd && !ended_ && (!main_ || !main_->isVisible())) closeAllAndEnd();
        });
    }
    // A popup (a menu, a list's drop-down) has the keyboard while it is up, and no window's shortcut reaches it; Quit's
    // keys still quit. A menu would list Quit as an item of its own were it given the action.
    if (event->type() == QEvent::KeyPress && quit_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window()->windowType() == Qt::Popup &&
        quit_->shortcuts().contains(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()))) {
        QTimer::singleShot(0, this, &MORVHEICConverterApp::quit);
        return true;
    }
    if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() && watched != main_.data()) {
        auto* window = static_cast<QWidget*>(watched);
        // Where no window manager runs, nobody gives the keyboard to a dialog that shows, nor back to the window when
        // a window of ours (a sheet, Settings) goes: the server leaves it to the root window.
        if (event->type() == QEvent::Show && window->isModal() && window->windowType() != Qt::Popup)
            QTimer::singleShot(0, window, [window] {
                if (window->isVisible() && window->windowHandle()) X11Desktop::takeKeyboardWithoutAWindowManager(*window->windowHandle());
            });
        if (event->type() == QEvent::Hide && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip && main_)
            QTimer::singleShot(0, main_, [this] {
                if (closingToEnd || ended_ || !main_ || !main_->isVisible() || QGuiApplication::focusWindow()) return;
                QWidget* next = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : main_.data();
                if (next->windowHandle()) X11Desktop::takeKeyboardWithoutAWindowManager(*next->windowHandle());
            });
    }
    // A menu would list it as an item of its own.
    if (event->type() == QEvent::Show && quit_ && watched != main_.data() && watched->isWidgetType() && !qobject_cast<QMenu*>(watched)) {
        auto* shown = static_cast<QWidget*>(watched);
        if (shown->isWindow() && !shown->actions().contains(quit_.data())) shown->addAction(quit_);
    }
    return QObject::eventFilter(watched, event);
}

bool MORVHEICConverterApp::ending() { return closingToEnd; }

bool MORVHEICConverterApp::belongsTo(const QWindow* window, const QWindow* main) {
    for (; window && main; window = window->transientParent())
        if (window->transientParent() == main) return true;
    return false;
}

namespace {

// Answers as a Cancel the dialog (or the wait for the desktop's chooser) whose own loop runs beneath; whether there
// was one. Its loop returns once the event under way is over.
bool cancelTheDialogBeneath() {
    if (!insideADialogsLoop()) return false;
    if (cancelThePortalWait()) return true;
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return false;
    dialog->reject();
    return true;
}

} // namespace

void MORVHEICConverterApp::quit() {
    if (parts_.quitAsked) parts_.quitAsked();
    closeAllAndEnd();
}

void MORVHEICConverterApp::closeAllAndEnd() {
    if (cancelTheDialogBeneath()) {
        QTimer::singleShot(0, this, &MORVHEICConverterApp::closeAllAndEnd);
        return;
    }
    closingToEnd = true;
    ended_ = true;
    QApplication::closeAllWindows();
    closingToEnd = false;
    QCoreApplication::exit(0);
}

void MORVHEICConverterApp::closeMainWindow() {
    if (!main_) return;
    if (insideADialogsLoop()) {
        // Nothing to answer (a wait of another kind): looked at again a moment later rather than at once.
        QTimer::singleShot(cancelTheDialogBeneath() ? 0 : 50, main_, [this] { closeMainWindow(); });
        return;
    }
    // The other windows (the signature pad) serve the main window's content: the program ends with it, as it does
    // where the main window was the last one.
    if (main_->close()) closeAllAndEnd();
}

QWidget* MORVHEICConverterApp::settingsWindow() {
    if (settings_) return settings_;
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (parts_.makeSettings) layout->addWidget(parts_.makeSettings());
    auto retitle = [window] { window->setWindowTitle(localized("设置", "Settings")); };
    retitle();
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, window, retitle);
    settings_ = window;
    return window;
}

void MORVHEICConverterApp::openSettings() {
    // One hidden without its close (its platform window destroyed beneath it) is made anew, as a closed one is.
    if (settings_ && !settings_->isVisible()) delete settings_.data();
    QWidget* w = settingsWindow();
    w->show();
    w->raise();
    w->activateWindow();
    // Where no window manager runs, Qt's request for the keyboard may be turned down.
    if (w->windowHandle()) X11Desktop::takeKeyboardWithoutAWindowManager(*w->windowHandle());
}

int MORVHEICConverterApp::run() {
    mainWindow()->show();
    return QApplication::exec();
}

} // namespace morv

#include "moc_MORVHEICConverterApp.cpp"
