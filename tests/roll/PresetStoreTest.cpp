/*
 * Runs PresetStore against real files in a temporary folder: listing, counting of unreadable
 * files, reading in the background, renaming and deleting. The fixture writes presets or raw bytes
 * first and a store is made afterwards, because a store lists what it finds when it reads the
 * folder. The id of a preset is its file name without ".json", and this link between id and path
 * is what the rename and delete tests lean on. Several tests open a second store on the same
 * folder to tell what is on disk from what is only in memory.
 */
#include "roll/DarkroomSupport.hpp"
#include "roll/PresetStore.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

using namespace morv;
using Decode = NegativePreset::BaseDecode;

namespace {

// Fills the document by hand instead of through NegativeSidecar::make, so that the version can
// disagree with the content. The three-point curve and the rotation fit version 2; the tests for
// bad files pass 8, or 6 with a longer curve.
NegativeSidecar presetSidecar(double exposure, std::int64_t version = 2) {
    NegativeSidecar s;
    s.version = version;
    s.adjustments.black = {0, 0, 0};
    s.adjustments.white = {0.1, 0, 0};
    s.adjustments.gamma = {1, 1, 1};
    s.adjustments.exposure = exposure;
    s.adjustments.curve = std::vector<std::vector<double>>{{0, 0}, {0.4, 0.5}, {1, 1}};
    s.orientation = "rotate90";
    s.filmStock = {"unknown", "未标注"};
    s.createdBy = "mac";
    s.createdAt = Timestamp{std::chrono::seconds(1700000000)};
    return s;
}

Timestamp at(std::int64_t seconds) { return Timestamp{std::chrono::seconds(seconds)}; }

// `dir` is built from `tmp`, so `tmp` must stay declared first. The presets folder is not created
// here: the write helpers do that, which leaves a test free to start without one. The temporary
// folder goes away with the fixture.
struct PresetFixture {
    QTemporaryDir tmp;
    QString dir = tmp.path() + "/Quorine Darkroom/presets";

    // What the view model does when it saves a preset.
    void writePreset(const std::string& id, const PresetStore::PresetFile& file) {
        ensureDirectory(dir);
        writeFileAtomically(dir + "/" + QString::fromStdString(id) + ".json", NegativeSidecar::makeEncoder().encode(file));
    }
    // The name is used as given, without adding ".json", so that other extensions can be tried
    // too.
    void writeRaw(const QString& name, const std::string& bytes) {
        ensureDirectory(dir);
        writeFileAtomically(dir + "/" + name, bytes);
    }
    // The ids in the order of the listing, so a comparison checks the order as well as the
    // content.
    std::vector<std::string> ids(const PresetStore& s) {
        std::vector<std::string> out;
        for (const auto& p : s.presets()) out.push_back(p.id);
        return out;
    }
};

} // namespace

TEST(PresetStore, FirstRunHasNothing) {
    PresetFixture f;
    const PresetStore store(f.dir);
    EXPECT_TRUE(store.presets().empty());
    EXPECT_EQ(store.corruptCount(), 0);
    // A missing folder counts as an empty list, not as a corrupt file, and just looking must not
    // create it.
    EXPECT_FALSE(QFileInfo::exists(f.dir));
}

TEST(PresetStore, SavedPresetsReadBackInAFreshStore) {
    PresetFixture f;
    const PresetStore::PresetFile warm{"Warm", presetSidecar(0.3), at(1700000100), Decode::flatRaw};
    const PresetStore::PresetFile plain{"Plain", presetSidecar(-0.2), at(1700000200), std::nullopt};
    f.writePreset("0A1B2C3D-0000-4000-8000-000000000001", warm);
    f.writePreset("0A1B2C3D-0000-4000-8000-000000000002", plain);

    const std::string bytes = readWholeFile(f.dir + "/0A1B2C3D-0000-4000-8000-000000000001.json");
    // Offsets in the text show the order of the keys. A first key that is missing gives npos, the
    // largest offset, and fails the check.
    EXPECT_LT(bytes.find("\"baseDecode\": \"flatRaw\""), bytes.find("\"name\""));
    EXPECT_LT(bytes.find("\"sidecar\""), bytes.find("\"updatedAt\": \"2023-11-14T22:15:00Z\""));
    // A preset without a base decode leaves the key out rather than writing null.
    EXPECT_EQ(readWholeFile(f.dir + "/0A1B2C3D-0000-4000-8000-000000000002.json").find("baseDecode"), std::string::npos);

    const PresetStore store(f.dir);
    ASSERT_EQ(store.presets().size(), 2u);
    EXPECT_EQ(store.corruptCount(), 0);
    // The plain preset was saved 100 seconds after the warm one, so it comes first although its id
    // is the higher one.
    EXPECT_EQ(store.presets()[0],
              (NegativePreset{"0A1B2C3D-0000-4000-8000-000000000002", "Plain", plain.sidecar, plain.updatedAt, {}}));
    EXPECT_EQ(store.presets()[1],
              (NegativePreset{"0A1B2C3D-0000-4000-8000-000000000001", "Warm", warm.sidecar, warm.updatedAt,
                              Decode::flatRaw}));
}

TEST(PresetStore, CorruptFilesAreSkippedAndCounted) {
    PresetFixture f;
    f.writePreset("good", {"Good", presetSidecar(0.1), at(1700000000), Decode::scan});
    // An empty id gives the file name ".json". It is still a valid preset and has to be listed,
    // with the empty id.
    f.writePreset("", {"Nameless file", presetSidecar(0.2), at(1600000000), std::nullopt}); // ".json"
    f.writeRaw("broken.json", "{ not json");
    // Neither this file nor the next is listed or counted: the extension must be exactly ".json",
    // and case matters.
    f.writeRaw("notes.txt", "hello");
    f.writeRaw("upper.JSON", "{ not json either");
    // The sidecar's content is fine; its version 8 alone makes the file unreadable.
    f.writePreset("newer", {"Newer sidecar", presetSidecar(0.1, 8), at(1700000000), std::nullopt});
    // Levels need three values, one per channel, and black has two here.
    f.writePreset("invalid", {"Bad levels", [] { auto s = presetSidecar(0.1); s.adjustments.black = {0, 0}; return s; }(),
                              at(1700000000), std::nullopt});
    f.writePreset("six-points-v6", {"Old curve",
                                    [] {
                                        auto s = presetSidecar(0.1, 6);
                                        // Six points are too many for a version 6 document; longer
                                        // curves came with version 7.
                                        s.adjustments.curve = std::vector<std::vector<double>>(6, {0.5, 0.5});
                                        return s;
                                    }(),
                                    at(1700000000), std::nullopt});
    // Starts from a correct preset and alters a single member, so that nothing but the unknown
    // decode name can be the reason for refusing it.
    Json badDecode = Json::parse(NegativeSidecar::makeEncoder().encode(
        PresetStore::PresetFile{"Odd", presetSidecar(0.1), at(1700000000), Decode::scan}));
    badDecode["baseDecode"] = "film";
    f.writeRaw("odd-decode.json", badDecode.dump());
    // A folder whose name ends in ".json" is counted as a corrupt file instead of being passed
    // over.
    QDir().mkpath(f.dir + "/folder.json");

    const PresetStore store(f.dir);
    // Good files survive next to bad ones. The nameless one has the older date and so comes
    // second.
    EXPECT_EQ(f.ids(store), (std::vector<std::string>{"good", ""}));
    EXPECT_EQ(store.corruptCount(), 6); // broken, newer, invalid, six-points-v6, odd-decode, folder
}

TEST(PresetStore, AStoreReadInTheBackgroundListsWhatAReadAtOnceLists) {
    PresetFixture f;
    f.writePreset("a", {"A", presetSidecar(0.1), at(1700000000), Decode::scan});
    f.writePreset("b", {"B", presetSidecar(0.2), at(1700000500), std::nullopt});
    f.writeRaw("broken.json", "{ not json");
    const PresetStore atOnce(f.dir);
    const PresetStore background(f.dir, PresetStore::InBackground{});
    // Asking for the presets has to give the finished listing, never a partial one, so no wait is
    // needed here.
    EXPECT_EQ(background.presets(), atOnce.presets());
    EXPECT_EQ(background.corruptCount(), 1);

    // Changed before anything was asked of it: the change applies to the listing read.
    PresetStore renaming(f.dir, PresetStore::InBackground{});
    renaming.rename("a", "Renamed");
    // Renaming also sets a new date, which moves "a" ahead of "b", the newer one until then.
    EXPECT_EQ(f.ids(renaming), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(renaming.presets()[0].name, "Renamed");
    PresetStore removing(f.dir, PresetStore::InBackground{});
    // This store is told to delete before it was asked for its list. Deleting accepts listed ids
    // only, so the listing must be complete before the id is checked.
    removing.remove("b");
    EXPECT_EQ(f.ids(removing), std::vector<std::string>{"a"});
}

TEST(PresetStore, NewestFirstAndFileNameOrderOnEqualDates) {
    PresetFixture f;
    // Written in an order that matches neither the dates nor the names, so the expected list can
    // come from sorting alone. "a" and "b" share a date and fall back to the file name.
    f.writePreset("b", {"B", presetSidecar(0), at(1700000000), std::nullopt});
    f.writePreset("c", {"C", presetSidecar(0), at(1700000500), std::nullopt});
    f.writePreset("a", {"A", presetSidecar(0), at(1700000000), std::nullopt});
    f.writePreset("d", {"D", presetSidecar(0), at(1600000000), std::nullopt});
    const PresetStore store(f.dir);
    EXPECT_EQ(f.ids(store), (std::vector<std::string>{"c", "a", "b", "d"}));
}

TEST(PresetStore, RenameRewritesListedPresetsOnly) {
    PresetFixture f;
    f.writePreset("a", {"A", presetSidecar(0.1), at(1700000000), Decode::nativeRaw});
    f.writePreset("b", {"B", presetSidecar(0.2), at(1700000500), std::nullopt});
    PresetStore store(f.dir);
    // A copy, since the list itself changes with the rename below.
    const auto before = store.presets();

    // Renaming an unknown id does nothing and raises no error, while deleting one throws. It must
    // not create a file for that id either.
    store.rename("missing", "X");
    EXPECT_EQ(store.presets(), before);
    EXPECT_FALSE(QFileInfo::exists(f.dir + "/missing.json"));

    // Taken before the rename, so the new date can be checked against a lower bound without
    // knowing it exactly.
    const Timestamp start = currentTimestamp();
    store.rename("a", "Renamed");
    ASSERT_EQ(f.ids(store), (std::vector<std::string>{"a", "b"}));
    const NegativePreset& renamed = store.presets()[0];
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_GE(renamed.updatedAt, start);
    // "a" was second in the old list, hence index 1. The rename may change the name and the date
    // but not the settings or the base decode.
    EXPECT_EQ(renamed.sidecar, before[1].sidecar);
    EXPECT_EQ(renamed.baseDecode, Decode::nativeRaw);
    EXPECT_EQ(PresetStore(f.dir).presets(), store.presets()); // on disk, not only in memory
}

TEST(PresetStore, DeleteAcceptsOnlyListedIds) {
    PresetFixture f;
    f.writePreset("a", {"A", presetSidecar(0.1), at(1700000000), std::nullopt});
    f.writePreset("b", {"B", presetSidecar(0.2), at(1700000500), std::nullopt});
    // Lies one level above the presets folder, exactly where the id "../session" would lead once
    // ".json" is added.
    writeFileAtomically(f.tmp.path() + "/Quorine Darkroom/session.json", "{}");
    PresetStore store(f.dir);

    store.remove("a");
    EXPECT_EQ(f.ids(store), std::vector<std::string>{"b"});
    EXPECT_FALSE(QFileInfo::exists(f.dir + "/a.json"));

    // An id becomes part of a path, so it must be in the list before anything is deleted. "a" was
    // listed until a moment ago, the next two would leave the folder, and the empty one would name
    // ".json".
    for (const char* id : {"a", "../session", "/etc/passwd", ""}) {
        EXPECT_THROW(store.remove(id), std::filesystem::filesystem_error) << id;
    }
    EXPECT_TRUE(QFileInfo::exists(f.tmp.path() + "/Quorine Darkroom/session.json"));

    QFile::remove(f.dir + "/b.json"); // gone behind the store's back: throws, list not re-read
    EXPECT_THROW(store.remove("b"), std::filesystem::filesystem_error);
    // The entry stays listed after the failed delete: the list changes only when the file was
    // really removed.
    EXPECT_EQ(f.ids(store), std::vector<std::string>{"b"});
}
