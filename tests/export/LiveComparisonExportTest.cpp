// The live comparison written end to end: the pair and the MP4 read back by ffprobe, exiftool, mp4box.js and
// our own reader; failures and cancels that must leave no files and keep an earlier pair.
#include "export/LiveComparisonExport.hpp"
#include "export/LivePhotoMetadata.hpp"
#include "imageio/ImageSource.hpp"
#include "negative/FrameError.hpp"
#include "platform/FileDigest.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/Paths.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include "support/ExifTool.hpp"
#include "support/ProgramOutput.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace morv {
namespace {

namespace NCLW = NegativeCompareLiveWriter;
namespace LCE = LiveComparisonExport;

const cv::Vec4b kNegative(40, 90, 200, 255);
const cv::Vec4b kPositive(220, 150, 60, 255);

// Stands in for the frame renders: a flat negative and positive of 96 × 64.
LCE::Pictures flatPictures(const QUrl&, const NegativeBatchItem&, FilmType, double maxPixel, std::stop_token) {
    EXPECT_EQ(maxPixel, 4608);
    return {cv::Mat(64, 96, CV_8UC4, cv::Scalar(kNegative)), cv::Mat(64, 96, CV_8UC4, cv::Scalar(kPositive))};
}

// A frame's scan: its bytes are what the record of our outputs knows its comparisons by.
QString scan(const QString& folder, const QByteArray& bytes) {
    const QString path = folder + "/roll.01.tif";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    return path;
}

const QString& rollOneScan() {
    static QTemporaryDir roll;
    static const QString path = scan(roll.path(), "roll 1, frame 1");
    return path;
}

LCE::Job job(const QString& folder, bool alsoMP4) {
    LCE::Job j;
    j.source = QUrl::fromLocalFile(rollOneScan());
    j.filmType = FilmType::colorNegative;
    j.band = {QStringLiteral("Portra 400"), QStringLiteral("Color negative"), false};
    j.outputFolder = folder;
    j.baseName = QStringLiteral("roll.01");
    j.alsoMP4 = alsoMP4;
    return j;
}

using test::run;

// The files of `set` written into `folder`, counted as this frame's own earlier comparison there.
void placeAsThisFramesSet(const QString& folder, const std::map<QString, QByteArray>& set) {
    for (const auto& [name, bytes] : set) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString source = fileContentDigest(rollOneScan()), place = OutputRecord::placeOfFile(rollOneScan());
    for (const auto& [name, bytes] : set)
        OutputRecord::shared()->add(folder + "/" + name, *OutputRecord::describe(folder + "/" + name, source, place));
}

QJsonObject ffprobe(const QString& path, const QStringList& extra = {}) {
    const auto out = run(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-print_format", "json", "-show_format", "-show_streams"} + extra + QStringList{path});
    return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LiveComparisonExport, WritesAPairThatIndependentReadersAccept) {
    QTemporaryDir dir;
    const NCLW::Output out = LCE::run(job(dir.path(), true), flatPictures);
    EXPECT_EQ(out.still, dir.filePath("roll.01-live.HEIC"));
    EXPECT_EQ(out.video, dir.filePath("roll.01-live.MOV"));
    EXPECT_EQ(out.mp4, dir.filePath("roll.01-compare.mp4"));
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(out.identifier).hasMatch())
        << out.identifier.toStdString();
    EXPECT_EQ(entries(dir.path()), (QStringList{"roll.01-compare.mp4", "roll.01-live.HEIC", "roll.01-live.MOV"}));

    // Our own reader.
    const NCLW::PairReport ours = NCLW::verifyPair(out.still, out.video);
    EXPECT_EQ(ours, (NCLW::PairReport{out.identifier, out.identifier, true}));
    const NCLW::PairReport mp4 = NCLW::verifyPair(out.still, *out.mp4);
    EXPECT_FALSE(mp4.movieIdentifier);
    EXPECT_FALSE(mp4.hasStillImageTime);

    // ffprobe: the movie's streams, timing and movie metadata.
    const QJsonObject mov = ffprobe(out.video);
    const QJsonArray streams = mov.value("streams").toArray();
    ASSERT_EQ(streams.size(), 2) << QJsonDocument(mov).toJson().toStdString();
    QJsonObject video, data;
    for (const auto& s : streams) (s.toObject().value("codec_type") == "video" ? video : data) = s.toObject();
    EXPECT_EQ(video.value("codec_name").toString(), "hevc");
    EXPECT_EQ(video.value("codec_tag_string").toString(), "hvc1");
    // 96 × 64 positive: photo 96 × 64, mat 4, canvas 104 × 72, band 80 rows below.
    EXPECT_EQ(video.value("width").toInt(), 104);
    EXPECT_EQ(video.value("height").toInt(), 152);
    EXPECT_EQ(video.value("pix_fmt").toString(), "yuv420p");
    EXPECT_EQ(video.value("color_range").toString(), "tv");
    EXPECT_EQ(video.value("color_space").toString(), "bt709");
    EXPECT_EQ(video.value("color_primaries").toString(), "bt709");
    EXPECT_EQ(video.value("color_transfer").toString(), "bt709");
    EXPECT_EQ(video.value("r_frame_rate").toString(), "30/1");
    EXPECT_EQ(video.value("nb_frames").toString(), "90");
    EXPECT_NEAR(video.value("duration").toString().toDouble(), 3.0, 1e-3);
    EXPECT_EQ(data.value("codec_tag_string").toString(), "mebx");
    EXPECT_NEAR(data.value("start_time").toString().toDouble(), 2.5, 1e-3);
    EXPECT_EQ(data.value("nb_frames").toString(), "1");
    EXPECT_EQ(mov.value("format").toObject().value("tags").toObject().value("com.apple.quicktime.content.identifier").toString(),
              out.identifier);
    // The one metadata sample sits at 2.5 s.
    const auto packets = run(QStringLiteral("ffprobe"), {"-v", "error", "-print_format", "json", "-select_streams", "d",
                                                          "-show_packets", out.video});
    ASSERT_TRUE(packets);
    const QJsonArray dataPackets = QJsonDocument::fromJson(*packets).object().value("packets").toArray();
    ASSERT_EQ(dataPackets.size(), 1);
    EXPECT_NEAR(dataPackets[0].toObject().value("pts_time").toString().toDouble(), 2.5, 1e-3);
    EXPECT_EQ(dataPackets[0].toObject().value("size").toString(), "9");

    // ffprobe: the MP4 is plain H.264 without the pairing metadata.
    const QJsonObject plain = ffprobe(*out.mp4);
    const QJsonArray plainStreams = plain.value("streams").toArray();
    ASSERT_EQ(plainStreams.size(), 1);
    EXPECT_EQ(plainStreams[0].toObject().value("codec_name").toString(), "h264");
    EXPECT_EQ(plainStreams[0].toObject().value("nb_frames").toString(), "90");
    EXPECT_FALSE(plain.value("format").toObject().value("tags").toObject().contains("com.apple.quicktime.content.identifier"));

    // exiftool: the identifier in the key photo's Apple maker note and in the movie's keys.
    const QJsonObject photoTags = test::exifToolTags(out.still);
    // exiftool names maker-note entry 17 "MediaGroupUUID" (Apple's ContentIdentifier).
    EXPECT_EQ(photoTags.value("Apple:MediaGroupUUID").toString().toStdString(), out.identifier.toStdString())
        << QJsonDocument(photoTags).toJson().toStdString();
    EXPECT_EQ(photoTags.value("IFD0:Orientation").toInt(), 1);
    const QJsonObject movieTags = test::exifToolTags(out.video);
    EXPECT_EQ(movieTags.value("Keys:ContentIdentifier").toString().toStdString(), out.identifier.toStdString())
        << QJsonDocument(movieTags).toJson().toStdString();
    EXPECT_FALSE(test::exifToolTags(*out.mp4).contains("Keys:ContentIdentifier"));

    // mp4box.js: the tracks as an ISOBMFF parser of its own sees them.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString modules = QStringLiteral(MORV_NPM_TEST_DIR "/node_modules");
    if (node.isEmpty() || !QFileInfo::exists(modules + "/mp4box")) GTEST_SKIP() << "node or mp4box missing: run scripts/setup";
    const auto probe = run(node, {QStringLiteral(MORV_SOURCE_DIR "/tests/support/mov_probe.js"), modules, out.video});
    ASSERT_TRUE(probe);
    const QJsonObject boxes = QJsonDocument::fromJson(*probe).object();
    ASSERT_FALSE(boxes.contains("error")) << probe->toStdString();
    const QJsonArray tracks = boxes.value("tracks").toArray();
    ASSERT_EQ(tracks.size(), 2) << probe->toStdString();
    const QJsonObject v = tracks[0].toObject(), m = tracks[1].toObject();
    EXPECT_TRUE(v.value("codec").toString().startsWith("hvc1")) << probe->toStdString();
    EXPECT_EQ(v.value("samples").toInt(), 90);
    EXPECT_EQ(m.value("handler").toString(), "meta");
    EXPECT_EQ(m.value("sampleEntry").toString(), "mebx");
    EXPECT_EQ(m.value("samples").toInt(), 1);
    // Its edit list: 2.5 s of nothing, then the sample for one frame.
    const QJsonArray edits = m.value("edits").toArray();
    ASSERT_EQ(edits.size(), 2) << probe->toStdString();
    const double movieScale = boxes.value("timescale").toDouble();
    EXPECT_EQ(edits[0].toObject().value("mediaTime").toInt(), -1);
    EXPECT_NEAR(edits[0].toObject().value("duration").toDouble() / movieScale, 2.5, 1e-3);
    EXPECT_EQ(edits[1].toObject().value("mediaTime").toInt(), 0);
    EXPECT_NEAR(edits[1].toObject().value("duration").toDouble() / movieScale, 1.0 / 30, 2e-3);
}

TEST(LiveComparisonExport, KeyPhotoShowsThePositiveOnItsMat) {
    QTemporaryDir dir;
    const NCLW::Output out = LCE::run(job(dir.path(), false), flatPictures);
    EXPECT_FALSE(out.mp4);
    EXPECT_EQ(entries(dir.path()), (QStringList{"roll.01-live.HEIC", "roll.01-live.MOV"}));
    ImageSource source = ImageSource::open(out.still);
    const DecodedImage photo = source.decode();
    ASSERT_EQ(photo.pixels.size(), cv::Size(104, 152));
    const auto near = [](cv::Vec4b a, cv::Vec4b b) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[c]) - int(b[c])) > 6) return false;
        return true;
    };
    const auto px = [&](int x, int y) {
        return photo.pixels.depth() == CV_8U ? photo.pixels.at<cv::Vec4b>(y, x) : cv::Vec4b(photo.pixels.at<cv::Vec4w>(y, x) / 257);
    };
    EXPECT_TRUE(near(px(52, 36), kPositive)) << px(52, 36);
    EXPECT_TRUE(near(px(1, 36), NCLW::paperMatColor())) << px(1, 36);
}

TEST(LiveComparisonExport, ASecondExportReplacesThePairAndLeavesAnUnaskedMp4) {
    QTemporaryDir dir;
    const NCLW::Output first = LCE::run(job(dir.path(), true), flatPictures);
    const QByteArray oldMp4 = contents(*first.mp4);
    const NCLW::Output second = LCE::run(job(dir.path(), false), flatPictures);
    EXPECT_NE(first.identifier, second.identifier);
    EXPECT_EQ(NCLW::verifyPair(second.still, second.video), (NCLW::PairReport{second.identifier, second.identifier, true}));
    EXPECT_EQ(contents(*first.mp4), oldMp4);
    EXPECT_EQ(entries(dir.path()).size(), 3);
    // Nothing of ours keeps a file of either pair open: its drive can be ejected.
    EXPECT_EQ(test::descriptorsInto(dir.path()), QStringList());
}

// An earlier pair, then a failing or cancelled export of the same frame: no new file, no partial file, the
// earlier pair byte for byte as it was.
TEST(LiveComparisonExport, FailuresAndCancelsKeepTheEarlierPair) {
    QTemporaryDir dir;
    const NCLW::Output earlier = LCE::run(job(dir.path(), false), flatPictures);
    const QByteArray heic = contents(earlier.still), mov = contents(earlier.video);
    const QStringList before = entries(dir.path());

    struct Case {
        const char* name;
        std::function<void(LCE::Steps&, std::stop_source&)> arrange;
        std::function<void(std::exception_ptr)> check;
    };
    const auto isWriteError = [](NCLW::WriteError expected) {
        return [expected](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const NCLW::WriteError& w) {
                EXPECT_EQ(w, expected);
            } catch (...) {
                ADD_FAILURE() << "another error";
            }
        };
    };
    const auto isCancel = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const CancellationError&) {
        } catch (...) {
            ADD_FAILURE() << "not a cancellation";
        }
        EXPECT_TRUE(LCE::failureMessage(e).isEmpty());
    };
    const std::vector<Case> cases = {
        {"key photo fails after the movies",
         [](LCE::Steps& s, std::stop_source&) {
             s.writeStill = [](const auto&, const auto&, const QString& url) {
                 QFile(url).open(QIODevice::WriteOnly);  // a partial file is left behind by the failing writer
                 throw NCLW::WriteError::stillFailed();
             };
         },
         isWriteError(NCLW::WriteError::stillFailed())},
        {"cancel in the middle of the frames",
         [](LCE::Steps& s, std::stop_source& stop) {
             s.writeMovies = [&stop](const NCLW::Composer& c, const auto& live, const auto& mp4, std::stop_token token) {
                 // Ask for the stop while frame 20 (one of the wipe) is composed.
                 NCLW::write(c, live, mp4, token, {}, [&stop](int frame) {
                     if (frame == 20) stop.request_stop();
                 });
             };
         },
         isCancel},
        {"pair doesn't match",
         [](LCE::Steps& s, std::stop_source&) {
             s.verifyPair = [](const QString& still, const QString& movie) {
                 NCLW::PairReport r = NCLW::verifyPair(still, movie);
                 r.hasStillImageTime = false;
                 return r;
             };
         },
         isWriteError(NCLW::WriteError::pairingBroken())},
        {"cancel after the check",
         [](LCE::Steps& s, std::stop_source& stop) {
             s.verifyPair = [&stop](const QString& still, const QString& movie) {
                 stop.request_stop();
                 return NCLW::verifyPair(still, movie);
             };
         },
         isCancel},
        {"no encoder for the movie",
         [](LCE::Steps& s, std::stop_source&) {
             s.writeMovies = [](const auto& c, const auto& live, const auto& mp4, std::stop_token token) {
                 NCLW::write(c, live, mp4, token, NCLW::EncoderChoice{{"no-such-encoder"}, {"libx264"}});
             };
         },
         isWriteError(NCLW::WriteError::encoderUnavailable())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LCE::Steps steps;
        std::stop_source stop;
        c.arrange(steps, stop);
        std::exception_ptr error;
        try {
            LCE::run(job(dir.path(), true), flatPictures, stop.get_token(), steps);
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error);
        c.check(error);
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(contents(earlier.still), heic);
        EXPECT_EQ(contents(earlier.video), mov);
    }
    EXPECT_EQ(NCLW::verifyPair(earlier.still, earlier.video), (NCLW::PairReport{earlier.identifier, earlier.identifier, true}));
}

// The new files go in as MP4, MOV, then HEIC. A failure at any of those moves puts the earlier set back byte
// for byte; with no earlier set it leaves none of the new files.
TEST(LiveComparisonExport, AFailedMovePutsTheEarlierSetBack) {
    for (const bool earlierSet : {true, false}) {
        for (int failAt = 0; failAt <= 2; ++failAt) {
            SCOPED_TRACE(std::string(earlierSet ? "earlier set, " : "no earlier set, ") + "move " + std::to_string(failAt) + " fails");
            QTemporaryDir dir;
            if (earlierSet) LCE::run(job(dir.path(), true), flatPictures);
            std::map<QString, QByteArray> before;
            for (const QString& name : entries(dir.path())) before[name] = contents(dir.filePath(name));

            LCE::Steps steps;
            int moves = 0;
            steps.move = [&](const QString& from, const QString& to) {
                if (moves++ == failAt) throw NCLW::WriteError::writerFailed(QStringLiteral("injected"));
                LCE::moveOver(from, to);
            };
            EXPECT_THROW(LCE::run(job(dir.path(), true), flatPictures, {}, steps), NCLW::WriteError);
            std::map<QString, QByteArray> after;
            for (const QString& name : entries(dir.path())) after[name] = contents(dir.filePath(name));
            EXPECT_EQ(after, before);
        }
    }
}

// A re-export killed at any point of putting its checked files in place (between any two renames, while
// putting the earlier set back after a failed move) leaves, once the folder is next swept (as the next write
// there does first), the earlier set or the new one whole under the final names, and nothing else. Files the
// user copies under those names after the kill stay as they are.
TEST(LiveComparisonExport, AKillWhileThePairGoesInLeavesTheOldSetOrTheNewOne) {
    QTemporaryDir first;
    const NCLW::Output earlier = LCE::run(job(first.path(), true), flatPictures);
    const QStringList names = entries(first.path());
    ASSERT_EQ(names.size(), 3);
    std::map<QString, QByteArray> oldSet;
    for (const QString& name : names) oldSet[name] = contents(first.filePath(name));

    // Moves: 0 MP4, 1 MOV, 2 HEIC; when the photo's move fails, 3 and 4 put the earlier MOV and MP4 back.
    // A kill point p is before move p / 2 when even, after it when odd; past the last one nothing is killed.
    struct Case {
        int failAt;  // -1: no failure
        int kill;
        bool newSet;
        bool userCopies = false;  // the user's own files go under the final names after the kill
    };
    std::vector<Case> cases;
    for (int p = 0; p <= 6; ++p) cases.push_back({-1, p, true});
    for (int p = 0; p <= 10; ++p)
        if (p != 5) cases.push_back({2, p, p < 5});  // the failing move has no "after"
    cases.push_back({-1, 0, false, true});
    std::map<QString, QByteArray> userSet;
    for (const auto& [name, bytes] : oldSet) userSet[name] = "the user's own " + name.toUtf8();
    const pid_t test = ::getpid();
    for (const Case& c : cases) {
        SCOPED_TRACE("fail at " + std::to_string(c.failAt) + ", kill point " + std::to_string(c.kill) + (c.userCopies ? ", user copies" : ""));
        QTemporaryDir dir;
        ASSERT_NO_FATAL_FAILURE(placeAsThisFramesSet(dir.path(), oldSet));
        std::map<QString, QByteArray> newSet;
        int moves = 0;
        LCE::Steps steps;
        steps.move = [&](const QString& from, const QString& to) {
            if (c.kill == 2 * moves) ::_exit(0);
            if (moves == c.failAt) {
                ++moves;
                throw NCLW::WriteError::writerFailed(QStringLiteral("injected"));
            }
            LCE::moveOver(from, to);
            if (c.kill == 2 * moves + 1) ::_exit(0);
            ++moves;
        };
        steps.moveBack = steps.move;
        // The checked files go in from a process of their own, killed at the point; this one then sweeps the
        // folder and gives its own export up without touching the final names.
        steps.verifyPair = [&](const QString& still, const QString& movie) {
            const NCLW::PairReport report = NCLW::verifyPair(still, movie);
            newSet[QFileInfo(earlier.still).fileName()] = contents(still);
            newSet[QFileInfo(earlier.video).fileName()] = contents(movie);
            newSet[QFileInfo(*earlier.mp4).fileName()] = contents(QDir(dir.path()).filePath(
                entries(dir.path()).filter(QRegularExpression("^\\.roll\\.01-compare\\.mp4\\..*\\.part$")).value(0)));
            const pid_t child = ::fork();
            if (child == 0) return report;
            int status = 0;
            EXPECT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status));
            for (const auto& [name, bytes] : c.userCopies ? userSet : std::map<QString, QByteArray>{}) {
                QFile f(dir.filePath(name));
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(bytes);
            }
            sweepStaleTemporaries(dir.path());
            return NCLW::PairReport{};
        };
        try {
            LCE::run(job(dir.path(), true), flatPictures, {}, steps);
        } catch (...) {
        }
        if (::getpid() != test) ::_exit(0);  // the child got through without being killed

        ASSERT_EQ(newSet.size(), 3u);
        ASSERT_NE(newSet, oldSet);
        std::map<QString, QByteArray> now;
        for (const QString& name : entries(dir.path())) now[name] = contents(dir.filePath(name));
        if (c.userCopies) {
            // The journal is set aside and keeps what it names for the user to look at; the names are theirs.
            std::erase_if(now, [](const auto& file) { return file.first.startsWith(u'.'); });
            EXPECT_EQ(now, userSet);
            continue;
        }
        EXPECT_TRUE(now == (c.newSet ? newSet : oldSet)) << "left: " << QStringList(entries(dir.path())).join(' ').toStdString()
                                                         << (now == oldSet ? " (the old set)" : now == newSet ? " (the new set)" : "");
    }

    // An earlier file that can't be put back after a failed move stays with the journal: the next sweep puts
    // it back.
    QTemporaryDir dir;
    ASSERT_NO_FATAL_FAILURE(placeAsThisFramesSet(dir.path(), oldSet));
    LCE::Steps steps;
    int moves = 0;
    steps.move = [&](const QString& from, const QString& to) {
        if (moves++ == 2) throw NCLW::WriteError::writerFailed(QStringLiteral("injected"));
        LCE::moveOver(from, to);
    };
    bool refused = false;
    steps.moveBack = [&](const QString& from, const QString& to) {
        if (!std::exchange(refused, true)) throw NCLW::WriteError::writerFailed(QStringLiteral("injected"));
        LCE::moveOver(from, to);
    };
    EXPECT_THROW(LCE::run(job(dir.path(), true), flatPictures, {}, steps), NCLW::WriteError);
    sweepStaleTemporaries(dir.path());
    std::map<QString, QByteArray> now;
    for (const QString& name : entries(dir.path())) now[name] = contents(dir.filePath(name));
    EXPECT_TRUE(now == oldSet) << "left: " << QStringList(entries(dir.path())).join(' ').toStdString();
}

TEST(LiveComparisonExport, FailuresBeforeWritingTouchNothing) {
    QTemporaryDir dir;
    // A frame whose source is past the list fails at once.
    NegativeBatchQueue queue(1, FilmType::colorNegative, 10);
    NegativeBatchItem frame = queue.items.at(0);
    frame.sourceIndex = 3;
    try {
        LCE::makeJob(queue, {QUrl::fromLocalFile("/scans/a.tif")}, frame, FilmType::colorNegative, {}, OutputMode::custom(dir.path()), false);
        ADD_FAILURE() << "no error";
    } catch (const NegativeFramePipeline::FrameError& e) {
        EXPECT_EQ(e, NegativeFramePipeline::FrameError::unreadable(QStringLiteral("—")));
    }
    frame.sourceIndex = 0;
    const LCE::Job j = LCE::makeJob(queue, {QUrl::fromLocalFile("/scans/roll.01.tif")}, frame, FilmType::colorNegative, {},
                                    OutputMode::custom(dir.path()), true);
    EXPECT_EQ(j.baseName, "roll.01");
    EXPECT_EQ(j.outputFolder, dir.path());

    // A render error passes through; a cancel during the renders stops before any file.
    const auto failing = [](const QUrl&, const NegativeBatchItem&, FilmType, double, std::stop_token) -> LCE::Pictures {
        throw NegativeFramePipeline::FrameError::dustFailed(2);
    };
    EXPECT_THROW(LCE::run(job(dir.path(), true), failing), NegativeFramePipeline::FrameError);
    std::stop_source stop;
    const auto cancelling = [&stop](const QUrl& u, const NegativeBatchItem& i, FilmType f, double m, std::stop_token t) {
        stop.request_stop();
        return flatPictures(u, i, f, m, t);
    };
    EXPECT_THROW(LCE::run(job(dir.path(), true), cancelling, stop.get_token()), CancellationError);
    // A missing output folder fails in the writer, with nothing left behind.
    EXPECT_THROW(LCE::run(job(dir.filePath("missing"), true), flatPictures), NCLW::WriteError);
    EXPECT_TRUE(entries(dir.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

TEST(LiveComparisonExport, LiveMovieFallsBackToH264) {
    QTemporaryDir dir;
    const NCLW::Composer c = LCE::makeComposer(cv::Mat(64, 96, CV_8UC4, cv::Scalar(kNegative)),
                                               cv::Mat(64, 96, CV_8UC4, cv::Scalar(kPositive)), {});
    const QString mov = dir.filePath("a.MOV"), heic = dir.filePath("a.HEIC");
    NCLW::write(c, NCLW::LiveTarget{mov, QStringLiteral("ID-1")}, std::nullopt, {}, NCLW::EncoderChoice{{"no-such-encoder", "libx264"}, {}});
    NCLW::writeStill(c, QStringLiteral("ID-1"), heic);
    EXPECT_EQ(NCLW::verifyPair(heic, mov), (NCLW::PairReport{QStringLiteral("ID-1"), QStringLiteral("ID-1"), true}));
    const QJsonArray streams = ffprobe(mov).value("streams").toArray();
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].toObject().value("codec_name").toString(), "h264");
    // With neither movie asked for, nothing is written.
    NCLW::write(c, std::nullopt, std::nullopt);
    EXPECT_EQ(entries(dir.path()).size(), 2);
}

// Whatever holds the set's names and isn't this frame's own earlier comparison stays byte for byte: another
// roll's comparison of a frame of the same name, the user's files, this frame's set changed since, a folder.
// The set takes the next numbered names, and an export of the frame again replaces that set of its own.
TEST(LiveComparisonExport, WhatHoldsTheNamesAndIsNotThisFramesIsKeptAndTheSetNumbered) {
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> arrange;
    };
    const Case cases[] = {
        {"another roll's comparison",
         [](const QString& folder) {
             QTemporaryDir otherRoll;
             LCE::Job theirs = job(folder, true);
             theirs.source = QUrl::fromLocalFile(scan(otherRoll.path(), "roll 2, frame 1"));
             LCE::run(theirs, flatPictures);
         }},
        {"the user's files",
         [](const QString& folder) {
             for (const char* name : {"roll.01-live.HEIC", "roll.01-live.MOV", "roll.01-compare.mp4"}) {
                 QFile f(folder + "/" + name);
                 ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                 f.write(QByteArray("the user's ") + name);
             }
         }},
        {"this frame's set, the photo changed since",
         [](const QString& folder) {
             const NCLW::Output earlier = LCE::run(job(folder, true), flatPictures);
             QFile f(earlier.still);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(f.size() - 1);
             f.write("!");
         }},
        {"only the movie's name, a folder", [](const QString& folder) { ASSERT_TRUE(QDir(folder).mkpath("roll.01-live.MOV/inside")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        c.arrange(dir.path());
        std::map<QString, QByteArray> before;
        for (const QString& name : entries(dir.path())) before[name] = contents(dir.filePath(name));

        const NCLW::Output ours = LCE::run(job(dir.path(), true), flatPictures);
        EXPECT_EQ(ours.still, dir.filePath("roll.01-live-2.HEIC"));
        EXPECT_EQ(ours.video, dir.filePath("roll.01-live-2.MOV"));
        EXPECT_EQ(ours.mp4, dir.filePath("roll.01-compare-2.mp4"));
        EXPECT_EQ(NCLW::verifyPair(ours.still, ours.video), (NCLW::PairReport{ours.identifier, ours.identifier, true}));
        for (const auto& [name, bytes] : before) EXPECT_EQ(contents(dir.filePath(name)), bytes) << name.toStdString();
        EXPECT_TRUE(QDir(dir.filePath("roll.01-live.MOV")).exists() == (std::string(c.name) == "only the movie's name, a folder"));

        // Exported again: its own set is replaced, the rest still kept.
        const NCLW::Output again = LCE::run(job(dir.path(), true), flatPictures);
        EXPECT_EQ(again.still, ours.still);
        EXPECT_EQ(again.mp4, ours.mp4);
        EXPECT_EQ(NCLW::verifyPair(again.still, again.video), (NCLW::PairReport{again.identifier, again.identifier, true}));
        EXPECT_NE(again.identifier, ours.identifier);
        for (const auto& [name, bytes] : before) EXPECT_EQ(contents(dir.filePath(name)), bytes) << name.toStdString();
        EXPECT_EQ(entries(dir.path()).size(), before.size() + 3);
    }
}

TEST(LiveComparisonExport, FailureMessages) {
    const auto text = [](auto error) { return LCE::failureMessage(std::make_exception_ptr(error)); };
    EXPECT_EQ(text(NCLW::WriteError::encoderUnavailable()),
              QStringLiteral("Couldn't export the Live comparison · This computer can't encode video at this size"));
    EXPECT_EQ(text(NCLW::WriteError::writerFailed("x")),
              QStringLiteral("Couldn't export the Live comparison · Video encoding failed — please try again"));
    // A full disk, a read-only folder or a folder in the way is the write error, no memory the render's.
    for (const int error : {ENOSPC, EROFS, EACCES, EISDIR, ENOTDIR}) {
        EXPECT_EQ(text(NCLW::WriteError::writerFailed("x", error)),
                  QStringLiteral("Couldn't export the Live comparison · Write failed — check the save location and try again"))
            << error;
    }
    const QString noMemory = QStringLiteral("Memory ran out while rendering — close other programs or choose a smaller long edge");
    EXPECT_EQ(text(NCLW::WriteError::writerFailed("x", ENOMEM)), QStringLiteral("Couldn't export the Live comparison · ") + noMemory);
    EXPECT_EQ(text(std::bad_alloc()), QStringLiteral("Couldn't export the Live comparison · ") + noMemory);
    EXPECT_EQ(text(NCLW::WriteError::pairingBroken()),
              QStringLiteral("Couldn't export the Live comparison · The photo and video didn't pair — try again"));
    EXPECT_EQ(text(NCLW::WriteError::stillFailed()),
              QStringLiteral("Couldn't export the Live comparison · Write failed — check the save location and try again"));
    EXPECT_EQ(text(std::runtime_error("disk")),
              QStringLiteral("Couldn't export the Live comparison · Write failed — check the save location and try again"));
    const auto frame = NegativeFramePipeline::FrameError::renderFailed();
    EXPECT_EQ(text(frame), QStringLiteral("Couldn't export the Live comparison · ") + frame.errorDescription());
}

} // namespace
} // namespace morv
