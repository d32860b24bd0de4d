// Files already at an output's name: an original, another card's photo converted earlier, an output of ours the
// user changed since are kept byte for byte and the new output numbered; a run over the same files again
// replaces its own outputs. Each "session" is a view model with a record read afresh from the data folder's
// file, as after a restart of the application.
#include "ConverterTestSupport.hpp"

#include "converter/FileConversion.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/OutputRecord.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace morv;

namespace {

DecodedImage picture(int width, int height, int seed) {
    DecodedImage image;
    image.pixels = cv::Mat(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x * 7 + seed * 50), uchar(y * 5 + seed * 30), uchar(seed * 80), 255);
    return image;
}

// What a file holds, as a failed check prints it: its size and digest, not its bytes.
std::string contentOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return "no file";
    return std::to_string(info.size()) + " bytes, " + fileContentDigest(path).toStdString();
}

// The camera whose picture `file` shows (by its mean colour: the cameras' pictures differ widely).
int cameraOf(const QString& file) {
    const cv::Mat pixels = ImageSource::open(file).decode().pixels;
    const cv::Scalar shown = cv::mean(pixels) * (pixels.depth() == CV_16U ? 1.0 / 257 : 1.0);
    int nearest = 0;
    double best = 1e18;
    for (int camera = 1; camera <= 5; ++camera) {
        const double d = cv::norm(cv::mean(picture(40, 30, camera).pixels) - shown);
        if (d < best) best = d, nearest = camera;
    }
    return nearest;
}

QStringList names(const QString& folder) {
    QStringList list = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

struct OutputNaming : ::testing::Test {
    void SetUp() override { LanguageManager::shared().setLocale(LanguageManager::AppLocale::en); }

    // A start of the application: its own view model and its own reading of the record.
    struct Session {
        // `before` runs ahead of each conversion, on its worker.
        explicit Session(OutputNaming& t, std::function<void(const ConversionJob&)> before = {}) {
            env.defaults = &defaults;
            env.notifications = &center;
            env.convertFile = [record = std::make_shared<OutputRecord>(t.recordFile), before](const ConversionJob& job) {
                if (before) before(job);
                return convertFileWithImageWriter(job, record);
            };
            vm = std::make_unique<ConverterViewModel>(env);
            vm->outputSettings().outputMode.set(OutputMode::custom(t.out.path()));
        }
        // Lists the files (as the watch hands them over when `watched`) and converts every pending entry.
        void convert(const QStringList& files, bool watched = false) {
            if (watched) vm->enqueueAndConvert(files);
            else vm->addFiles(files);
            ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
            if (!watched) vm->startConversion();
            ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting() && vm->completedCount() + failed() == vm->tasks().size(); }, 60000));
            for (const ConversionTask& t : vm->tasks())
                ASSERT_EQ(t.status, ConversionTask::Status::completed) << t.errorMessage.value_or("").toStdString();
        }
        qsizetype failed() const {
            return std::count_if(vm->tasks().cbegin(), vm->tasks().cend(),
                                 [](const ConversionTask& t) { return t.status == ConversionTask::Status::failed; });
        }
        const ConversionTask& task(const QString& source) const {
            for (const ConversionTask& t : vm->tasks())
                if (t.sourceURL == source) return t;
            throw std::runtime_error("not listed: " + source.toStdString());
        }

        QTemporaryDir settingsDir;
        UserDefaults defaults{settingsDir.filePath("defaults.conf")};
        test::RecordingCenter center;
        ConverterEnvironment env;
        std::unique_ptr<ConverterViewModel> vm;
    };

    // The card in the reader: its one photo, IMG_0001.JPG, as the camera that filled it took it.
    QString insertCard(int camera, const QString& reader = {}) {
        const QString photo = (reader.isEmpty() ? card.path() : reader) + "/DCIM/100CANON/IMG_0001.JPG";
        QDir().mkpath(QFileInfo(photo).path());
        encodeImage(picture(40, 30, camera), ImageFileType::jpeg, photo, {});
        return photo;
    }

    // Each line of the record rewritten by `change`, as an earlier version would have left it.
    void rewriteRecord(const std::function<void(QJsonObject&)>& change) {
        QFile record(recordFile);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        QByteArray lines;
        for (const QByteArray& line : record.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            QJsonObject entry = QJsonDocument::fromJson(line).object();
            change(entry);
            lines += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
        }
        record.close();
        test::writeBytes(recordFile, lines);
    }
    // The record as an earlier version wrote it: no line names its place.
    void forgetPlaces() {
        rewriteRecord([](QJsonObject& entry) {
            EXPECT_TRUE(entry.contains("place"));
            entry.remove("place");
        });
    }

    QTemporaryDir data, out, card, sources;
    QString recordFile = data.filePath("outputs.jsonl");
};

// The name held by an original in the source folder, by another card's photo converted in an earlier start, or
// by an output of ours the user has changed since: that file stays byte for byte, and the output takes the next
// numbered name. The entry says a file was kept only when it isn't ours: our output of another photo is no
// file of the user's.
TEST_F(OutputNaming, AFileThatIsNotOursAtTheOutputsNameIsKeptAndTheOutputNumbered) {
    struct Case {
        const char* name;
        // Makes what holds the name; returns the source to convert and the file that must stay.
        std::function<std::pair<QString, QString>(OutputNaming&)> arrange;
        OutputFormat format;
        QString numbered;
        bool usersFile = true;
    };
    const Case cases[] = {
        {"an original in the source folder, the output folder",
         [](OutputNaming& t) {
             const QString original = t.out.filePath("photo.tif"), photo = t.out.filePath("photo.jpg");
             encodeImage(picture(30, 20, 1), ImageFileType::tiff, original, {});
             encodeImage(picture(30, 40, 2), ImageFileType::jpeg, photo, {});
             return std::pair{photo, original};
         },
         OutputFormat::tiff, "photo_2.tif"},
        {"another card's IMG_0001.JPG, converted before a restart",
         [](OutputNaming& t) {
             Session earlier(t);
             earlier.convert({t.insertCard(1)});
             return std::pair{t.insertCard(2), t.out.filePath("IMG_0001.heic")};
         },
         OutputFormat::heic, "IMG_0001_2.heic", false},
        {"an output of ours the user changed since",
         [](OutputNaming& t) {
             const QString photo = t.sources.filePath("scan.png");
             encodeImage(picture(20, 20, 3), ImageFileType::png, photo, {});
             Session earlier(t);
             earlier.convert({photo});
             QFile edited(t.out.filePath("scan.heic"));
             EXPECT_TRUE(edited.open(QIODevice::Append) && edited.write("retouched") == 9);
             return std::pair{photo, t.out.filePath("scan.heic")};
         },
         OutputFormat::heic, "scan_2.heic"},
        // Its name as long as a name may be with the format's extension: the numbered one cuts the name (never
        // within a character) and keeps the number.
        {"a user's file at the name of a source named with 251 bytes",
         [](OutputNaming& t) {
             const QString stem = "a" + QString(83, QChar(0x5199)) + "b";
             const QString photo = t.sources.filePath(stem + ".png"), users = t.out.filePath(stem + ".jpg");
             EXPECT_EQ(QFile::encodeName(stem).size(), 251);
             encodeImage(picture(20, 30, 4), ImageFileType::png, photo, {});
             encodeImage(picture(20, 20, 5), ImageFileType::jpeg, users, {});
             return std::pair{photo, users};
         },
         OutputFormat::jpeg, "a" + QString(82, QChar(0x5199)) + "_2.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [source, kept] = c.arrange(*this);
        const std::string keptContent = contentOf(kept);
        ASSERT_NE(keptContent, "no file");

        Session now(*this);
        now.vm->outputSettings().outputFormat.set(c.format);
        ASSERT_NO_FATAL_FAILURE(now.convert({source}));
        EXPECT_EQ(contentOf(kept), keptContent) << "the file at the name was replaced";
        const ConversionTask& task = now.task(source);
        EXPECT_EQ(task.outputURL, out.filePath(c.numbered));
        if (c.usersFile) {
            EXPECT_EQ(task.keptFileURL, kept);
            EXPECT_EQ(task.keptFileNote(), "Saved as " + c.numbered + " — " + QFileInfo(kept).fileName() + " was already there and is kept");
        } else {
            EXPECT_EQ(task.keptFileURL, std::nullopt);
            EXPECT_EQ(task.keptFileNote(), std::nullopt);
        }
        EXPECT_EQ(task.convertedSize, QFileInfo(task.outputURL).size());
        const DecodedImage written = ImageSource::open(task.outputURL).decode();
        EXPECT_EQ(written.width(), ImageSource::open(source).decode().width());
        for (const QString& name : names(out.path())) QFile::remove(out.filePath(name));
    }
}

// A run over the same files again replaces what it wrote, whatever the settings (metadata stripped now), after a
// restart and through the watch's hand-over: the other card's photo beside them stays.
TEST_F(OutputNaming, ASecondRunOverTheSameFilesReplacesItsOwnOutputs) {
    const QString scan = sources.filePath("scan.png");
    encodeImage(picture(20, 20, 3), ImageFileType::png, scan, {});
    {
        Session first(*this);
        first.convert({insertCard(1)});
    }
    const QString photo = insertCard(2);
    {
        Session second(*this);
        second.convert({photo, scan});
    }
    ASSERT_EQ(names(out.path()), (QStringList{"IMG_0001.heic", "IMG_0001_2.heic", "scan.heic"}));
    const std::string cardOne = contentOf(out.filePath("IMG_0001.heic")), cardTwo = contentOf(out.filePath("IMG_0001_2.heic")),
                      scanned = contentOf(out.filePath("scan.heic"));

    Session again(*this);
    again.vm->outputSettings().metadataMode.set(MetadataMode::strip);
    again.vm->outputSettings().outputFormat.set(OutputFormat::heic);
    again.vm->outputSettings().qualityPreset.set(QualityPreset::compact);
    ASSERT_NO_FATAL_FAILURE(again.convert({photo, scan}, true));
    EXPECT_EQ(names(out.path()), (QStringList{"IMG_0001.heic", "IMG_0001_2.heic", "scan.heic"}));
    EXPECT_EQ(contentOf(out.filePath("IMG_0001.heic")), cardOne);
    EXPECT_NE(contentOf(out.filePath("IMG_0001_2.heic")), cardTwo);
    EXPECT_NE(contentOf(out.filePath("scan.heic")), scanned);
    EXPECT_EQ(again.task(scan).outputURL, out.filePath("scan.heic"));
    EXPECT_FALSE(again.task(scan).keptFileURL);
    EXPECT_EQ(again.task(photo).outputURL, out.filePath("IMG_0001_2.heic"));
}

// Two cards with photos of the same name, one converted in an earlier start: a run over both updates that
// one's output where it is and numbers the other's beside it; a run over both in the other order updates each
// one's own output. Never a third file.
TEST_F(OutputNaming, ARerunUpdatesEachSourcesOwnOutputWhateverTheOrderOfTheRun) {
    QTemporaryDir reader1, reader2;
    const QString card1 = insertCard(1, reader1.path()), card2 = insertCard(2, reader2.path());
    {
        Session first(*this);
        first.convert({card2});
    }
    const QString plain = out.filePath("IMG_0001.heic"), numbered = out.filePath("IMG_0001_2.heic");
    for (const QStringList& order : {QStringList{card1, card2}, QStringList{card2, card1}}) {
        SCOPED_TRACE(order.first().toStdString());
        const std::string before = contentOf(plain), numberedBefore = contentOf(numbered);
        Session again(*this);
        // Another quality: an updated output is another file.
        again.vm->outputSettings().qualityPreset.set(order.first() == card1 ? QualityPreset::compact : QualityPreset::standard);
        ASSERT_NO_FATAL_FAILURE(again.convert(order));
        EXPECT_EQ(names(out.path()), (QStringList{"IMG_0001.heic", "IMG_0001_2.heic"}));
        EXPECT_EQ(cameraOf(plain), 2);
        EXPECT_EQ(cameraOf(numbered), 1);
        EXPECT_NE(contentOf(plain), before) << "card 2's own output was not updated";
        EXPECT_NE(contentOf(numbered), numberedBefore) << "card 1's output was not written or updated";
        EXPECT_EQ(again.task(card2).outputURL, plain);
        EXPECT_FALSE(again.task(card2).keptFileURL);
        EXPECT_EQ(again.task(card1).outputURL, numbered);
    }
}

// An output is its photo's own: the same bytes at another name or in another folder, another source's numbered
// output, a changed photo at the same place, or an output an earlier version recorded without its place are never
// taken for it. Each case converts `now` after `before` left outputs behind: those named `kept` stay byte for
// byte, the folder then holds `names`, and each photo's entry names the output that shows its camera.
TEST_F(OutputNaming, EachPhotoHasAnOutputOfItsOwnWhateverItsBytes) {
    struct Case {
        const char* name;
        // Leaves the sources in `sources` and their earlier outputs in `out`; returns the sources converted now,
        // each with the camera its picture shows and the output it must have.
        std::function<std::vector<std::tuple<QString, int, QString>>(OutputNaming&)> before;
        QStringList kept;
        QStringList names;
    };
    const auto photo = [](OutputNaming& t, const QString& name, int camera) {
        const QString path = t.sources.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        encodeImage(picture(40, 30, camera), ImageFileType::jpeg, path, {});
        return path;
    };
    const auto convertAlone = [](OutputNaming& t, const QStringList& files) {
        Session earlier(t);
        earlier.convert(files);
    };
    const auto usersFileAt = [](OutputNaming& t, const QString& name) { test::writeBytes(t.out.filePath(name), "the user's"); };
    const Case cases[] = {
        {"another name of the same bytes, converted earlier under the numbered name",
         [&](OutputNaming& t) {
             const QString plain = photo(t, "IMG.jpg", 1);
             EXPECT_TRUE(QFile::copy(plain, t.sources.filePath("IMG_2.jpg")));
             convertAlone(t, {t.sources.filePath("IMG_2.jpg")});
             return std::vector<std::tuple<QString, int, QString>>{{plain, 1, "IMG.heic"}};
         },
         {"IMG_2.heic"},
         {"IMG.heic", "IMG_2.heic"}},
        {"another folder's photo of the same name and bytes, its output flat beside",
         [&](OutputNaming& t) {
             const QString first = photo(t, "sub1/X.jpg", 1), second = t.sources.filePath("sub2/X.jpg");
             QDir().mkpath(QFileInfo(second).path());
             EXPECT_TRUE(QFile::copy(first, second));
             convertAlone(t, {first});
             return std::vector<std::tuple<QString, int, QString>>{{second, 1, "X_2.heic"}};
         },
         {"X.heic"},
         {"X.heic", "X_2.heic"}},
        {"another source's numbered output of the same bytes, the plain name free since",
         [&](OutputNaming& t) {
             usersFileAt(t, "IMG.heic");
             const QString other = photo(t, "other/IMG.jpg", 1), mine = t.sources.filePath("IMG.jpg");
             convertAlone(t, {other});
             EXPECT_TRUE(QFile::remove(t.out.filePath("IMG.heic")));
             EXPECT_TRUE(QFile::copy(other, mine));
             return std::vector<std::tuple<QString, int, QString>>{{mine, 1, "IMG.heic"}};
         },
         {"IMG_2.heic"},
         {"IMG.heic", "IMG_2.heic"}},
        {"two of one run, the one planned under the numbered name written first",
         [&](OutputNaming& t) {
             const QString first = photo(t, "a/IMG.jpg", 1), second = t.sources.filePath("b/IMG.jpg");
             QDir().mkpath(QFileInfo(second).path());
             EXPECT_TRUE(QFile::copy(first, second));
             return std::vector<std::tuple<QString, int, QString>>{{first, 1, "IMG.heic"}, {second, 1, "IMG_2.heic"}};
         },
         {},
         {"IMG.heic", "IMG_2.heic"}},
        {"the same photo again: its own output updated",
         [&](OutputNaming& t) {
             const QString scan = photo(t, "scan.jpg", 3);
             convertAlone(t, {scan});
             return std::vector<std::tuple<QString, int, QString>>{{scan, 3, "scan.heic"}};
         },
         {},
         {"scan.heic"}},
        {"the same photo again, its own output numbered and the plain name free since",
         [&](OutputNaming& t) {
             usersFileAt(t, "IMG.heic");
             const QString mine = photo(t, "IMG.jpg", 1);
             convertAlone(t, {mine});
             EXPECT_TRUE(QFile::remove(t.out.filePath("IMG.heic")));
             return std::vector<std::tuple<QString, int, QString>>{{mine, 1, "IMG.heic"}};
         },
         {},
         {"IMG.heic"}},
        {"the photo at the same place changed: another photo",
         [&](OutputNaming& t) {
             convertAlone(t, {photo(t, "IMG.jpg", 1)});
             return std::vector<std::tuple<QString, int, QString>>{{photo(t, "IMG.jpg", 2), 2, "IMG_2.heic"}};
         },
         {"IMG.heic"},
         {"IMG.heic", "IMG_2.heic"}},
        {"the same photo, its output recorded by an earlier version without its place: claimed by its content",
         [&](OutputNaming& t) {
             const QString mine = photo(t, "IMG.jpg", 1);
             convertAlone(t, {mine});
             t.forgetPlaces();
             return std::vector<std::tuple<QString, int, QString>>{{mine, 1, "IMG.heic"}};
         },
         {},
         {"IMG.heic"}},
        {"another photo of the name, the output recorded by an earlier version without its place",
         [&](OutputNaming& t) {
             convertAlone(t, {photo(t, "IMG.jpg", 1)});
             t.forgetPlaces();
             return std::vector<std::tuple<QString, int, QString>>{{photo(t, "IMG.jpg", 2), 2, "IMG_2.heic"}};
         },
         {"IMG.heic"},
         {"IMG.heic", "IMG_2.heic"}},
        {"the same bytes under another name, the output recorded by an earlier version without its place",
         [&](OutputNaming& t) {
             const QString plain = photo(t, "IMG.jpg", 1);
             EXPECT_TRUE(QFile::copy(plain, t.sources.filePath("IMG_2.jpg")));
             convertAlone(t, {t.sources.filePath("IMG_2.jpg")});
             t.forgetPlaces();
             return std::vector<std::tuple<QString, int, QString>>{{plain, 1, "IMG.heic"}};
         },
         {"IMG_2.heic"},
         {"IMG.heic", "IMG_2.heic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recordFile = data.filePath(QString::number(qHash(QString(c.name))) + ".jsonl");
        const auto now = c.before(*this);
        std::map<QString, std::string> before;
        for (const QString& name : c.kept) before[name] = contentOf(out.filePath(name));
        const std::string replaced = contentOf(out.filePath(std::get<2>(now.front())));

        QStringList files;
        for (const auto& [file, camera, output] : now) files.append(file);
        // In one run, the first is held back until the second's output is in place.
        const QString held = files.size() > 1 ? files.first() : QString();
        const QString digest = fileContentDigest(files.last()), other = OutputRecord::placeOfFile(files.last());
        Session s(*this, [&](const ConversionJob& job) {
            if (job.sourceURL != held) return;
            OutputRecord record(recordFile);
            for (int i = 0; i < 5000 && record.pathsFrom(digest, other).isEmpty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        s.vm->outputSettings().qualityPreset.set(QualityPreset::compact);
        ASSERT_NO_FATAL_FAILURE(s.convert(files));
        EXPECT_EQ(names(out.path()), c.names);
        for (const auto& [name, content] : before) EXPECT_EQ(contentOf(out.filePath(name)), content) << name.toStdString() << " was replaced";
        for (const auto& [file, camera, output] : now) {
            SCOPED_TRACE(file.toStdString());
            const ConversionTask& task = s.task(file);
            EXPECT_EQ(task.outputURL, out.filePath(output));
            EXPECT_EQ(cameraOf(task.outputURL), camera);
            EXPECT_TRUE(OutputRecord(recordFile).wroteFrom(task.outputURL, fileContentDigest(file), OutputRecord::placeOfFile(file)));
        }
        if (c.kept.isEmpty() && replaced != "no file" && now.size() == 1) {
            EXPECT_NE(contentOf(out.filePath(std::get<2>(now.front()))), replaced) << "its own output was not updated";
        }
        for (const QString& name : names(out.path())) QFile::remove(out.filePath(name));
        for (const QString& name : QDir(sources.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QFileInfo(sources.filePath(name)).isDir() ? QDir(sources.filePath(name)).removeRecursively() : QFile::remove(sources.filePath(name));
    }
}

// A watched photo's output is its card's photo's: the same bytes under the same name on another card (one met
// again) get their own output beside it, and the photo handed over again updates its own, whether its card is
// mounted elsewhere now or its watched folder was renamed, and from a line an earlier version wrote with the
// watched folder's path in its place.
TEST_F(OutputNaming, AWatchedPhotosOutputIsItsCardsPhotosOwn) {
    const QString photo = insertCard(1);
    const auto record = std::make_shared<OutputRecord>(recordFile);
    const auto convert = [&](const QString& cardKey, const QString& watch = "/media/user/CARD") {
        ConversionJob job{photo, false, {}};
        job.request.encode.format = OutputFormat::heic;
        job.request.store.to = out.filePath("IMG_0001.heic");
        job.watched = test::handedOver(photo);
        job.watched->card = cardKey;
        job.watched->watch = watch;
        job.watched->known.name = "DCIM/100CANON/IMG_0001.JPG";
        return convertFileWithImageWriter(job, record).writtenTo;
    };
    const QString itsCard = fileSystemIdentity(photo), metAgain = itsCard + "#2";
    EXPECT_EQ(convert(itsCard), out.filePath("IMG_0001.heic"));
    const std::string first = contentOf(out.filePath("IMG_0001.heic"));
    EXPECT_EQ(convert(metAgain), out.filePath("IMG_0001_2.heic"));
    EXPECT_EQ(contentOf(out.filePath("IMG_0001.heic")), first);
    EXPECT_EQ(convert(itsCard), out.filePath("IMG_0001.heic"));
    EXPECT_EQ(convert(metAgain), out.filePath("IMG_0001_2.heic"));
    EXPECT_EQ(convert(itsCard, "/media/user/CARD1"), out.filePath("IMG_0001.heic")) << "its card mounted elsewhere";
    EXPECT_EQ(convert(itsCard, "/home/user/Card renamed"), out.filePath("IMG_0001.heic")) << "its watched folder renamed";
    EXPECT_EQ(names(out.path()), (QStringList{"IMG_0001.heic", "IMG_0001_2.heic"}));

    // The record as an earlier version left it: each line's place names the watched folder's path.
    ASSERT_NO_FATAL_FAILURE(rewriteRecord([](QJsonObject& entry) {
        const QStringList place = entry.value("place").toString().split('\n');
        ASSERT_EQ(place.size(), 2);
        entry.insert("place", place[0] + "\n/media/user/OLD/" + place[1]);
    }));
    const auto earlier = std::make_shared<OutputRecord>(recordFile);
    for (const auto& [key, output] : {std::pair{itsCard, "IMG_0001.heic"}, std::pair{metAgain, "IMG_0001_2.heic"}}) {
        ConversionJob job{photo, false, {}};
        job.request.encode.format = OutputFormat::heic;
        job.request.store.to = out.filePath("IMG_0001.heic");
        job.watched = test::handedOver(photo);
        job.watched->card = key;
        job.watched->known.name = "DCIM/100CANON/IMG_0001.JPG";
        EXPECT_EQ(convertFileWithImageWriter(job, earlier).writtenTo, out.filePath(output));
    }
    EXPECT_EQ(names(out.path()), (QStringList{"IMG_0001.heic", "IMG_0001_2.heic"}));
}

// A photo replaced at its place while the earlier one's entry is still listed (that one then finds another file
// there, and is never handed to the converter): the new photo takes the plain name, which nothing holds, not a
// numbered one.
TEST_F(OutputNaming, APhotoReplacedAtItsPlaceTakesThePlainNameItsEarlierEntryLeftFree) {
    const QString photo = insertCard(1);
    std::atomic<int> jobs{0};
    Session s(*this, [&](const ConversionJob&) { ++jobs; });
    s.vm->addFiles({photo});
    ASSERT_TRUE(test::waitUntil([&] { return !s.vm->isAddingFiles(); }));
    const timespec later[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
    insertCard(2);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), later, 0), 0);
    s.vm->addFiles({photo});
    ASSERT_TRUE(test::waitUntil([&] { return !s.vm->isAddingFiles(); }));
    ASSERT_EQ(s.vm->tasks().size(), 2);
    s.vm->startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !s.vm->isConverting(); }, 60000));
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(names(out.path()), QStringList{"IMG_0001.heic"});
    const ConversionTask& replaced = s.vm->tasks().last();
    EXPECT_EQ(replaced.status, ConversionTask::Status::completed);
    EXPECT_EQ(replaced.outputURL, out.filePath("IMG_0001.heic"));
    EXPECT_EQ(cameraOf(replaced.outputURL), 2);
}

// A photo at the path of one listed already (another card's of that name, the card reused with another photo
// under the name) is another photo: a new entry, converted beside the first one's output, which stays. The same
// file handed over or dropped again, or only touched, is not listed again.
TEST_F(OutputNaming, AnotherPhotoAtAListedPathIsANewEntryAndTheSameFileIsNotListedAgain) {
    Session s(*this);
    const QString photo = insertCard(1);
    ASSERT_NO_FATAL_FAILURE(s.convert({photo}, true));
    ASSERT_EQ(cameraOf(out.filePath("IMG_0001.heic")), 1);
    std::vector<std::string> outputs{contentOf(out.filePath("IMG_0001.heic"))};

    s.vm->enqueueAndConvert({photo});
    s.vm->addFiles({photo});
    ASSERT_TRUE(test::waitUntil([&] { return !s.vm->isAddingFiles(); }));
    EXPECT_EQ(s.vm->tasks().size(), 1);

    // Touched: its times alone changed, its content is the same photo's. Not listed again, its output not written
    // again.
    const std::optional<FileStamp> output = fileStampAt(out.filePath("IMG_0001.heic"));
    const timespec later[2] = {{std::time(nullptr) + 60, 0}, {std::time(nullptr) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), later, 0), 0);
    s.vm->enqueueAndConvert({photo});
    ASSERT_TRUE(test::waitUntil([&] { return !s.vm->isAddingFiles() && !s.vm->isConverting(); }));
    EXPECT_EQ(s.vm->tasks().size(), 1);
    EXPECT_EQ(fileStampAt(out.filePath("IMG_0001.heic")), output);

    struct Case {
        const char* name;
        std::function<void()> putAnotherPhoto;
        int camera;
        QString output;
    };
    const Case cases[] = {
        {"another card in the reader, its photo of the same name", [&] { insertCard(2); }, 2, "IMG_0001_2.heic"},
        {"the card reused: its photo deleted, another copied under the name",
         [&] {
             ASSERT_TRUE(QFile::remove(photo));
             insertCard(3);
         },
         3, "IMG_0001_3.heic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.putAnotherPhoto();
        const qsizetype listed = s.vm->tasks().size();
        ASSERT_NO_FATAL_FAILURE(s.convert({photo}, true));
        ASSERT_EQ(s.vm->tasks().size(), listed + 1);
        const ConversionTask& added = s.vm->tasks().last();
        EXPECT_EQ(added.outputURL, out.filePath(c.output));
        EXPECT_EQ(added.keptFileURL, std::nullopt) << "our own output of another photo, no file of the user's";
        EXPECT_EQ(added.outputNote(), "Saved as " + c.output) << "its row names its own output";
        EXPECT_EQ(s.vm->tasks().first().outputNote(), std::nullopt);
        EXPECT_EQ(cameraOf(added.outputURL), c.camera);
        for (std::size_t i = 0; i < outputs.size(); ++i)
            EXPECT_EQ(contentOf(i == 0 ? out.filePath("IMG_0001.heic") : out.filePath(QString("IMG_0001_%1.heic").arg(i + 1))), outputs[i]);
        outputs.push_back(contentOf(added.outputURL));
    }
}

} // namespace
