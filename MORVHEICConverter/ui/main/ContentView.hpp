#pragma once
// The main window's root view: the header, the watch-warning banner and the converter screen (or the
// darkroom's place). It owns the converter view model and the window controller, observes the language
// manager and builds its content anew whenever the language changes.
#include "platform/LanguageManager.hpp"
#include "converter/ConverterViewModel.hpp"
#include "ui/main/MainWindowController.hpp"
#include "ui/main/UpdateDialogs.hpp"

#include <QPointer>
#include <QDialog>
#include <QWidget>

#include <memory>

class QBoxLayout;
class QHBoxLayout;
class QMenu;
class QNetworkAccessManager;
class QVBoxLayout;

namespace morv {

class MacAPIClient;
class MacAuthManager;
class MacUpdateChecker;
class MacUpdatePrompt;
class MyPostsViewModel;
class RefreshTokenStore;
struct ServiceEndpoints;

// Where the window's account lives: the web service, the network and the refresh-token store. Empty members
// take the application's own (the settings' endpoints, a network of the window's, the keychain).
class DarkroomImproveModel;

struct AccountEnvironment {
    QNetworkAccessManager* network = nullptr;
    std::shared_ptr<ServiceEndpoints> endpoints{};
    std::shared_ptr<RefreshTokenStore> tokens{};
    QString cacheDirectory{};  // the support folder's "cache"
    UpdateActions* updateActions = nullptr;
    DarkroomImproveModel* improve = nullptr;  // the sample programme whose consent card the darkroom shows
};

class CapsuleButton;
class DarkroomSessionStore;
class DarkroomViewModel;
class FileListView;
class PresetStore;
class WatchPopover;
class WatermarkPopover;
class ElidedLabel;

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(QWidget* parent = nullptr);
    // Tests hand in their own open panels, file manager and converter services.
    explicit ContentView(WindowServices services, ConverterEnvironment environment = {}, AccountEnvironment account = {},
                         QWidget* parent = nullptr);
    ~ContentView() override;

    ConverterViewModel& converter() { return *converter_; }
    MainWindowController& controller() { return *controller_; }
    MacAuthManager& auth() { return *auth_; }
    MyPostsViewModel& myPosts() { return *myPosts_; }
    MacUpdateChecker& updateChecker() { return *checker_; }
    MacUpdatePrompt& updatePrompt() { return *prompt_; }

    // The open sheets and the banner (tests and screenshots); null while closed.
    QDialog* signInSheet() const { return signInSheet_; }
    QDialog* myPostsSheet() const { return myPostsSheet_; }
    QDialog* composeSheet() const { return composeSheet_; }
    QDialog* languageSheet() const { return languageSheet_; }
    QWidget* statusBannerView() const { return banner_; }
    // The signed-in account menu, built for the current state (shown by the account control).
    QMenu* buildAccountMenu(QWidget* parent);
    DarkroomViewModel& darkroom() { return *darkroom_; }

    // Opens the language picker sheet over the window (through the window's flag, which closes it again).
    void openLanguagePicker();

    QSize minimumSizeHint() const override;

    // The popovers while open (tests and screenshots).
    QWidget* watchPopover() const;
    QWidget* watermarkPopover() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void applyMinimumSize();
    QWidget* buildHeader();
    void refreshHeader();
    QWidget* buildWatchWarning();
    QWidget* buildMainArea();
    QWidget* buildConverterPanel();
    QWidget* buildIntakeColumn();
    void refreshIntakeColumn();
    QWidget* buildDropZone();
    QWidget* buildWhyHEICPanel();
    QWidget* buildWorkColumn();
    QWidget* buildOutputSettings();
    void refreshOutputSettings();
    QWidget* buildActionBar();
    void refreshActionBar();
    void showBrowseMenu(QWidget* anchor);
    void showOutputMenu(QWidget* anchor);
    void openWatchPopover(bool open);
    void openWatermarkPopover(bool open);
    void refreshAccountControl();
    void refreshStatusBanner();
    void placeStatusBanner();
    void presentSignIn(bool open);
    void presentMyPosts(bool open);
    void presentCompose();
    void presentLanguagePicker(bool open);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:

    std::unique_ptr<ConverterViewModel> converter_;
    // The account objects outlive the controller, whose handlers they hold.
    std::unique_ptr<QNetworkAccessManager> ownNetwork_;
    DarkroomImproveModel* improve_ = nullptr;
    std::optional<QUrl> samplesPrivacy_;
    std::unique_ptr<MacAPIClient> authClient_;
    std::unique_ptr<MacAPIClient> updateClient_;
    std::unique_ptr<MacAuthManager> auth_;
    std::unique_ptr<MyPostsViewModel> myPosts_;
    std::unique_ptr<MacUpdateChecker> checker_;
    std::unique_ptr<MainWindowController> controller_;
    MacUpdatePrompt* prompt_ = nullptr;
    QPointer<QWidget> accountSlot_;
    QPointer<QWidget> banner_;
    QPointer<QDialog> signInSheet_;
    QPointer<QDialog> myPostsSheet_;
    QPointer<QDialog> composeSheet_;
    QPointer<QDialog> languageSheet_;
    std::unique_ptr<PresetStore> presets_;
    std::unique_ptr<DarkroomSessionStore> session_;
    std::unique_ptr<DarkroomViewModel> darkroom_;
    QWidget* content_ = nullptr;

    // Parts of the current content that follow the view model in place.
    QPointer<QHBoxLayout> headerRow_;
    QPointer<QWidget> headerDynamic_;
    QPointer<QWidget> warningSlot_;
    QPointer<QWidget> mainSlot_;
    QPointer<QWidget> intakeColumn_;
    QPointer<QVBoxLayout> intakeLayout_;
    QPointer<QWidget> whyPanel_;
    QPointer<QWidget> settingsHolder_;
    QPointer<QWidget> settingsPanel_;
    QPointer<FileListView> fileList_;
    QPointer<QWidget> savedGroup_;
    QPointer<QWidget> savedValue_;
    QPointer<CapsuleButton> actionButton_;
    QPointer<CapsuleButton> watchButton_;
    QPointer<CapsuleButton> watermarkButton_;
    QPointer<QWidget> clearAllButton_;
    QPointer<WatchPopover> watchPopover_;
    QPointer<WatermarkPopover> watermarkPopover_;
    bool fadeInFacts_ = false;
};

} // namespace morv
