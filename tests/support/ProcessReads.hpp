#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstdint>

namespace morv::test {

// What the process has read so far, in bytes: every read of every thread, from a card, a disk or memory.
inline std::int64_t processBytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace morv::test
