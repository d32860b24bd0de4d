// The window's account side and life cycle: the forced-update reaction, the hand-offs to the darkroom and to
// the post sheet, the equipment load with its banner, and the clean-up when a user leaves.
#include "window/MainWindowController.hpp"

#include "account/APIError.hpp"
#include "account/EquipmentCache.hpp"
#include "account/MacAuthManager.hpp"
#include "account/MacUpdateConfig.hpp"
#include "community/MyPostsViewModel.hpp"
#include "converter/ConverterViewModel.hpp"
#include "darkroom/DarkroomExportService.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"

#include <QPointer>
#include <QTimer>

namespace morv {
namespace {

// Runs `work` on the main thread's next turn, as an unstructured task nobody waits for.
void later(QObject* context, std::function<void()> work) {
    QTimer::singleShot(0, context, std::move(work));
}

} // namespace

MainWindowController::~MainWindowController() {
    loadStop_.request_stop();
}

void MainWindowController::attachAccount(MacAuthManager& auth, MyPostsViewModel& posts, QString equipmentDirectory) {
    auth_ = &auth;
    posts_ = &posts;
    equipmentDirectory_ = std::move(equipmentDirectory);
    // The equipment load is keyed by the user id: a new id stops the running load and starts another.
    connect(&auth, &MacAuthManager::userIDChanged, this, [this] {
        if (equipmentCache_) equipmentCache_->userChanged();
        if (loadedUser_ && *loadedUser_ == auth_->userID()) return;
        restartEquipmentLoad();
    });
    // Signed in other than by the sign-in sheet while it is up (the stored sign-in, read once a keyring came on the
    // bus): it has nothing left to ask.
    connect(&auth, &MacAuthManager::isLoggedInChanged, this, [this] {
        if (auth_->isLoggedIn()) setShowLogin(false);
    });
    connect(&auth, &MacAuthManager::sessionExpiredChanged, this, &MainWindowController::statusBannerChanged);
    connect(&auth, &MacAuthManager::signInNotKeptChanged, this, &MainWindowController::statusBannerChanged);
    // What a refresh found (the service not answering, another account's session) shows in the window, not only
    // in the sign-in sheet.
    connect(&auth, &MacAuthManager::errorMessageChanged, this, &MainWindowController::statusBannerChanged);
}

void MainWindowController::setLifeCycleHooks(LifeCycleHooks hooks) { hooks_ = std::move(hooks); }

void MainWindowController::setDarkroomImport(std::function<void(const QStringList&, std::shared_ptr<const DarkroomExportPlan>)> import) {
    darkroomImport_ = std::move(import);
}

void MainWindowController::attachDarkroom(DarkroomViewModel& darkroom) {
    QPointer<DarkroomViewModel> vm(&darkroom);
    setDarkroomImport([vm](const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan) {
        if (vm) vm->importURLsOffThread(urls, std::move(plan));
    });
    // A watched file the darkroom could not read (taken half written) comes back once it has changed.
    connect(&darkroom, &DarkroomViewModel::frameFailed, this,
            [this](const QString& sourceURL) { vm_.retakeWatchedFiles({sourceURL}); });
}

void MainWindowController::setShowLogin(bool on) {
    if (showLogin_ == on) return;
    showLogin_ = on;
    emit showLoginChanged();
}

void MainWindowController::setShowMyPosts(bool on) {
    if (showMyPosts_ == on) return;
    showMyPosts_ = on;
    emit showMyPostsChanged();
}

void MainWindowController::clearComposePayload() {
    if (!composePayload_) return;
    composePayload_.reset();
    emit composePayloadChanged();
}

// ---- Life cycle --------------------------------------------------------------------------------------------

void MainWindowController::handleAppear() {
    if (darkroomImport_)
        vm_.setDarkroomIntake([self = QPointer(this)](const QStringList& files, const std::optional<DarkroomExportSettings>& plan) {
            if (self) self->intakeIntoDarkroom(files, plan);
        });
    if (hooks_.restoreWatchFolder) hooks_.restoreWatchFolder();
    else vm_.restoreWatchFolder();
    if (!auth_) return;
    ensureEquipmentCache();
    restartEquipmentLoad();
    later(this, [this] {
        if (hooks_.restoreSession) {
            hooks_.restoreSession();
        } else if (auth_) {
            auto restoring = auth_->restoreSession();
            Q_UNUSED(restoring);
        }
    });
}

void MainWindowController::applyUpdateGate(const std::optional<MacUpdateConfig>& blocked) {
    if (!blocked) {
        if (!wasBlockedByGate_) return;
        wasBlockedByGate_ = false;
        later(this, [this] {
            if (hooks_.restoreWatchFolder) hooks_.restoreWatchFolder();
            else vm_.restoreWatchFolder();
        });
        return;
    }
    wasBlockedByGate_ = true;
    if (hooks_.stopWatching) hooks_.stopWatching();
    else vm_.stopWatching();
    setShowLogin(false);
    setShowMyPosts(false);
    clearComposePayload();
    setShowLangPicker(false);
    setShowWatchPopover(false);
    setShowWatermarkPopover(false);
    setShowWhyHEIC(false);
}

void MainWindowController::intakeIntoDarkroom(const QStringList& urls, const std::optional<DarkroomExportSettings>& plan) {
    auto import = hooks_.importIntoDarkroom ? hooks_.importIntoDarkroom : darkroomImport_;
    if (!import) return;
    std::shared_ptr<const DarkroomExportPlan> exportPlan;
    if (plan) exportPlan = std::make_shared<const DarkroomExportPlan>(DarkroomExportPlan{*plan});
    later(this, [import, urls, exportPlan] { import(urls, exportPlan); });
}

void MainWindowController::handleDarkroomPost(DecodedImage image, const QString& filmStock) {
    if (auth_ && auth_->isLoggedIn()) {
        composePayload_ = ComposePostPayload{QUuid::createUuid(), std::move(image), filmStock};
        emit composePayloadChanged();
        return;
    }
    setShowLogin(true);
}

void MainWindowController::signOut() {
    if (auth_) auth_->signOut();
}

void MainWindowController::handlePosted() {
    later(this, [this] {
        if (hooks_.refreshPosts) {
            hooks_.refreshPosts();
        } else if (posts_) {
            auto refreshing = posts_->refresh();
            Q_UNUSED(refreshing);
        }
    });
}

// ---- Equipment and banners ---------------------------------------------------------------------------------

EquipmentCache& MainWindowController::ensureEquipmentCache() {
    if (equipmentCache_) return *equipmentCache_;
    QPointer<MacAuthManager> auth(auth_);
    equipmentCache_ = std::make_unique<EquipmentCache>(auth_ ? auth_->api() : nullptr, equipmentDirectory_,
                                                       [auth]() -> std::optional<QString> {
                                                           return auth ? auth->userID() : std::nullopt;
                                                       });
    if (!auth_) return *equipmentCache_;
    EquipmentCache* cache = equipmentCache_.get();
    QPointer<MainWindowController> self(this);
    std::vector<MacAuthManager::Handler> expiry{
        [cache, self](const QString& user) {
            if (self) cache->clearCache(user);
        },
        [self](const QString&) {
            if (self) self->setGearFailed(false);
        },
    };
    auth_->onSessionExpire = expiry;
    auth_->onSignOut = std::move(expiry);
    // The post list's cache and the orphan journal: the same handlers wherever a post list meets a manager.
    if (posts_) installPostCleanup(*auth_, *posts_);
    return *equipmentCache_;
}

void MainWindowController::retryGearFetch() {
    ++gearRetryToken_;
    restartEquipmentLoad();
}

// One equipment load per key (the user id and the retry count); a new key stops the running one.
void MainWindowController::restartEquipmentLoad() {
    if (!auth_) return;
    loadStop_.request_stop();
    loadStop_ = std::stop_source();
    loadedUser_ = auth_->userID();
    auto loading = loadEquipment(loadStop_.get_token());
    Q_UNUSED(loading);
}

QCoro::Task<void> MainWindowController::loadEquipment(std::stop_token stop) {
    if (!auth_ || !auth_->userID()) co_return;
    QPointer<MainWindowController> self(this);
    EquipmentCache& cache = ensureEquipmentCache();
    std::exception_ptr failure;
    try {
        if (hooks_.refreshEquipment) {
            auto refreshing = hooks_.refreshEquipment(cache, stop);
            co_await refreshing;
        } else {
            auto refreshing = cache.refresh(stop);
            co_await refreshing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A superseded load (another user, a retry, the window gone) changes nothing.
    if (!self || stop.stop_requested()) co_return;
    if (!failure) {
        setGearFailed(false);
        co_return;
    }
    if (isCancellationError(failure)) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& e) {
        if (e.kind() == APIError::Kind::notAuthenticated) co_return;
    } catch (...) {
    }
    setGearFailed(true);
}

void MainWindowController::setGearFailed(bool failed) {
    if (gearFailed_ == failed) return;
    gearFailed_ = failed;
    emit statusBannerChanged();
}

StatusBanner MainWindowController::statusBanner() const {
    if (auth_ && auth_->sessionExpired()) return StatusBanner::sessionExpired;
    if (auth_ && auth_->signInNotKept()) return StatusBanner::signInNotKept;
    if (auth_ && auth_->refreshNotice()) return StatusBanner::serviceNotice;
    if (gearFailed_) return StatusBanner::gearError;
    return StatusBanner::none;
}

QString MainWindowController::sessionBannerText() {
    return localized(QStringLiteral("登录已过期"), QStringLiteral("Your session expired"), QStringLiteral("登入已過期"),
                     QStringLiteral("セッションが期限切れです"));
}

QString MainWindowController::sessionBannerButton() {
    return localized(QStringLiteral("重新登录"), QStringLiteral("Sign in"), QStringLiteral("重新登入"), QStringLiteral("サインイン"));
}

QString MainWindowController::dismissButton() {
    return localized(QStringLiteral("知道了"), QStringLiteral("Dismiss"), QStringLiteral("知道了"), QStringLiteral("閉じる"));
}

void MainWindowController::dismissSignInNotKept() {
    if (auth_) auth_->dismissSignInNotKept();
}

void MainWindowController::dismissServiceNotice() {
    if (auth_) auth_->dismissRefreshNotice();
}

QString MainWindowController::gearRetryButton() {
    return localized(QStringLiteral("重试"), QStringLiteral("Retry"), QStringLiteral("重試"), QStringLiteral("再試行"));
}

QString MainWindowController::gearLoadFailedText() {
    return localized(QStringLiteral("器材库没拉到"), QStringLiteral("Couldn't load your gear"), QStringLiteral("器材庫沒拉到"),
                     QStringLiteral("機材リストを取得できませんでした"));
}

} // namespace morv
