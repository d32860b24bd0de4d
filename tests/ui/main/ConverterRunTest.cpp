// The converter screen end to end: photos of every input format dropped as a folder, converted from the
// Convert button, checked on disk; Stop in mid-run; the main thread's responsiveness during a long run.
#include "MainWindowFixture.hpp"
#include "converter/ConverterTestSupport.hpp"
#include "support/FatCard.hpp"
#include "support/Gate.hpp"
#include "support/WindowThreadWatchdog.hpp"

#include "converter/FileConversion.hpp"
#include "platform/ByteCountFormatter.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/main/FileListView.hpp"
#include "writer/OutputSettings.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <iostream>

using namespace morv;
using namespace morv::test;
using Status = ConversionTask::Status;

namespace {

class ConverterRun : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        for (const char* key : {"app_mode", "morv.export.format", "morv.export.sizeMode", "morv.export.quality", "morv.export.outputBookmark"})
            UserDefaults::standard().remove(key);
    }
};

QString buttonText(Window& w, const QString& name) {
    auto* b = w.find<QAbstractButton>(name);
    return b ? b->text() : QString();
}

TEST_F(ConverterRun, DroppedFolderOfEveryFormatConvertsAndTheSavedFigureMatchesTheDisk) {
    QTemporaryDir src, out;
    const QStringList photos = writePhotoSet(src.path(), 2);
    ASSERT_EQ(photos.size(), 10);
    writeBytes(src.filePath("notes.txt"), "not a photo");
    writeBytes(src.filePath(".hidden.jpg"), "hidden");

    Window w;
    // The output folder comes from the Output menu's "Choose Folder…" through the open panel.
    w.scripted.answers.push_back(QStringList{out.path()});
    w.controller().chooseOutputFolder(&w.window);
    ASSERT_EQ(w.vm().outputSettings().outputMode().customFolder(), out.path());
    EXPECT_EQ(w.scripted.requests.back().kind, FileChooserRequest::Kind::folder);

    w.drop({src.path()});
    ASSERT_EQ(w.vm().tasks().size(), 10);
    EXPECT_EQ(buttonText(w, "convertButton"), "Convert");
    EXPECT_TRUE(w.find<QAbstractButton>("convertButton")->isEnabled());

    w.click("convertButton");
    EXPECT_EQ(buttonText(w, "convertButton"), "Stop");
    EXPECT_FALSE(w.find("clearAllButton"));
    ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting(); }, 120000));

    qint64 original = 0, written = 0;
    for (const ConversionTask& t : w.vm().tasks()) {
        EXPECT_EQ(t.status, Status::completed) << t.sourceURL.toStdString() << ": " << t.errorMessage.value_or("").toStdString();
        ASSERT_TRUE(QFileInfo::exists(t.outputURL)) << t.outputURL.toStdString();
        EXPECT_TRUE(t.outputURL.startsWith(out.path()));
        const DecodedImage decoded = ImageSource::open(t.outputURL).decode();
        EXPECT_GT(decoded.pixels.cols, 0);
        EXPECT_GT(decoded.pixels.rows, 0);
        original += QFileInfo(t.sourceURL).size();
        written += QFileInfo(t.outputURL).size();
        EXPECT_EQ(t.convertedSize.value_or(-1), QFileInfo(t.outputURL).size());
    }
    auto* saved = w.find<QLabel>("savedBytes");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->text(), ByteCountFormatter::fileString(original - written));
    EXPECT_EQ(w.find<QLabel>("fileCounter")->text(), "10/10");
    // Nothing pending: Convert is grey and disabled; the queue can be cleared again.
    EXPECT_FALSE(w.find<QAbstractButton>("convertButton")->isEnabled());
    EXPECT_TRUE(w.find("clearAllButton"));

    // A finished row shows its file in the file manager, once the list's refresh at the end of the turn has run.
    Window::settle();
    auto* list = w.view->findChild<FileListView*>();
    FileRow* row = list->row(w.vm().tasks().first().id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->indicator(), "checkmark.circle.fill");
    EXPECT_FALSE(row->ratioText().isEmpty());
    QTest::mouseClick(row->findChild<QAbstractButton*>("revealButton"), Qt::LeftButton);
    ASSERT_EQ(w.scripted.revealed.size(), 1);
    EXPECT_EQ(w.scripted.revealed.first(), QStringList{w.vm().tasks().first().outputURL});
}

// A writer that "writes" the size given for each file name (none: it fails), and posts its notices to `center`.
ConverterEnvironment scriptedWrites(RecordingCenter& center, std::map<QString, std::optional<qint64>> outcome) {
    ConverterEnvironment env;
    env.notifications = &center;
    env.convertFile = [outcome = std::move(outcome)](const ConversionJob& job) -> std::int64_t {
        const std::optional<qint64> written = outcome.at(QFileInfo(job.sourceURL).fileName());
        if (!written) throw std::runtime_error("encoder refused the file");
        return *written;
    };
    return env;
}

// Drops the folder, converts its `files` photos into `out` from the Convert button and waits for the run's end.
void convertDropped(Window& w, const QString& src, const QString& out, qsizetype files) {
    w.vm().outputSettings().outputMode.set(OutputMode::custom(out));
    w.drop({src});
    ASSERT_EQ(w.vm().tasks().size(), files);
    w.click("convertButton");
    ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting(); }, 60000));
    Window::settle();
}

// The bar and the completion notice show one figure: what the completed files saved, never a pending or
// failed file's size, and 0 rather than a negative size when the outputs grew.
TEST_F(ConverterRun, TheBarShowsTheNoticesSavedFigure) {
    struct File {
        const char* name;
        qint64 size;
        std::optional<qint64> written;  // none: the writer fails
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        qint64 saved;
    };
    const Case cases[] = {
        {"a failed file is no saving", {{"a.jpg", 300'000, 100'000}, {"b.jpg", 200'000, 250'000}, {"c.jpg", 500'000, std::nullopt}}, 150'000},
        {"every output grew", {{"a.jpg", 100'000, 400'000}, {"b.jpg", 100'000, 300'000}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir src, out;
        std::map<QString, std::optional<qint64>> outcome;
        for (const File& f : c.files) {
            writeBytes(src.filePath(QString::fromLatin1(f.name)), QByteArray(f.size, 'x'));
            outcome[QString::fromLatin1(f.name)] = f.written;
        }
        RecordingCenter center;
        Window w(scriptedWrites(center, outcome));
        ASSERT_NO_FATAL_FAILURE(convertDropped(w, src.path(), out.path(), qsizetype(c.files.size())));

        const QString figure = ByteCountFormatter::fileString(c.saved);
        auto* saved = w.find<QLabel>("savedBytes");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->text(), figure);
        ASSERT_EQ(center.added.size(), 1u);
        EXPECT_TRUE(center.added.front().body.endsWith(QStringLiteral("saved ") + figure)) << center.added.front().body.toStdString();
    }
}

// The sizes speak the interface language in the bar, the completion notice and the file rows alike.
TEST_F(ConverterRun, ByteCountsAreSaidInTheInterfaceLanguage) {
    struct Case {
        LanguageManager::AppLocale language;
        const char* zero;   // nothing saved: both outputs grew
        const char* sizes;  // the first file's row
    };
    const Case cases[] = {
        {LanguageManager::AppLocale::en, "Zero KB", "276 bytes → 518 bytes"},
        {LanguageManager::AppLocale::zh, "零 KB", "276 字节 → 518 字节"},
        {LanguageManager::AppLocale::zhHant, "零 KB", "276 位元組 → 518 位元組"},
        {LanguageManager::AppLocale::ja, "ゼロ KB", "276 バイト → 518 バイト"},
    };
    const auto restore = qScopeGuard([] { LanguageManager::shared().setLocale(LanguageManager::AppLocale::en); });
    for (const Case& c : cases) {
        SCOPED_TRACE(LanguageManager::rawValue(c.language).toStdString());
        LanguageManager::shared().setLocale(c.language);
        QTemporaryDir src, out;
        writeBytes(src.filePath("a.jpg"), QByteArray(276, 'x'));
        writeBytes(src.filePath("b.jpg"), QByteArray(300, 'x'));
        RecordingCenter center;
        Window w(scriptedWrites(center, {{"a.jpg", 518}, {"b.jpg", 400}}));
        ASSERT_NO_FATAL_FAILURE(convertDropped(w, src.path(), out.path(), 2));

        const QString zero = QString::fromUtf8(c.zero);
        auto* saved = w.find<QLabel>("savedBytes");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->text().toStdString(), c.zero);
        ASSERT_EQ(center.added.size(), 1u);
        EXPECT_TRUE(center.added.front().body.contains(zero)) << center.added.front().body.toStdString();
        const ConversionTask* first = nullptr;
        for (const ConversionTask& t : w.vm().tasks())
            if (t.originalSize == 276) first = &t;
        ASSERT_TRUE(first);
        FileRow* row = w.view->findChild<FileListView*>()->row(first->id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->sizesText().toStdString(), c.sizes);
    }
}

// Each file waits until released, so a run can be caught in the middle.
struct GatedConverter {
    Gate gate;
    ConverterEnvironment env() {
        ConverterEnvironment e;
        e.convertFile = [this](const ConversionJob& job) -> std::int64_t {
            gate.wait();
            return QFileInfo(job.sourceURL).size() / 2;
        };
        return e;
    }
};

TEST_F(ConverterRun, StopReturnsConvertingRowsToPendingAndStartsNothingMore) {
    QTemporaryDir src;
    for (int i = 0; i < 6; ++i) writeBytes(src.filePath(QStringLiteral("f%1.jpg").arg(i)), QByteArray(1000 + i, 'x'));
    GatedConverter converter;
    {
        Window w(converter.env());
        const auto releaseFiles = qScopeGuard([&] { converter.gate.open(); });
        w.drop({src.path()});
        ASSERT_EQ(w.vm().tasks().size(), 6);
        // The list builds only the rows near its visible band, and how many rows the smallest window shows
        // depends on the faces that draw them: the window is made as tall as the whole list needs.
        auto* list = w.view->findChild<FileListView*>();
        Window::settle();
        auto* scroll = list->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll && scroll->widget());
        w.window.resize(w.window.width(), w.window.height() + std::max(0, scroll->widget()->height() - scroll->viewport()->height()));
        Window::settle();
        for (const ConversionTask& t : w.vm().tasks()) ASSERT_TRUE(list->row(t.id)) << t.sourceURL.toStdString() << " has no row";
        w.click("convertButton");
        ASSERT_TRUE(waitUntil([&] { return converter.gate.arrived() == 2; }));
        // The rows hear of the two conversions after the workers have started them.
        const auto spinning = [&] {
            int n = 0;
            for (const ConversionTask& t : w.vm().tasks()) n += list->row(t.id) && list->row(t.id)->indicator() == "progress";
            return n;
        };
        EXPECT_TRUE(waitUntil([&] { return spinning() == 2; })) << spinning() << " rows spin";

        w.click("convertButton");  // now "Stop"
        EXPECT_FALSE(w.vm().isConverting());
        for (const ConversionTask& t : w.vm().tasks()) {
            EXPECT_EQ(t.status, Status::pending);
            ASSERT_TRUE(list->row(t.id));
            EXPECT_EQ(list->row(t.id)->indicator(), "circle");
        }
        EXPECT_EQ(buttonText(w, "convertButton"), "Convert");
        EXPECT_TRUE(w.find<QAbstractButton>("convertButton")->isEnabled());

        // The two files already being written finish in the background; no other file starts.
        converter.gate.open();
        pumpFor(300);
        EXPECT_EQ(converter.gate.arrived(), 2);
        EXPECT_FALSE(w.vm().isConverting());
        int pending = 0;
        for (const ConversionTask& t : w.vm().tasks()) pending += t.status == Status::pending;
        EXPECT_EQ(pending, 4);
        EXPECT_EQ(buttonText(w, "convertButton"), "Convert");
    }
}

// Convert pressed again after a Stop, while the stopped run's encode of the file still runs (it can't be cut
// short, and its output is thrown away): the entry waits for it, and says so until its own conversion starts.
TEST_F(ConverterRun, AnEntryWaitingForAStoppedConversionSaysSo) {
    QTemporaryDir src;
    writeBytes(src.filePath("f.jpg"), QByteArray(1000, 'x'));
    Gate gate;
    ConverterEnvironment env;
    env.convertFile = [&gate](const ConversionJob& job) -> ConvertedFile {
        gate.wait();
        // As the writer does it: the file of a stopped run is not put in place.
        if (job.request.store.stop.stop_requested()) throw std::runtime_error("stopped");
        return 500;
    };
    const QString behindText = "Waits for the stopped conversion to end: its encode can't be cut short";
    QStringList texts;
    {
        Window w(env);
        const auto releaseFiles = qScopeGuard([&] { gate.open(); });
        const auto rowText = [&](const QUuid& id) {
            auto* list = w.view->findChild<FileListView*>();
            FileRow* row = list ? list->row(id) : nullptr;
            return row ? row->indicator() + " " + row->errorText() : QString("no row");
        };
        w.drop({src.filePath("f.jpg")});
        ASSERT_EQ(w.vm().tasks().size(), 1);
        const QUuid id = w.vm().tasks()[0].id;
        const auto behind = [&] { return w.vm().waitNote(w.vm().tasks()[0]) == behindText; };
        w.click("convertButton");
        ASSERT_TRUE(waitUntil([&] { return gate.arrived() == 1; }));
        w.click("convertButton");  // Stop
        w.click("convertButton");  // Convert again
        // Its output is named first, on a worker.
        ASSERT_TRUE(waitUntil(behind));
        Window::settle();
        EXPECT_EQ(buttonText(w, "convertButton"), "Stop");
        EXPECT_EQ(rowText(id), "circle " + behindText);
        // In each language a text of its own.
        {
            const auto english = qScopeGuard([] { LanguageManager::shared().setLocale(LanguageManager::AppLocale::en); });
            for (const auto locale : {LanguageManager::AppLocale::en, LanguageManager::AppLocale::zh, LanguageManager::AppLocale::zhHant,
                                      LanguageManager::AppLocale::ja}) {
                LanguageManager::shared().setLocale(locale);
                texts << w.vm().waitNote(w.vm().tasks()[0]).value_or(QString());
            }
        }
        // A Stop ends its turn: it is pending as before the run, and the next Convert takes it again.
        w.click("convertButton");
        ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting(); }));
        Window::settle();
        EXPECT_FALSE(w.vm().waitNote(w.vm().tasks()[0]).has_value());
        EXPECT_EQ(rowText(id), "circle ");
        w.click("convertButton");
        ASSERT_TRUE(waitUntil(behind));

        gate.open();
        ASSERT_TRUE(waitUntil([&] { return w.vm().completedCount() == 1 && !w.vm().isConverting(); }));
        Window::settle();
        EXPECT_EQ(rowText(id), "checkmark.circle.fill ");
        EXPECT_EQ(gate.arrived(), 2) << "the file is converted again, once the stopped conversion has ended";
    }
    texts.removeDuplicates();
    texts.removeAll(QString());
    EXPECT_EQ(texts.size(), 4) << texts.join(" | ").toStdString();
}

// Photos dropped from a card that has stopped answering take as long as the card to be listed: meanwhile the
// list says they are being added, on its empty state and beside the count of a list that has entries already.
TEST_F(ConverterRun, TheListSaysFilesAreBeingAddedWhileTheyAre) {
    QTemporaryDir root, src;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    for (int i = 0; i < 3; ++i) writeBytes(card.mountPoint() + QString("/IMG_%1.JPG").arg(i), QByteArray(1000, 'x'));
    writeBytes(src.filePath("local.jpg"), QByteArray(1000, 'x'));
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    Window w;
    auto* emptyLine = w.view->findChild<QLabel*>("emptyLine");
    auto* addingNote = w.view->findChild<QLabel*>("addingNote");
    ASSERT_TRUE(emptyLine && addingNote);
    EXPECT_EQ(emptyLine->text(), "Waiting for files");

    EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] {
        w.drop({card.mountPoint()}, false);
        Window::settle();
    }));
    EXPECT_TRUE(emptyLine->isVisible());
    EXPECT_EQ(emptyLine->text(), "Adding files…");
    card.thaw();
    ASSERT_TRUE(waitUntil([&] { return w.vm().tasks().size() == 3; }, 10000));
    Window::settle();
    EXPECT_FALSE(emptyLine->isVisible());
    EXPECT_FALSE(addingNote->isVisible());

    EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] {
        // Its folder is listed again: the driver is asked, whatever it told a moment ago.
        w.drop({card.mountPoint(), src.filePath("local.jpg")}, false);
        Window::settle();
    }));
    EXPECT_TRUE(addingNote->isVisible());
    EXPECT_EQ(addingNote->text(), "Adding files…");
    card.thaw();
    ASSERT_TRUE(waitUntil([&] { return w.vm().tasks().size() == 4; }, 10000));
    Window::settle();
    EXPECT_FALSE(addingNote->isVisible());
}

// The converter's main paths while the card the output goes to has stopped answering (stopped before each step,
// and the run's again as its first temporary shows on it): the run, Stop, an add from the local disk, a drop and
// Add Files from the card, the Show of a row converted onto the card, the button that shows the output folder, a
// folder on the card chosen as the output folder and then the default one, and a run to it. The window's thread
// never waits on the card for any of them; the photos added are listed once the card answers, and the folder
// chosen last stays.
TEST_F(ConverterRun, ItsMainPathsNeverWaitOnACardThatHangs) {
    QTemporaryDir root, src, more;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const QString out = card.mountPoint() + "/Converted", onCard = card.mountPoint() + "/IMG_1.JPG", onCardToo = card.mountPoint() + "/IMG_2.JPG";
    const QString done = card.mountPoint() + "/Done";
    for (const QString& folder : {out, done}) ASSERT_TRUE(QDir().mkpath(folder));
    encodeImage(photo(48, 32, 1), ImageFileType::jpeg, onCard, {.threads = 1});
    encodeImage(photo(48, 32, 3), ImageFileType::jpeg, onCardToo, {.threads = 1});
    encodeImage(photo(48, 32, 2), ImageFileType::jpeg, more.filePath("local.jpg"), {.threads = 1});
    encodeImage(photo(48, 32, 4), ImageFileType::jpeg, more.filePath("first.jpg"), {.threads = 1});
    writePhotoSet(src.path(), 2);
    Window w;
    OutputSettingsModel& output = w.vm().outputSettings();
    // A photo converted onto the card while it answers, for its row's Show.
    output.outputMode.set(OutputMode::custom(done));
    ASSERT_TRUE(waitUntil([&] { return output.outputMode().driveNoted(); }, 10000));
    w.drop({more.filePath("first.jpg")});
    w.click("convertButton");
    ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting() && w.vm().completedCount() == 1; }, 30000));
    const QUuid converted = w.vm().tasks().front().id;
    output.outputMode.set(OutputMode::custom(out));
    ASSERT_TRUE(waitUntil([&] { return output.outputMode().driveNoted(); }, 10000));
    w.drop({src.path()});
    const qsizetype listed = w.vm().tasks().size();
    ASSERT_GT(listed, 0);

    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"a run", [&] { w.click("convertButton"); }},
        {"Stop", [&] { w.click("convertButton"); }},
        {"an add from the local disk", [&] { w.drop({more.filePath("local.jpg")}, false); }},
        {"a drop from the card", [&] { w.drop({onCard}, false); }},
        {"Add Files from the card",
         [&] {
             w.scripted.answers.push_back(QStringList{onCardToo});
             w.controller().browseForFiles(&w.window);
         }},
        {"the Show of a row converted onto the card",
         [&] {
             Window::settle();
             FileRow* row = w.view->findChild<FileListView*>()->row(converted);
             auto* show = row ? row->findChild<QAbstractButton*>(QStringLiteral("revealButton")) : nullptr;
             ASSERT_TRUE(show && show->isVisible()) << "the row has no Show";
             QTest::mouseClick(show, Qt::LeftButton);
         }},
        {"the output folder's Show button", [&] { w.click("revealOutputButton"); }},
        {"a folder on the card chosen",
         [&] {
             w.scripted.answers.push_back(QStringList{card.mountPoint() + "/Other"});
             w.controller().chooseOutputFolder(&w.window);
         }},
        {"the default folder chosen", [&] { w.controller().useDefaultOutputFolder(); }},
        {"a run to the default folder", [&] { w.click("convertButton"); }},
        {"its Stop", [&] { w.click("convertButton"); }},
    };
    std::optional<OnFirstEntry> firstTemporary;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Stopped before the step, so that a call on the card in its own handler waits on it.
        WindowThreadWatchdog watchdog(watchingCard(card));
        card.freeze();
        step.act();
        if (&step == &steps.front()) {
            pumpFor(300);
            firstTemporary.emplace(out, [&] { card.freeze(); });
            card.thaw();
            EXPECT_TRUE(waitUntil([&] { return firstTemporary->happened(); }, 30000)) << "the run wrote nothing";
            EXPECT_TRUE(w.vm().isConverting());
        }
        pumpFor(500);
        watchdog.end();
        EXPECT_FALSE(watchdog.driveWait()) << watchdog.summary();
    }
    EXPECT_FALSE(w.vm().isConverting()) << "Stop did not stop the run";
    const auto listedPath = [&](const QString& path) {
        return std::any_of(w.vm().tasks().begin(), w.vm().tasks().end(), [&](const ConversionTask& t) { return t.sourceURL == path; });
    };
    EXPECT_FALSE(listedPath(onCard));
    EXPECT_FALSE(output.outputMode().isCustom());

    card.thaw();
    EXPECT_TRUE(waitUntil([&] {
        return listedPath(onCard) && listedPath(onCardToo) && listedPath(more.filePath("local.jpg")) && !w.vm().isAddingFiles();
    }, 30000)) << "the photos added were never listed";
    EXPECT_FALSE(output.outputMode().isCustom()) << "the card's late answer took the folder back";
}

// A photo that lands in the watched folder while the user's run converts waits for it, then is converted by a run
// of its own with nobody pressing Convert, with the watcher's own timing and the real reader and writer: its row
// ends done and Convert has nothing left.
TEST_F(ConverterRun, APhotoTheWatchedFolderGetsDuringARunIsConvertedWhenItEnds) {
    QTemporaryDir src, watched, staging, out;
    encodeImage(photo(32, 24, 1), ImageFileType::jpeg, src.filePath("dropped.jpg"), {.threads = 1});
    Gate gate;
    ConverterEnvironment env;
    env.convertFile = [&gate](const ConversionJob& job) {
        if (QFileInfo(job.sourceURL).fileName() == "dropped.jpg") gate.wait();
        return convertFileWithImageWriter(job);
    };
    Window w(env);
    const auto releaseFiles = qScopeGuard([&] { gate.open(); });
    w.vm().outputSettings().outputMode.set(OutputMode::custom(out.path()));
    w.vm().startWatching(watched.path(), false);
    w.drop({src.filePath("dropped.jpg")});
    w.click("convertButton");
    ASSERT_TRUE(waitUntil([&] { return gate.arrived() == 1; }));

    encodeImage(photo(32, 24, 2), ImageFileType::jpeg, staging.filePath("landed.jpg"), {.threads = 1});
    ASSERT_TRUE(QDir().rename(staging.filePath("landed.jpg"), watched.filePath("landed.jpg")));
    ASSERT_TRUE(waitUntil([&] { return w.vm().tasks().size() == 2; }, 10000));
    Window::settle();
    const QUuid landed = w.vm().tasks()[1].id;
    EXPECT_EQ(w.vm().tasks()[1].status, Status::pending);
    ASSERT_TRUE(w.view->findChild<FileListView*>()->row(landed));
    EXPECT_EQ(w.view->findChild<FileListView*>()->row(landed)->indicator(), "circle");
    EXPECT_TRUE(w.vm().isConverting());
    EXPECT_EQ(buttonText(w, "convertButton"), "Stop");

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return w.vm().completedCount() == 2 && !w.vm().isConverting(); }, 20000))
        << "landed.jpg " << (w.vm().tasks()[1].status == Status::pending ? "still waits" : "did not complete");
    Window::settle();
    FileRow* row = w.view->findChild<FileListView*>()->row(landed);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->indicator(), "checkmark.circle.fill");
    EXPECT_EQ(w.find<QLabel>("fileCounter")->text(), "2/2");
    EXPECT_EQ(buttonText(w, "convertButton"), "Convert");
    EXPECT_FALSE(w.find<QAbstractButton>("convertButton")->isEnabled());
    const DecodedImage written = ImageSource::open(out.filePath("landed.heic")).decode();
    EXPECT_EQ(written.pixels.cols, 32);
    EXPECT_EQ(written.pixels.rows, 24);
    w.vm().stopWatching();
}

// Nanoseconds this thread has waited on a run queue so far (the second figure of its schedstat).
qint64 mainThreadRunQueueWaitNs() {
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() : 0;
}

TEST_F(ConverterRun, TheWindowStaysResponsiveWhileAHundredFilesConvert) {
    QTemporaryDir src, out;
    for (int i = 0; i < 100; ++i) encodeImage(photo(32, 24, i), ImageFileType::jpeg, src.filePath(QStringLiteral("p%1.jpg").arg(i, 3, 10, QChar('0'))),
                                              {.threads = 1});
    Window w;
    w.vm().outputSettings().outputFormat.set(OutputFormat::jpeg);
    w.vm().outputSettings().outputMode.set(OutputMode::custom(out.path()));
    w.drop({src.path()});
    ASSERT_EQ(w.vm().tasks().size(), 100);

    // A probe on the main thread: the longest gap between its ticks is the longest stall. The time the
    // thread stood ready while the scheduler ran others (a loaded machine) is not ours and is taken out;
    // work on the thread and waits it blocks in still count.
    QElapsedTimer clock;
    qint64 last = 0, lastWaited = 0, worst = 0;
    QTimer probe;
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed(), waited = mainThreadRunQueueWaitNs();
        worst = std::max(worst, (now - last) - (waited - lastWaited));
        last = now;
        lastWaited = waited;
    });
    w.click("convertButton");
    clock.start();
    lastWaited = mainThreadRunQueueWaitNs();
    probe.start();
    ASSERT_TRUE(waitUntil([&] { return !w.vm().isConverting(); }, 120000));
    probe.stop();
    EXPECT_EQ(w.vm().completedCount(), 100);
    const double worstMs = worst / 1e6;
    std::cout << "worst main-thread stall while 100 files converted: " << worstMs << " ms\n";
    RecordProperty("worst_stall_ms", QString::number(worstMs, 'f', 1).toStdString());
    // The goal (tens of ms) is measured in bench/; this bound is met by any machine and broken only by conversion
    // work done on the window's thread. The time the thread stood ready while others ran is not counted.
    EXPECT_LT(worstMs, 1000.0);
}

} // namespace
