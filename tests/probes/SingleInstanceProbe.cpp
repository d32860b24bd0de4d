// A start of the application reduced to its single-instance step, for tests that run two copies at once:
//   SingleInstanceProbe FOLDER [PATH...]
// prints its role; the running copy then prints every hand-over it takes ("received: " and the paths joined
// by '|') until it is killed. FOLDER "-" is the user's own (SingleInstance::defaultFolder). MORV_PROBE_BUSY_MS
// makes the running copy work that long on each hand-over it takes, as a window opening many files does. The
// running copy reads lines on its standard input: "quit" asks the quit and serves on, as the application does until
// its quit begins ("quit asked"); "release" lets the lock go, as its end does ("released").
#include "platform/QuitClock.hpp"
#include "platform/SingleInstance.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    QStringList paths;
    for (int i = 2; i < argc; ++i) paths << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    morv::SingleInstance instance(folder == QLatin1String("-") ? morv::SingleInstance::defaultFolder() : folder);
    switch (instance.start(paths)) {
    case morv::SingleInstance::Role::handedOver: std::printf("handed over\n"); return 0;
    case morv::SingleInstance::Role::unavailable: std::printf("unavailable\n"); return 3;
    case morv::SingleInstance::Role::notAnswering: std::printf("not answering\n"); return 4;
    case morv::SingleInstance::Role::refused: std::printf("refused\n"); return 5;
    case morv::SingleInstance::Role::primary: break;
    }
    const unsigned long busyMs = qEnvironmentVariableIntValue("MORV_PROBE_BUSY_MS");
    QObject::connect(&instance, &morv::SingleInstance::pathsReceived, [busyMs](const QStringList& received) {
        std::printf("received: %s\n", qPrintable(received.join(QLatin1Char('|'))));
        std::fflush(stdout);
        QThread::msleep(busyMs);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char bytes[256];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) return input.setEnabled(false);
        typed.append(bytes, got);
        for (qsizetype end; (end = typed.indexOf('\n')) >= 0; typed.remove(0, end + 1)) {
            const QByteArray line = typed.left(end);
            if (line == "quit") {
                morv::QuitClock::ask();
                std::printf("quit asked\n");
            } else if (line == "release") {
                instance.release();
                std::printf("released\n");
            }
            std::fflush(stdout);
        }
    });
    std::printf("primary\n");
    std::fflush(stdout);
    return app.exec();
}
