#include "account/UserID.hpp"

#include <QRegularExpression>

namespace morv {

bool isValidUserID(const QString& id) {
    // Anchored to the whole text: "$" alone would also match before a final newline.
    static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    return uuid.match(id).hasMatch();
}

} // namespace morv
