// The planted objects of every way of starting a thread are the check's fails-file (ThreadStartCheckFails.cmake);
// these are the names it reads from the debugging information and its list.
#include "threadcheck/ThreadStarts.hpp"

#include <gtest/gtest.h>

namespace morv::threadcheck {
namespace {

// A function is named as a maintainer would name it in the list, however the debugging information and the
// demangler spell it: out of line or inlined, a template's instance, a clone, a lambda.
TEST(ThreadStarts, FunctionNamesAreTheOnesWrittenInTheSource) {
    const struct {
        const char* spelled;
        const char* name;
    } rows[] = {
        {"morv::codec::decodeRaw(QByteArray const&, morv::DecodeOptions const&)", "decodeRaw"},
        {"copyPlane", "copyPlane"},  // inlined: the debugging information's own name
        {"morv::codec::(anonymous namespace)::premultiplyEightBit(cv::Mat const&) [clone .constprop.0]", "premultiplyEightBit"},
        {"morv::DevelopPass::run(morv::Image const&) const", "run"},
        {"morv::codec::RowSink::Worker::Worker(std::function<void (cv::Mat const&)>)", "Worker"},
        {"morv::WorkPool::~WorkPool()", "~WorkPool"},
        {"auto QtConcurrent::run<std::function<bool ()> >(QThreadPool*, std::function<bool ()>&&)", "run"},
        {"run<morv::DarkroomViewModel::restoreSessionInBackground()::<lambda()> >", "run"},
        {"void low::spawnSoon<low::templated()::{lambda()#1}>(low::templated()::{lambda()#1})", "spawnSoon"},
        // A lambda is named after the function it is written in, not one it is handed to.
        {"morv::AreaReducer::push(cv::Mat const&)::{lambda(auto:1 const*)#1}::operator()<unsigned char>(unsigned char const*) const", "push"},
        {"low::inLambda()::{lambda()#1}::operator()() const", "inLambda"},
        {"std::thread::thread<morv::codec::RowSink::Worker::Worker(std::function<void (cv::Mat const&)>)::{lambda()#1}, , void>(morv::codec::"
         "RowSink::Worker::Worker(std::function<void (cv::Mat const&)>)::{lambda()#1}&&)",
         "thread"},
        {"operator()<unsigned char>", "operator()"},  // an inlined lambda: named by the frames around it
        {"morv::Image::operator=(morv::Image&&) &", "operator="},
    };
    for (const auto& row : rows) EXPECT_EQ(shortFunctionName(row.spelled), row.name) << row.spelled;
}

// A source is ours where its path ends in a file of the tree, through the build's folders of header links or from
// another checkout the compiler cache took the object from; the system's headers never are.
TEST(ThreadStarts, SourcesAreKnownByTheirPlaceInTheTree) {
    const SourceTree tree({"main.cpp", "platform/WorkPools.hpp", "imageio/Image.hpp", "platform/Image.hpp"});
    const struct {
        const char* path;
        const char* name;
    } rows[] = {
        {"/work/wt/a/MORVHEICConverter/platform/WorkPools.hpp", "platform/WorkPools.hpp"},
        {"/work/wt/a/build/include/darkroom/platform/WorkPools.hpp", "platform/WorkPools.hpp"},
        {"/work/main/build/../MORVHEICConverter/imageio/Image.hpp", "imageio/Image.hpp"},
        {"/ci/clone-7/MORVHEICConverter/platform/Image.hpp", "platform/Image.hpp"},
        {"/work/main/MORVHEICConverter/main.cpp", "main.cpp"},
        {"/usr/include/x86_64-linux-gnu/qt6/QtConcurrent/qtconcurrentrun.h", ""},
        {"/usr/include/platform/WorkPools.hpp", ""},
        {"/work/main/build/MORVHEICConverter/CMakeFiles/morv_platform.dir/Unity/unity_0_cxx.cxx", ""},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(tree.nameOf(row.path), row.name) << row.path;
}

// An entry names one start: a second start of the kind in the function, or one in another function or file, is a
// finding; an entry that names nothing is reported.
TEST(ThreadStarts, AnEntryLetsOneStartThrough) {
    const std::vector<Start> starts{
        {"std::thread", "writer/W.cpp", 271, "write", "async", "w.o"},
        {"std::thread", "writer/W.cpp", 288, "write", "async", "w.o"},
        {"std::thread", "writer/W.cpp", 300, "other", "", "w.o"},
        {"cv::parallel_for_", "writer/W.cpp", 143, "write", "", "w.o"},
    };
    const Report once = judge(starts, {"writer/W.cpp: write: std::thread", "writer/Gone.cpp: gone: std::thread"});
    EXPECT_EQ(once.findings, (std::vector<std::string>{"writer/W.cpp:288: std::thread via async (in write)", "writer/W.cpp:300: std::thread (in other)",
                                                       "writer/W.cpp:143: cv::parallel_for_ (in write)"}));
    EXPECT_EQ(once.stale, std::vector<std::string>{"writer/Gone.cpp: gone: std::thread"});
    const Report all = judge(starts, {"writer/W.cpp: write: std::thread", "writer/W.cpp: write: std::thread", "writer/W.cpp: other: std::thread",
                                      "writer/W.cpp: write: cv::parallel_for_"});
    EXPECT_TRUE(all.findings.empty() && all.stale.empty());
}

} // namespace
} // namespace morv::threadcheck
