#pragma once
// The main window's state and actions, apart from any widget: the window mode under "app_mode", the sheet
// and popover flags, and every action of the header and the converter screen. Widgets bind to it and to the
// converter view model; tests drive it directly. Main thread only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace morv {

class ConverterViewModel;
class UserDefaults;

enum class AppMode { convert, darkroom };

// What an open panel is asked for. Qt's dialogs choose files or folders, never both in one panel.
struct OpenPanelRequest {
    enum class Kind { files, folder } kind = Kind::files;
    bool multiple = false;
    QString prompt;
    QString message;
    QStringList nameFilters;  // files only; empty allows every file
};

// The outside world of the window: open panels, the file manager and the browser. Tests replace them so that
// no modal loop runs.
struct WindowServices {
    std::function<std::optional<QStringList>(QWidget* parent, const OpenPanelRequest&)> runOpenPanel;
    std::function<void(const QUrl&)> openURL;
    std::function<void(const QStringList&)> revealFiles;

    // Qt's file dialogs and the desktop's file manager.
    static WindowServices desktop();
};

class MainWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString modeRaw READ modeRaw NOTIFY modeRawChanged)
    Q_PROPERTY(bool showWhyHEIC READ showWhyHEIC WRITE setShowWhyHEIC NOTIFY showWhyHEICChanged)
    Q_PROPERTY(bool showWatchPopover READ showWatchPopover WRITE setShowWatchPopover NOTIFY showWatchPopoverChanged)
    Q_PROPERTY(bool showWatermarkPopover READ showWatermarkPopover WRITE setShowWatermarkPopover NOTIFY showWatermarkPopoverChanged)
    Q_PROPERTY(bool showLangPicker READ showLangPicker WRITE setShowLangPicker NOTIFY showLangPickerChanged)

public:
    MainWindowController(ConverterViewModel& vm, UserDefaults& defaults, WindowServices services, QObject* parent = nullptr);

    ConverterViewModel& vm() { return vm_; }
    WindowServices& services() { return services_; }

    // ---- Window mode ----
    QString modeRaw() const;
    bool isDarkroomMode() const { return modeRaw() == QLatin1String("darkroom"); }
    AppMode modeSelection() const { return isDarkroomMode() ? AppMode::darkroom : AppMode::convert; }
    void setModeSelection(AppMode mode);
    // The smallest content the window may shrink to in the current mode.
    int minimumWidth() const { return isDarkroomMode() ? 1024 : 720; }
    int minimumHeight() const { return isDarkroomMode() ? 680 : 460; }

    // ---- Flags ----
    bool showWhyHEIC() const { return showWhyHEIC_; }
    void setShowWhyHEIC(bool on);
    bool showWatchPopover() const { return showWatchPopover_; }
    void setShowWatchPopover(bool on);
    bool showWatermarkPopover() const { return showWatermarkPopover_; }
    void setShowWatermarkPopover(bool on);
    bool showLangPicker() const { return showLangPicker_; }
    void setShowLangPicker(bool on);

    // ---- Header ----
    bool isWatching() const;
    bool canClearAll() const;
    void clearAll();
    static QString homeHost();
    void openHomePage();

    // ---- Intake ----
    void browseForFiles(QWidget* parent);
    void browseForFolder(QWidget* parent);
    // One drop: every local file URL, in order, goes to the converter in one call.
    void handleDrop(const QList<QUrl>& urls);

    // ---- Folder watch ----
    void chooseWatchFolder(QWidget* parent);
    void stopWatching();

    // ---- Output settings ----
    QString qualityNote() const;
    bool qualityApplies() const;
    static QString customChipText(qint64 longEdge) { return QString::number(longEdge) + QStringLiteral("px"); }
    void useDefaultOutputFolder();
    void chooseOutputFolder(QWidget* parent);
    void revealOutputFolder();

    // ---- File list and action bar ----
    void revealConvertedFile(const QString& outputURL);
    bool hasPendingWork() const;

signals:
    void modeRawChanged();
    void showWhyHEICChanged();
    void showWatchPopoverChanged();
    void showWatermarkPopoverChanged();
    void showLangPickerChanged();

private:
    ConverterViewModel& vm_;
    UserDefaults& defaults_;
    WindowServices services_;
    bool showWhyHEIC_ = false;
    bool showWatchPopover_ = false;
    bool showWatermarkPopover_ = false;
    bool showLangPicker_ = false;
};

} // namespace morv
