/*
 * Builds filter texts of the form "Name (patterns)", with the name looked up through localized at
 * each call.
 */
#include "platform/FileFilters.hpp"

#include "platform/LanguageManager.hpp"

namespace morv::FileFilters {

QString images(const QStringList& extensions) {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e.toUpper();
    return localized(QStringLiteral("图像"), QStringLiteral("Images"), QStringLiteral("影像"), QStringLiteral("画像")) + QStringLiteral(" (") +
           patterns.join(u' ') + u')';
}

QString allFiles() {
    // A bare * also takes names without a dot, which *.* would leave out.
    return localized(QStringLiteral("所有文件"), QStringLiteral("All files"), QStringLiteral("所有檔案"), QStringLiteral("すべてのファイル")) +
           QStringLiteral(" (*)");
}

} // namespace morv::FileFilters
