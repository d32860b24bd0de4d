#pragma once
// The main window's object graph, built in one place: the converter view model, the network with its two
// web-service clients, the sign-in, the post list, the update check, the window controller, and the darkroom's
// stores and view model. The window's views bind to these objects and build none of them.
#include "account/ServiceEndpoints.hpp"
#include "converter/ConverterViewModel.hpp"
#include "window/MainWindowController.hpp"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace morv {

class DarkroomImproveModel;
class DarkroomSessionStore;
class MacAPIClient;
class MacAuthManager;
class MacUpdateChecker;
class MyPostsViewModel;
class PresetStore;
class RefreshTokenStore;

// Where the window's account lives: the web service, the network and the refresh-token store. Empty members
// take the application's own (the settings' endpoints, a network of the window's, the keychain).
struct AccountEnvironment {
    QNetworkAccessManager* network = nullptr;
    std::shared_ptr<ServiceEndpoints> endpoints{};
    std::shared_ptr<RefreshTokenStore> tokens{};
    QString cacheDirectory{};  // the support folder's "cache"
    DarkroomImproveModel* improve = nullptr;  // the sample programme whose consent card the darkroom shows
};

class AppComposition {
public:
    // Tests hand in their own open panels, file manager, converter services and account.
    explicit AppComposition(WindowServices services, ConverterEnvironment environment = {}, AccountEnvironment account = {});
    ~AppComposition();
    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

    ConverterViewModel& converter() { return *converter_; }
    MainWindowController& controller() { return *controller_; }
    MacAuthManager& auth() { return *auth_; }
    MyPostsViewModel& myPosts() { return *myPosts_; }
    MacUpdateChecker& updateChecker() { return *checker_; }
    DarkroomViewModel& darkroom() { return *darkroom_; }
    // The sample programme (absent: the darkroom shows no consent card).
    DarkroomImproveModel* improve() const { return improve_; }
    const ServiceEndpoints& endpoints() const { return endpoints_; }

private:
    std::unique_ptr<ConverterViewModel> converter_;
    // The account objects outlive the controller, whose handlers they hold.
    std::unique_ptr<QNetworkAccessManager> ownNetwork_;
    DarkroomImproveModel* improve_ = nullptr;
    ServiceEndpoints endpoints_;
    std::unique_ptr<MacAPIClient> authClient_;
    std::unique_ptr<MacAPIClient> updateClient_;
    std::unique_ptr<MacAuthManager> auth_;
    std::unique_ptr<MyPostsViewModel> myPosts_;
    std::unique_ptr<MacUpdateChecker> checker_;
    std::unique_ptr<MainWindowController> controller_;
    std::unique_ptr<PresetStore> presets_;
    std::unique_ptr<DarkroomSessionStore> session_;
    std::unique_ptr<DarkroomViewModel> darkroom_;
};

} // namespace morv
