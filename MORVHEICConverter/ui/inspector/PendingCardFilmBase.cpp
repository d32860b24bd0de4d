// Placeholder until the card's own content is built; its owner deletes this file.
#include "ui/inspector/InspectorCards.hpp"

#include <QWidget>

namespace morv {

QWidget* makeFilmBaseContent(InspectorContext&, QWidget* parent) {
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("pendingCardFilmBase"));
    return placeholder;
}

} // namespace morv
