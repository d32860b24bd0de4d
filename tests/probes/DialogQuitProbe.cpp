// The program's window with one of its dialogs that run an event loop of their own up over it, asked from a widget
// deep in the window as the darkroom's inspector asks, and the program's end as main.cpp takes it (the signals a quit,
// the last window's close the quit's begin, the quit's steps):
//   DialogQuitProbe LOCKFOLDER question|deleteSignature|discardSignature|discardOverThePad|chooser|portal
//     question           the inspector's yes/no question (the film type's change asks it)
//     deleteSignature    the border's "Delete the handwritten signature?"
//     discardSignature   the signature pad's "Discard this signature?"
//     discardOverThePad  the same over the signature pad's own window, which has no parent, as the pad asks it
//     discardADrawing    the pad's Cancel with a stroke drawn on it, which asks the same
//     chooser            our own file chooser (no desktop portal on the bus)
//     portal             the wait for the desktop's chooser (a portal on the bus that takes the request)
// It prints "window ID" (the main window's X id) once the window shows, then "dialog up" once the dialog has the
// keyboard (for the portal: once the window waits), "closed inside" where the main window closed while the dialog's
// call ran, and "answered" once the dialog's call returned.
#include "app/FileChooser.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"
#include "roll/PresetStore.hpp"
#include "startup/ProgramEnd.hpp"
#include "startup/ProgramQuit.hpp"
#include "ui/export/SignatureCanvasView.hpp"
#include "ui/export/SignaturePadSheet.hpp"
#include "ui/inspector/DarkroomBorderSection.hpp"
#include "ui/inspector/InspectorContext.hpp"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMouseEvent>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {

using namespace morv;

// Whether the dialog's call runs now.
bool asking = false;

// Says so where the window it watches closes while the dialog's call runs: from in there it is deleted beneath the
// dialog's own loop.
class ClosedInside : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && asking) {
            std::printf("closed inside\n");
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Whether a modal dialog is up and has the keyboard.
bool modalHasTheKeyboard() {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() && QGuiApplication::focusWindow() == modal->windowHandle();
}

// Runs `dialog` once the loop runs, and says when it is `up` and when its call returned.
void askOnceShown(std::function<void()> dialog, std::function<bool()> up = modalHasTheKeyboard) {
    QTimer::singleShot(0, qApp, [dialog = std::move(dialog), up = std::move(up)] {
        auto* watch = new QTimer(qApp);
        QObject::connect(watch, &QTimer::timeout, watch, [watch, up] {
            if (!up()) return;
            watch->stop();
            std::printf("dialog up\n");
            std::fflush(stdout);
            watch->deleteLater();
        });
        watch->start(20);
        asking = true;
        dialog();
        asking = false;
        std::printf("answered\n");
        std::fflush(stdout);
    });
}

int run(int argc, char** argv) {
    QApplication qapp(argc, argv);
    if (argc < 3) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray which = argv[2];
    SingleInstance instance(folder);
    const ProgramEnd::LetGoAtTheEnd letGo([&instance] { instance.releaseLock(); });
    if (instance.start({}) != SingleInstance::Role::primary) return 3;
    int status = 0;
    {
        // The dialog's parent lies three widgets deep in the window, as an inspector card's does.
        QPointer<QWidget> deep;
        MORVHEICConverterApp::Parts parts;
        parts.makeContent = [&deep] {
            auto* content = new QWidget;
            auto* panel = new QWidget(content);
            deep = new QWidget(panel);
            (new QVBoxLayout(content))->addWidget(panel);
            (new QVBoxLayout(panel))->addWidget(deep);
            return content;
        };
        parts.quitAsked = [] { ProgramQuit::asked(0); };
        MORVHEICConverterApp app(std::move(parts));
        QObject::connect(&qapp, &QGuiApplication::lastWindowClosed, &app, [&instance] {
            if (QGuiApplication::quitOnLastWindowClosed()) ProgramQuit::begin(instance, 0);
        });
        const ProgramEnd::SignalsQuit signalsQuit(&qapp, [&app] { app.quit(); });

        PresetStore presets(folder + QStringLiteral("/presets"));
        DarkroomSessionStore sessions(QDir(folder).filePath(QStringLiteral("session.json")));
        DarkroomViewModel vm(presets, sessions);
        InspectorContext context(vm, nullptr, UserDefaults::standard());
        QMainWindow* window = app.mainWindow();
        window->installEventFilter(new ClosedInside(window));
        context.setDialogParent(deep);
        QTimer::singleShot(0, &app, [window] {
            std::printf("window 0x%llx\n", static_cast<unsigned long long>(window->winId()));
            std::fflush(stdout);
        });
        if (which == "question") {
            askOnceShown([&context] {
                context.confirm({.title = QStringLiteral("Change the film type?"), .message = QStringLiteral("The whole roll is analysed again."),
                                 .confirmLabel = QStringLiteral("Change"), .cancelLabel = QStringLiteral("Cancel"), .destructive = true});
            });
        } else if (which == "deleteSignature") {
            askOnceShown([&deep] { DarkroomBorderSection::deleteConfirmation()(deep); });
        } else if (which == "discardSignature") {
            askOnceShown([&deep] { SignaturePadSheet::discardConfirmation()(deep); });
        } else if (which == "discardOverThePad") {
            askOnceShown([] {
                SignaturePadSheet::present({});
                SignaturePadSheet::discardConfirmation()(SignaturePadSheet::openWindow());
            });
        } else if (which == "discardADrawing") {
            askOnceShown([] {
                SignaturePadSheet::present({});
                auto* pad = SignaturePadSheet::openWindow()->findChild<SignaturePadSheet*>();
                QWidget* canvas = pad->canvas();
                // A stroke, as a mouse draws it.
                const auto send = [canvas](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
                    QMouseEvent event(type, at, canvas->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
                    QCoreApplication::sendEvent(canvas, &event);
                };
                send(QEvent::MouseButtonPress, {40, 40}, Qt::LeftButton);
                send(QEvent::MouseMove, {120, 80}, Qt::LeftButton);
                send(QEvent::MouseMove, {200, 60}, Qt::LeftButton);
                send(QEvent::MouseButtonRelease, {200, 60}, Qt::NoButton);
                if (pad->strokes().empty()) std::printf("no stroke\n");
                pad->cancel();
            });
        } else if (which == "portal") {
            // The window takes no input while it waits for the desktop's chooser.
            askOnceShown([&deep] { runFileChooser(deep, {.kind = FileChooserRequest::Kind::folder}); }, [window] { return !window->isEnabled(); });
        } else if (which == "chooser") {
            askOnceShown([&deep] { runFileChooser(deep, {.kind = FileChooserRequest::Kind::files, .multiple = true}); });
        } else {
            return 2;
        }
        status = app.run();
        ProgramQuit::begin(instance, status);
    }
    ProgramQuit::objectsGone(status);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    ProgramEnd::quitOnSignals();
    const int status = run(argc, argv);
    ProgramQuit::ordinaryEnd(status);
    return status;
}
