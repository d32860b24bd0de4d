#pragma once
// The strip of saved presets: a chip per preset, newest first, wrapping to the width; a click applies the
// preset to the selected frame, the chip's menu renames or deletes it through a dialog. Notices say when
// there are no presets and how many files could not be read. A refused rename or deletion is reported in
// the darkroom's error banner and its dialog stays open.
#include "ui/inspector/PresetRules.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QDialog;
class QLabel;
class QLineEdit;

namespace morv {

class DarkroomViewModel;

// One preset's chip: its name on the accent, 8 × 4 points of padding, corner radius 3.
class PresetChip : public QAbstractButton {
    Q_OBJECT
public:
    PresetChip(const QString& name, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    // Narrower than its name (the flow row gives it no more than the row's width), it shortens the name and
    // shows it whole in its tooltip.
    void resizeEvent(QResizeEvent* event) override;
};

class PresetTapeBar : public QWidget {
    Q_OBJECT
public:
    // The view model's own preset store.
    explicit PresetTapeBar(DarkroomViewModel& vm, QWidget* parent = nullptr);
    // Another store in its place (tests).
    PresetTapeBar(DarkroomViewModel& vm, std::shared_ptr<PresetShelf> shelf, QWidget* parent = nullptr);
    ~PresetTapeBar() override;

    const PresetTapeBarController& controller() const { return bar_; }
    std::vector<PresetChip*> chips() const { return chips_; }
    // Re-reads the store's list; chips are rebuilt only when the list differs from the one shown.
    void sync();

    // The chip menu's actions.
    void beginRename(const NegativePreset& preset);
    void askToDelete(const NegativePreset& preset);
    // The open dialog, if any (tests drive it).
    QDialog* renameDialog() const { return renameDialog_; }
    QLineEdit* renameField() const { return renameField_; }
    QDialog* deleteDialog() const { return deleteDialog_; }

private:
    void showChipMenu(const NegativePreset& preset, const QPoint& at);
    void confirmRename();
    void confirmDeletion();
    void report(const QString& message);
    const NegativePreset* find(const std::string& id) const;

    DarkroomViewModel& vm_;
    std::shared_ptr<PresetShelf> shelf_;
    PresetTapeBarController bar_;
    QLabel* empty_ = nullptr;
    QWidget* row_ = nullptr;
    QLabel* corrupt_ = nullptr;
    std::vector<PresetChip*> chips_;
    std::vector<std::pair<std::string, std::string>> shown_;  // id and name of each chip
    bool waitingForPresets_ = false;
    QDialog* renameDialog_ = nullptr;
    QLineEdit* renameField_ = nullptr;
    QDialog* deleteDialog_ = nullptr;
};

} // namespace morv
