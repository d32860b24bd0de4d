#pragma once
// The main window's root view: the header, the status banner's strip while it needs one, the watch-warning
// banner and the converter screen (or the darkroom screen). It binds to the object graph it is handed (and
// keeps it for the window's life), observes the language manager and builds its content anew whenever the
// language changes.
#include "platform/LanguageManager.hpp"
#include "ui/main/BannerPlacement.hpp"
#include "ui/main/UpdateDialogs.hpp"
#include "ui/main/WindowExtent.hpp"
#include "window/AppComposition.hpp"

#include <QPointer>
#include <QDialog>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QMenu;

namespace morv {

class MacAuthManager;
class MacUpdateChecker;
class MacUpdatePrompt;
class MyPostsViewModel;
class CapsuleButton;
class DarkroomViewModel;
class WatchPopover;
class WatermarkPopover;
class WindowPlacement;

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(std::unique_ptr<AppComposition> app, QWidget* parent = nullptr);
    ~ContentView() override;

    ConverterViewModel& converter() { return app_->converter(); }
    MainWindowController& controller() { return app_->controller(); }
    MacAuthManager& auth() { return app_->auth(); }
    MyPostsViewModel& myPosts() { return app_->myPosts(); }
    MacUpdateChecker& updateChecker() { return app_->updateChecker(); }
    MacUpdatePrompt& updatePrompt() { return *prompt_; }

    // The open sheets and the banner (tests and screenshots); null while closed.
    QDialog* signInSheet() const { return signInSheet_; }
    QDialog* myPostsSheet() const { return myPostsSheet_; }
    QDialog* composeSheet() const { return composeSheet_; }
    QDialog* languageSheet() const { return languageSheet_; }
    QWidget* statusBannerView() const { return banner_; }
    // The signed-in account menu, built for the current state (shown by the account control).
    QMenu* buildAccountMenu(QWidget* parent);
    DarkroomViewModel& darkroom() { return app_->darkroom(); }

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
    // Sets the window's minimum and fits its size to its content, its banners and its screen.
    void fitWindow();
    void fitWindowLater();
    // The least height the content lays out in at `width`, the strip and the watch warning included.
    int leastHeight(int width) const;
    // The watch warning's height as the layout counts it and as its text wraps at `width` (0, 0 without it).
    std::pair<int, int> warningHeights(int width) const;
    // The height of the banner's strip and the watch warning at `width`.
    int bannersHeight(int width) const;
    // The content's minimum height at `width` without them.
    int minimumWithoutBanners(int width) const;
    // The window's width and height (this view's part of them) as the screen's `room` leaves them.
    std::pair<WindowExtent, WindowExtent> fitExtents(std::optional<QSize> room) const;
    QWidget* buildHeader();
    void refreshHeader();
    QWidget* buildWatchWarning();
    QWidget* buildMainArea();
    void openWatchPopover(bool open);
    void openWatermarkPopover(bool open);
    void refreshAccountControl();
    void refreshStatusBanner();
    BannerPlacement statusBannerPlacement();
    void placeStatusBanner();
    void fitBannerStrip();
    void presentSignIn(bool open);
    void presentMyPosts(bool open);
    void presentCompose();
    void presentLanguagePicker(bool open);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:

    std::unique_ptr<AppComposition> app_;
    ConverterViewModel* converter_ = nullptr;
    MainWindowController* controller_ = nullptr;
    MacAuthManager* auth_ = nullptr;
    MyPostsViewModel* myPosts_ = nullptr;
    std::optional<QUrl> samplesPrivacy_;
    MacUpdatePrompt* prompt_ = nullptr;
    QPointer<QWidget> accountSlot_;
    QPointer<QWidget> banner_;
    QPointer<QDialog> signInSheet_;
    QPointer<QDialog> myPostsSheet_;
    QPointer<QDialog> composeSheet_;
    QPointer<QDialog> languageSheet_;
    QWidget* content_ = nullptr;
    // Contents a language switch left for deletion: out of the window's tree, but their screens still read the
    // models until they go, so they go before the models do.
    std::vector<QPointer<QWidget>> discardedContents_;

    // Parts of the current content that follow the view model in place.
    QPointer<QHBoxLayout> headerRow_;
    QPointer<QWidget> header_;
    QPointer<QWidget> bannerStrip_;
    bool bannerStripQueued_ = false;
    // The window's size of its own (this view's part of it): its height without what the strip and the warning
    // took, its width and height without what a smaller screen took.
    QSize ownSize_;
    // What the window was left at by the last fit, and whether the window manager had maximized it then.
    QSize fittedSize_;
    bool zoomedAtFit_ = false;
    // The user resized the window: its height no longer follows the strip and the warning.
    bool heightSetByUser_ = false;
    // The window system resized the window since the last fit.
    bool resizedByWindowSystem_ = false;
    QPointer<WindowPlacement> placement_;
    // The window's parts besides this view when its minimum was last set, and the room its screen left this view.
    QSize appliedExtra_;
    std::optional<QSize> fittedRoom_;
    bool fitQueued_ = false;
    QPointer<QWidget> headerDynamic_;
    QPointer<QWidget> warningSlot_;
    QPointer<QWidget> mainSlot_;
    QPointer<CapsuleButton> watchButton_;
    QPointer<CapsuleButton> watermarkButton_;
    QPointer<QWidget> clearAllButton_;
    QPointer<WatchPopover> watchPopover_;
    QPointer<WatermarkPopover> watermarkPopover_;
};

} // namespace morv
