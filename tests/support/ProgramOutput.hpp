#pragma once
// Runs an outside reader (exiftool, ffprobe, node) for a test and returns its standard output.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

namespace morv::test {

// Standard output of the program, or nothing (with a test failure) when it can't run or fails.
inline std::optional<QByteArray> run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

} // namespace morv::test
