#pragma once
// The converter screen of the main window: the intake column (drop zone, tip, HEIC panel) and the work
// column (output settings, file list, action bar). It binds to the window controller and the converter view
// model and follows them in place.
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace morv {

class CapsuleButton;
class ConverterViewModel;
class FileListView;
class MainWindowController;

class ConverterScreen : public QWidget {
    Q_OBJECT
public:
    // `fitWindow` is called whenever the screen's minimum size may have changed.
    ConverterScreen(MainWindowController& controller, std::function<void()> fitWindow, QWidget* parent = nullptr);

private:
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

    MainWindowController& controller_;
    ConverterViewModel& vm_;
    std::function<void()> fitWindow_;
    QPointer<QWidget> intakeColumn_;
    QPointer<QVBoxLayout> intakeLayout_;
    QPointer<QWidget> whyPanel_;
    QPointer<QWidget> settingsHolder_;
    QPointer<QWidget> settingsPanel_;
    QPointer<FileListView> fileList_;
    QPointer<QWidget> savedGroup_;
    QPointer<QWidget> savedValue_;
    QPointer<CapsuleButton> actionButton_;
    bool fadeInFacts_ = false;
};

} // namespace morv
