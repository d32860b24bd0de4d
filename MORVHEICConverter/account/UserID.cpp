#include "account/UserID.hpp"

#include <QRegularExpression>

namespace morv {

bool isValidUserID(const QString& id) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(id).hasMatch();
}

} // namespace morv
