#include "ui/main/ContentView.hpp"

#include "account/EquipmentCache.hpp"
#include "account/MacAuthManager.hpp"
#include "account/MacUpdateConfig.hpp"
#include "community/MyPostsViewModel.hpp"
#include "ui/main/BannerPlacement.hpp"
#include "ui/main/ComposePostSheet.hpp"
#include "ui/main/ConverterScreen.hpp"
#include "ui/main/MyPostsSheet.hpp"
#include "ui/main/SignInSheet.hpp"
#include "app/Controls.hpp"
#include "app/PopupPlacement.hpp"
#include "app/LanguagePickerSheet.hpp"
#include "platform/Notifications.hpp"
#include "platform/Paths.hpp"
#include "app/Theme.hpp"
#include "app/WindowSheet.hpp"
#include "converter/ConverterViewModel.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "ui/darkroom/DarkroomView.hpp"
#include "platform/UserDefaults.hpp"
#include "samples/DarkroomImproveModel.hpp"
#include "ui/main/ImproveViews.hpp"
#include "ui/main/Popovers.hpp"
#include "ui/main/WindowExtent.hpp"
#include "ui/main/WindowPlacement.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QWindow>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace morv {
namespace {

using L = LanguageManager::AppLocale;

QString byLocale(const QString& zh, const QString& en, const QString& zhHant, const QString& ja) {
    switch (LanguageManager::shared().locale()) {
    case L::zh: return zh;
    case L::en: return en;
    case L::zhHant: return zhHant;
    case L::ja: return ja;
    }
    return en;
}

QString tagline() {
    return localized(QStringLiteral("Quorine｜澄枢，让每一格胶片清晰成像"), QStringLiteral("Quorine｜Every frame, clearly developed"),
                     QStringLiteral("Quorine｜澄樞，讓每一格底片清晰成像"), QStringLiteral("Quorine｜澄樞、すべてのコマを鮮明に"));
}

// The brand mark: the packaged PNG when there is one, else the application's icon, else our drawn mark.
const QPixmap& brandMarkImage() {
    static const QPixmap mark = [] {
        QPixmap pm(Paths::resourceFolder() + QStringLiteral("/BrandMark-128.png"));
        if (pm.isNull()) pm = QApplication::windowIcon().pixmap(128);
        if (!pm.isNull()) return pm;
        pm = QPixmap(128, 128);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(pm.rect(), Theme::charcoalGradient(QRectF(pm.rect())));
        p.setPen(QPen(Theme::accent(), 9));
        p.drawEllipse(QRectF(30, 30, 68, 68));
        p.drawLine(QPointF(76, 76), QPointF(100, 100));
        return pm;
    }();
    return mark;
}

class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPainterPath shape = roundedCornerShape(QRectF(rect()), 7);
        p.setClipPath(shape);
        p.drawPixmap(rect(), brandMarkImage());
        p.setClipping(false);
        p.strokePath(roundedCornerShape(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 7), QPen(Theme::withOpacity(Qt::white, 0.1), 0.5));
    }
};

// The capsule look shared by the header's watermark and watch buttons.
CapsuleButton::Look headerCapsule(bool on, const QColor& tint, const QColor& onText, const QString& symbol) {
    CapsuleButton::Look look;
    look.font = Theme::systemFont(12, Theme::Weight::semibold);
    look.symbol = symbol;
    look.symbolSize = 12;
    look.padX = 10;
    look.padY = 5;
    look.foreground = on ? onText : Theme::textSecondary();
    look.fill = on ? Theme::withOpacity(tint, tint == Theme::success() ? 0.14 : 0.18) : Theme::surface();
    look.border = on ? Theme::withOpacity(tint, tint == Theme::success() ? 0.35 : 0.5) : Theme::hairline();
    look.elideMiddle = true;
    return look;
}

} // namespace

ContentView::ContentView(std::unique_ptr<AppComposition> app, QWidget* parent)
    : QWidget(parent),
      app_(std::move(app)),
      converter_(&app_->converter()),
      controller_(&app_->controller()),
      auth_(&app_->auth()),
      myPosts_(&app_->myPosts()),
      samplesPrivacy_(samplesPrivacyURL(app_->endpoints())) {
    prompt_ = new MacUpdatePrompt(this, app_->updateChecker(), MacUpdateGate::shared(), UpdateActions::standard());

    // The gate's every value, the current one first: a block stops the watch and closes everything.
    connect(&MacUpdateGate::shared(), &MacUpdateGate::blockedChanged, this,
            [this] { controller_->applyUpdateGate(MacUpdateGate::shared().blocked()); });
    controller_->applyUpdateGate(MacUpdateGate::shared().blocked());
    Theme::fillBackground(*this, Theme::windowBackground());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A new language is a new content: it is rebuilt, and the equipment load starts again.
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, [this] {
        rebuild();
        controller_->restartEquipmentLoad();
    });

    MainWindowController& c = *controller_;
    ConverterViewModel& vm = *converter_;
    connect(&c, &MainWindowController::modeRawChanged, this, [this] {
        refreshHeader();
        auto* area = buildMainArea();
        if (mainSlot_) {
            mainSlot_->hide();
            static_cast<QBoxLayout*>(content_->layout())->replaceWidget(mainSlot_, area);
            mainSlot_->deleteLater();
        }
        area->show();
        mainSlot_ = area;
        fitWindow();
    });
    connect(&c, &MainWindowController::showWatchPopoverChanged, this, [this] { openWatchPopover(controller_->showWatchPopover()); });
    connect(&c, &MainWindowController::showWatermarkPopoverChanged, this,
            [this] { openWatermarkPopover(controller_->showWatermarkPopover()); });
    connect(&c, &MainWindowController::showLangPickerChanged, this, [this] { presentLanguagePicker(controller_->showLangPicker()); });
    connect(&c, &MainWindowController::showLoginChanged, this, [this] { presentSignIn(controller_->showLogin()); });
    connect(&c, &MainWindowController::showMyPostsChanged, this, [this] { presentMyPosts(controller_->showMyPosts()); });
    connect(&c, &MainWindowController::composePayloadChanged, this, &ContentView::presentCompose);
    connect(&c, &MainWindowController::statusBannerChanged, this, &ContentView::refreshStatusBanner);
    connect(auth_, &MacAuthManager::isLoggedInChanged, this, &ContentView::refreshAccountControl);
    connect(auth_, &MacAuthManager::emailChanged, this, &ContentView::refreshAccountControl);
    connect(&vm.outputSettings(), &OutputSettingsModel::changed, this, [this](OutputSettingsModel::Field field) {
        if (field == OutputSettingsModel::Field::watermark) refreshHeader();
    });
    for (auto signal : {&ConverterViewModel::watchedFolderURLChanged, &ConverterViewModel::isConvertingChanged})
        connect(&vm, signal, this, &ContentView::refreshHeader);
    connect(&vm, &ConverterViewModel::tasksChanged, this, [this] {
        if (clearAllButton_ && clearAllButton_->isVisibleTo(this) != controller_->canClearAll()) refreshHeader();
    });
    connect(&vm, &ConverterViewModel::watchWarningChanged, this, [this] {
        auto* banner = buildWatchWarning();
        warningSlot_->hide();
        static_cast<QBoxLayout*>(content_->layout())->replaceWidget(warningSlot_, banner);
        warningSlot_->deleteLater();
        // The new warning counts before it shows: showing it lays out the window, which asks for its minimum.
        warningSlot_ = banner;
        banner->show();
        fitWindow();
    });
    rebuild();
}

ContentView::~ContentView() {
    // The screens read the darkroom view model: they go before the model does, also one left for deletion.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    for (const QPointer<QWidget>& old : discardedContents_) delete old.data();
    content_ = nullptr;
    // The popovers are top-level widgets; they go with the window.
    delete watchPopover_;
    delete watermarkPopover_;
}

QWidget* ContentView::watchPopover() const { return watchPopover_; }
QWidget* ContentView::watermarkPopover() const { return watermarkPopover_; }

QSize ContentView::minimumSizeHint() const {
    // The window's layout holds the window to this: the minimum of the fit, at the room the last fit measured.
    const auto [across, down] = fitExtents(fittedRoom_);
    return {across.minimum, down.minimum};
}

std::pair<int, int> ContentView::warningHeights(int width) const {
    if (!warningSlot_ || !warningSlot_->layout()) return {0, 0};
    // The layout counts a wrapping text as one line.
    const int counted = warningSlot_->minimumSizeHint().height();
    return {counted, std::max(counted, warningSlot_->heightForWidth(width))};
}

int ContentView::leastHeight(int width) const {
    const int laidOut = layout() ? layout()->minimumSize().height() : 0;
    const auto [counted, wrapped] = warningHeights(width);
    return laidOut - counted + wrapped;
}

int ContentView::bannersHeight(int width) const {
    return (bannerStrip_ ? bannerStrip_->minimumHeight() : 0) + warningHeights(width).second;
}

int ContentView::minimumWithoutBanners(int width) const {
    return std::max(leastHeight(width) - bannersHeight(width), controller_->minimumHeight());
}

std::pair<WindowExtent, WindowExtent> ContentView::fitExtents(std::optional<QSize> room) const {
    // Across: the mode's minimum width gives way to a narrower screen, down to what the content's layout needs.
    const int leastWidth = layout() ? layout()->minimumSize().width() : 0;
    const WindowExtent across = fitWindowExtent({.least = leastWidth,
                                                 .wantedWithout = std::max(leastWidth, controller_->minimumWidth()),
                                                 .room = room ? std::optional(room->width()) : std::nullopt},
                                                ownSize_.width());
    // Down, at the narrowest width, where the watch warning wraps highest. While the height is the window's own, the
    // strip and the warning come on top of its minimum; once the user set it, they take their room from the content
    // as far as it can give it.
    const int width = across.minimum;
    const WindowExtent down = fitWindowExtent({.least = leastHeight(width),
                                               .wantedWithout = minimumWithoutBanners(width),
                                               .banners = bannersHeight(width),
                                               .setByUser = heightSetByUser_,
                                               .room = room ? std::optional(room->height()) : std::nullopt},
                                              ownSize_.height());
    return {across, down};
}

void ContentView::fitWindow() {
    updateGeometry();
    QWidget* w = window();
    if (!w || w == this) return;
    const bool shown = w->isVisible();
    // Shown: the window is fitted once the window manager has framed it (the frame it said it would draw is counted
    // from the start), has done moving or resizing it, and whenever its screen changes size, free area or scale.
    if (shown && !placement_) {
        placement_ = new WindowPlacement(*w, this);
        connect(placement_, &WindowPlacement::settled, this, &ContentView::fitWindow);
        connect(placement_, &WindowPlacement::framed, this, &ContentView::fitWindow);
        placement_->askFrame();
    }
    const QSize extra = shown ? w->size() - size() : QSize(0, 0);
    appliedExtra_ = extra;
    // Never larger than the screen's free area, the window's frame counted: there the content gives the room.
    const std::optional<QSize> room = shown ? std::optional(placement_->room() - extra) : std::nullopt;
    const QSize before = w->size();
    // The window manager's maximize and restore are not a size of the window's own.
    const bool zoomed = w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized);
    const bool restored = zoomedAtFit_ && !zoomed;
    zoomedAtFit_ = zoomed;
    // Sized since by anyone else (the user, the program): that size is the window's own, and one the window system
    // gave it (a drag of an edge) the user's. A growth to its minimum is its layout's, not anyone's.
    if (before != fittedSize_ && !zoomed && !restored) {
        const QSize minimum = w->minimumSize();
        ownSize_ = QSize(ownExtentSince(ownSize_.width(), fittedSize_.width(), before.width(), minimum.width(), extra.width()),
                         ownExtentSince(ownSize_.height(), fittedSize_.height(), before.height(), minimum.height(), extra.height()));
        heightSetByUser_ = heightSetByUser_ || resizedByWindowSystem_;
    }
    resizedByWindowSystem_ = false;
    fittedRoom_ = room;
    const auto [across, down] = fitExtents(room);
    // A maximized window's frame is narrower and its room larger; the window manager may tell its new state before its
    // new size, and a minimum above the size it has would resize it itself, which undoes a maximize.
    const QSize minimum = QSize(across.minimum, down.minimum) + extra;
    w->setMinimumSize(zoomed ? minimum.boundedTo(before) : minimum);
    if (!shown) return;
    if (!zoomed) {
        ownSize_ = QSize(across.own, down.own);
        // Its whole frame on the screens: a window that grew, was framed or came onto another screen is brought in;
        // one the screen's room holds, onto that screen.
        placement_->place(QSize(across.extent, down.extent) + extra,
                          (across.held ? Qt::Horizontal : Qt::Orientations()) | (down.held ? Qt::Vertical : Qt::Orientations()));
    }
    fittedSize_ = w->size();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    auto& center = NotificationCenter::current();
    center.getNotificationSettings([&center](NotificationSettings s) { requestNotificationAuthorizationIfNeeded(s, center); });
    // The intake hook (once the darkroom screen hands in its import), the watched folder, the equipment cache
    // and the stored sign-in.
    controller_->handleAppear();
    // The window's own resizes tell the user's from ours.
    window()->installEventFilter(this);
    fitWindow();
}

void ContentView::fitWindowLater() {
    if (fitQueued_) return;
    fitQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        fitQueued_ = false;
        fitWindow();
    }, Qt::QueuedConnection);
}

void ContentView::rebuild() {
    // The new content keeps the banner's strip as it was until the banner is placed in it: the window neither
    // shrinks nor grows for a language switch that leaves the banner where it was.
    const int strip = bannerStrip_ ? bannerStrip_->minimumHeight() : 0;
    std::erase_if(discardedContents_, [](const QPointer<QWidget>& old) { return old.isNull(); });
    if (content_) discardedContents_.emplace_back(content_);
    discardLater(content_);
    // The parts of the old content go with it; the new content builds its own.
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content-") + LanguageManager::rawValue(LanguageManager::shared().locale()));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    // Where the status banner hangs when the header has no room for it: empty, and as high as the banner needs.
    bannerStrip_ = new QWidget(content_);
    bannerStrip_->setObjectName(QStringLiteral("bannerStrip"));
    bannerStrip_->setFixedHeight(strip);
    column->addWidget(bannerStrip_);
    warningSlot_ = buildWatchWarning();
    column->addWidget(warningSlot_);
    mainSlot_ = buildMainArea();
    column->addWidget(mainSlot_, 1);
    layout()->addWidget(content_);
    content_->show();
    refreshStatusBanner();
    fitWindow();
    // The popovers are the window's, not the content's: one that is open stays open, under the new button.
    if (watchPopover_ && watchPopover_->isVisible()) openWatchPopover(true);
    if (watermarkPopover_ && watermarkPopover_->isVisible()) openWatermarkPopover(true);
}

// ---- Header ------------------------------------------------------------------------------------------------

QWidget* ContentView::buildHeader() {
    auto* header = new QWidget(content_);
    header->setObjectName(QStringLiteral("header"));
    header_ = header;
    Theme::fillBackground(*header, Theme::barFill());
    auto* outer = new QVBoxLayout(header);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* rowHolder = new QWidget(header);
    headerRow_ = new QHBoxLayout(rowHolder);
    headerRow_->setContentsMargins(18, 10, 18, 10);
    headerRow_->setSpacing(Theme::Metric::section);
    outer->addWidget(rowHolder);
    auto* hairline = new QWidget(header);
    hairline->setFixedHeight(1);
    Theme::fillBackground(*hairline, Theme::charcoalColor());
    outer->addWidget(hairline);

    // Slot 1: the brand block, the tagline as its hover help.
    auto* brand = new QWidget(rowHolder);
    brand->setObjectName(QStringLiteral("brandBlock"));
    brand->setToolTip(tagline());
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(Theme::Metric::roomy);
    brandRow->addWidget(new BrandMark(brand));
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(5);
    nameRow->addWidget(makeLabel(QStringLiteral("澄枢"), Theme::systemFont(14, Theme::Weight::semibold), Theme::textPrimary(), brand),
                       0, Qt::AlignBaseline);
    nameRow->addWidget(makeLabel(QStringLiteral("Quorine"), Theme::displayFont(16), Theme::textPrimary(), brand), 0, Qt::AlignBaseline);
    QFont italic = Theme::displayFont(16);
    italic.setItalic(true);
    nameRow->addWidget(makeLabel(QStringLiteral("Lab"), italic, Theme::accent(), brand), 0, Qt::AlignBaseline);
    nameRow->addStretch(1);
    words->addLayout(nameRow);
    QFont hostFont = Theme::monoFont(10.5);
    hostFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    CapsuleButton::Look hostLook{.font = hostFont, .foreground = Theme::textTertiary(), .padX = 0, .padY = 0};
    auto* host = new CapsuleButton(MainWindowController::homeHost(), hostLook, brand);
    host->setObjectName(QStringLiteral("hostLink"));
    connect(host, &QAbstractButton::clicked, controller_, &MainWindowController::openHomePage);
    host->setVisible(!host->text().isEmpty());  // no web service configured: nothing to show or open
    words->addWidget(host, 0, Qt::AlignLeft);
    brandRow->addLayout(words);
    headerRow_->addWidget(brand);

    // Slot 2: the mode switch.
    auto* mode = new MorvSegmented(rowHolder);
    mode->setObjectName(QStringLiteral("modeSwitch"));
    mode->setOptions({{int(AppMode::convert), byLocale("转换", "Convert", "轉換", "変換")},
                      {int(AppMode::darkroom), byLocale("暗房", "Darkroom", "暗房", "暗室")}});
    mode->setSelection(int(controller_->modeSelection()));
    mode->setFixedWidth(std::max(128, mode->sizeHint().width()));
    connect(mode, &MorvSegmented::selectionChanged, this,
            [this](const QVariant& v) { controller_->setModeSelection(AppMode(v.toInt())); });
    headerRow_->addSpacing(6);
    headerRow_->addWidget(mode);

    // Slots 3 to 8 follow the mode and the view model; they are rebuilt in place.
    headerDynamic_ = new QWidget(rowHolder);
    headerRow_->addWidget(headerDynamic_, 1);
    refreshHeader();
    // The banner keeps clear of the controls wherever the header's layout moves them.
    for (QWidget* control : {brand, static_cast<QWidget*>(mode)}) control->installEventFilter(this);
    for (QWidget* control : headerDynamic_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) control->installEventFilter(this);
    return header;
}

void ContentView::refreshHeader() {
    if (!headerDynamic_) return;
    if (auto* mode = headerDynamic_->parentWidget()->findChild<MorvSegmented*>(QStringLiteral("modeSwitch")))
        mode->setSelection(int(controller_->modeSelection()));
    const bool darkroom = controller_->isDarkroomMode();
    const bool watermarkOn = converter_->outputSettings().watermark().enabled;
    const bool watching = controller_->isWatching();
    const QString watchLabel = watching && converter_->watchedFolderURL()
                                   ? QFileInfo(*converter_->watchedFolderURL()).fileName()
                                   : localized("监视", "Watch");

    if (!headerDynamic_->layout()) {
        auto* row = new QHBoxLayout(headerDynamic_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Theme::Metric::section);
        // Slot 3: the darkroom's header tools come with the darkroom screen; until then a flexible space.
        row->addStretch(1);
        // Slot 4: the account control.
        accountSlot_ = new QWidget(headerDynamic_);
        accountSlot_->setObjectName(QStringLiteral("accountSlot"));
        auto* accountRow = new QHBoxLayout(accountSlot_);
        accountRow->setContentsMargins(0, 0, 0, 0);
        row->addWidget(accountSlot_);
        refreshAccountControl();
        // Slot 5: the language chip.
        CapsuleButton::Look chipLook{.font = Theme::systemFont(12, Theme::Weight::bold),
                                     .foreground = Theme::accentBright(),
                                     .fill = Theme::surface(),
                                     .border = Theme::hairline(),
                                     .padX = 6,
                                     .padY = 0,
                                     .minWidth = 24 + 12,
                                     .minHeight = 22};
        auto* language = new CapsuleButton(byLocale("中", "EN", "繁", "日"), chipLook, headerDynamic_);
        language->setObjectName(QStringLiteral("languageButton"));
        language->setToolTip(byLocale("切换语言", "Change language", "切換語言", "言語を切替"));
        connect(language, &QAbstractButton::clicked, this, &ContentView::openLanguagePicker);
        row->addWidget(language);
        // Slot 6: text watermark (convert mode).
        watermarkButton_ = new CapsuleButton(localized("水印", "Watermark"), {}, headerDynamic_);
        watermarkButton_->setObjectName(QStringLiteral("watermarkButton"));
        connect(watermarkButton_, &QAbstractButton::clicked, this, [this] { controller_->setShowWatermarkPopover(true); });
        row->addWidget(watermarkButton_);
        // Slot 7: folder watch (both modes).
        watchButton_ = new CapsuleButton(watchLabel, {}, headerDynamic_);
        watchButton_->setObjectName(QStringLiteral("watchButton"));
        watchButton_->setMaximumWidth(180);
        connect(watchButton_, &QAbstractButton::clicked, this, [this] { controller_->setShowWatchPopover(true); });
        row->addWidget(watchButton_);
        // Slot 8: Clear All.
        auto* clear = new MorvIconToggle(QIcon(Symbols::pixmap(QStringLiteral("trash"), 16, Qt::white, 2)), {}, headerDynamic_);
        clear->setObjectName(QStringLiteral("clearAllButton"));
        clear->setCheckable(false);
        clear->setToolTip(localized("清空列表", "Clear All"));
        connect(clear, &QAbstractButton::clicked, controller_, &MainWindowController::clearAll);
        clearAllButton_ = clear;
        row->addWidget(clear);
    }
    watermarkButton_->setLook(headerCapsule(watermarkOn, Theme::accent(), Theme::accentBright(),
                                            watermarkOn ? QStringLiteral("textformat.alt") : QStringLiteral("textformat")));
    watermarkButton_->setToolTip(watermarkOn ? localized("水印已开,点击编辑", "Watermark on — click to edit") : localized("文字水印", "Text watermark"));
    watermarkButton_->setVisible(!darkroom);
    watchButton_->setText(watchLabel);
    watchButton_->setLook(headerCapsule(watching, Theme::success(), Theme::success(), watching ? QStringLiteral("eye.fill") : QStringLiteral("eye")));
    watchButton_->setToolTip(watching ? localized("监视中,点击管理", "Watching — click to manage") : localized("开启文件夹监视", "Start folder watching"));
    clearAllButton_->setVisible(controller_->canClearAll());
}

QWidget* ContentView::buildWatchWarning() {
    auto* banner = new QWidget(content_);
    banner->setObjectName(QStringLiteral("watchWarning"));
    const auto warning = converter_->watchWarning();
    if (!warning) {
        banner->setFixedHeight(0);
        return banner;
    }
    Theme::fillBackground(*banner, Theme::bannerFill());
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(Theme::Metric::regular);
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, Theme::danger(), banner));
    // The converter's own words, as given.
    auto* text = makeLabel(*warning, Theme::systemFont(12), Theme::textPrimary(), banner);
    text->setObjectName(QStringLiteral("watchWarningText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    CapsuleButton::Look link{.font = Theme::systemFont(12), .foreground = Theme::accent(), .padX = 0, .padY = 0};
    auto* dismiss = new CapsuleButton(localized(QStringLiteral("知道了"), QStringLiteral("Dismiss"), QStringLiteral("知道了"), QStringLiteral("閉じる")),
                                      link, banner);
    dismiss->setObjectName(QStringLiteral("dismissWatchWarning"));
    connect(dismiss, &QAbstractButton::clicked, this, [this] { converter_->setWatchWarning(std::nullopt); });
    row->addWidget(dismiss);
    return banner;
}

QWidget* ContentView::buildMainArea() {
    if (!controller_->isDarkroomMode()) return new ConverterScreen(*controller_, [this] { fitWindow(); }, content_);
    auto* services = &controller_->services();
    MainWindowController* controller = controller_;
    DarkroomHost host;
    host.output = &converter_->outputSettings();
    host.equipment = &controller->ensureEquipmentCache();
    host.onPost = [controller](const DecodedImage& image, const QString& filmStock) { controller->handleDarkroomPost(image, filmStock); };
    host.improve = app_->improve();
    host.makeConsentCard = [improve = app_->improve(), privacy = samplesPrivacy_](QWidget* parent) -> QWidget* {
        return new ImproveConsentCard([improve] { improve->setConsent(true); }, [improve] { improve->setConsent(false); }, privacy, parent);
    };
    host.revealFiles = [services](const QStringList& paths) { services->revealFiles(paths); };
    host.openURL = [services](const QUrl& url) { services->openURL(url); };
    return new DarkroomView(app_->darkroom(), UserDefaults::standard(),
                            [services](QWidget* parent, DarkroomView::BrowseKind kind) -> std::optional<QStringList> {
                                FileChooserRequest request;
                                request.kind = kind == DarkroomView::BrowseKind::folder ? FileChooserRequest::Kind::folder
                                                                                        : FileChooserRequest::Kind::files;
                                request.multiple = true;
                                if (request.kind == FileChooserRequest::Kind::files) request.nameFilters = &DarkroomViewModel::importNameFilters;
                                request.message = [] {
                                    return localized(QStringLiteral("选底片扫描件或整个文件夹"), QStringLiteral("Choose negative scans or a folder"),
                                                     QStringLiteral("選底片掃描件或整個資料夾"), QStringLiteral("ネガのスキャンまたはフォルダを選択"));
                                };
                                return services->runFileChooser(parent, request);
                            },
                            std::move(host), content_);
}

void ContentView::openLanguagePicker() {
    controller_->setShowLangPicker(true);
}

// ---- Account control, banners and sheets -------------------------------------------------------------------

namespace {

// The banner's capsule: text and one chip on the banner fill. Its ends stay as round as a one-line capsule's
// when its text takes two lines.
class BannerCapsule : public QWidget {
public:
    using QWidget::QWidget;
    int oneLineHeight = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        const double radius = std::min(r.height(), double(oneLineHeight > 0 ? oneLineHeight : height())) / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::bannerFill());
        p.drawRoundedRect(r, radius, radius);
    }
};

// Space the floating banner keeps from the window's sides.
constexpr int kBannerSideMargin = 12;

} // namespace

void ContentView::refreshAccountControl() {
    if (!accountSlot_) return;
    for (QWidget* old : accountSlot_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    const bool signedIn = auth_->isLoggedIn();
    CapsuleButton::Look look{.font = Theme::systemFont(15),
                             .foreground = signedIn ? Theme::accent() : Theme::textTertiary(),
                             .symbol = signedIn ? QStringLiteral("person.crop.circle.fill") : QStringLiteral("person.crop.circle"),
                             .symbolSize = 17,
                             .padX = 0,
                             .padY = 0,
                             .spacing = 0};
    auto* control = new CapsuleButton(QString(), look, accountSlot_);
    control->setObjectName(QStringLiteral("accountMenu"));
    control->setCursor(Qt::PointingHandCursor);
    if (signedIn) {
        control->setFixedWidth(22);
        connect(control, &QAbstractButton::clicked, this, [this, control] {
            QMenu* menu = buildAccountMenu(control);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            popupMenuUnder(menu, control);
        });
    } else {
        control->setToolTip(localized(QStringLiteral("登录后可直接发到社区(本地功能无需登录)"),
                                      QStringLiteral("Sign in to post to the community (local features need no account)"),
                                      QStringLiteral("登入後可直接發到社群(本機功能無需登入)"),
                                      QStringLiteral("サインインするとコミュニティに投稿できます(ローカル機能はアカウント不要)")));
        connect(control, &QAbstractButton::clicked, controller_, &MainWindowController::openSignIn);
    }
    accountSlot_->layout()->addWidget(control);
}

QMenu* ContentView::buildAccountMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("accountMenuItems"));
    // The address as stored, not a command; left out while unknown.
    if (const std::optional<QString>& email = auth_->email()) menu->addAction(*email)->setEnabled(false);
    QAction* posts = menu->addAction(localized(QStringLiteral("我发的"), QStringLiteral("My posts"), QStringLiteral("我發的"), QStringLiteral("自分の投稿")));
    posts->setObjectName(QStringLiteral("myPostsItem"));
    connect(posts, &QAction::triggered, controller_, &MainWindowController::openMyPosts);
    menu->addSeparator();
    QAction* signOut = menu->addAction(localized(QStringLiteral("退出登录"), QStringLiteral("Sign out"), QStringLiteral("登出"), QStringLiteral("サインアウト")));
    signOut->setObjectName(QStringLiteral("signOutItem"));
    connect(signOut, &QAction::triggered, controller_, &MainWindowController::signOut);
    return menu;
}

void ContentView::refreshStatusBanner() {
    if (banner_) {
        banner_->hide();
        banner_->deleteLater();
    }
    banner_ = nullptr;
    const StatusBanner which = controller_->statusBanner();
    if (which == StatusBanner::none) {
        placeStatusBanner();  // gives back its strip
        return;
    }
    struct Look {
        QString name, text, button;
        void (MainWindowController::*action)();
    };
    const Look look = which == StatusBanner::sessionExpired
                          ? Look{QStringLiteral("sessionBanner"), MainWindowController::sessionBannerText(),
                                 MainWindowController::sessionBannerButton(), &MainWindowController::openSignIn}
                      : which == StatusBanner::signInNotKept
                          ? Look{QStringLiteral("keepBanner"), auth().signInNotKeptNotice(), MainWindowController::dismissButton(),
                                 &MainWindowController::dismissSignInNotKept}
                      : which == StatusBanner::serviceNotice
                          ? Look{QStringLiteral("serviceBanner"), auth().refreshNotice().value_or(QString()),
                                 MainWindowController::dismissButton(), &MainWindowController::dismissServiceNotice}
                          : Look{QStringLiteral("gearBanner"), *controller_->gearError(), MainWindowController::gearRetryButton(),
                                 &MainWindowController::retryGearFetch};
    auto* banner = new BannerCapsule(this);
    banner->setObjectName(look.name);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(Theme::Metric::regular);
    auto* text = makeLabel(look.text, Theme::systemFont(12), Theme::textPrimary(), banner);
    text->setObjectName(QStringLiteral("bannerText"));
    // One line while the window has the room; in a narrower window the text wraps inside the banner.
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* button = new MorvGlassChip(look.button, banner);
    button->setObjectName(QStringLiteral("bannerButton"));
    connect(button, &QAbstractButton::clicked, controller_, look.action);
    row->addWidget(button);
    banner_ = banner;
    placeStatusBanner();
}

BannerPlacement ContentView::statusBannerPlacement() {
    if (!banner_) return {};
    auto* banner = static_cast<BannerCapsule*>(banner_.data());
    auto* text = banner->findChild<QLabel*>(QStringLiteral("bannerText"));
    QLayout* row = banner->layout();
    // As wide as its text on one line, and no wider than the window leaves it; as high as its text then is.
    const int oneLine = text->fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::TextWordWrap, text->text()).width();
    const int natural = row->totalSizeHint().width() - text->sizeHint().width() + oneLine;
    const int room = width() - 2 * kBannerSideMargin;
    const int w = room > 0 ? std::min(natural, room) : natural;
    banner->oneLineHeight = row->totalHeightForWidth(natural);
    const QSize size(w, row->totalHeightForWidth(w));
    QRect header(0, 0, width(), 0);
    QList<QRect> controls;
    if (header_ && headerDynamic_) {
        header = QRect(header_->mapTo(this, QPoint(0, 0)), header_->size());
        QWidgetList items = headerDynamic_->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        items.removeOne(headerDynamic_);
        items += headerDynamic_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* item : items)
            if (item->isVisibleTo(this)) controls.append(QRect(item->mapTo(this, QPoint(0, 0)), item->size()));
    }
    return placeBanner(header, controls, size, width());
}

void ContentView::placeStatusBanner() {
    const BannerPlacement placed = statusBannerPlacement();
    const bool stripToFit = bannerStrip_ && bannerStrip_->minimumHeight() != placed.strip;
    if (banner_) {
        banner_->setGeometry(placed.frame);
        // Under the header before its strip has pushed the content down, it would be painted on the content's
        // controls: it waits, unseen, for the strip.
        banner_->setVisible(!(placed.belowHeader && stripToFit));
        banner_->raise();
    }
    // The strip follows once the layout pass under way has ended: within it the header's controls move one by
    // one, and a strip fitted to a half-moved header would resize the window for nothing.
    if (stripToFit && !bannerStripQueued_) {
        bannerStripQueued_ = true;
        QMetaObject::invokeMethod(this, &ContentView::fitBannerStrip, Qt::QueuedConnection);
    }
}

void ContentView::fitBannerStrip() {
    bannerStripQueued_ = false;
    // A header not laid out yet tells nothing; its first layout places the banner again.
    if (!bannerStrip_ || (banner_ && header_ && header_->width() != width())) return;
    if (const int strip = statusBannerPlacement().strip; bannerStrip_->minimumHeight() != strip) {
        bannerStrip_->setFixedHeight(strip);
        content_->updateGeometry();
        fitWindow();
        // The content moves now, before anything paints.
        content_->layout()->activate();
    }
    // A banner that waited for its strip shows in it.
    placeStatusBanner();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && watched != this) {
        // A resize from the window system (a drag of an edge, a maximise) is told from ours; what it was is known
        // once the window manager has done.
        if (event->type() == QEvent::Resize && event->spontaneous()) resizedByWindowSystem_ = true;
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        placeStatusBanner();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStatusBanner();
    // The window's other parts (its menu bar in another language) took another height: its minimum follows.
    if (QWidget* w = window(); w != this && w->isVisible() && w->size() - size() != appliedExtra_) fitWindowLater();
}

namespace {

// A sheet bound to a window flag: made and opened when the flag turns on, closed when it turns off, and the
// flag turned off when the sheet closes by itself or is destroyed from beneath. A sheet that has ended leaves its
// slot at once, though its deletion comes later: the flag turned on again meanwhile makes a new one, which the old
// one's deletion leaves alone.
void presentSheet(QObject* owner, QPointer<QDialog>& slot, bool open, MainWindowController* controller, void (MainWindowController::*setFlag)(bool),
                  const std::function<QDialog*()>& make, void (*show)(QDialog*) = [](QDialog* sheet) { sheet->open(); }) {
    if (!open) {
        if (slot) slot->close();
        return;
    }
    if (slot) return;
    QDialog* sheet = make();
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const auto ended = [&slot, sheet, controller, setFlag] {
        // Another sheet in the slot was made since this one ended: the flag is that one's.
        if (slot && slot.data() != sheet) return;
        slot = nullptr;
        (controller->*setFlag)(false);
    };
    QObject::connect(sheet, &QDialog::finished, owner, ended);
    QObject::connect(sheet, &QObject::destroyed, owner, ended);
    slot = sheet;
    show(sheet);
}

} // namespace

// Each sheet holds its window (app/WindowSheet.hpp): the window's closes and Ctrl+Q quit with one up, the sheet going
// too, as the quit signals do.
void ContentView::presentSignIn(bool open) {
    // The window reacts to a sign-in only through the manager's state.
    presentSheet(this, signInSheet_, open, controller_, &MainWindowController::setShowLogin,
                 [this] { return new SignInSheet(auth_, [] {}, window()); }, &openAsSheet);
}

void ContentView::presentMyPosts(bool open) {
    presentSheet(this, myPostsSheet_, open, controller_, &MainWindowController::setShowMyPosts,
                 [this] { return new MyPostsSheet(myPosts_, window()); }, &openAsSheet);
}

void ContentView::presentLanguagePicker(bool open) {
    presentSheet(this, languageSheet_, open, controller_, &MainWindowController::setShowLangPicker,
                 [this] { return new LanguagePickerSheet(LanguageManager::shared(), window()); }, &openAsSheet);
}

void ContentView::presentCompose() {
    const auto& payload = controller_->composePayload();
    if (!payload) {
        if (composeSheet_) composeSheet_->close();
        return;
    }
    if (composeSheet_) composeSheet_->close();
    auto* sheet = new ComposePostSheet(*payload, auth_, auth_->api(), [c = controller_] { c->handlePosted(); }, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const auto ended = [c = controller_, id = payload->id] {
        if (c->composePayload() && c->composePayload()->id == id) c->clearComposePayload();
    };
    connect(sheet, &QDialog::finished, controller_, ended);
    connect(sheet, &QObject::destroyed, controller_, ended);
    composeSheet_ = sheet;
    openAsSheet(sheet);
}

// ---- Popovers ----------------------------------------------------------------------------------------------

void ContentView::openWatchPopover(bool open) {
    if (!open) {
        if (watchPopover_) watchPopover_->close();
        return;
    }
    if (!watchPopover_) {
        watchPopover_ = new WatchPopover(*controller_, this);
        connect(watchPopover_, &WatchPopover::closed, controller_, [c = controller_] { c->setShowWatchPopover(false); });
    }
    watchPopover_->openFrom(watchButton_ ? static_cast<QWidget*>(watchButton_.data()) : this);
}

void ContentView::openWatermarkPopover(bool open) {
    if (!open) {
        if (watermarkPopover_) watermarkPopover_->close();
        return;
    }
    if (!watermarkPopover_) {
        watermarkPopover_ = new WatermarkPopover(*converter_, this);
        connect(watermarkPopover_, &WatermarkPopover::closed, controller_,
                [c = controller_] { c->setShowWatermarkPopover(false); });
    }
    watermarkPopover_->openFrom(watermarkButton_ ? static_cast<QWidget*>(watermarkButton_.data()) : this);
}

} // namespace morv

#include "moc_ContentView.cpp"
