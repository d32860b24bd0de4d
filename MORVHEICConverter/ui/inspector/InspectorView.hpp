#pragma once
// The darkroom's inspector: a 300-point scrolling column of cards that edits the selected frame. It shows
// "Select a frame to start" without a selection; the cards, their gates and pins follow InspectorRules::column
// for the roll's film type and the selected frame. Card contents come from InspectorCards.hpp.
#include "ui/inspector/InspectorRules.hpp"

#include <QScrollArea>

#include <map>
#include <optional>

class QLabel;

namespace morv {

class DarkroomViewModel;
class EquipmentProvider;
class InspectorContext;
class InspectorSection;
class UserDefaults;

class InspectorView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    // `equipment` may be null; `defaults` holds the open flags and the likely-dust sensitivity.
    InspectorView(DarkroomViewModel& vm, EquipmentProvider* equipment, UserDefaults& defaults, QWidget* parent = nullptr);
    ~InspectorView() override;

    InspectorContext& context() const { return *context_; }
    // The card's section; none for the inversion block.
    InspectorSection* card(InspectorRules::Card card) const;
    // The card's outermost widget (the section, or the inversion block's holder).
    QWidget* cardWidget(InspectorRules::Card card) const;
    QWidget* adjustmentGroup() const { return group_; }
    QLabel* emptyState() const { return empty_; }
    QWidget* column() const { return column_; }
    // The look the selected frame carries; none without a frame or when no look matches.
    std::optional<NegativeLook> currentLook() const;

    // Applies the card table to what the view model publishes now (also run on every change).
    void refresh();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    InspectorSection* addSection(InspectorRules::Card card, QWidget* content, QWidget* parent);

    InspectorContext* context_ = nullptr;
    QWidget* column_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* emptyHolder_ = nullptr;
    QWidget* group_ = nullptr;
    QWidget* leadingRule_ = nullptr;
    std::map<InspectorRules::Card, QWidget*> widgets_;
    std::map<InspectorRules::Card, InspectorSection*> sections_;
};

} // namespace morv
