#pragma once
// What every card content of the inspector is given: the darkroom view model, the equipment provider, the
// inspector's own view state, its stored open flags and likely-dust sensitivity, and follow(), which re-reads a
// content when what it shows changes.
//
// How a card content works (see InspectorCards.hpp for the factories):
// - Build the widgets once. Name everything the content shows in one follow() call and re-read all of it from
//   vm() there: set texts, values and visibility with the widgets' signals blocked, so that only user input ever
//   writes to a frame. Name `language` when it shows any text, and every concern a value it reads depends on
//   (the tools' frame readiness waits for the preview's source): nothing else re-reads the content.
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
    // What a content shows; follow() re-reads it when one of these changes.
    enum class Shown : unsigned {
        frame = 1u << 0,      // the roll's frames and the selection: adjustments, states, base, the analysis run
        film = 1u << 1,       // the roll's film type, stock and where the stock came from
        exif = 1u << 2,       // the roll's EXIF fields
        tools = 1u << 3,      // crop, dust and likely dust, the pickers and their notes, clip recovery
        preview = 1u << 4,    // the preview image and the canvas it shows
        history = 1u << 5,    // undo and redo
        edgePrint = 1u << 6,  // the edge print read from the roll
        language = 1u << 7,   // the interface language
        openFlags = 1u << 8,  // the stored open flags
        viewState = 1u << 9,  // the view state below and the likely-dust sensitivity
        presets = 1u << 10,   // the saved presets
    };
    Q_DECLARE_FLAGS(ShownSet, Shown)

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

    // Calls `reread` synchronously on each change of what `shown` names, for as long as `receiver` lives.
    void follow(QObject* receiver, ShownSet shown, const std::function<void()>& reread);

signals:
    // Emitted synchronously, only for a real change.
    void openFlagsChanged();
    void viewStateChanged();  // custom stock, preset naming, clear-dust confirmation, sensitivity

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

Q_DECLARE_OPERATORS_FOR_FLAGS(InspectorContext::ShownSet)

} // namespace morv
