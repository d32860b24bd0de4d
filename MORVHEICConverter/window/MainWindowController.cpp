/*
 * Carries out the window's actions by passing them on to the converter view model, the stored
 * defaults and the callbacks in `services_`. The window mode is read from the defaults on each
 * query, while the sheet and popover flags live in members that signal on change. The browse and
 * choose actions run a modal chooser, treat an absent answer as a cancel and hand the paths to the
 * view model. `runFileChooser` is called without a test, so it must be set; the other callbacks
 * may be empty.
 */
#include "window/MainWindowController.hpp"

#include "account/EquipmentCache.hpp"
#include "account/ServiceEndpoints.hpp"
#include "platform/FileFilters.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "converter/ConverterViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "writer/HEICConverter.hpp"

#include <QPointer>

namespace morv {
namespace {

// `modeRaw()` and `setModeSelection()` must share this key, or a chosen mode would not be read
// back.
const QString kModeKey = QStringLiteral("app_mode");

} // namespace

MainWindowController::MainWindowController(ConverterViewModel& vm, UserDefaults& defaults, WindowServices services, QObject* parent)
    : QObject(parent), vm_(vm), defaults_(defaults), services_(std::move(services)) {}

// A stored value that is neither known word comes back unchanged. Since `isDarkroomMode()` matches
// "darkroom" exactly, such a value behaves as convert mode.
QString MainWindowController::modeRaw() const {
    return defaults_.stringValue(kModeKey).value_or(QStringLiteral("convert"));
}

void MainWindowController::setModeSelection(AppMode mode) {
    // Stored before the signal, so a slot that reads `modeRaw()` gets the new mode. Unlike the
    // flag setters, this one signals even when the mode stays the same.
    defaults_.setString(kModeKey, mode == AppMode::darkroom ? QStringLiteral("darkroom") : QStringLiteral("convert"));
    emit modeRawChanged();
}

// The early return ends the echo between a flag and a two-way bound widget: the widget's write of
// the same value emits nothing. The member changes before the signal, so slots see the new state.
#define MORV_FLAG_SETTER(Setter, member, signal) \
    void MainWindowController::Setter(bool on) { \
        if (member == on) return;                 \
        member = on;                              \
        emit signal();                            \
    }
MORV_FLAG_SETTER(setShowWhyHEIC, showWhyHEIC_, showWhyHEICChanged)
MORV_FLAG_SETTER(setShowWatchPopover, showWatchPopover_, showWatchPopoverChanged)
MORV_FLAG_SETTER(setShowWatermarkPopover, showWatermarkPopover_, showWatermarkPopoverChanged)
MORV_FLAG_SETTER(setShowLangPicker, showLangPicker_, showLangPickerChanged)
#undef MORV_FLAG_SETTER

bool MainWindowController::isWatching() const {
    return vm_.watchedFolderURL().has_value();
}

bool MainWindowController::canClearAll() const {
    return !isDarkroomMode() && !vm_.tasks().isEmpty() && !vm_.isConverting();
}

void MainWindowController::clearAll() {
    // Checked again here: the button may still be on screen for a moment after a run starts.
    if (vm_.isConverting()) return;
    // The loop runs over a copy, since `removeTask()` changes the view model's own list and would
    // invalidate the iteration. It also keeps `t.id` alive during the call.
    for (const ConversionTask& t : QList<ConversionTask>(vm_.tasks())) vm_.removeTask(t.id);
}

std::optional<QUrl> MainWindowController::homePage(const QString& webBaseURL) {
    const std::optional<QUrl> base = ServiceEndpoints::join(webBaseURL, QString());
    if (!base) return std::nullopt;
    // Scheme, host and port only: a path, a query or credentials in the setting never reach the header.
    QUrl home;
    home.setScheme(base->scheme());
    // `port()` is -1 when the address names none, and `setPort(-1)` leaves it out again, so a
    // default port does not show up in the link.
    home.setHost(base->host());
    home.setPort(base->port());
    home.setPath(QStringLiteral("/"));
    return home;
}

const std::optional<QUrl>& MainWindowController::homeURL() {
    // Filled on the first call and then fixed, an absent result included: a later change of the
    // endpoint has no effect until the next start.
    static const std::optional<QUrl> url = homePage(ServiceEndpoints::standard().webBaseURL);
    return url;
}

QString MainWindowController::homeHost() {
    return homeURL() ? homeURL()->host() : QString();
}

void MainWindowController::openHomePage() {
    // Calling an empty `std::function` throws, hence the test of the callback beside the one of
    // the page.
    if (homeURL() && services_.openURL) services_.openURL(*homeURL());
}

void MainWindowController::browseForFiles(QWidget* parent) {
    FileChooserRequest request{.kind = FileChooserRequest::Kind::files, .multiple = true, .prompt = [] { return localized("添加", "Add"); }};
    // Every type a drop or a folder takes.
    QStringList extensions = HEICConverter::supportedExtensions().values();
    // Sorting gives the filter the same order at each opening, whatever order `values()` returns.
    extensions.sort();
    // The filter is a function, as the prompt is, so its text is made when the chooser asks for
    // it. It captures the list by value and does not depend on this local.
    request.nameFilters = [extensions] { return QStringList{FileFilters::images(extensions)}; };
    if (auto chosen = services_.runFileChooser(parent, request)) vm_.addFiles(*chosen);
}

void MainWindowController::browseForFolder(QWidget* parent) {
    const FileChooserRequest request{.kind = FileChooserRequest::Kind::folder, .prompt = [] { return localized("添加", "Add"); }};
    if (auto chosen = services_.runFileChooser(parent, request)) vm_.addFiles(*chosen);
}

// Other URLs are skipped without a message: two local files and one web link give a single
// `addFiles()` call with two paths. With no local file the call still happens, with an empty list.
void MainWindowController::handleDrop(const QList<QUrl>& urls) {
    QStringList files;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) files << localPathOf(url);
    vm_.addFiles(files);
}

void MainWindowController::chooseWatchFolder(QWidget* parent) {
    const FileChooserRequest request{.kind = FileChooserRequest::Kind::folder,
                                   .prompt = [] { return localized("监视", "Watch"); },
                                   .message = [] { return localized("选择要监视的文件夹", "Select folder to watch"); }};
    const auto chosen = services_.runFileChooser(parent, request);
    if (!chosen || chosen->isEmpty()) {
        // The modal panel closed the popover when it took the input; a cancel comes back to it.
        setShowWatchPopover(true);
        return;
    }
    // `first()` needs a non-empty list, which the test above ensures. A folder chooser without
    // `multiple` is asked for one folder, so further entries are not looked at.
    vm_.startWatching(chosen->first(), true);
    setShowWatchPopover(false);
}

void MainWindowController::stopWatching() {
    vm_.stopWatchingAndForget();
    setShowWatchPopover(false);
}

bool MainWindowController::qualityApplies() const {
    return vm_.outputSettings().outputFormat().abilities().quality;
}

QString MainWindowController::qualityNote() const {
    // Tested before the preset, because a format without a quality setting ignores whichever
    // preset is stored.
    if (!qualityApplies()) return localized("PNG 为无损格式，质量设置不生效", "PNG is lossless — quality preset is ignored");
    switch (vm_.outputSettings().qualityPreset()) {
    case QualityPreset::lossless: return localized("视觉无损，文件约为原始 TIFF 的 1/5", "Visually lossless, ~1/5 of original TIFF");
    case QualityPreset::high:
        return localized("极高画质，文件约为原始 TIFF 的 1/10，推荐后期使用", "Ultra quality, ~1/10 of TIFF, recommended for editing");
    case QualityPreset::standard:
        return localized("高画质，文件约为原始 TIFF 的 1/20，推荐社区分享", "High quality, ~1/20 of TIFF, recommended for sharing");
    case QualityPreset::compact:
        return localized("较小体积，文件约为原始 TIFF 的 1/30，适合批量存档", "Smaller size, ~1/30 of TIFF, good for batch archiving");
    }
    return {};
}

void MainWindowController::useDefaultOutputFolder() {
    vm_.outputSettings().outputMode.set(OutputMode::downloads());
}

void MainWindowController::chooseOutputFolder(QWidget* parent) {
    const FileChooserRequest request{.kind = FileChooserRequest::Kind::folder, .prompt = [] { return localized("选择", "Choose"); }};
    const auto chosen = services_.runFileChooser(parent, request);
    // A cancel leaves the earlier output mode in place, be it downloads or a custom folder.
    if (!chosen || chosen->isEmpty()) return;
    vm_.outputSettings().outputMode.set(OutputMode::custom(chosen->first()));
}

// Just starts the request: the first callback opens the folder, the second reports why it could
// not be opened. Each holds its own `QPointer`, which turns null when this controller is
// destroyed.
void MainWindowController::revealOutputFolder() {
    // The answer may come after the window has gone.
    vm_.outputSettings().revealOutputFolder(
        [self = QPointer(this)](const QString& folder) {
            if (self && self->services_.openURL) self->services_.openURL(localFileUrl(folder));
        },
        [self = QPointer(this)](const QString& folder, const QString& why) {
            if (self && self->services_.tellFolderNotOpened) self->services_.tellFolderNotOpened(folder, why);
        });
}

void MainWindowController::revealConvertedFile(const QString& outputURL) {
    if (services_.revealFiles) services_.revealFiles({outputURL});
}

// True at the first convertible task; an empty list gives false.
bool MainWindowController::hasPendingWork() const {
    for (const ConversionTask& t : vm_.tasks())
        if (t.convertible()) return true;
    return false;
}

} // namespace morv

#include "moc_MainWindowController.cpp"
