// Placeholder until the card's own content is built; its owner deletes this file.
#include "ui/inspector/InspectorCards.hpp"

#include <QWidget>

namespace morv {

QWidget* makeLevelsChannelRow(InspectorContext&, const QStringList&, int, QWidget* parent) {
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("pendingCardLevels"));
    return placeholder;
}

} // namespace morv
