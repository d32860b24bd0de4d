#pragma once
// exiftool as the independent reader of the metadata and profiles our files carry (installed by setup).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace morv::test {

// The tags exiftool reads from the file, keyed "Group:Tag" (e.g. "IFD0:Make", "ICC_Profile:ProfileDescription"),
// with numbers as numbers. Empty when exiftool can't run or read the file.
inline QJsonObject exifToolTags(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("exiftool"), {"-j", "-G1", "-n", "-a", path});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) return {};
    const QJsonArray list = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    return list.isEmpty() ? QJsonObject() : list.first().toObject();
}

} // namespace morv::test
