/*
 * Checks saving a darkroom session as a JSON file and restoring it, in a temporary folder made for
 * each test. A fixture supplies two photo files and a session whose frames point to them by path;
 * a store saves it, and a store reads it back, resolving each frame's bookmark to a path or
 * listing the frame's name as stale. Other tests edit or replace the file between the two steps,
 * to see which contents are refused, where a refused file goes and when a save or a clear has to
 * leave the disk as it is.
 */
#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace morv;
using Failure = DarkroomSessionStore::RestoreFailure;

namespace {

// The exposure is all that differs between the two frames' sidecars (0.25 and -0.5), so frames
// restored in the wrong order fail the comparison.
NegativeSidecar sidecar(double exposure) {
    NegativeSidecar s;
    s.version = 3;
    s.adjustments.black = {0, 0, 0};
    s.adjustments.white = {0, 0, 0};
    s.adjustments.gamma = {1, 1, 1};
    s.adjustments.exposure = exposure;
    s.adjustments.densityInversion = true;
    s.sampledBase = std::vector<double>{0.8, 0.6, 0.4};
    s.baseOrigin = "manual";
    s.filmStock = {"kodak-portra-400", "Kodak Portra 400"};
    s.exif.body = "Camera";
    s.createdBy = "mac";
    s.createdAt = Timestamp{std::chrono::seconds(1714558830)};
    return s;
}

// tmp is declared first because the paths below are built from its path and members are
// initialised in order of declaration. Only the roll folder is created: support stays missing, so
// a save has to make it, and a test that writes the file before any save calls ensureDirectory
// first.
struct Fixture {
    QTemporaryDir tmp;
    QString file = tmp.path() + "/support/session.json";
    QString photoA = tmp.path() + "/roll/a.tif";
    QString photoB = tmp.path() + "/roll/b.tif";

    Fixture() {
        QDir().mkpath(tmp.path() + "/roll");
        writeFileAtomically(photoA, "a");
        writeFileAtomically(photoB, "b");
    }

    DarkroomSession session() const {
        DarkroomSession s;
        s.filmTypeRaw = "colorNegative";
        s.filmStockID = "kodak-portra-400";
        s.filmStockName = "Kodak Portra 400";
        s.savedAt = Timestamp{std::chrono::seconds(1714558900)};
        s.rollUnified = true;
        DarkroomSession::Frame a;
        // A bookmark here is the photo's path in UTF-8; the file holds it as Base64.
        a.bookmark = photoA.toUtf8();
        a.displayName = "a.tif";
        a.sidecar = sidecar(0.25);
        a.exported = true;
        a.autoFrameCrop = false;
        a.flatRawDecode = true;
        a.rawDecodeVersion = 2;
        // Only dust, flat field and vignette are set here. The exposure of 0.25 is in the sidecar
        // alone, so the restored settings have to be put together from both sources.
        NegativeAdjustments withDust;
        withDust.dust.push_back({{{0.25, 0.5}, {0.3, 0.5}}, 0.01, PointD{0.02, -0.01}, NegativeDustMark::Origin::manual});
        withDust.flatField = false;
        withDust.vignette = -12.5;
        a.extraAdjustments = DarkroomSession::ExtraAdjustments::of(withDust);
        // b sets none of the optional members, so one round trip covers a frame with them and a
        // frame without.
        DarkroomSession::Frame b;
        b.bookmark = photoB.toUtf8();
        b.displayName = "b.tif";
        b.sidecar = sidecar(-0.5);
        s.frames = {a, b};
        return s;
    }
};

} // namespace

TEST(DarkroomSessionStore, SaveAndRestoreAcrossAFreshStore) {
    Fixture f;
    const DarkroomSession saved = f.session();
    ASSERT_EQ(DarkroomSessionStore(f.file).save(saved), std::nullopt); // creates the missing folder

    // The text itself is checked, since a round trip would also pass with another layout. Members
    // come in alphabetical order; find gives npos, the largest value, for a missing left-hand
    // name, which fails the comparison.
    const std::string bytes = readWholeFile(f.file);
    EXPECT_NE(bytes.find("\"bookmark\": \"" + f.photoA.toUtf8().toBase64().toStdString() + "\""), std::string::npos);
    EXPECT_LT(bytes.find("\"filmStockID\""), bytes.find("\"filmStockName\""));
    EXPECT_LT(bytes.find("\"filmStockName\""), bytes.find("\"filmTypeRaw\""));
    EXPECT_LT(bytes.find("\"frames\""), bytes.find("\"rollUnified\""));
    EXPECT_EQ(bytes.find("filmStockFromEdgePrint"), std::string::npos); // absent members are left out

    // A new store has only the file to go by, so nothing can come from the memory of the one that
    // saved.
    DarkroomSessionStore store(f.file);
    const auto restored = store.restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->session, saved);
    // The paths run parallel to the frames: a frame whose photo can't be found keeps its place
    // with an empty entry, as the next test shows, so an index fits both lists.
    EXPECT_EQ(restored->urls, (std::vector<std::optional<QString>>{f.photoA, f.photoB}));
    EXPECT_TRUE(store.staleNames().empty());
    EXPECT_FALSE(store.restoreFailure());

    // The dust, flat field and vignette come back with the frame's settings.
    const NegativeAdjustments a = restored->session.frames[0].makeAdjustments();
    EXPECT_EQ(a.dust, saved.frames[0].extraAdjustments->dust);
    EXPECT_FALSE(a.flatField);
    EXPECT_EQ(a.vignette, -12.5);
    EXPECT_EQ(a.exposure, 0.25);
    EXPECT_EQ(restored->session.frames[1].makeAdjustments(), saved.frames[1].sidecar.makeAdjustments());
}

TEST(DarkroomSessionStore, MissingFilesBecomeStaleNames) {
    Fixture f;
    ASSERT_EQ(DarkroomSessionStore(f.file).save(f.session()), std::nullopt);
    QFile::remove(f.photoA);
    DarkroomSessionStore store(f.file);
    const auto restored = store.restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->session.frames.size(), 2u); // the frame stays
    EXPECT_EQ(restored->urls, (std::vector<std::optional<QString>>{std::nullopt, f.photoB}));
    EXPECT_EQ(store.staleNames(), std::vector<std::string>{"a.tif"});

    // A failed restore leaves the names of the last good one; a good one resets them.
    writeFileAtomically(f.file, "{}");
    EXPECT_FALSE(store.restore());
    EXPECT_EQ(store.staleNames(), std::vector<std::string>{"a.tif"});
    // With the photo back both bookmarks resolve again, so the list must be emptied by the restore
    // and not just added to.
    writeFileAtomically(f.photoA, "a");
    ASSERT_EQ(store.save(f.session()), std::nullopt);
    EXPECT_TRUE(store.restore());
    EXPECT_TRUE(store.staleNames().empty());
}

// A file restore can use stays; one it can't (a newer version's above all) goes aside before the next save
// writes over it, and the store says where.
TEST(DarkroomSessionStore, RestoreOutcomesKeepEveryFile) {
    using Edit = std::function<void(Json&)>;
    // failure is what restoreFailure has to report; where it is empty the file must restore and
    // stay where it is, otherwise it must be set aside.
    struct Case { const char* what; Edit edit; std::optional<Failure> failure; bool restored; };
    const Case cases[] = {
        {"newer version", [](Json& j) { j["version"] = 2; }, Failure::newerVersion, false},
        {"version 0", [](Json& j) { j["version"] = 0; }, std::nullopt, true},
        {"frame without exported", [](Json& j) { j["frames"][1].erase("exported"); }, Failure::unreadable, false},
        {"bookmark not Base64", [](Json& j) { j["frames"][0]["bookmark"] = "%%%"; }, Failure::unreadable, false},
        {"savedAt not a date", [](Json& j) { j["savedAt"] = "today"; }, Failure::unreadable, false},
        {"bad dust mark", [](Json& j) { j["frames"][0]["extraAdjustments"]["dust"][0].erase("radius"); },
         Failure::unreadable, false},
        {"older file without optional members",
         [](Json& j) {
             // These members may be missing from a file, unlike exported above, whose absence
             // makes the whole file unreadable.
             j.erase("rollUnified");
             for (auto& fr : j["frames"])
                 for (const char* k : {"autoFrameCrop", "flatRawDecode", "rawDecodeVersion", "extraAdjustments"})
                     fr.erase(k);
         },
         std::nullopt, true},
        {"unknown members", [](Json& j) { j["later"] = 1; j["frames"][0]["sidecar"]["adjustments"]["x"] = {}; },
         std::nullopt, true},
        {"sidecar values the reader would refuse", [](Json& j) { j["frames"][0]["sidecar"]["adjustments"]["black"] = {1}; },
         std::nullopt, true},
    };
    // Each case gets a folder of its own, so a file set aside by an earlier case can't be taken
    // for this one's.
    for (const auto& c : cases) {
        Fixture f;
        Json j = Json::parse(NegativeSidecar::makeEncoder().encode(f.session()));
        c.edit(j);
        // writeFileAtomically throws when the folder is missing, and no save has made it yet.
        ensureDirectory(QFileInfo(f.file).path());
        // The exact text is kept, because both a file that stays and a file set aside must match
        // it byte for byte. A store that wrote its own encoding back would lose members it doesn't
        // know, such as "later".
        const std::string bytes = j.dump(2);
        writeFileAtomically(f.file, bytes);
        DarkroomSessionStore store(f.file);
        EXPECT_EQ(store.restore().has_value(), c.restored) << c.what;
        EXPECT_EQ(store.restoreFailure(), c.failure) << c.what;
        if (!c.failure) {
            EXPECT_EQ(readWholeFile(f.file), bytes) << c.what;
            EXPECT_FALSE(store.setAsidePath()) << c.what;
            continue;
        }
        // Asserted rather than expected, because the next line dereferences the path.
        ASSERT_TRUE(store.setAsidePath()) << c.what;
        const QString aside = *store.setAsidePath();
        // Staying in the same folder, the set-aside file is found beside the one it came from.
        EXPECT_EQ(QFileInfo(aside).path(), QFileInfo(f.file).path()) << c.what;
        EXPECT_TRUE(QFileInfo(aside).fileName().startsWith("session.corrupt-")) << c.what;
        EXPECT_EQ(readWholeFile(aside), bytes) << c.what;
        // The next import's save takes the name; the file set aside is untouched.
        ASSERT_EQ(store.save(f.session()), std::nullopt) << c.what;
        EXPECT_EQ(readWholeFile(aside), bytes) << c.what;
        EXPECT_TRUE(store.restore()) << c.what;
    }
    // The table's cases are all valid JSON; this text doesn't parse at all, yet it is kept in the
    // same way.
    Fixture f;
    ensureDirectory(QFileInfo(f.file).path());
    writeFileAtomically(f.file, "not json");
    DarkroomSessionStore store(f.file);
    EXPECT_FALSE(store.restore());
    EXPECT_EQ(store.restoreFailure(), Failure::unreadable);
    ASSERT_TRUE(store.setAsidePath());
    EXPECT_EQ(readWholeFile(*store.setAsidePath()), "not json");
}

// A file that can't be moved aside (every new name it could take is taken) is neither written over nor cleared; once
// it can be moved, the next save moves it first.
TEST(DarkroomSessionStore, AnUnusableFileThatCantBeMovedIsNeverWrittenOver) {
    Fixture f;
    const QString folder = QFileInfo(f.file).path();
    ensureDirectory(folder);
    Json j = Json::parse(NegativeSidecar::makeEncoder().encode(f.session()));
    j["version"] = 7;
    const std::string newer = j.dump();
    writeFileAtomically(f.file, newer);
    // Every name it could take in the next few seconds.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList blockers;
    // Eleven seconds, from now - 1 to now + 9, with 99 names each make 1089 folders. For a second
    // T they are session.corrupt-T.json, then session.corrupt-T-2.json up to
    // session.corrupt-T-99.json. The margin covers the time the test takes to reach the restore
    // and the save.
    for (qint64 t = now - 1; t < now + 10; ++t)
        for (int n = 1; n < 100; ++n) {
            blockers << folder + "/session.corrupt-" + QString::number(t) + (n == 1 ? QString() : "-" + QString::number(n)) + ".json";
            ASSERT_TRUE(QDir().mkdir(blockers.back()));
        }
    DarkroomSessionStore store(f.file);
    EXPECT_FALSE(store.restore());
    EXPECT_EQ(store.restoreFailure(), Failure::newerVersion);
    EXPECT_FALSE(store.setAsidePath());
    // The save can't move the newer file first, so it gives up before writing. The clear that
    // follows must hold back too, or it would delete the only copy.
    EXPECT_EQ(store.save(f.session()), DarkroomSessionStore::SaveFailure::notWritten);
    store.clear();
    EXPECT_EQ(readWholeFile(f.file), newer);

    for (const QString& b : blockers) QDir().rmdir(b);
    // The same store is used on purpose: having failed to move the file in restore, it must still
    // do so here before it writes.
    ASSERT_EQ(store.save(f.session()), std::nullopt);
    ASSERT_TRUE(store.setAsidePath());
    EXPECT_EQ(readWholeFile(*store.setAsidePath()), newer);
    EXPECT_TRUE(store.restore());
}

TEST(DarkroomSessionStore, NoFileAndClear) {
    Fixture f;
    DarkroomSessionStore store(f.file);
    EXPECT_FALSE(store.restore());
    // Having no file is not a failure. The caller can tell an ordinary first start, with no
    // session and no failure, from a file that couldn't be used.
    EXPECT_FALSE(store.restoreFailure());
    store.clear(); // nothing to remove: no error
    ASSERT_EQ(store.save(f.session()), std::nullopt);
    store.clear();
    EXPECT_FALSE(QFileInfo::exists(f.file));
    EXPECT_FALSE(store.restore());
    EXPECT_FALSE(store.restoreFailure());
}

TEST(DarkroomSessionStore, FailedSaveIsReportedAndKeepsThePreviousFile) {
    Fixture f;
    DarkroomSessionStore store(f.file);
    ASSERT_EQ(store.save(f.session()), std::nullopt);
    const std::string before = readWholeFile(f.file);

    // JSON has no form for NaN or infinity, so the save must refuse the session before it touches
    // the file. Both places that hold numbers are tried, the sidecar and the extra adjustments.
    for (double bad : {std::nan(""), double(INFINITY)}) {
        DarkroomSession broken = f.session();
        broken.frames[1].sidecar.adjustments.exposure = bad;
        EXPECT_EQ(store.save(broken), DarkroomSessionStore::SaveFailure::notEncodable);
        EXPECT_EQ(readWholeFile(f.file), before);
        // Starts again from a good session, so that the vignette is the only bad value and the
        // refusal can't come from the exposure.
        broken = f.session();
        broken.frames[0].extraAdjustments->vignette = bad;
        EXPECT_EQ(store.save(broken), DarkroomSessionStore::SaveFailure::notEncodable);
        EXPECT_EQ(readWholeFile(f.file), before);
    }
    writeFileAtomically(f.tmp.path() + "/plain", "x");
    // No folder can be made under a regular file, so the session encodes well but can't be
    // written, which is reported as a different failure.
    DarkroomSessionStore blocked(f.tmp.path() + "/plain/session.json"); // the folder is a regular file
    EXPECT_EQ(blocked.save(f.session()), DarkroomSessionStore::SaveFailure::notWritten);
}

TEST(DarkroomSessionStore, ResolverDecidesWhichFramesAreStale) {
    Fixture f;
    ASSERT_EQ(DarkroomSessionStore(f.file).save(f.session()), std::nullopt);
    // The resolver gets the bookmark's decoded bytes, here the path. Both photos exist on disk, so
    // b.tif can become stale only by the resolver's answer.
    DarkroomSessionStore store(f.file, [](const QByteArray& b) -> std::optional<QString> {
        if (b.endsWith("b.tif")) return std::nullopt; // for example access refused
        return QString::fromUtf8(b);
    });
    const auto restored = store.restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->urls[0], f.photoA);
    EXPECT_FALSE(restored->urls[1]);
    EXPECT_EQ(store.staleNames(), std::vector<std::string>{"b.tif"});
    // The path resolver takes neither a relative path, which would depend on the working
    // directory, nor an empty bookmark.
    EXPECT_FALSE(DarkroomSessionStore::resolvePathBookmark("relative/a.tif"));
    EXPECT_FALSE(DarkroomSessionStore::resolvePathBookmark(""));
}
