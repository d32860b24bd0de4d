// The post sheet and the "My posts" sheet, offscreen, against the fake web service.
#include "community/CommunityTestSupport.hpp"

#include "account/APIError.hpp"
#include "community/MyPostsViewModel.hpp"
#include "community/PostThumbnail.hpp"
#include "ui/main/ComposePostSheet.hpp"
#include "ui/main/MyPostsSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace morv;
using namespace morv::test;
using B = FakePostBackend;

namespace {

// Finds a child by its object name and by type T, so a widget of another class under the same name
// counts as missing. A miss is recorded as a non-fatal failure and returns null, which callers
// here dereference at once. The object names in the sheets are therefore part of what these tests
// depend on. The default QWidget is enough for visibility and enabled checks.
template <typename T = QWidget>
T* child(QWidget& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromLatin1(name));
    if (!found) ADD_FAILURE() << "no child " << name;
    return found;
}

// Each call makes a new UUID, so two sheets in one test never share a payload id. Passing an empty
// QString gives a payload without a film stock.
ComposePostSheet::Payload payload(const QString& filmStock = QStringLiteral("Kodak Portra 400")) {
    return {QUuid::createUuid(), testPicture(600, 400, {}), filmStock};
}

// Encodes a flat 160 × 120 picture in memory as a real JPEG, so the thumbnail code has something
// it can decode. The buffer owns its bytes, and the returned QByteArray keeps them after the
// buffer is gone.
QByteArray jpegOf(QColor color) {
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(color);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 90);
    return buffer.data();
}

} // namespace

// Holds back the answer to the creation request, which freezes the run at its last stage. The
// widgets can then be checked while posting is still under way, and the answer is released to let
// the run finish.
TEST(ComposePostSheet, PostsWithProgressThenCloses) {
    CommunityRig rig;
    int posted = 0;
    ComposePostSheet sheet(payload(), rig.auth.get(), rig.client.get(), [&] { ++posted; });
    sheet.show();
    EXPECT_TRUE(child(sheet, "filmStockLine")->isVisible());
    EXPECT_EQ(child<QLabel>(sheet, "filmStockLine")->text(), "Kodak Portra 400");
    EXPECT_EQ(child<QAbstractButton>(sheet, "postButton")->text(), "Post");
    EXPECT_FALSE(child(sheet, "postProgress")->isVisible());
    // The outer spaces, the non-breaking space and the final newline must all reach the service
    // unchanged. QPlainTextEdit::toPlainText() would turn U+00A0 into a plain space, so reading
    // the caption that way would fail the comparison further down.
    child<QPlainTextEdit>(sheet, "postCaption")->setPlainText(QStringLiteral("  Fog at\u00a0dawn\n"));

    std::vector<double> seen;
    // stateChanged also fires when something other than the progress changed, so a value equal to
    // the last one is skipped. The empty() test comes first because back() on an empty vector is
    // undefined.
    QObject::connect(&sheet, &ComposePostSheet::stateChanged, [&] {
        if (sheet.progress() && (seen.empty() || seen.back() != *sheet.progress())) seen.push_back(*sheet.progress());
    });
    // Must be queued before the click; otherwise the creation would get the backend's ordinary
    // answer and the sheet could close before it is looked at.
    rig.service.enqueue(B::createPath, FakeResponse::held());
    child<QAbstractButton>(sheet, "postButton")->click();
    // Waits for both sides: the service has the request in hand and the sheet has reached its last
    // stage. 0.75 is exact in binary, so comparing with == is sound.
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::createPath) == 1 && sheet.progress() == 0.75; }, 20000));
    EXPECT_TRUE(child(sheet, "postProgress")->isVisible());
    EXPECT_FALSE(child(sheet, "cancelButton")->isEnabled());
    EXPECT_FALSE(child(sheet, "postButton")->isEnabled());
    // A second press starts nothing.
    sheet.startPosting();
    // A run asks for an upload URL before anything else, so a second run would show up as a second
    // request on this path.
    EXPECT_EQ(rig.service.requests(B::signPath).size(), 1);

    rig.service.release(B::createPath, FakeResponse::json(200, R"({"success":true,"post":{"id":"p1"}})"));
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }, 20000));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The four stages in order, each once. The last is 0.75, not 1.0: the progress is cleared when
    // the run ends, which the next line checks.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.1, 0.25, 0.75}));
    EXPECT_FALSE(sheet.progress());
    const auto create = nlohmann::json::parse(rig.service.requests(B::createPath).back().body.toStdString());
    // Compares the caption as sent, character for character, with what was typed above.
    EXPECT_EQ(create.at("caption"), "  Fog at\u00a0dawn\n");
    EXPECT_EQ(create.at("film_stock"), "Kodak Portra 400");

    // Without a film stock the line is hidden and no stock is sent.
    ComposePostSheet plain(payload(QString()), rig.auth.get(), rig.client.get(), [] {});
    // The one queued answer is used up by now, so this post gets the backend's normal reply.
    plain.show();
    EXPECT_FALSE(child(plain, "filmStockLine")->isVisible());
    plain.startPosting();
    ASSERT_TRUE(waitUntil([&] { return !plain.isVisible(); }, 20000));
    // back() picks the second sheet's creation, as the first sheet's is still in the list. The key
    // itself must be absent; a null or an empty string would fail here.
    EXPECT_FALSE(nlohmann::json::parse(rig.service.requests(B::createPath).back().body.toStdString()).contains("film_stock"));
}

TEST(ComposePostSheet, OfflineFailureThenRetry) {
    CommunityRig rig;
    int posted = 0;
    ComposePostSheet sheet(payload(), rig.auth.get(), rig.client.get(), [&] { ++posted; });
    sheet.show();
    rig.backend.offline = true;
    child<QAbstractButton>(sheet, "postButton")->click();
    // Waits for the error as well as the end of the run, so a run that ended without a message
    // times out here and *sheet.error() below is never read empty.
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting() && sheet.error(); }, 30000));
    const QString noNetwork = APIError::network(QNetworkReply::RemoteHostClosedError).errorDescription();
    // The message joins the stage that failed to the network error's own text. That text is taken
    // from APIError, so rewording it there does not break this test.
    EXPECT_EQ(sheet.error(), QStringLiteral("Failed while getting an upload URL. ") + noNetwork);
    EXPECT_EQ(child<QLabel>(sheet, "postError")->text(), *sheet.error());
    EXPECT_TRUE(child(sheet, "postError")->isVisible());
    EXPECT_TRUE(child(sheet, "offlineLabel")->isVisible());
    EXPECT_EQ(child<QLabel>(sheet, "offlineLabel")->text(), "Offline");
    EXPECT_EQ(child<QAbstractButton>(sheet, "postButton")->text(), "Retry");
    EXPECT_TRUE(child(sheet, "postButton")->isEnabled());
    EXPECT_TRUE(child(sheet, "cancelButton")->isEnabled());
    EXPECT_FALSE(child(sheet, "postProgress")->isVisible());
    EXPECT_EQ(posted, 0);

    rig.backend.offline = false;
    child<QAbstractButton>(sheet, "postButton")->click();
    // Read straight after the click, without a wait: Retry has to clear the old error and the
    // offline mark in the press itself, not when the new run gets its first answer.
    EXPECT_FALSE(sheet.error());
    EXPECT_FALSE(sheet.isOffline());
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }, 20000));
    EXPECT_EQ(posted, 1);
    // The failed try stopped before the creation, so only the retry left a row.
    EXPECT_EQ(rig.backend.rows.size(), 1u);
}

// Post pressed once, and the connection closes once the service has read the creation: one request, a message that
// the outcome is unknown (not "offline", not a failure), and no orphan claimed for a post that may exist.
TEST(ComposePostSheet, APostWhoseAnswerIsLostIsSentOnceAndSaidUnknown) {
    CommunityRig rig;
    ComposePostSheet sheet(payload(), rig.auth.get(), rig.client.get(), [] {});
    sheet.show();
    // This drop is queued on the creation path in place of the backend's reply, so no post is
    // stored. In the next test the drop comes after storing, which is what makes the two retries
    // end differently.
    rig.service.enqueue(B::createPath, FakeResponse::dropped());
    child<QAbstractButton>(sheet, "postButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting() && sheet.error(); }, 30000));
    // A creation is not repeated automatically after a lost answer, since a repeat could make a
    // second post.
    EXPECT_EQ(rig.service.requests(B::createPath).size(), 1);
    EXPECT_EQ(sheet.error(), "The connection closed before the server answered; it may or may not have gone through");
    EXPECT_FALSE(child(sheet, "offlineLabel")->isVisible());
    // The journal holds uploads known to belong to no post. While the outcome is open, the upload
    // is listed under uncertainPosts instead.
    EXPECT_FALSE(journal(alice));
    // The next post reads the user's posts first; the upload that made no post is an orphan then.
    const QStringList uncertain = PostUploader::uncertainPosts(alice);
    ASSERT_EQ(uncertain.size(), 1);
    child<QAbstractButton>(sheet, "postButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }, 20000));
    // The retry found no post for the earlier upload, so exactly that entry moves to the journal.
    // The copy taken before the click is what it is compared with.
    EXPECT_EQ(journal(alice), std::optional<QStringList>(uncertain));
}

// The service stored the post and closed before answering: Retry reads the user's posts, finds it, makes no other,
// and the sheet says the earlier try had gone through until Done closes it.
TEST(ComposePostSheet, RetryAfterAnUnknownOutcomeFindsThePostMadeAndSaysSo) {
    CommunityRig rig;
    int posted = 0;
    ComposePostSheet sheet(payload(), rig.auth.get(), rig.client.get(), [&] { ++posted; });
    sheet.show();
    // The backend adds the row first and only then drops the connection, so the post exists
    // although the sheet sees the same lost answer as in the test above.
    rig.backend.afterStoring.push_back(FakeResponse::dropped());
    child<QAbstractButton>(sheet, "postButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting() && sheet.error(); }, 30000));
    EXPECT_EQ(child<QAbstractButton>(sheet, "postButton")->text(), "Retry");
    EXPECT_FALSE(child(sheet, "postGoneThrough")->isVisible());

    child<QAbstractButton>(sheet, "postButton")->click();
    // Finding the earlier post neither closes the sheet nor sets an error, so the end of the run
    // is all there is to wait for. This works because the click marks the sheet as submitting
    // before it returns; otherwise the wait would pass at once.
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting(); }, 30000));
    EXPECT_EQ(rig.backend.rows.size(), 1u);
    // Counts both presses: the first sent the creation, and the retry only read the list.
    EXPECT_EQ(rig.service.requests(B::createPath).size(), 1);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.hadGoneThrough());
    EXPECT_FALSE(sheet.error());
    EXPECT_FALSE(child(sheet, "postError")->isVisible());
    EXPECT_TRUE(child(sheet, "postGoneThrough")->isVisible());
    EXPECT_EQ(child<QLabel>(sheet, "postGoneThrough")->text(),
              "The earlier try had gone through: your post is already up, and it wasn't posted again.");
    // The callback has already run here, before Done is pressed. It fires when the post is found,
    // not when the sheet closes, and pressing Done must not start another post.
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(journal(alice));
    EXPECT_EQ(child<QAbstractButton>(sheet, "postButton")->text(), "Done");
    child<QAbstractButton>(sheet, "postButton")->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(rig.backend.rows.size(), 1u);
}

TEST(ComposePostSheet, SignedOutCancelAndClosingDuringTheUpload) {
    CommunityRig rig;
    {
        rig.auth->signOut();
        ComposePostSheet sheet(payload(), rig.auth.get(), rig.client.get(), [] {});
        sheet.show();
        sheet.startPosting();
        // No wait is needed: the missing sign-in is noticed inside startPosting(), before any
        // request goes out.
        EXPECT_EQ(sheet.error(), QStringLiteral("Sign in first"));
        EXPECT_EQ(child<QAbstractButton>(sheet, "postButton")->text(), "Retry");
        // Cancel closes at once.
        child<QAbstractButton>(sheet, "cancelButton")->click();
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
        EXPECT_TRUE(rig.service.requests().isEmpty());
    }
    rig.signInAs(alice, QStringLiteral("access-1"));
    // Sets the request counts back to zero, so those below cover only the two runs that follow.
    rig.service.clearRequests();
    // Held by pointer so that the test can destroy the sheet in the middle of a run. Neither run
    // may complete, so the callback fails the test if it is ever called.
    auto sheet = std::make_unique<ComposePostSheet>(payload(), rig.auth.get(), rig.client.get(), [] { ADD_FAILURE() << "posted"; });
    sheet->show();
    rig.service.enqueue(B::createPath, FakeResponse::held());
    sheet->startPosting();
    sheet->startPosting();  // a second start while the run is under way sends nothing (counted below)
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(B::createPath) == 1; }, 20000));
    // The presenter takes the sheet away: the run stops without a message.
    sheet->hide();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isSubmitting(); }, 20000));
    EXPECT_FALSE(sheet->error());
    EXPECT_FALSE(sheet->progress());
    // Here the sheet's own hiding ended the run after the upload, and the upload goes into the
    // journal at once, unlike after a dropped answer. The ASSERT guards the dereference on the
    // next line.
    ASSERT_TRUE(journal(alice));
    EXPECT_EQ(journal(alice)->size(), 1);

    // Deleted during a run: nothing touches the sheet afterwards.
    rig.service.enqueue(B::createPath, FakeResponse::held());
    // The same sheet, with the same payload, can be shown and started again after a run that
    // hiding had stopped.
    sheet->show();
    sheet->startPosting();
    // The first held request may still count until the service sees its connection go.
    ASSERT_TRUE(waitUntil([&] { return rig.service.requests(B::createPath).size() == 2; }, 20000));
    sheet.reset();
    // The second upload is journaled although the sheet no longer exists, so that bookkeeping must
    // not depend on the sheet being alive. The first operand keeps an empty journal from being
    // dereferenced.
    ASSERT_TRUE(waitUntil([&] { return journal(alice) && journal(alice)->size() == 2; }, 20000));
}

// The row's date: the abbreviated date and the short time, in the locale's own words and order.
TEST(MyPostsSheet, DatesInTheLocalesAbbreviatedStyle) {
    // A local time without a zone, so the expected texts hold wherever the test runs. The
    // afternoon hour tells 12-hour from 24-hour clocks, and the single-digit day and month would
    // show any zero padding.
    const QDateTime at(QDate(2026, 1, 2), QTime(15, 4));
    struct Case {
        QLocale locale;
        QString text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Jan 2, 2026, 3:04 PM"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "2026年1月2日, 15:04"},
        {QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China), "2026年1月2日, 15:04"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), "2026年1月2日, 下午3:04"},
        {QLocale(QLocale::German, QLocale::Germany), "2. Jan. 2026, 15:04"},
        // The C locale's short time carries seconds; the row's never does.
        {QLocale::c(), "2 Jan 2026, 15:04"},
    };
    for (const Case& c : cases) EXPECT_EQ(MyPostsSheet::dateText(at, c.locale), c.text) << c.locale.name().toStdString();
}

TEST(MyPostsSheet, RowsWithThumbnailsFromTheService) {
    CommunityRig rig;
    rig.backend.objects.insert("posts/a.jpg", jpegOf(QColor(200, 120, 40)));
    // The reference is not used again after the next addRow, so it does not matter whether adding
    // a row moves the others. The same goes for the one below.
    auto& full = rig.backend.addRow(alice, "Morning fog over the harbour", "2026-01-03T10:00:00Z");
    full.filmStock = "Portra 400";
    full.photoURL = rig.backend.publicURL("posts/a.jpg");
    auto& bare = rig.backend.addRow(alice, "", "2026-01-02T10:00:00Z");
    // Without a date the row goes to the end, whatever order it was added in. The dated rows come
    // newest first, so the list reads 3 January, 1 January, undated.
    bare.createdAt.reset();
    bare.photoURL = QStringLiteral("http://cdn.example/b.jpg");
    rig.backend.addRow(alice, "No picture", "2026-01-01T10:00:00Z");

    MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
    MyPostsSheet sheet(&vm);
    sheet.show();
    const QAbstractItemModel& rows = *sheet.rowModel();
    auto data = [&](int i, int role) { return rows.data(rows.index(i, 0), role).toString(); };
    // The rows appear before their pictures do, so the wait also covers the first thumbnail.
    ASSERT_TRUE(waitUntil([&] {
        return vm.hasLoadedOnce() && rows.rowCount() == 3 && data(0, MyPostsSheet::ThumbnailStateRole) == "loaded";
    }, 20000));
    EXPECT_EQ(data(0, Qt::DisplayRole), "Morning fog over the harbour");
    // Only the start is compared, because the date after it depends on the locale of the machine.
    EXPECT_TRUE(data(0, MyPostsSheet::MetaRole).startsWith("Portra 400 "));
    EXPECT_EQ(data(1, Qt::DisplayRole), "No picture");
    EXPECT_EQ(data(2, Qt::DisplayRole), "(no caption)");
    // This row has neither a film stock nor a date, so nothing is left for its second line.
    EXPECT_EQ(data(2, MyPostsSheet::MetaRole), "");
    EXPECT_EQ(data(0, MyPostsSheet::ThumbnailStateRole), "loaded");
    EXPECT_EQ(data(1, MyPostsSheet::ThumbnailStateRole), "loading");  // nothing to load
    EXPECT_EQ(data(2, MyPostsSheet::ThumbnailStateRole), "failed");   // http is refused
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(sheet.actionRect(i, MyPostsSheet::RowAction::view).isEmpty()) << i;
        EXPECT_FALSE(sheet.actionRect(i, MyPostsSheet::RowAction::remove).isEmpty()) << i;
    }
    EXPECT_FALSE(child(sheet, "emptyState")->isVisible());
    EXPECT_FALSE(child(sheet, "loadingSpinner")->isVisible());
    const auto fetched = rig.service.requests(B::objectPath);
    // Only the first row has a picture that may be fetched from the store. The request for it must
    // not carry the user's access token.
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_FALSE(fetched[0].header("Authorization"));
    // The pictures go with the sheet.
    sheet.hide();
    EXPECT_TRUE(sheet.thumbnails().isEmpty());
}

TEST(MyPostsSheet, DeleteAsksFirst) {
    CommunityRig rig;
    rig.backend.addRow(alice, "keep", "2026-01-01T10:00:00Z");
    // The newer post, so it is row 0, the row pressDelete clicks. The id is copied out here to be
    // compared with the dialog's target and the request body.
    const QString doomed = rig.backend.addRow(alice, "remove", "2026-01-02T10:00:00Z").id;
    MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
    MyPostsSheet sheet(&vm);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return vm.hasLoadedOnce() && sheet.rowModel()->rowCount() == 2; }, 20000));

    // Clicks where the list paints its delete action, in viewport coordinates, and checks that the
    // question names the right post. ASSERT_TRUE needs a function returning void, which this
    // lambda is; a failure there leaves the lambda only, not the test.
    auto pressDelete = [&] {
        QTest::mouseClick(sheet.listView()->viewport(), Qt::LeftButton, {},
                          sheet.actionRect(0, MyPostsSheet::RowAction::remove).center());
        ASSERT_TRUE(sheet.confirmation() && sheet.confirmation()->isVisible());
        EXPECT_EQ(sheet.confirmDelete(), doomed);
        EXPECT_EQ(sheet.confirmation()->text(), "Delete this post?");
        EXPECT_EQ(sheet.confirmation()->informativeText(), "It will disappear on every device.");
    };
    pressDelete();
    sheet.confirmation()->findChild<QPushButton*>("cancelDeleteButton")->click();
    EXPECT_FALSE(sheet.confirmDelete());
    // Gives a request that was wrongly queued by Cancel the chance to go out before the next line
    // checks that none did.
    QApplication::processEvents();
    EXPECT_TRUE(rig.service.requests(B::deletePostPath).isEmpty());

    pressDelete();
    sheet.confirmation()->findChild<QPushButton*>("confirmDeleteButton")->click();
    EXPECT_FALSE(sheet.confirmDelete());
    ASSERT_TRUE(waitUntil([&] { return sheet.rowModel()->rowCount() == 1; }, 20000));
    const auto sent = rig.service.requests(B::deletePostPath);
    ASSERT_EQ(sent.size(), 1);
    // The whole body is compared, so an extra field would fail as well as a wrong id.
    EXPECT_EQ(nlohmann::json::parse(sent[0].body.toStdString()), (nlohmann::json{{"post_id", doomed.toStdString()}}));
    EXPECT_EQ(sheet.rowModel()->index(0, 0).data().toString(), "keep");
}

TEST(MyPostsSheet, EmptyStateAndRefreshMessage) {
    {
        CommunityRig rig;
        MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
        MyPostsSheet sheet(&vm);
        sheet.show();
        ASSERT_TRUE(waitUntil([&] { return vm.hasLoadedOnce(); }, 20000));
        EXPECT_TRUE(child(sheet, "emptyState")->isVisible());
        EXPECT_EQ(child<QLabel>(sheet, "emptyState")->text(), "Nothing posted from this computer yet");
        // The list stays visible under the empty message; it is not swapped out for it.
        EXPECT_TRUE(child(sheet, "postList")->isVisible());
        EXPECT_FALSE(child(sheet, "refreshError")->isVisible());
    }
    CommunityRig rig;
    MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
    // QFile::open does not create missing folders, so the cache folder has to be made first.
    QDir().mkpath(rig.cacheDir());
    QFile cache(*vm.cachePath(alice));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write(MyPostsViewModel::encodeCache({{"c1", "Cached", std::nullopt, std::nullopt, std::nullopt}}));
    // Closing flushes the bytes to disk. The file must be complete before the sheet is shown,
    // because that is when the cached row gets read.
    cache.close();
    // With the refresh failing, the one row seen below can only come from the cache. The error is
    // shown beside it, and the failed load still counts as having loaded once.
    rig.service.enqueue(B::tablePath, FakeResponse::json(500, "boom"));
    MyPostsSheet sheet(&vm);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return vm.hasLoadedOnce(); }, 20000));
    EXPECT_EQ(sheet.rowModel()->rowCount(), 1);
    EXPECT_TRUE(child(sheet, "refreshError")->isVisible());
    EXPECT_EQ(child<QLabel>(sheet, "refreshError")->text(), "Server error. Try again later.");
    EXPECT_FALSE(child(sheet, "emptyState")->isVisible());
}

// A hostile answer keeps the window: 10,000 rows in the cache and a 5 MB caption from the service show the first
// 100 rows and a message; 10,000 rows with a 3 MB caption show 100 rows, the caption cut, on two lines.
TEST(MyPostsSheet, AHugeAnswerShowsBounded) {
    // Builds the JSON for both the cache and the service, which differ in the key for the film
    // stock. Only row 0 gets the given caption: with a count of 3 the captions are the given one,
    // "c1" and "c2".
    auto rows = [](int count, const std::string& caption, const char* stockKey) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
            list.push_back({{"id", "p" + std::to_string(i)}, {"caption", i == 0 ? caption : "c" + std::to_string(i)}, {stockKey, "HP5"}});
        return QByteArray::fromStdString(list.dump());
    };
    CommunityRig rig;
    MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
    QDir().mkpath(rig.cacheDir());
    QFile cache(*vm.cachePath(alice));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write(rows(10000, "cached", "filmStock"));
    cache.close();
    // 5 << 20 is 5,242,880 characters in a single row, and the answer is refused whole. The next
    // one has 3,145,728 characters plus about half a million bytes of short rows and is accepted,
    // so the size limit has to lie between the two.
    rig.service.enqueue(B::tablePath, FakeResponse::json(200, rows(1, std::string(5 << 20, 'x'), "film_stock")));
    rig.service.enqueue(B::tablePath, FakeResponse::json(200, rows(10000, std::string(3 << 20, 'y'), "film_stock")));

    MyPostsSheet sheet(&vm);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return vm.hasLoadedOnce() && !vm.isLoading(); }, 20000));
    // The refresh was refused, so these are the cached rows, and the cut to 100 applies to the
    // cache as well as to an answer.
    ASSERT_EQ(sheet.rowModel()->rowCount(), 100);
    EXPECT_EQ(sheet.rowModel()->index(0, 0).data().toString(), "cached");
    EXPECT_EQ(child<QLabel>(sheet, "refreshError")->text(), "The server's answer was too large to read");

    // Showing the sheet again starts a new refresh, which takes the second queued answer.
    sheet.hide();
    sheet.show();
    // The request count is needed too: isLoading() is already false after the first refresh and
    // could let the wait pass before the second one starts.
    ASSERT_TRUE(waitUntil([&] { return rig.service.requests(B::tablePath).size() == 2 && !vm.isLoading(); }, 20000));
    QApplication::processEvents();
    ASSERT_EQ(sheet.rowModel()->rowCount(), 100);
    // The model keeps 2,000 of the 3,145,728 characters. Those still do not fit on two lines, so
    // the second line ends in an ellipsis.
    EXPECT_EQ(sheet.rowModel()->index(0, 0).data().toString(), QString(2000, QLatin1Char('y')));
    const QStringList lines = sheet.captionLines(0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_FALSE(child(sheet, "refreshError")->isVisible());
}

// Opened over its cache and refreshed with the same rows, the list is built once, and only the captions of rows in
// sight are laid out; a refresh that changes one row lays out that row alone again.
TEST(MyPostsSheet, RowsAreBuiltOnceAndLaidOutInSightOnly) {
    CommunityRig rig;
    // Every row gets its own minute, which fixes the order. For i = 75 the caption is 2,000 times
    // 'x' (75 % 26 = 23) and the time is 01:15. The last row added, i = 99 at 01:39, is the newest
    // and becomes row 0.
    for (int i = 0; i < 100; ++i)
        rig.backend.addRow(alice, QString(2000, QChar(u'a' + i % 26)),
                           QStringLiteral("2026-01-01T%1:%2:00Z").arg(i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')));
    {
        // Fills the cache file and is gone before the second view model opens, so the sheet starts
        // from the cache with exactly the rows the service will send.
        MyPostsViewModel first(rig.client.get(), rig.auth.get(), rig.cacheDir());
        await(first.refresh());
        ASSERT_TRUE(QFile::exists(*first.cachePath(alice)));
    }
    MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
    MyPostsSheet sheet(&vm);
    // Attached before the sheet is shown, so filling the list from the cache is counted.
    QSignalSpy resets(sheet.rowModel(), &QAbstractItemModel::modelReset);
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return vm.hasLoadedOnce() && !vm.isLoading() && sheet.captionsLaidOut() > 0; }, 20000));
    // Paints at once and a further time. Captions already laid out must not be laid out again, or
    // the count below would exceed the rows in sight.
    sheet.listView()->viewport()->repaint();
    EXPECT_EQ(rig.service.requests(B::tablePath).size(), 2);
    EXPECT_FALSE(vm.refreshError());
    // The single reset comes from the cache; the refresh brought equal rows and must leave the
    // model alone.
    EXPECT_EQ(resets.size(), 1);
    const int rowHeight = sheet.listView()->visualRect(sheet.rowModel()->index(0, 0)).height();
    ASSERT_GT(rowHeight, 0);
    // The 2 allows for rows cut off at the top and bottom edges. With a viewport 400 high and rows
    // of 90, say, that gives 4 + 2 = 6.
    const int inSight = sheet.listView()->viewport()->height() / rowHeight + 2;
    const int laidOut = sheet.captionsLaidOut();
    EXPECT_LE(laidOut, inSight);

    // back() is the newest post and so row 0. It has to be a row in sight, as a change further
    // down would lay out nothing.
    rig.backend.rows.back().caption = QStringLiteral("changed");
    await(vm.refresh());
    ASSERT_EQ(sheet.rowModel()->index(0, 0).data().toString(), "changed");
    ASSERT_TRUE(waitUntil([&] { return sheet.captionsLaidOut() > laidOut; }, 20000));
    sheet.listView()->viewport()->repaint();
    // The model was reset a second time, yet only the changed caption was laid out, so finished
    // layouts have to survive a reset.
    EXPECT_EQ(sheet.captionsLaidOut(), laidOut + 1);
    EXPECT_EQ(resets.size(), 2);
}

// What a hostile service sends as a thumbnail is bounded before the sheet holds it: a body that claims 200 MB is cut
// at the cap, a picture past the cap is refused, a header that claims 20,000 × 20,000 pixels is refused, a redirect
// loop is followed a few times, bytes that are no picture fail. A good picture shows. The pictures go when the
// sheet closes.
TEST(MyPostsSheet, HostileThumbnailsAreRefusedOrBounded) {
    CommunityRig rig;
    const QByteArray good = jpegOf(QColor(40, 160, 90));
    const QString loop = QStringLiteral("/thumb/loop");
    // The address redirects to itself, so only the client's own limit on redirects ends the chain.
    rig.service.route(loop, [&](const FakeRequest&) {
        return FakeResponse{302, {}, "text/plain", {{"Location", (rig.service.baseURL() + loop).toUtf8()}}};
    });
    // claimed is the length the answer announces when it differs from the body actually sent.
    auto picture = [](QByteArray body, std::optional<qint64> claimed = std::nullopt) {
        return FakeResponse{200, std::move(body), "image/jpeg", {}, false, false, claimed};
    };
    // Zeros after the end of a JPEG do not stop it from decoding, so a padded picture can fail
    // only for its size. The size asked for must be at least that of the good picture.
    auto padded = [&](qint64 size) { return good + QByteArray(size - good.size(), '\0'); };
    // The streaming case announces 200 << 20 = 209,715,200 bytes but sends only 262,144 past the
    // cap, enough to show that reading stops there. The next case is a single byte over. The
    // corrupt one begins like a JPEG, so looking at the first bytes alone would not reject it.
    const struct Case {
        const char* name;
        std::optional<FakeResponse> answer;  // none: the loop
        const char* state;
    } cases[] = {
        {"good", picture(good), "loaded"},
        {"streams-200MB", picture(padded(kMaxThumbnailBytes + (256 << 10)), qint64(200) << 20), "failed"},
        {"one-byte-past-the-cap", picture(padded(kMaxThumbnailBytes + 1)), "failed"},
        {"claims-20000x20000", picture(jpegClaiming(20000, 20000)), "failed"},
        {"loop", std::nullopt, "failed"},
        {"corrupt", picture("\xFF\xD8\xFF\xE0 not a picture"), "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.answer ? QStringLiteral("/thumb/") + c.name : loop;
        if (c.answer) rig.service.route(path, *c.answer);
        rig.backend.rows.clear();
        rig.backend.addRow(alice, c.name, "2026-01-01T10:00:00Z").photoURL = rig.service.baseURL() + path;
        MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
        MyPostsSheet sheet(&vm);
        sheet.show();
        const QAbstractItemModel& rows = *sheet.rowModel();
        auto state = [&] { return rows.data(rows.index(0, 0), MyPostsSheet::ThumbnailStateRole).toString(); };
        // An EXPECT, so that one failing case does not keep the others from running. Comparing the
        // caption with the case's name makes sure the state belongs to this case's row.
        EXPECT_TRUE(waitUntil([&] {
            return !vm.isLoading() && rows.rowCount() == 1 && rows.index(0, 0).data().toString() == c.name && state() != "loading";
        }, 20000));
        EXPECT_EQ(state(), c.state);
        // The first request plus one for each redirect allowed. This matters for the loop, where
        // every hop lands on the same path.
        EXPECT_LE(rig.service.requests(path).size(), 1 + kMaxThumbnailRedirects);
        EXPECT_EQ(sheet.thumbnails().size(), QString(c.state) == "loaded" ? 1 : 0);
        sheet.hide();
        EXPECT_TRUE(sheet.thumbnails().isEmpty());
        // Without this the next case would open over this case's cached row.
        vm.clearCache(alice);
    }
}

// Pictures are fetched a few at a time: a list of large pictures holds no more than those before they are scaled.
TEST(MyPostsSheet, ThumbnailsAreFetchedAFewAtATime) {
    CommunityRig rig;
    const QString held = QStringLiteral("/thumb/held");
    // Every request on this path is held, the fifth included, so a place is freed only by the
    // release below.
    rig.service.route(held, FakeResponse::held());
    for (int i = 0; i < 5; ++i)
        rig.backend.addRow(alice, QStringLiteral("row %1").arg(i), QStringLiteral("2026-01-01T10:0%1:00Z").arg(i)).photoURL =
            rig.service.baseURL() + held + QStringLiteral("?n=%1").arg(i);
    MyPostsViewModel vm(rig.client.get(), rig.auth.get(), rig.cacheDir());
    MyPostsSheet sheet(&vm);
    sheet.show();
    // Waits for at least 4, not exactly 4, so that a fifth request fails the count below instead
    // of running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return rig.service.heldCount(held) >= 4; }, 20000));
    // Every row is in sight: were they not held back, the fifth would have gone out with the others.
    for (int row = 0; row < 5; ++row) ASSERT_FALSE(sheet.actionRect(row, MyPostsSheet::RowAction::remove).isEmpty()) << row;
    // Time for a fifth request to arrive, if one had been sent.
    QTest::qWait(200);
    EXPECT_EQ(rig.service.requests(held).size(), 4);
    // Answers one of the held requests. Its finished download frees a place, and the waiting fifth
    // goes out.
    rig.service.release(held, FakeResponse{200, jpegOf(Qt::red), "image/jpeg"});
    ASSERT_TRUE(waitUntil([&] { return rig.service.requests(held).size() == 5; }, 20000));
    // One picture has arrived; the other four requests are still held.
    EXPECT_EQ(sheet.thumbnails().size(), 1);
}
