// The session file: a frame's sidecar, the save, the restore into a fresh view model and its messages, a
// save that cannot be written.
#include "DarkroomTestFixture.hpp"

#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace morv;
using namespace morv::test;

namespace {

class DarkroomSessionTest : public DarkroomFixture {
protected:
    NegativeBatchItem frameWith(const std::function<void(NegativeBatchItem&)>& change) {
        NegativeBatchItem item;
        item.id = QUuid(QStringLiteral("00000000-0000-0000-0000-00000000abcd"));
        change(item);
        return item;
    }
    QByteArray sessionBytes() const {
        QFile f(sessions.url());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeSession(const DarkroomSession& session) { ASSERT_EQ(sessions.save(session), std::nullopt); }
    static DarkroomSession::Frame savedFrame(const QString& path, const QString& name) {
        DarkroomSession::Frame f;
        f.bookmark = path.toUtf8();
        f.displayName = name.toStdString();
        return f;
    }
};

TEST_F(DarkroomSessionTest, SidecarVersions) {
    struct Case {
        const char* name;
        FilmType film;
        std::function<void(NegativeBatchItem&)> change;
        std::int64_t version;
    };
    const Case cases[] = {
        {"plain", FilmType::colorNegative, [](NegativeBatchItem&) {}, 1},
        {"rotated", FilmType::colorNegative, [](NegativeBatchItem& i) { i.orientation = NegativeOrientation::rotate90; }, 2},
        {"mirrored", FilmType::blackAndWhite, [](NegativeBatchItem& i) { i.mirrorHorizontal = true; }, 2},
        {"identity curve", FilmType::colorNegative, [](NegativeBatchItem& i) { i.adjustments.curve = NegativeCurve::identity(); }, 1},
        {"straightened", FilmType::colorNegative, [](NegativeBatchItem& i) { i.adjustments.crop.angle = 0.5; }, 3},
        {"tint", FilmType::colorNegative, [](NegativeBatchItem& i) { i.adjustments.tint = 2; }, 3},
        {"film edge", FilmType::colorNegative, [](NegativeBatchItem& i) { i.adjustments.keepFilmEdge = true; }, 4},
        {"positive", FilmType::positive, [](NegativeBatchItem&) {}, 5},
        {"density", FilmType::colorNegative, [](NegativeBatchItem& i) { i.adjustments.densityInversion = true; }, 6},
        {"saturation on a slide", FilmType::positive, [](NegativeBatchItem& i) { i.adjustments.saturation = 0.1; }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->setFilmType(c.film);  // an empty roll: nothing to analyse
        const NegativeSidecar doc = vm->sidecar(frameWith(c.change));
        EXPECT_EQ(doc.version, c.version);
        EXPECT_EQ(doc.adjustments.fadeRestore.has_value(), c.film == FilmType::positive);
    }
}

TEST_F(DarkroomSessionTest, SidecarBytes) {
    vm->setFilmType(FilmType::colorNegative);
    EXPECT_EQ(NegativeSidecar::makeEncoder().encode(vm->sidecar(frameWith([](NegativeBatchItem&) {}))),
              R"({
  "adjustments": {
    "autoColorBalance": false,
    "black": [
      0.0,
      0.0,
      0.0
    ],
    "contrast": 0.0,
    "dialAngle": 0.0,
    "dialRadius": 0.0,
    "exposure": 0.0,
    "gamma": [
      1.0,
      1.0,
      1.0
    ],
    "white": [
      0.0,
      0.0,
      0.0
    ]
  },
  "baseOrigin": "auto",
  "createdAt": "2026-01-02T03:04:05Z",
  "createdBy": "mac",
  "exif": {},
  "filmStock": {
    "id": "unknown",
    "name": "未标注"
  },
  "filmType": "colorNegative",
  "flipVertical": false,
  "sourceSHA256": "",
  "version": 1
})");
    vm->setFilmStock(FilmStock{"portra400", "Kodak Portra 400"});
    vm->setExif({"Nikon F3", std::nullopt, "50mm"});
    analysedRoll({"r/1.tif"});
    pickBase(0);
    EXPECT_EQ(NegativeSidecar::makeEncoder().encode(vm->sidecar(frameWith([&](NegativeBatchItem& i) {
                  i.id = item(0).id;  // its base picked by hand
                  i.orientation = NegativeOrientation::rotate270;
                  i.sampledBase = Vec3{0.5, 0.25, 0.125};
                  i.adjustments.keepFilmEdge = true;
              }))),
              R"({
  "adjustments": {
    "autoColorBalance": false,
    "black": [
      0.0,
      0.0,
      0.0
    ],
    "contrast": 0.0,
    "dialAngle": 0.0,
    "dialRadius": 0.0,
    "exposure": 0.0,
    "gamma": [
      1.0,
      1.0,
      1.0
    ],
    "keepFilmEdge": true,
    "white": [
      0.0,
      0.0,
      0.0
    ]
  },
  "baseOrigin": "manual",
  "createdAt": "2026-01-02T03:04:05Z",
  "createdBy": "mac",
  "exif": {
    "body": "Nikon F3",
    "focalLength": "50mm"
  },
  "filmStock": {
    "id": "portra400",
    "name": "Kodak Portra 400"
  },
  "filmType": "colorNegative",
  "flipVertical": false,
  "orientation": "rotate270",
  "sampledBase": [
    0.5,
    0.25,
    0.125
  ],
  "sourceSHA256": "",
  "version": 4
})");
}

// Mend: the whole work comes back, dust marks, flat field, vignette, crop aspect and the roll's camera
// details included; the frames are analysed again.
TEST_F(DarkroomSessionTest, RoundTripIntoAFreshViewModel) {
    analysedRoll({"r/1.tif", "r/2.tif"});
    vm->setFilmStock(FilmStock{"portra400", "Kodak Portra 400"});
    vm->setFilmStockOrigin(FilmStockOrigin::manual);
    vm->setExif({"Nikon F3", "Nikkor 50mm f/1.4", "50mm"});
    vm->rollMatch().setRollUnified(true);
    frameDetectionOff(1);
    vm->select(item(0).id);
    NegativeAdjustments a = item(0).adjustments;
    a.exposure = 0.3;
    a.flatField = false;
    a.vignette = 12;
    a.crop = {0.1, 0.05, 0.8, 0.9, 1.5, NegativeCropAspect::r3x2, true};
    NegativeDustMark mark;
    mark.points = {{0.25, 0.5}, {0.3, 0.55}};
    mark.radius = 0.01;
    mark.offset = PointD{0.75, -0.5};
    a.dust = {mark};
    pickBase(0);
    vm->updateSelectedFrame(a, std::optional<Vec3>(Vec3{0.7, 0.5, 0.3}));
    vm->commitEdit();
    NegativeBatchQueue q = vm->queue();
    q.markExported(item(1).id);
    q.setOrientation(NegativeOrientation::rotate180, item(1).id);
    vm->setQueue(q);
    vm->saveSession();
    const NegativeBatchQueue saved = vm->queue();

    auto fresh = makeViewModel();
    const std::size_t analyses = pipeline->calls.size();
    fresh->restoreSession();
    ASSERT_EQ(fresh->queue().items.size(), 2u);
    EXPECT_EQ(fresh->errorBanner(), std::nullopt);
    EXPECT_EQ(fresh->sourceURLs(), vm->sourceURLs());
    EXPECT_EQ(fresh->filmStock(), (FilmStock{"portra400", "Kodak Portra 400"}));
    EXPECT_EQ(fresh->filmStockOrigin(), FilmStockOrigin::manual);
    EXPECT_EQ(fresh->exif(), vm->exif());
    EXPECT_TRUE(fresh->queue().rollUnified);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const NegativeBatchItem& back = fresh->queue().items[i];
        EXPECT_EQ(back.adjustments, saved.items[i].adjustments);
        EXPECT_EQ(back.sampledBase, saved.items[i].sampledBase);
        EXPECT_EQ(back.orientation, saved.items[i].orientation);
        EXPECT_EQ(back.exported, saved.items[i].exported);
        EXPECT_NE(back.state.kind, NegativeBatchItem::State::Kind::done);
    }
    EXPECT_EQ(fresh->baseLedger().decision(fresh->queue().items[0].id, true), NegativeSidecar::BaseOrigin::manual);
    EXPECT_TRUE(fresh->frameCropOff().contains(fresh->queue().items[1].id));
    EXPECT_FALSE(fresh->frameCropOff().contains(fresh->queue().items[0].id));
    EXPECT_EQ(fresh->selectedID(), fresh->queue().items[0].id);
    EXPECT_TRUE(waitUntil([&] { return pipeline->calls.size() > analyses; }));

    // A roll that is not empty restores nothing.
    const NegativeBatchQueue before = fresh->queue();
    fresh->restoreSession();
    EXPECT_EQ(fresh->queue(), before);
}

// A stock the user picks is in the session file at once, with no edit after it: a quit or a kill right after the
// pick finds it there, and the next start shows it.
TEST_F(DarkroomSessionTest, AStockPickedByHandIsSavedAtOnce) {
    analysedRoll({"r/1.tif", "r/2.tif"});
    const FilmStock picks[] = {{"portra400", "Kodak Portra 400"}, {"custom", "Expired Gold 1998"}};
    for (const FilmStock& pick : picks) {
        SCOPED_TRACE(pick.id);
        vm->pickFilmStock(pick, FilmStockOrigin::manual);
        const std::optional<DarkroomSessionStore::Restored> saved = DarkroomSessionStore(sessions.url()).restore();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->session.filmStockID, pick.id);
        EXPECT_EQ(saved->session.filmStockName, pick.displayName);
        auto fresh = makeViewModel();
        fresh->restoreSession();
        EXPECT_EQ(fresh->filmStock(), pick);
        EXPECT_EQ(fresh->filmStockOrigin(), FilmStockOrigin::manual);
    }
}

// A quit during an export run ends no run: the session file holds each frame's mark from the moment the exporter
// placed the frame, so that the next start knows it exported.
TEST_F(DarkroomSessionTest, AnExportMarkIsSavedAsItsFrameIsPlacedBeforeTheRunEnds) {
    analysedRoll(rollNames(3));
    vm->exportRuns().startExport({item(0), item(1), item(2)}, DarkroomExportSettings{}, false);
    ASSERT_TRUE(waitUntil([&] { return !exporter->calls.empty() && !exporter->calls.back()->released(); }));
    const auto call = exporter->calls.back();
    const NegativeBatchItem& placed = call->request.items.at(0);
    vm->exportRuns().exportBridge().markExported(vm->sourceURLs().at(qsizetype(placed.sourceIndex)), placed);
    const std::optional<DarkroomSessionStore::Restored> restored = DarkroomSessionStore(sessions.url()).restore();
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->session.frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(restored->session.frames[i].exported, i == 0) << i;
    call->release({});
    ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
}

// Mend: two export runs, each marking what it wrote as the exporter does; the session file holds the marks,
// and the origin "auto" for frames whose base nobody picked; a restart shows the same marks, also after the
// restored roll's analysis has saved it again.
TEST_F(DarkroomSessionTest, ExportMarksSurviveARestart) {
    analysedRoll(rollNames(3));
    vm->select(item(1).id);
    vm->tools().clearSampledBase();
    const auto exportRun = [&](std::size_t index) {
        vm->exportRuns().startExport({item(index)}, DarkroomExportSettings{}, false);
        ASSERT_TRUE(waitUntil([&] { return !exporter->calls.empty() && !exporter->calls.back()->released(); }));
        const auto call = exporter->calls.back();
        DarkroomExporter::RunResult written;
        for (const NegativeBatchItem& queued : call->request.items) {
            vm->exportRuns().exportBridge().markExported(vm->sourceURLs().at(qsizetype(queued.sourceIndex)), queued);
            written.exported.push_back(queued.id);
        }
        call->release(written);
        ASSERT_TRUE(waitUntil([&] { return !vm->exportRuns().exportActive(); }));
    };
    exportRun(0);
    exportRun(2);
    const std::vector<bool> marks{true, false, true};
    const auto savedFile = [&] {
        const std::optional<DarkroomSessionStore::Restored> restored = DarkroomSessionStore(sessions.url()).restore();
        EXPECT_TRUE(restored);
        return restored ? restored->session : DarkroomSession{};
    };
    DarkroomSession file = savedFile();
    ASSERT_EQ(file.frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(file.frames[i].exported, marks[i]);
        EXPECT_EQ(file.frames[i].sidecar.baseOrigin, i == 1 ? "cleared" : "auto");
    }

    // The restart: the roll comes back with its marks and is analysed again, which saves it once more.
    vm = makeViewModel();
    vm->restoreSession();
    ASSERT_EQ(vm->queue().items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(item(i).exported, marks[i]) << i;
    const int saves = overridden.saveSession;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForAnalyses(1));
        pipeline->succeed(pipeline->calls.size() - 1);
    }
    ASSERT_TRUE(waitForIdle());
    ASSERT_GT(overridden.saveSession, saves);
    file = savedFile();
    ASSERT_EQ(file.frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(file.frames[i].exported, marks[i]) << i;
    EXPECT_EQ(vm->baseLedger().decision(item(1).id, false), NegativeSidecar::BaseOrigin::cleared);
}

// Older files still read: a session without the new optional fields.
TEST_F(DarkroomSessionTest, OlderFileWithoutTheNewFields) {
    const QString file = touch({"r/1.tif"}).front();
    DarkroomSession session;
    session.filmTypeRaw = "blackAndWhite";
    session.filmStockID = "hp5";
    session.filmStockName = "Ilford HP5 Plus";
    DarkroomSession::Frame frame = savedFrame(file, QStringLiteral("1.tif"));
    frame.sidecar.adjustments.exposure = 0.25;
    session.frames = {frame};
    writeSession(session);
    QByteArray bytes = sessionBytes();
    ASSERT_FALSE(bytes.contains("extraAdjustments"));
    ASSERT_FALSE(bytes.contains("\"exif\": {\n    \"body"));
    vm->restoreSession();
    ASSERT_EQ(vm->queue().items.size(), 1u);
    EXPECT_EQ(item(0).adjustments.exposure, 0.25);
    EXPECT_EQ(item(0).adjustments.crop.aspect, NegativeCropAspect::free);
    EXPECT_EQ(vm->filmType(), FilmType::blackAndWhite);
    EXPECT_EQ(vm->exif(), NegativeSidecar::ExifDTO{});
}

TEST_F(DarkroomSessionTest, RestoreMessages) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::optional<QString> banner;
        std::size_t frames;
    };
    const QStringList files = touch({"s/a.tif", "s/raw.dng", "s/old.tif"});
    const auto missing = [&](int count) {
        DarkroomSession session;
        session.filmTypeRaw = "colorNegative";
        session.filmStockID = "unknown";
        session.filmStockName = "x";
        for (int i = 0; i < count; ++i) {
            const QString name = QString(QChar(u'A' + i)) + QStringLiteral(".tif");
            session.frames.push_back(savedFrame(path(QStringLiteral("gone/") + name), name));
        }
        writeSession(session);
    };
    const Case cases[] = {
        {"no file", [&] { sessions.clear(); }, std::nullopt, 0},
        {"unreadable", [&] {
             QFile f(sessions.url());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("{\"version\": 1, \"frames\": [");
         },
         QStringLiteral("Couldn't restore your last roll (session file unreadable) — please re-import"), 0},
        {"newer", [&] {
             DarkroomSession session;
             session.version = 2;
             writeSession(session);
         },
         QStringLiteral("Your last roll was saved by a newer version and can't be restored here — please update the app"), 0},
        {"five missing", [&] { missing(5); }, QStringLiteral("5 file(s) missing (A.tif, B.tif, C.tif…) — moved or deleted?"), 0},
        {"three missing", [&] { missing(3); }, QStringLiteral("3 file(s) missing (A.tif, B.tif, C.tif) — moved or deleted?"), 0},
        {"older decode", [&] {
             DarkroomSession session;
             session.filmTypeRaw = "colorNegative";
             session.filmStockID = "unknown";
             DarkroomSession::Frame raw = savedFrame(files[1], QStringLiteral("raw.dng"));
             raw.flatRawDecode = true;
             raw.sidecar.sampledBase = std::vector<double>{0.7, 0.5, 0.3};
             DarkroomSession::Frame tif = savedFrame(files[2], QStringLiteral("old.tif"));
             tif.sidecar.sampledBase = std::vector<double>{0.6, 0.4, 0.2};
             session.frames = {raw, tif, savedFrame(path(QStringLiteral("gone/Z.tif")), QStringLiteral("Z.tif"))};
             writeSession(session);
         },
         QStringLiteral("1 file(s) missing (Z.tif) — moved or deleted?\n"
                        "1 RAW frame(s) now use an updated decode and will look different from last time — please "
                        "review; film bases were re-detected, re-sample any you picked by hand"),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm = makeViewModel();
        c.prepare();
        vm->restoreSession();
        EXPECT_EQ(vm->queue().items.size(), c.frames);
        if (!sessions.restoreFailure()) {
            EXPECT_EQ(vm->errorBanner(), c.banner);
            continue;
        }
        // A file that couldn't be used is kept for the user under another name, given in the banner, before
        // the next save takes its name.
        ASSERT_TRUE(sessions.setAsidePath());
        ASSERT_TRUE(c.banner);
        EXPECT_EQ(vm->errorBanner(), *c.banner + QStringLiteral("\nThe session file was moved to ") + *sessions.setAsidePath());
        EXPECT_FALSE(QFile::exists(sessions.url()));
        EXPECT_TRUE(QFile::exists(*sessions.setAsidePath()));
    }
    // The older decode: the RAW frame's base is dropped with its ledger entries, the TIFF's stays.
    ASSERT_EQ(vm->queue().items.size(), 2u);
    EXPECT_EQ(item(0).sampledBase, std::nullopt);
    EXPECT_FALSE(vm->baseLedger().manual.count(item(0).id));
    EXPECT_FALSE(vm->baseLedger().autoAllowed.count(item(0).id));
    EXPECT_EQ(item(1).sampledBase, (Vec3{0.6, 0.4, 0.2}));
}

TEST_F(DarkroomSessionTest, StockTheFilmTypeRejectsComesBackUnknown) {
    const QString file = touch({"r/1.tif"}).front();
    DarkroomSession session;
    session.filmTypeRaw = "positive";
    session.filmStockID = "portra400";
    session.filmStockName = "Kodak Portra 400";
    session.filmStockFromEdgePrint = true;
    session.frames = {savedFrame(file, QStringLiteral("1.tif"))};
    writeSession(session);
    vm->restoreSession();
    EXPECT_EQ(vm->filmType(), FilmType::positive);
    EXPECT_EQ(vm->filmStock().id, "unknown");
    EXPECT_EQ(vm->filmStockOrigin(), FilmStockOrigin::none);
}

TEST_F(DarkroomSessionTest, SaveNamesFramesWithoutAFileAndClearsAnEmptyRoll) {
    analysedRoll({"r/1.tif", "r/2.tif"});
    QFile::remove(path("r/2.tif"));
    vm->saveSession();
    vm->saveSession();  // said once, not once per save
    EXPECT_EQ(vm->errorBanner(),
              QStringLiteral("1 frame(s) couldn't be recorded in the session (2.tif) — their files are gone and they "
                             "won't come back next time"));
    const std::optional<DarkroomSessionStore::Restored> back = sessions.restore();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->session.frames.size(), 1u);

    vm->setQueue(NegativeBatchQueue(0, FilmType::colorNegative, 120));
    vm->saveSession();
    EXPECT_FALSE(QFile::exists(sessions.url()));
}

// The frames' card pulled while the roll is saved, then back: each save says what it couldn't record in place of
// what the last one said, and the one that records them all takes the line away; the banner's other lines stay.
TEST_F(DarkroomSessionTest, ALaterSaveThatRecordsTheFramesTakesTheirLineFromTheBanner) {
    analysedRoll({"r/1.tif", "r/2.tif", "r/3.tif"});
    ASSERT_TRUE(QDir().mkpath(path("away")));
    const auto away = [&](const QString& name) { ASSERT_TRUE(QFile::rename(path("r/" + name), path("away/" + name))); };
    const auto back = [&](const QString& name) { ASSERT_TRUE(QFile::rename(path("away/" + name), path("r/" + name))); };
    const auto unrecorded = [](const QString& count, const QString& names) {
        return count + " frame(s) couldn't be recorded in the session (" + names +
               ") — their files are gone and they won't come back next time";
    };
    vm->setErrorBanner(QStringLiteral("Another note"));
    away("2.tif");
    away("3.tif");
    vm->saveSession();
    EXPECT_EQ(vm->errorBanner(), "Another note\n" + unrecorded("2", "2.tif, 3.tif"));
    back("3.tif");
    vm->saveSession();
    EXPECT_EQ(vm->errorBanner(), "Another note\n" + unrecorded("1", "2.tif"));
    back("2.tif");
    vm->saveSession();
    EXPECT_EQ(vm->errorBanner(), QStringLiteral("Another note"));
    const std::optional<DarkroomSessionStore::Restored> saved = sessions.restore();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->session.frames.size(), 3u);

    // The line alone: the banner goes with it.
    vm->setErrorBanner(std::nullopt);
    away("1.tif");
    vm->saveSession();
    EXPECT_EQ(vm->errorBanner(), unrecorded("1", "1.tif"));
    back("1.tif");
    vm->saveSession();
    EXPECT_EQ(vm->errorBanner(), std::nullopt);
}

// Mend: a save onto a full disk leaves the earlier file as it was and says so. The child process gets a
// file-size limit (RLIMIT_FSIZE), so the write fails part-way as on a full disk.
TEST_F(DarkroomSessionTest, SaveOntoAFullDiskKeepsTheEarlierFile) {
    analysedRoll({"r/1.tif"});
    vm->saveSession();
    const QByteArray earlier = sessionBytes();
    ASSERT_FALSE(earlier.isEmpty());

    // A larger session than the limit allows.
    vm->select(item(0).id);
    NegativeAdjustments a = item(0).adjustments;
    for (int i = 0; i < 200; ++i) {
        NegativeDustMark mark;
        mark.points = {{i * 0.001, 0.5}};
        mark.radius = 0.01;
        a.dust.push_back(mark);
    }
    vm->updateSelectedFrame(a);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(earlier.size()), rlim_t(earlier.size())};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        vm->saveSession();
        const bool told = vm->errorBanner() &&
                          vm->errorBanner()->startsWith(QStringLiteral("Couldn't save this roll's progress"));
        ::_exit(told ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was not reported";
    EXPECT_EQ(sessionBytes(), earlier);
    const QStringList leftovers = QDir(QFileInfo(sessions.url()).path()).entryList({QStringLiteral(".session.json*")},
                                                                                  QDir::Files | QDir::Hidden);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}

} // namespace

// The window's restore reads on a worker: nothing waits for it, what the store found out (a missing file)
// comes back with the roll, and an import asked for meanwhile lands after the roll instead of replacing it.
TEST_F(DarkroomSessionTest, ABackgroundRestoreKeepsTheRollAndMakesAnImportAfterIt) {
    const QStringList files = touch({"r/1.tif", "r/2.tif", "r/3.tif"});
    DarkroomSession session;
    session.filmTypeRaw = "blackAndWhite";
    session.filmStockID = "unknown";
    DarkroomSession::Frame first = savedFrame(files[0], QStringLiteral("1.tif"));
    first.sidecar.adjustments.exposure = 0.25;
    session.frames = {first, savedFrame(path("gone/A.tif"), QStringLiteral("A.tif")), savedFrame(files[1], QStringLiteral("2.tif"))};
    writeSession(session);

    vm->restoreSessionInBackground();
    EXPECT_TRUE(vm->isRestoringSession());
    vm->importURLs({files[2]});
    EXPECT_TRUE(vm->queue().items.empty()) << "the import waits for the saved roll";
    ASSERT_TRUE(waitUntil([&] { return !vm->isRestoringSession(); }));
    ASSERT_EQ(vm->sourceURLs(), files);
    EXPECT_EQ(item(0).adjustments.exposure, 0.25);
    EXPECT_EQ(vm->filmType(), FilmType::blackAndWhite);
    ASSERT_TRUE(vm->errorBanner());
    EXPECT_TRUE(vm->errorBanner()->contains("1 file(s) missing (A.tif)")) << vm->errorBanner()->toStdString();
}

// A quit comes while an import of many scans is being developed, before the run has ended: the next start shows
// every frame the light table showed, those imported by a later drop too, developed or not.
TEST_F(DarkroomSessionTest, AQuitDuringAnImportKeepsTheFramesImportedSoFar) {
    const QStringList first = touch(rollNames(12)), later = touch({"s/1.tif", "s/2.tif"});
    vm->importURLsOffThread(first);
    ASSERT_TRUE(waitUntil([&] { return vm->sourceURLs().size() == first.size(); }));
    for (int developed = 0; developed < 4; ++developed) {
        ASSERT_TRUE(waitForAnalyses(1));
        pipeline->waiting().front()->release(DarkroomAnalysisOutcome(fakeAnalysis()));
    }
    vm->importURLsOffThread(later);
    ASSERT_TRUE(waitUntil([&] { return vm->sourceURLs().size() == first.size() + later.size(); }));
    ASSERT_TRUE(vm->isRunning());
    const QStringList shown = vm->sourceURLs();

    // The quit: the run never ends; the next start reads what is on disk.
    auto next = makeViewModel();
    next->restoreSession();
    EXPECT_EQ(next->sourceURLs(), shown);
    EXPECT_EQ(next->queue().items.size(), std::size_t(shown.size()));
}
