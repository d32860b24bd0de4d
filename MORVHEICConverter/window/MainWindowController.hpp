#pragma once
// The main window's state and actions, apart from any widget: the window mode under "app_mode", the sheet
// and popover flags, and every action of the header and the converter screen. Widgets bind to it and to the
// converter view model; tests drive it directly. Main thread only.
#include "platform/FileChooserRequest.hpp"
#include "window/ComposePostPayload.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QWidget;

namespace morv {

class ConverterViewModel;
class DarkroomViewModel;
class EquipmentCache;
class MacAuthManager;
class MyPostsViewModel;
class UserDefaults;
struct DarkroomExportPlan;
struct DarkroomExportSettings;
struct MacUpdateConfig;

enum class AppMode { convert, darkroom };

// The outside world of the window: file choosers, the file manager and the browser, and the message that a folder
// couldn't be opened (the desktop's are desktopWindowServices() of the window's views; `parent` is the window the
// chooser belongs to). Tests replace them so that no modal loop runs.
struct WindowServices {
    std::function<std::optional<QStringList>(QWidget* parent, const FileChooserRequest&)> runFileChooser;
    std::function<void(const QUrl&)> openURL;
    std::function<void(const QStringList&)> revealFiles;
    std::function<void(const QString& folder, const QString& why)> tellFolderNotOpened;
};

// What the window's life-cycle rules call on the objects around them. Empty members take the real objects'
// operations; tests count the calls instead.
struct LifeCycleHooks {
    std::function<void()> stopWatching;
    std::function<void()> restoreWatchFolder;
    std::function<void()> restoreSession;
    std::function<void(const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan)> importIntoDarkroom;
    std::function<QCoro::Task<void>(EquipmentCache& cache, std::stop_token stop)> refreshEquipment;
    std::function<void()> refreshPosts;
};

// Which banner the window's top slot shows.
enum class StatusBanner { none, sessionExpired, signInNotKept, serviceNotice, gearError };

class MainWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString modeRaw READ modeRaw NOTIFY modeRawChanged)
    Q_PROPERTY(bool showWhyHEIC READ showWhyHEIC WRITE setShowWhyHEIC NOTIFY showWhyHEICChanged)
    Q_PROPERTY(bool showWatchPopover READ showWatchPopover WRITE setShowWatchPopover NOTIFY showWatchPopoverChanged)
    Q_PROPERTY(bool showWatermarkPopover READ showWatermarkPopover WRITE setShowWatermarkPopover NOTIFY showWatermarkPopoverChanged)
    Q_PROPERTY(bool showLangPicker READ showLangPicker WRITE setShowLangPicker NOTIFY showLangPickerChanged)
    Q_PROPERTY(bool showLogin READ showLogin WRITE setShowLogin NOTIFY showLoginChanged)
    Q_PROPERTY(bool showMyPosts READ showMyPosts WRITE setShowMyPosts NOTIFY showMyPostsChanged)

public:
    MainWindowController(ConverterViewModel& vm, UserDefaults& defaults, WindowServices services, QObject* parent = nullptr);
    ~MainWindowController() override;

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
    // The home page of the web service at `webBaseURL` (its scheme and host, path "/"); nothing when no
    // service is configured or the address is not a usable one.
    static std::optional<QUrl> homePage(const QString& webBaseURL);
    // The configured web service's home page, read once per process; the host link shows its host and opens it.
    static const std::optional<QUrl>& homeURL();
    static QString homeHost();  // empty without a home page
    void openHomePage();        // nothing without a home page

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
    // Opens the output folder once its drive has answered (OutputSettingsModel::revealOutputFolder).
    void revealOutputFolder();

    // ---- File list and action bar ----
    void revealConvertedFile(const QString& outputURL);
    bool hasPendingWork() const;

    // ---- Account and life cycle (MainWindowAccount.cpp) ----
    // The sign-in state, the post list and the folder the equipment files live in; before any other account
    // call. Without it the window has no account and the rules below do nothing.
    void attachAccount(MacAuthManager& auth, MyPostsViewModel& posts, QString equipmentDirectory);
    // Replaces the hooks; empty members keep the real operations.
    void setLifeCycleHooks(LifeCycleHooks hooks);
    // Where watched files go in the darkroom watch mode; unset, the converter keeps them.
    void setDarkroomImport(std::function<void(const QStringList&, std::shared_ptr<const DarkroomExportPlan>)> import);
    // The darkroom view model's import as that place.
    void attachDarkroom(DarkroomViewModel& darkroom);
    MacAuthManager* auth() const { return auth_; }
    MyPostsViewModel* myPosts() const { return posts_; }

    bool showLogin() const { return showLogin_; }
    void setShowLogin(bool on);
    bool showMyPosts() const { return showMyPosts_; }
    void setShowMyPosts(bool on);
    const std::optional<ComposePostPayload>& composePayload() const { return composePayload_; }
    void clearComposePayload();
    bool wasBlockedByGate() const { return wasBlockedByGate_; }

    void handleAppear();
    void applyUpdateGate(const std::optional<MacUpdateConfig>& blocked);
    void intakeIntoDarkroom(const QStringList& urls, const std::optional<DarkroomExportSettings>& plan);
    void handleDarkroomPost(DecodedImage image, const QString& filmStock);
    void openSignIn() { setShowLogin(true); }
    void openMyPosts() { setShowMyPosts(true); }
    void signOut();
    void handlePosted();

    // ---- Equipment and banners ----
    EquipmentCache& ensureEquipmentCache();
    EquipmentCache* equipmentCache() const { return equipmentCache_.get(); }
    // In the current language: a switch while the gear loads again does not wait for the load to end.
    std::optional<QString> gearError() const { return gearFailed_ ? std::optional(gearLoadFailedText()) : std::nullopt; }
    int gearRetryToken() const { return gearRetryToken_; }
    void retryGearFetch();
    // Stops the running equipment load and starts another for the current user (a new window content).
    void restartEquipmentLoad();
    StatusBanner statusBanner() const;
    static QString sessionBannerText();
    static QString sessionBannerButton();
    static QString dismissButton();
    // Closes the notice that the last sign-in could not be kept.
    void dismissSignInNotKept();
    void dismissServiceNotice();
    static QString gearRetryButton();
    static QString gearLoadFailedText();

signals:
    void modeRawChanged();
    void showWhyHEICChanged();
    void showWatchPopoverChanged();
    void showWatermarkPopoverChanged();
    void showLangPickerChanged();
    void showLoginChanged();
    void showMyPostsChanged();
    void composePayloadChanged();
    void statusBannerChanged();

private:
    QCoro::Task<void> loadEquipment(std::stop_token stop);
    void setGearFailed(bool failed);

    ConverterViewModel& vm_;
    UserDefaults& defaults_;
    WindowServices services_;
    bool showWhyHEIC_ = false;
    bool showWatchPopover_ = false;
    bool showWatermarkPopover_ = false;
    bool showLangPicker_ = false;

    MacAuthManager* auth_ = nullptr;
    MyPostsViewModel* posts_ = nullptr;
    QString equipmentDirectory_;
    LifeCycleHooks hooks_;
    std::function<void(const QStringList&, std::shared_ptr<const DarkroomExportPlan>)> darkroomImport_;
    bool showLogin_ = false;
    bool showMyPosts_ = false;
    std::optional<ComposePostPayload> composePayload_;
    bool wasBlockedByGate_ = false;
    std::unique_ptr<EquipmentCache> equipmentCache_;
    bool gearFailed_ = false;
    int gearRetryToken_ = 0;
    // The key of the running load and its stop.
    std::optional<std::optional<QString>> loadedUser_;
    std::stop_source loadStop_;
};

} // namespace morv
