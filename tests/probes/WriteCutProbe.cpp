// The quit's bound cutting the process in the middle of a write's placement, as it does when the ordinary end
// doesn't come in time (ProgramEnd::startBound):
//   WriteCutProbe placement TARGET   a finished temporary is being renamed to TARGET (held just before the rename
//                                    itself, after renameNoReplace's own steps) when the cut comes
//   WriteCutProbe placement-on-cue TARGET
//                                    the same, but the cut waits for a line on the standard input once the probe has
//                                    said "placing" (the caller stops the drive meanwhile)
//   WriteCutProbe journal TARGET     a set replacing the file TARGET has its journal written, and nothing renamed yet,
//                                    when the cut comes
//   WriteCutProbe written-on-cue TARGET
//                                    a temporary beside TARGET is being written when the cut comes, which waits for a
//                                    line on the standard input once the probe has said "writing"
// The process ends by the cut (status 7); it prints nothing unless a step fails (status 2).
#include "platform/Paths.hpp"
#include "platform/ReplacementJournal.hpp"
#include "startup/ProgramEnd.hpp"

#include <QFile>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The rename to this name never lands: the cut comes while it is under way.
std::atomic<const char*> heldTarget{nullptr};
std::atomic<bool> renameArrived{false};

bool writeTemporary(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    const char* held = heldTarget;
    if (held && std::strcmp(held, to) == 0) {
        renameArrived = true;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return int(::syscall(SYS_rename, from, to));
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]), target = QString::fromLocal8Bit(argv[2]);
    const QByteArray encodedTarget = QFile::encodeName(target);
    int error = 0;
    const QString temporary = morv::createTemporaryBeside(target, QStringLiteral("part"), &error);
    if (temporary.isEmpty() || !writeTemporary(temporary, "new")) {
        std::printf("no temporary: %s\n", std::strerror(error));
        return 2;
    }
    const bool onCue = mode == QLatin1String("placement-on-cue");
    if (mode == QLatin1String("placement") || onCue) {
        heldTarget = encodedTarget.constData();
        std::thread([temporary, target] {
            int e = 0;
            morv::renameNoReplace(temporary, target, &e);
        }).detach();
        while (!renameArrived) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (onCue) {
            std::printf("placing\n");
            std::fflush(stdout);
            char cue[8];
            if (!std::fgets(cue, sizeof cue, stdin)) return 2;
        }
    } else if (mode == QLatin1String("written-on-cue")) {
        std::printf("writing\n");
        std::fflush(stdout);
        char cue[8];
        if (!std::fgets(cue, sizeof cue, stdin)) return 2;
    } else if (mode == QLatin1String("journal")) {
        const QString earlier = morv::keepBeside(target, &error);
        auto journal = earlier.isEmpty() ? nullptr : morv::ReplacementJournal::begin({{temporary, target, earlier}}, &error);
        if (!journal) {
            std::printf("no journal: %s\n", std::strerror(error));
            return 2;
        }
        journal.release();
    } else {
        return 2;
    }
    morv::ProgramEnd::startBound(7, std::chrono::milliseconds(0));
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
