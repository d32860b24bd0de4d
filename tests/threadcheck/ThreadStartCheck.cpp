// Fails on any thread or pool of ours started outside platform/WorkPools, the one place the quit knows, as the
// compiler made it: read from the objects of our libraries, not from their sources. The only others are the ones
// listed below, one start an entry; in the one place, only its own, also listed below.
//   thread_start_check <source folder> <object>... [--listed "file: function: kind"]... [--own "file: function: kind"]...
// With --listed or --own, the entries given stand for that list below.
#include "threadcheck/ThreadStarts.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kListed{
    // Joined before the function that starts them returns.
    // The source's digest, read beside the encode: the future is waited for as the conversion's scope ends.
    "converter/FileConversion.cpp: convertSource: std::thread",
    // The gain map encoded beside the picture (std::async): taken before the encode returns.
    "imageio/GainMapImage.cpp: encodeJpeg: std::thread",
    "imageio/GainMapImage.cpp: encodeHeic: std::thread",
    // The reduction beside a decoder: its RowSink lives within the one decode that makes it.
    "imageio/ImageSource.cpp: Worker: std::thread",
    // The written file decoded back beside the write (std::async), a JPEG's and a HEIC's: joined as the write returns.
    "writer/HDRGainMapWriter.cpp: writeHDRImage: std::thread",
    "writer/HDRGainMapWriter.cpp: writeHDRImage: std::thread",

    // The quit's own threads (its cut, its bound, the signals' listener), which end the process rather than being
    // waited for by it.
    "startup/ProgramEnd.cpp: cut: startQuitThread",
    "startup/ProgramEnd.cpp: startBound: startQuitThread",
    "startup/ProgramEnd.cpp: quitOnSignals: startQuitThread",

    // OpenCV's parallel loop (cv::Mat::forEach runs one too): the per-pixel kernels run in parallel this way. It
    // returns once every stripe has run, on the workers of OpenCV's own pool (TBB's), which hold nothing of ours
    // between loops; the loop's caller is a thread of ours, which the quit knows. Each kernel is listed, so that a
    // new one is seen.
    "imageio/AreaReducer.cpp: filterAcross: cv::parallel_for_",
    "imageio/AreaReducer.cpp: filterDown: cv::parallel_for_",
    "imageio/AreaReducer.cpp: push: cv::parallel_for_",
    "imageio/AreaReducer.cpp: push: cv::parallel_for_",
    "imageio/AreaReducer.cpp: finishRows: cv::parallel_for_",
    "imageio/GainMapImage.cpp: encodeGainMap: cv::parallel_for_",
    "imageio/HeifCodec.cpp: copyPlane: cv::parallel_for_",
    "imageio/HeifCodec.cpp: decodeGrid: cv::parallel_for_",
    "imageio/HeifCodec.cpp: writePlanes: cv::parallel_for_",
    "imageio/ImageSource.cpp: toEightBit: cv::parallel_for_",
    "imageio/JpegCodec.cpp: flattenOntoWhite: cv::parallel_for_",
    "imageio/RawCodec.cpp: decodeRaw: cv::parallel_for_",
    "negative/DevelopPass.cpp: logTables: cv::parallel_for_",
    "negative/DevelopPass.cpp: buildHeadTables: cv::parallel_for_",
    "negative/DevelopPass.cpp: runWarped: cv::parallel_for_",
    "negative/DevelopPass.cpp: run: cv::parallel_for_",
    "negative/NegativeDustDetect.cpp: response: cv::parallel_for_",
    "negative/NegativeFramePipeline.cpp: bakeSixteenBit: cv::parallel_for_",
    "negative/NeutralBalance.cpp: neutralBalanceGamma: cv::parallel_for_",
    "negative/RawCameraMatrix.cpp: apply: cv::parallel_for_",
    "negative/RawGamutCompression.cpp: apply: cv::parallel_for_",
    "negative/rawbridge/RawDecoder.cpp: decode: cv::parallel_for_",
    "platform/Image.cpp: transformed: cv::parallel_for_",
    "writer/DarkroomColorSpace.cpp: convertToProfile: cv::parallel_for_",
    "writer/FilmBorderRenderer.cpp: resized: cv::parallel_for_",
    "writer/FilmBorderRenderer.cpp: resized: cv::parallel_for_",
    "writer/FilmBorderRenderer.cpp: renderSignatureMark: cv::parallel_for_",
    "writer/HDRGainMapWriter.cpp: blockMeans: cv::parallel_for_",
};

// The one place's own starts, one an entry: one more there is a start the quit may not know of, as anywhere else.
const std::vector<std::string> kOwn{
    "platform/WorkPools.cpp: WorkPool: QThreadPool",
    "platform/WorkPools.cpp: WorkThread: std::thread",
    "platform/WorkPools.cpp: newEventLoopThread: QThread",
    "platform/WorkPools.cpp: startQuitThread: std::thread",
    "platform/WorkPools.hpp: runOn: QThreadPool::start",
    "platform/WorkPools.hpp: runInBackground: QThreadPool::start",
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: thread_start_check <source folder> <object>... [--listed \"file: function: kind\"]...\n";
        return 2;
    }
    std::vector<std::string> listed, own;
    std::vector<std::filesystem::path> objects;
    bool given = false, ownGiven = false;
    for (int a = 2; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--listed" && a + 1 < argc) {
            listed.emplace_back(argv[++a]);
            given = true;
        } else if (arg == "--own" && a + 1 < argc) {
            own.emplace_back(argv[++a]);
            ownGiven = true;
        } else {
            // CTest hands a target's objects over as one list.
            for (std::size_t from = 0, to; from <= arg.size(); from = to + 1) {
                to = std::min(arg.find(';', from), arg.size());
                // A precompiled header is listed among a target's objects, and is none.
                if (to > from && !arg.substr(from, to - from).ends_with(".gch")) objects.emplace_back(arg.substr(from, to - from));
            }
        }
    }
    if (objects.empty() || !std::filesystem::is_directory(argv[1])) {
        std::cerr << "thread_start_check: no objects to read, or no source folder at " << argv[1] << '\n';
        return 2;
    }
    const auto began = std::chrono::steady_clock::now();
    const morv::threadcheck::Found found = morv::threadcheck::threadStartsIn(objects, morv::threadcheck::SourceTree(argv[1]));
    if (!found.errors.empty()) {
        std::cerr << "Objects the thread-start check could not read:\n";
        for (const std::string& e : found.errors) std::cerr << "  " << e << '\n';
        return 2;
    }
    morv::threadcheck::Report report = morv::threadcheck::judge(found.starts, given ? listed : kListed);
    const morv::threadcheck::Report ofThePlace = morv::threadcheck::judge(found.inOnePlace, ownGiven ? own : kOwn);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    if (report.findings.empty() && report.stale.empty() && ofThePlace.findings.empty() && ofThePlace.stale.empty()) {
        std::cout << "every thread and pool starts through platform/WorkPools: " << found.inOnePlace.size() << " starts there, "
                  << found.starts.size() << " listed, in " << objects.size() << " objects (" << ms << " ms)\n";
        return 0;
    }
    if (!ofThePlace.findings.empty()) {
        std::cerr << "Threads or pools started in platform/WorkPools beyond its own (one start is the place's; list a new one "
                     "of its own in tests/threadcheck/ThreadStartCheck.cpp):\n";
        for (const std::string& f : ofThePlace.findings) std::cerr << "  " << f << '\n';
    }
    report.stale.insert(report.stale.end(), ofThePlace.stale.begin(), ofThePlace.stale.end());
    if (!report.findings.empty()) {
        std::cerr << "Threads or pools started outside platform/WorkPools, which the quit doesn't know (start them through it, or "
                     "list one joined before its function returns in tests/threadcheck/ThreadStartCheck.cpp):\n";
        for (const std::string& f : report.findings) std::cerr << "  " << f << '\n';
    }
    if (!report.stale.empty()) {
        std::cerr << "Listed, but not found:\n";
        for (const std::string& s : report.stale) std::cerr << "  " << s << '\n';
    }
    return 1;
}
