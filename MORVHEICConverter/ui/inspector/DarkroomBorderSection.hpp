#pragma once
// The collapsible "Border & signature" group of the export settings panel: border style, widths and details
// line, the signature rows, a live preview of the selected frame and two notes. Every control is bound to the
// shared output settings; the group holds only view state (open or closed, the typed percent texts).
#include "ui/inspector/DarkroomBorderPreview.hpp"

#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QAbstractButton;

namespace morv {

class MorvSegmented;
class OutputSettingsModel;
class SignatureActions;
template <class T>
class StoredProperty;

class DarkroomBorderSection : public QWidget {
    Q_OBJECT
public:
    // Renders start at once with the real debounce timer and a worker thread; tests may pass their own.
    DarkroomBorderSection(OutputSettingsModel& settings, std::optional<DarkroomBorderPreviewInput> preview,
                          QWidget* parent = nullptr, BorderPreviewController* controller = nullptr);
    ~DarkroomBorderSection() override;

    // Asked before the handwritten signature is deleted, and for the image file to import (empty: cancelled).
    // Modal dialogs unless replaced (tests).
    static std::function<bool(QWidget* parent)>& deleteConfirmation();
    static std::function<QString(QWidget* parent)>& importFileChooser();

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    BorderPreviewController& preview() { return *preview_; }
    SignatureActions& signatureActions() { return *actions_; }

private:
    struct PercentField {
        QWidget* widget = nullptr;
        MorvSegmented* presets = nullptr;
        QLineEdit* edit = nullptr;
    };
    PercentField percentField(const QList<std::pair<double, QString>>& presets, StoredProperty<double>& value,
                              double lower, double upper);
    QWidget* buildBorderRows();
    QWidget* buildSignatureRows();
    QWidget* buildPreviewArea();
    void sync();
    void syncPercentTexts();
    void syncPreview();
    void importSignature();
    void confirmDelete();

    OutputSettingsModel& settings_;
    BorderPreviewController* preview_ = nullptr;
    SignatureActions* actions_ = nullptr;
    bool expanded_ = false;

    QLabel* summary_ = nullptr;
    QLabel* chevron_ = nullptr;
    QWidget* content_ = nullptr;
    MorvSegmented* style_ = nullptr;
    QWidget* widthRow_ = nullptr;
    QWidget* bottomRow_ = nullptr;
    QWidget* metaRow_ = nullptr;
    QCheckBox* meta_ = nullptr;
    PercentField even_, bottom_, size_;

    MorvSegmented* source_ = nullptr;
    QWidget* drawnBlock_ = nullptr;
    QAbstractButton* delete_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* textRow_ = nullptr;
    QLineEdit* text_ = nullptr;
    QWidget* fontRow_ = nullptr;
    MorvSegmented* font_ = nullptr;
    QWidget* toneRow_ = nullptr;
    MorvSegmented* tone_ = nullptr;
    QWidget* sizeRow_ = nullptr;
    QWidget* positionRow_ = nullptr;
    MorvSegmented* position_ = nullptr;
    QLabel* actionError_ = nullptr;

    QLabel* previewImage_ = nullptr;
    QLabel* previewPlaceholder_ = nullptr;
    QLabel* previewError_ = nullptr;
    QLabel* darkBandNote_ = nullptr;
    QLabel* cornerNote_ = nullptr;
};

} // namespace morv
