// The darkroom's own files against the hostile files (nested 100,000 deep, beyond the size or value limits, cut
// short, a FIFO under the name): the session is not restored and says so, each such preset is counted as
// unreadable beside the good one, and nothing waits for a writer.
#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"
#include "roll/PresetStore.hpp"
#include "support/HostileFiles.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

namespace {

// Left open after "extra": a test appends its value there and closes the object with a brace, so
// the value is the only part that varies.
const std::string sessionHead = R"({"version": 1, "filmTypeRaw": "colorNegative", "filmStockID": "unknown",
    "filmStockName": "", "savedAt": "2024-05-01T10:20:30Z", "frames": [], "extra": )";

} // namespace

TEST(HostileJson, SessionBeyondTheLimitsIsNotRestored) {
    const auto embed = [](const std::string& extra) { return sessionHead + extra + "}"; };
    QTemporaryDir good;
    // The outer object takes one level itself, so this nesting just reaches the depth limit and
    // must still restore. It also shows that the head is valid, so that the refusals below come
    // from what is done to the file and not from the head.
    writeBytes(good.filePath("session.json"), embed(nestedObjects(coding::kMaxDocumentDepth - 1)));
    ASSERT_TRUE(DarkroomSessionStore(good.filePath("session.json")).restore());

    for (const HostileFile& hostile : hostileFiles(kMaxSessionFileBytes, coding::kMaxDocumentValues)) {
        QTemporaryDir tmp;
        const QString file = tmp.filePath("session.json");
        hostile.make(file, embed);
        DarkroomSessionStore store(file);
        // Must exist before restore is called: a read that blocks on a FIFO would never get to a
        // later line.
        FifoWatchdog watchdog(fifosAt(file));
        EXPECT_FALSE(store.restore()) << hostile.what;
        EXPECT_FALSE(watchdog.done()) << hostile.what << ": the restore waited for a writer";
        EXPECT_EQ(store.restoreFailure(), DarkroomSessionStore::RestoreFailure::unreadable) << hostile.what;
    }
}

TEST(HostileJson, PresetsBeyondTheLimitsAreCountedAsUnreadable) {
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("presets");
    ensureDirectory(dir);
    const Json sidecar = Json::parse(R"({"version": 7, "filmType": "colorNegative", "flipVertical": false,
      "adjustments": {"black": [0, 0, 0], "white": [0, 0, 0], "gamma": [1, 1, 1], "exposure": 0, "contrast": 0,
                      "dialAngle": 0, "dialRadius": 0, "autoColorBalance": false},
      "filmStock": {"id": "unknown", "name": "未标注"}, "exif": {}, "sourceSHA256": "", "createdBy": "mac",
      "createdAt": "2024-05-01T10:20:30Z"})");
    // Name, date and sidecar are complete, so a file built from this is a readable preset until
    // its extra value or its size breaks a limit or it is cut short.
    const auto embed = [&sidecar](const std::string& extra) {
        return R"({"name": "P", "updatedAt": "2024-05-01T10:20:30Z", "sidecar": )" + sidecar.dump() + R"(, "extra": )" +
               extra + "}";
    };
    writeBytes(dir + "/good.json", embed(nestedObjects(coding::kMaxDocumentDepth - 1)));
    const std::vector<HostileFile> hostile = hostileFiles(kMaxPresetFileBytes, coding::kMaxDocumentValues);
    std::vector<QString> fifos;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        const QString file = dir + QStringLiteral("/hostile-%1.json").arg(i);
        hostile[i].make(file, embed);
        // The paths are gathered over all files because the store meets them in a single pass,
        // with one watchdog for all the FIFOs.
        for (const QString& f : fifosAt(file)) fifos.push_back(f);
    }
    FifoWatchdog watchdog(fifos);
    // The watchdog is checked straight after construction, with no separate load call, so it has
    // to be running by now.
    const PresetStore store(dir);
    EXPECT_FALSE(watchdog.done()) << "the store waited for a writer";
    ASSERT_EQ(store.presets().size(), 1u);
    // The id comes from the file name without its ending; the name inside the file is "P".
    EXPECT_EQ(store.presets()[0].id, "good");
    EXPECT_EQ(store.corruptCount(), std::int64_t(hostile.size()));
}
