#pragma once
// The application object: the start-up steps, then the main window and the settings window.
#include <QObject>
#include <QPointer>

#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QWidget;
class QWindow;

namespace morv {

class MORVHEICConverterApp : public QObject {
    Q_OBJECT
public:
    // What the higher layers hand in: the application object itself knows no views or decoders.
    struct Parts {
        // Each may be left out (an empty window, no menu commands).
        std::function<void()> installRawDecoderHooks = {};  // fills the negative pipeline's decoder slots
        std::function<void()> flushSampleQueue = {};        // starts the queued-sample upload pass
        std::function<QWidget*()> makeContent = {};         // the main window's root view
        std::function<QWidget*()> makeSettings = {};        // the settings window's content
        std::function<void(QMainWindow*)> installCommands = {};  // menu commands of the main window
        // Files and folders to take in (given at start, or handed over by a later start), with the root view.
        std::function<void(QWidget* content, const QStringList& paths)> openPaths = {};
        // The quit is asked (quit() below): called before any window closes.
        std::function<void()> quitAsked = {};
    };

    static constexpr int kDefaultWidth = 620;
    static constexpr int kDefaultHeight = 560;
    // The main window's size and place at the last quit (Qt's saved-geometry bytes); the mode keeps its own key.
    static constexpr const char* kGeometryKey = "morv.mainWindow.geometry";

    // Runs the start-up steps in order: decoder hooks, fonts, then the sample flush on the event loop.
    explicit MORVHEICConverterApp(Parts parts);
    ~MORVHEICConverterApp() override;

    // Builds and shows the main window, then runs the event loop.
    int run();

    QMainWindow* mainWindow();
    QWidget* settingsWindow();
    void openSettings();
    // Shows and raises the main window and hands it the paths (none: it is only brought forward).
    void openPaths(const QStringList& paths);
    // The quit (Ctrl+Q, the session's signals, the main window destroyed from outside): asked before any window
    // closes, then a dialog running its own event loop is answered as a Cancel, every window closes and the event
    // loops end, also where a window turned its close down (a pad that asks first), which Qt's quit() would take as a no.
    void quit();
    // The settings store could not keep a write: said once, beside the main window.
    void showSettingsWriteFailure(const QString& message);

    // Dark palette with the accent as tint, for every window of the application.
    static void applyDarkTheme();

    // Whether the program is closing its windows to end: a window that would ask before it closes (the signature
    // pad's "Discard this signature?") closes without asking, the question having been answered once already.
    static bool ending();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether `window` stands over `main`, directly or over another that does.
    static bool belongsTo(const QWindow* window, const QWindow* main);
    // The quit's closing, once no dialog's own event loop runs beneath: each such dialog is answered as a Cancel first.
    void closeAllAndEnd();
    // The main window's close, the same way; the program ends with it, whatever other window of ours is up.
    void closeMainWindow();
    // A non-modal warning beside the main window, under `name`.
    void showSettingsMessage(const QString& message, const QString& name);
    // A message box over the main window (when there is one) that doesn't hold it, named `name`.
    void showMessage(const QString& title, const QString& message, const QString& name);

    Parts parts_;
    QPointer<QMainWindow> main_;
    // The main window's Quit, which every other window of the application takes too.
    QPointer<QAction> quit_;
    QPointer<QWidget> settings_;
    // The windows were closed to end: a main window closed by that is no second end.
    bool ended_ = false;
};

} // namespace morv
