/*
 * Builds the window's objects from the bottom up, each handed the ones made before it, then joins
 * the controller to the account and the darkroom. Both clients share one network, one set of
 * endpoints and one token store. The owned objects are made in the order their members are
 * declared, so they are destroyed in reverse, users before what they were built on.
 */
#include "window/AppComposition.hpp"

#include "account/MacAPIClient.hpp"
#include "account/MacAuthManager.hpp"
#include "account/MacUpdateChecker.hpp"
#include "account/RefreshTokenStore.hpp"
#include "community/MyPostsViewModel.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"
#include "roll/PresetStore.hpp"
#include "samples/DarkroomImproveModel.hpp"

#include <QNetworkAccessManager>

namespace morv {

AppComposition::AppComposition(WindowServices services, ConverterEnvironment environment, AccountEnvironment account)
    : converter_(std::make_unique<ConverterViewModel>(std::move(environment))) {
    // Two clients over one network: one for the sign-in and what needs it, one for the update check.
    QNetworkAccessManager* network = account.network;
    // A network passed in is only borrowed: it must outlive this object, and ownNetwork_ stays
    // null.
    if (!network) {
        ownNetwork_ = std::make_unique<QNetworkAccessManager>();
        network = ownNetwork_.get();
    }
    endpoints_ = account.endpoints ? *account.endpoints : ServiceEndpoints::standard();
    const ServiceEndpoints& endpoints = endpoints_;
    improve_ = account.improve;
    const auto tokens = account.tokens ? account.tokens : KeychainRefreshTokenStore::shared();
    authClient_ = std::make_unique<MacAPIClient>(network, endpoints, tokens);
    updateClient_ = std::make_unique<MacAPIClient>(network, endpoints, tokens);
    auth_ = std::make_unique<MacAuthManager>(authClient_.get(), network, &UserDefaults::standard());
    // The sign-in, the post list and the controller's equipment cache share this folder; a
    // caller's cacheDirectory doesn't move the presets or the session file.
    const QString cache = account.cacheDirectory.isEmpty() ? darkroomSupportDirectory() + QStringLiteral("/cache") : account.cacheDirectory;
    auth_->setAccountCacheFolder(cache);
    myPosts_ = std::make_unique<MyPostsViewModel>(authClient_.get(), auth_.get(), cache);
    checker_ = std::make_unique<MacUpdateChecker>(updateClient_.get(), UserDefaults::standard());
    controller_ = std::make_unique<MainWindowController>(*converter_, UserDefaults::standard(), std::move(services));
    controller_->attachAccount(*auth_, *myPosts_, cache);
    const QString support = darkroomSupportDirectory();
    presets_ = std::make_unique<PresetStore>(support + QStringLiteral("/presets"), PresetStore::InBackground{});
    session_ = std::make_unique<DarkroomSessionStore>(support + QStringLiteral("/session.json"));
    darkroom_ = std::make_unique<DarkroomViewModel>(*presets_, *session_);
    // Watched files in the darkroom watch mode go to the darkroom's roll.
    controller_->attachDarkroom(*darkroom_);
}

// Defaulted here because unique_ptr needs the complete types to delete them, and the header only
// forward-declares most.
AppComposition::~AppComposition() = default;

} // namespace morv
