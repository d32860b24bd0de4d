// Fails on any thread or pool of ours started outside platform/WorkPools, the one place the quit knows, and on
// startQuitThread outside the quit's own machinery. The only others are the ones joined before the function that
// starts them returns, listed below one start an entry.
//   thread_start_check <source folder> [--joined "file: scope: kind name"]…
// With --joined, the entries given stand for the list below.
#include "threadcheck/ThreadStarts.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kJoined{
    // The source's digest, read beside the encode: the future is waited for as the conversion's scope ends.
    "converter/FileConversion.cpp: convertSourceWithImageWriter: std::async digesting",
    // The gain map encoded beside the picture: taken before the encode returns.
    "imageio/GainMapImage.cpp: encodeJpeg: std::async secondaryJob",
    "imageio/GainMapImage.cpp: encodeHeic: std::async gainJob",
    // The reduction beside a decoder: its RowSink lives within the one decode that makes it.
    "imageio/ImageSource.cpp: RowSink::Worker: std::thread thread",
    // The written file decoded back beside the write, a JPEG's and a HEIC's: joined as the write returns.
    "writer/HDRGainMapWriter.cpp: writeHDRImage: std::async decoded",
    "writer/HDRGainMapWriter.cpp: writeHDRImage: std::async decoded",
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: thread_start_check <source folder> [--joined \"file: scope: kind name\"]...\n";
        return 2;
    }
    std::vector<std::string> joined;
    bool given = false;
    for (int a = 2; a < argc; ++a) {
        if (std::string(argv[a]) == "--joined" && a + 1 < argc) {
            joined.emplace_back(argv[++a]);
            given = true;
        }
    }
    const morv::threadcheck::Report report = morv::threadcheck::checkTree(argv[1], given ? joined : kJoined);
    if (report.findings.empty() && report.stale.empty()) {
        std::cout << "every thread and pool starts through platform/WorkPools\n";
        return 0;
    }
    if (!report.findings.empty()) {
        std::cerr << "Threads or pools started outside platform/WorkPools, which the quit doesn't know (start them through it, or "
                     "list one joined before its function returns in tests/threadcheck/ThreadStartCheck.cpp):\n";
        for (const std::string& f : report.findings) std::cerr << "  " << f << '\n';
    }
    if (!report.stale.empty()) {
        std::cerr << "Listed as joined where started, but not found:\n";
        for (const std::string& s : report.stale) std::cerr << "  " << s << '\n';
    }
    return 1;
}
