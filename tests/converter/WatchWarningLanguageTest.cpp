// The watch warning follows the interface language: each one, raised in English, reads after a switch as one
// raised in the new language.
#include "ConverterTestSupport.hpp"

#include "converter/ConverterViewModel.hpp"
#include "converter/WatchedFolderController.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace morv;

namespace {

using L = LanguageManager::AppLocale;

// A view model whose conversions end at once, a folder it may watch and an output folder inside that folder.
struct WarningRig {
    QTemporaryDir settingsDir, watched;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    const QString recordFile = settingsDir.filePath("watched-owed.json");
    test::RecordingCenter center;
    std::unique_ptr<ConverterViewModel> vm;

    WarningRig() {
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.owedRecord.file = recordFile;
        env.notifications = &center;
        env.convertFile = [](const ConversionJob&) -> std::int64_t { return 7; };
        vm = std::make_unique<ConverterViewModel>(env);
        vm->outputSettings().outputMode.set(OutputMode::custom(watched.filePath("out")));
    }
};

} // namespace

TEST(WatchWarningLanguage, EachWarningReadsInTheLanguageSwitchedTo) {
    const auto english = qScopeGuard([] { LanguageManager::shared().setLocale(L::en); });
    struct Row {
        const char* what;
        std::function<void(WarningRig&)> raise;
    };
    const Row rows[] = {
        {"a camera RAW the converter doesn't take", [](WarningRig& r) { r.vm->handleWatchedFiles({r.watched.filePath("a.CR2")}); }},
        {"the darkroom not ready",
         [](WarningRig& r) {
             r.vm->setWatchModeRaw("darkroom");
             r.vm->handleWatchedFiles({r.watched.filePath("a.jpg")});
         }},
        {"the darkroom not ready, a RAW among them",
         [](WarningRig& r) {
             r.vm->setWatchModeRaw("darkroom");
             r.vm->handleWatchedFiles({r.watched.filePath("a.CR2"), r.watched.filePath("b.jpg")});
         }},
        {"the output folder inside the watched one",
         [](WarningRig& r) {
             r.vm->setWatchModeRaw("darkroom");
             r.vm->setDarkroomIntake([](const QStringList&, const std::optional<DarkroomExportSettings>&) {});
             r.vm->startWatching(r.watched.path(), false);
             r.vm->handleWatchedFiles({r.watched.filePath("neg.tif")});
         }},
        {"photos owed that a full record leaves out, beside another warning",
         [](WarningRig& r) {
             const QString folder = r.watched.filePath("card");
             QDir().mkpath(folder);
             OwedPhotos full;
             for (int i = 0; i < kMaxOwedPhotos; ++i) full["fsid:0"].append({.name = QString::number(i) + ".JPG", .owedMs = 1 + i});
             QFile record(r.recordFile);
             ASSERT_TRUE(record.open(QIODevice::WriteOnly));
             record.write(encodeOwedPhotos(folder, full));
             record.close();
             r.vm->startWatching(folder, false);
             // Watched once its record is read.
             ASSERT_TRUE(test::waitUntil([&] { return r.vm->owedRecordSettled(); }));
             test::writeBytes(folder + "/IMG_9999.JPG", 100);
             QDir().rename(folder, folder + "-away");
             // Once the photo is owed, its record has been written and what it left out counted.
             ASSERT_TRUE(test::waitUntil([&] {
                 QFile written(r.recordFile);
                 return written.open(QIODevice::ReadOnly) && decodeOwedPhotos(written.readAll(), folder).size() == 2;
             }));
             ASSERT_TRUE(test::waitUntil([&] { return r.vm->awaitedWatchFolder().has_value(); }));
             r.vm->handleWatchedFiles({r.watched.filePath("a.CR2")});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LanguageManager::shared().setLocale(L::en);
        WarningRig switched;
        row.raise(switched);
        // The darkroom's intake says it once the watched folder has been looked at.
        ASSERT_TRUE(test::waitUntil([&] { return switched.vm->watchWarning().has_value(); }));
        const std::optional<QString> before = switched.vm->watchWarning();
        for (const L locale : {L::ja, L::zhHant, L::zh}) {
            LanguageManager::shared().setLocale(locale);
            WarningRig fresh;
            row.raise(fresh);
            ASSERT_TRUE(test::waitUntil([&] { return fresh.vm->watchWarning().has_value(); }));
            EXPECT_NE(fresh.vm->watchWarning(), before) << "no text of its own in " << LanguageManager::rawValue(locale).toStdString();
            // A note made off the window's thread (the record's count) may land a moment after the first warning.
            EXPECT_TRUE(test::waitUntil([&] { return switched.vm->watchWarning() == fresh.vm->watchWarning(); }))
                << switched.vm->watchWarning().value_or("none").toStdString() << " / "
                << fresh.vm->watchWarning().value_or("none").toStdString();
        }
    }
}
