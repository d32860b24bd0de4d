#pragma once
// The main window's root view: the header, the watch-warning banner and the converter screen (or the
// darkroom's place). It owns the converter view model and the window controller, observes the language
// manager and builds its content anew whenever the language changes.
#include "platform/LanguageManager.hpp"
#include "converter/ConverterViewModel.hpp"
#include "ui/main/MainWindowController.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace morv {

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
    explicit ContentView(WindowServices services, ConverterEnvironment environment = {}, QWidget* parent = nullptr);
    ~ContentView() override;

    ConverterViewModel& converter() { return *converter_; }
    MainWindowController& controller() { return *controller_; }
    DarkroomViewModel& darkroom() { return *darkroom_; }

    // Opens the language picker sheet over the window.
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

    std::unique_ptr<ConverterViewModel> converter_;
    std::unique_ptr<MainWindowController> controller_;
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

// The settings window's content until the sample-contribution settings exist.
class SettingsPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPlaceholderView(QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* content_ = nullptr;
};

} // namespace morv
