#pragma once
// The inspector over the real view model with a counting equipment provider, and lookups of a card's parts by
// object name.
#include "FakeEquipment.hpp"
#include "InspectorFixture.hpp"
#include "ui/inspector/InspectorSection.hpp"

namespace morv::test {

class RestCardsFixture : public InspectorFixture {
protected:
    using C = InspectorRules::Card;
    FakeEquipment equipment;

    InspectorView& makeViewWithGear() {
        view = std::make_unique<InspectorView>(*vm, &equipment, defaults);
        view->resize(InspectorView::kWidth, 900);
        view->show();
        return *view;
    }
    template <class T = QWidget>
    T* part(C card, const char* name) {
        T* w = view->card(card)->content()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    bool visible(C card, const char* name) { return part(card, name)->isVisibleTo(view->column()); }
    bool visible(QWidget* w) { return w->isVisibleTo(view->column()); }
};

} // namespace morv::test
