#pragma once
// The rules of the presets section: the tape bar's dialogs over the preset store, its notices, and the row
// that saves the selected frame's settings under a typed name.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morv {

struct NegativePreset;
class PresetStore;

// What the tape bar uses of the preset store; tests put a store that refuses in its place.
class PresetShelf {
public:
    virtual ~PresetShelf() = default;
    // False while the presets are still being read: asking for them then would wait.
    virtual bool isRead() const { return true; }
    virtual const std::vector<NegativePreset>& presets() const = 0;
    virtual std::int64_t corruptCount() const = 0;
    // Both throw when the store refuses.
    virtual void rename(const std::string& id, const std::string& name) = 0;
    virtual void remove(const std::string& id) = 0;
};

class StorePresetShelf final : public PresetShelf {
public:
    explicit StorePresetShelf(PresetStore& store) : store_(store) {}
    bool isRead() const override;
    const std::vector<NegativePreset>& presets() const override;
    std::int64_t corruptCount() const override;
    void rename(const std::string& id, const std::string& name) override;
    void remove(const std::string& id) override;

private:
    PresetStore& store_;
};

// Blank after trimming every kind of white space (line breaks too): such a name would make a chip without a
// visible label, so neither saving nor renaming takes it.
bool isBlankPresetName(const QString& name);

// Which dialog of the tape bar is open. A preset is held by its id only.
class PresetTapeBarController {
public:
    using Report = std::function<void(const QString& message)>;

    const std::optional<std::string>& renaming() const { return renaming_; }
    const std::optional<std::string>& confirmDelete() const { return confirmDelete_; }
    QString renameText;

    void beginRename(const NegativePreset& preset);
    // The text goes to the store as typed. True when the dialog closes; a blank name is refused silently and
    // the store's refusal is reported, and in both cases the dialog stays open with the text.
    bool confirmRename(PresetShelf& shelf, const Report& report);
    void cancelRename() { renaming_.reset(); }

    void askToDelete(const NegativePreset& preset);
    // True when the dialog closes; a refusal is reported and the dialog stays open.
    bool confirmDeletion(PresetShelf& shelf, const Report& report);
    void cancelDeletion() { confirmDelete_.reset(); }

private:
    std::optional<std::string> renaming_;
    std::optional<std::string> confirmDelete_;
};

// The save row: the link, or the name field with "Save". It belongs to the inspector, not to a frame.
struct PresetNaming {
    enum class Outcome { refused, saved, failed };
    QString name;
    bool showField = false;

    void begin() { showField = true; }
    // A blank name is refused and nothing changes. Otherwise `save` gets the name as typed; on success the row turns back into the link with an empty
    // name, on failure it stays open with the name.
    Outcome save(const std::function<bool(const QString&)>& save);
};

namespace PresetTexts {
std::optional<QString> emptyNotice(const PresetShelf& shelf);
// The count in plain decimal digits, never grouped, then the suffix.
std::optional<QString> corruptNotice(std::int64_t count);
QString renameAction();
QString deleteAction();
QString renameTitle();
QString ok();
QString cancel();
QString deleteTitle();
QString renameFailed();
QString deleteFailed();
QString saveLink();
QString namePlaceholder();
QString saveButton();
} // namespace PresetTexts

} // namespace morv
