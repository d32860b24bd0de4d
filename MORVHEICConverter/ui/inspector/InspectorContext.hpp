#pragma once
// What every card content of the inspector is given: the darkroom view model, the equipment provider, the
// inspector's own view state, its stored open flags and likely-dust sensitivity, and one `changed` signal.
//
// How a card content works (see InspectorCards.hpp for the factories):
// - Build the widgets once. Connect to `changed()` and re-read everything shown from vm() there: set texts
//   (the interface language may have changed), values and visibility with the widgets' signals blocked, so
//   that only user input ever writes to a frame.
// - Edit the selected frame through edits(): edits().edit([](NegativeAdjustments& a) { … }) for a live change,
//   then edits().commitEdit() once when the gesture ends, or at once for a button, a typed value, a reset.
// - Ask for a confirmation through confirm(), never with a dialog of your own (tests answer it).
// - Buttons take MorvGlassChip (app/Controls.hpp) unless they have a look of their own.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <functional>
#include <memory>

namespace morv {

class DarkroomViewModel;
class EquipmentProvider;
class FrameEdits;
class UserDefaults;

class InspectorContext : public QObject {
    Q_OBJECT
public:
    // The five foldable cards' stored flags.
    enum class OpenFlag { levels, curve, finishing, exif, presets };
    static QString key(OpenFlag flag);          // "morv.darkroom.inspector.open.<name>"
    static bool defaultOpen(OpenFlag flag);     // levels true, the others false
    static constexpr const char* kSensitivityKey = "morv.darkroom.autoDustSensitivity";
    static constexpr double kDefaultSensitivity = 0.5;

    struct Confirmation {
        QString title;
        QString message;
        QString confirmLabel;
        QString cancelLabel;
        bool destructive = false;
    };
    using ConfirmHandler = std::function<bool(const Confirmation&)>;

    // `equipment` may be null (no EXIF gear offered); `defaults` holds the open flags and the sensitivity.
    InspectorContext(DarkroomViewModel& vm, EquipmentProvider* equipment, UserDefaults& defaults, QObject* parent = nullptr);
    ~InspectorContext() override;

    DarkroomViewModel& vm() const { return vm_; }
    EquipmentProvider* equipment() const { return equipment_; }
    UserDefaults& defaults() const { return defaults_; }
    // Edits of the selected frame (the view model's unless a test replaced them).
    FrameEdits& edits() const { return *edits_; }
    void setEdits(std::shared_ptr<FrameEdits> edits);

    // Selected, and its analysis is done.
    bool frameReady() const;
    bool frameSelected() const;

    // View state: starts empty/false with each inspector and is never stored.
    const QString& customStock() const { return customStock_; }
    void setCustomStock(const QString& text);
    const QString& newPresetName() const { return newPresetName_; }
    void setNewPresetName(const QString& text);
    bool showPresetNameField() const { return showPresetNameField_; }
    void setShowPresetNameField(bool shown);
    bool confirmClearDust() const { return confirmClearDust_; }
    void setConfirmClearDust(bool shown);

    // Stored: a missing key reads as its default; every change is written at once.
    bool isOpen(OpenFlag flag) const;
    void setOpen(OpenFlag flag, bool open);
    void toggle(OpenFlag flag) { setOpen(flag, !isOpen(flag)); }
    // 0…1; a value that is not finite is ignored.
    double suspectSensitivity() const;
    void setSuspectSensitivity(double sensitivity);

    // A yes/no question; true when confirmed. The default shows a modal message box over dialogParent().
    bool confirm(const Confirmation& confirmation) const;
    void setConfirmHandler(ConfirmHandler handler) { confirmHandler_ = std::move(handler); }
    void setDialogParent(QWidget* parent) { dialogParent_ = parent; }
    QWidget* dialogParent() const { return dialogParent_; }

signals:
    // Anything the inspector shows may have changed: the view model's published state, the view state, an
    // open flag, the sensitivity or the interface language. Emitted synchronously.
    void changed();

private:
    DarkroomViewModel& vm_;
    EquipmentProvider* equipment_;
    UserDefaults& defaults_;
    std::shared_ptr<FrameEdits> edits_;
    QString customStock_, newPresetName_;
    bool showPresetNameField_ = false;
    bool confirmClearDust_ = false;
    ConfirmHandler confirmHandler_;
    QPointer<QWidget> dialogParent_;
};

} // namespace morv
