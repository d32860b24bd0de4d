/*
 * Drives a DarkroomSampleReporter through consent, queueing, registration and upload against a
 * fake web service, and checks what reaches the wire, the queue folder and the credential store.
 * Each test builds a ReporterRig, sets the consent flag where needed, often seeds a credential
 * known to both sides, then waits on the reporter's futures. A reply queued for a path answers the
 * next request there in place of the service's own. rig.queue() loads the manifest from disk
 * afresh and so shows what was saved, whereas rig.status() asks the running reporter.
 */
#include "SampleTestSupport.hpp"

#include "platform/SecretStore.hpp"
#include "support/QtMessageLog.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <functional>
#include <limits>

using namespace morv;
using namespace morv::test;
using Queue = DarkroomSampleQueue;
using Action = Queue::ConsentAction;

TEST(SampleReporter, NothingHappensBeforeConsentThenRegistersRecordsAndUploadsInOrder) {
    ReporterRig rig;
    wait(rig.reporter->enqueue(imageSample()));
    wait(rig.reporter->flush());
    EXPECT_TRUE(rig.web.requests().isEmpty());
    EXPECT_FALSE(QDir(rig.queueDir()).exists()) << "no consent: no file, no folder";

    // The flag alone lets enqueue store a sample together with its blob. Registration and the
    // consent request are left to grantConsent below, which then sends the waiting sample too.
    rig.consent->store(true);
    const DarkroomSample sample = imageSample();
    wait(rig.reporter->enqueue(sample));
    EXPECT_TRUE(QFile::exists(rig.queue().blobPath(sample.id)));
    wait(rig.reporter->grantConsent());
    // The order matters: registration yields the credential that later requests are signed with,
    // the server must hold the grant before samples arrive, and signing provides the address the
    // upload goes to.
    EXPECT_EQ(rig.service.hops, (QStringList{"register", "consent:grant", "sign", "upload", "commit"}));
    EXPECT_EQ(rig.service.badSignatures, 0);
    ASSERT_TRUE(rig.store->credential());
    EXPECT_EQ(rig.store->credential()->installID, rig.store->credential()->installID.toLower());
    const Queue q = rig.queue();
    EXPECT_TRUE(q.manifest.entries.empty());
    EXPECT_TRUE(q.manifest.pendingConsent.empty());
    EXPECT_EQ(q.manifest.serverConsentConfirmed, Queue::ServerConsent::grant);
    EXPECT_FALSE(QFile::exists(q.blobPath(sample.id)));
    EXPECT_EQ(rig.service.installs.begin()->committed, QStringList{QString::fromStdString(sample.lowerID())});
    for (const FakeRequest& r : rig.web.requests())
        EXPECT_EQ(r.header("User-Agent"), QByteArray("QuorineDarkroom/1.0.0 macOS")) << r.path.toStdString();
    EXPECT_EQ(wait(rig.reporter->contributedCount()), 1);
}

TEST(SampleReporter, ConsentOffOnARegisteredInstallSendsThePinnedRevoke) {
    ReporterRig rig;
    rig.registerInstall();
    Queue q = rig.queue();
    // The rig starts with consent off, so a manifest that says the server last confirmed a grant
    // disagrees with the flag. That difference is what makes the flush send a revoke. It has to be
    // saved before the first call to the reporter.
    q.manifest.serverConsentConfirmed = Queue::ServerConsent::grant;
    q.save();
    wait(rig.reporter->flush());
    EXPECT_EQ(rig.service.hops, QStringList{"consent:revoke"});
    EXPECT_EQ(rig.service.badSignatures, 0);
    const Queue after = rig.queue();
    EXPECT_TRUE(after.manifest.pendingConsent.empty());
    EXPECT_EQ(after.manifest.pinnedConsent, 0);
    EXPECT_EQ(after.manifest.serverConsentConfirmed, Queue::ServerConsent::revoke);
    // The flag and the confirmed state now agree, so this pass has nothing to send and the hop
    // list keeps its single item.
    wait(rig.reporter->flush());
    EXPECT_EQ(rig.service.hops, QStringList{"consent:revoke"}) << "a confirmed revoke is not sent again";
}

TEST(SampleReporter, TwentyFivePendingSamplesGoTwentyThenFiveByTheAutomaticFlush) {
    ReporterRig rig(500);
    rig.consent->store(true);
    rig.registerInstall();
    // Queued before the reporter starts, so that no automatic flush is pending yet.
    Queue q = rig.queue();
    // Every fifth sample is a param, which makes 5 without an image and 20 with one. They are
    // written straight to the folder that the reporter reads.
    for (int i = 0; i < 25; ++i) q.enqueue(i % 5 == 0 ? paramSample() : imageSample());
    wait(rig.reporter->flush());
    // One pass stops after 20 commits, so 25 - 20 = 5 entries stay on disk until the automatic
    // flush, 500 ms in this rig, takes them.
    EXPECT_EQ(rig.service.commits(), 20);
    EXPECT_EQ(rig.queue().manifest.entries.size(), 5u);
    ASSERT_TRUE(waitUntil([&] { return rig.service.commits() == 25; }, 10000));
    // The service counts a commit when it answers, which can be before the reporter has taken the
    // entry off its queue, so the empty queue needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return rig.status().queued == 0; }));
    EXPECT_EQ(rig.service.badSignatures, 0);
}

TEST(SampleReporter, DailyLimitPausesTheDayAndReissuesTheSample) {
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    const DarkroomSample image = imageSample(), param = paramSample();
    wait(rig.reporter->enqueue(image));
    wait(rig.reporter->enqueue(param));
    // The image was queued first, so it is the sample that meets the 429. The pass ends there,
    // which is why the param sample is still queued afterwards.
    rig.web.enqueue(QString::fromLatin1(FakeSampleService::signPath), FakeResponse::json(429, R"({"error":"daily_limit"})"));
    wait(rig.reporter->flush());
    Queue q = rig.queue();
    EXPECT_EQ(q.manifest.pausedDayKey, Queue::dayKey(*rig.now));
    EXPECT_FALSE(q.manifest.paramPausedDayKey);
    ASSERT_EQ(q.manifest.entries.size(), 2u);
    // The refused image gets a new id and now stands behind the param sample. Its blob has to
    // follow, found under the new id and gone from the old one.
    const QUuid fresh = q.manifest.entries.back().sample.id;
    EXPECT_NE(fresh, image.id);
    EXPECT_TRUE(QFile::exists(q.blobPath(fresh)));
    EXPECT_FALSE(QFile::exists(q.blobPath(image.id)));
    const auto status = rig.status();
    EXPECT_TRUE(status.pausedForToday);
    EXPECT_EQ(status.failureStep, QStringLiteral("sign"));

    wait(rig.reporter->flush());
    EXPECT_EQ(rig.service.commits(), 1) << "the param sample still goes, the image waits for tomorrow";
    EXPECT_EQ(rig.queue().manifest.entries.size(), 1u);
    *rig.now = rig.now->addDays(1);
    // The pause is kept as the key of a day, not as a flag, so moving the clock on by one day is
    // enough to let the image go. The clock is changed while no pass is running.
    wait(rig.reporter->flush());
    EXPECT_EQ(rig.service.commits(), 2);
}

TEST(SampleReporter, ObjectMissingUploadsAgainWithoutCountingTwice) {
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    const DarkroomSample sample = imageSample();
    wait(rig.reporter->enqueue(sample));
    rig.web.enqueue(QString::fromLatin1(FakeSampleService::commitPath), FakeResponse::json(409, R"({"error":"object_missing"})"));
    wait(rig.reporter->flush());
    Queue q = rig.queue();
    ASSERT_EQ(q.manifest.entries.size(), 1u);
    // Without an object path the next pass starts again at signing. pixelCounted stays set, so the
    // second upload does not add to the day's number, which is 1 before and after.
    EXPECT_FALSE(q.manifest.entries[0].objectPath);
    EXPECT_TRUE(q.manifest.entries[0].pixelCounted);
    EXPECT_EQ(q.manifest.pixelUploadsToday, 1);
    wait(rig.reporter->flush());
    // The 409 came from a queued reply, which the service does not record as a hop. That is why
    // the list shows one commit although two were requested.
    EXPECT_EQ(rig.service.hops, (QStringList{"sign", "upload", "sign", "upload", "commit"}));
    EXPECT_EQ(rig.queue().manifest.pixelUploadsToday, 1);
    EXPECT_TRUE(rig.queue().manifest.entries.empty());
}

TEST(SampleReporter, EightServerErrorsDropASample) {
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    wait(rig.reporter->enqueue(imageSample()));
    for (int i = 1; i <= 8; ++i) {
        // One failure is queued per flush, so a pass must try the sample just once. A second try
        // within the same pass would get the service's normal answer and end in a commit.
        rig.web.enqueue(QString::fromLatin1(FakeSampleService::signPath), FakeResponse::json(500, R"({"error":"boom"})"));
        wait(rig.reporter->flush());
        const Queue q = rig.queue();
        // The count climbs from 1 to 7 with the sample kept. The eighth failure removes the entry
        // and its blob together, so no image file is left behind.
        if (i < 8) {
            ASSERT_EQ(q.manifest.entries.size(), 1u) << i;
            EXPECT_EQ(q.manifest.entries[0].attempts, i);
        } else {
            EXPECT_TRUE(q.manifest.entries.empty());
            EXPECT_TRUE(QDir(rig.queueDir() + QStringLiteral("/blobs")).isEmpty());
        }
    }
    EXPECT_EQ(rig.service.commits(), 0);
}

TEST(SampleReporter, AMissingBlobIsRemovedAndThePassGoesOn) {
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    const DarkroomSample lost = imageSample(), kept = imageSample();
    wait(rig.reporter->enqueue(lost));
    wait(rig.reporter->enqueue(kept));
    // The file goes missing after both samples are stored, and the lost one is first in line, so
    // the commit of the other shows that the pass went past it.
    ASSERT_TRUE(QFile::remove(rig.queue().blobPath(lost.id)));
    wait(rig.reporter->flush());
    EXPECT_EQ(rig.service.installs.begin()->committed, QStringList{QString::fromStdString(kept.lowerID())});
    EXPECT_TRUE(rig.queue().manifest.entries.empty());
    // The language is shared by the whole process, so a test that compares message text sets
    // English itself before it reads the status.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const auto status = rig.status();
    EXPECT_EQ(status.failureStep, QStringLiteral("queue"));
    EXPECT_EQ(status.failureMessage, QStringLiteral("A queued sample's image file is missing; skipped"));
}

TEST(SampleReporter, ConsentWithdrawnDuringTheUploadSendsNoCommitAndPurges) {
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    wait(rig.reporter->enqueue(imageSample()));
    wait(rig.reporter->enqueue(imageSample()));
    rig.web.enqueue(QString::fromLatin1(FakeSampleService::uploadPath), FakeResponse::held());
    // This future is not waited for yet: the upload is held open so that consent can change while
    // the request is on its way.
    QFuture<void> flushing = rig.reporter->flush();
    ASSERT_TRUE(waitUntil([&] { return rig.web.heldCount(QString::fromLatin1(FakeSampleService::uploadPath)) == 1; }));
    rig.consent->store(false);
    // The upload itself succeeds, so consent is the one thing that can stop the commit. The
    // reporter has to read the flag again after the reply, and the second sample must not be
    // started either.
    rig.web.release(QString::fromLatin1(FakeSampleService::uploadPath), FakeResponse::json(200, ""));
    wait(flushing);
    EXPECT_EQ(rig.service.commits(), 0);
    EXPECT_TRUE(rig.queue().manifest.entries.empty());
    EXPECT_TRUE(QDir(rig.queueDir() + QStringLiteral("/blobs")).isEmpty());
}

// Consent withdrawn while the upload address is being signed: the picture is not sent at all.
TEST(SampleReporter, ConsentWithdrawnWhileSigningSendsNoPicture) {
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    wait(rig.reporter->enqueue(imageSample()));
    // The hook turns consent off as the signing request is served, before the reporter acts on the
    // answer. This covers the gap between signing and upload, where a check at the start of the
    // pass would be too early.
    rig.service.onSigned = [&] { rig.consent->store(false); };
    wait(rig.reporter->flush());
    EXPECT_EQ(rig.service.hops, QStringList{"sign"});
    EXPECT_TRUE(rig.web.requests(QString::fromLatin1(FakeSampleService::uploadPath)).isEmpty());
    EXPECT_TRUE(rig.service.objects.isEmpty());
    EXPECT_TRUE(rig.queue().manifest.entries.empty());
    EXPECT_TRUE(QDir(rig.queueDir() + QStringLiteral("/blobs")).isEmpty());
}

// The blobs of a manifest that was set aside belong to no entry; withdrawing consent, a purge and deleting
// the user's samples remove them also when the queue has no entries.
TEST(SampleReporter, PurgesRemoveBlobsThatNoEntryNames) {
    const std::pair<const char*, std::function<void(ReporterRig&)>> actions[] = {
        {"purge", [](ReporterRig& r) { wait(r.reporter->purge()); }},
        {"withdrawal", [](ReporterRig& r) {
             r.consent->store(false);
             wait(r.reporter->revokeConsent());
         }},
        {"deletion", [](ReporterRig& r) { wait(r.reporter->deleteMySamples()); }},
    };
    for (const auto& [name, act] : actions) {
        // A new rig for each action gives it an untouched folder and a reporter that has not yet
        // loaded its queue.
        ReporterRig rig;
        rig.consent->store(true);
        const QString blobs = rig.queueDir() + QStringLiteral("/blobs");
        QDir().mkpath(blobs);
        for (int i = 0; i < 2; ++i) {
            // The files are named like real blobs, but no entry carries these ids, so removal that
            // walks the entries would miss them.
            QFile crop(blobs + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png"));
            ASSERT_TRUE(crop.open(QIODevice::WriteOnly));
            crop.write(fakePNG());
        }
        QFile manifest(rig.queueDir() + QStringLiteral("/queue.json"));
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
        manifest.write("{\"entries\":[");  // cut short: set aside at the first load
        manifest.close();
        // This is the first call to the reporter, so the load that sets the damaged manifest aside
        // takes place inside the action.
        act(rig);
        // The set-aside manifest outlives the action; what gets emptied is the blobs folder.
        EXPECT_EQ(QDir(rig.queueDir()).entryList({QStringLiteral("queue.corrupt-*.json")}).size(), 1) << name;
        EXPECT_TRUE(QDir(blobs).isEmpty()) << name;
    }
}

TEST(SampleReporter, RefusesASampleWithANonFiniteValue) {
    ReporterRig rig;
    rig.consent->store(true);
    DarkroomSample poisoned = paramSample();
    // The NaN sits inside an array, so a check of top-level values would miss it. nlohmann::json
    // writes NaN as null, and null in meta is refused on reading, so one stored NaN could make the
    // saved queue unreadable.
    poisoned.meta["base_rgb"] = DarkroomJSON::Array{std::numeric_limits<double>::quiet_NaN(), 0.2, 0.3};
    wait(rig.reporter->enqueue(poisoned));
    wait(rig.reporter->enqueue(paramSample()));
    EXPECT_EQ(rig.status().queued, 1);
    EXPECT_EQ(rig.queue().manifest.entries.size(), 1u) << "the queue reads back whole";
}

TEST(SampleReporter, ATimeoutMarksTheReporterOfflineAndKeepsTheSample) {
    // Transfers may take 400 ms here. The reply held below is not released, so the signing request
    // runs into that limit.
    ReporterRig rig(std::nullopt, 400);
    rig.consent->store(true);
    rig.registerInstall();
    wait(rig.reporter->enqueue(imageSample()));
    rig.web.enqueue(QString::fromLatin1(FakeSampleService::signPath), FakeResponse::held());
    wait(rig.reporter->flush());
    const auto status = rig.status();
    EXPECT_TRUE(status.offline);
    EXPECT_EQ(status.failureStep, QStringLiteral("sign"));
    // Being offline says nothing about the sample, so the timeout does not use up one of its
    // attempts.
    EXPECT_EQ(rig.queue().manifest.entries.at(0).attempts, 0);
}

TEST(SampleReporter, ConsentVersionMismatchWithdrawsConsentAndSendsOneRevoke) {
    ReporterRig rig(200);
    rig.consent->store(true);
    rig.registerInstall();
    wait(rig.reporter->enqueue(imageSample()));
    bool signalled = false;
    QObject::connect(rig.reporter.get(), &DarkroomSampleReporter::consentOutdated, rig.reporter.get(), [] {}, Qt::DirectConnection);
    QObject guard;
    // The guard object belongs to the test thread, so the queued connection runs the lambda here
    // and not on the reporter's thread. The plain bool can then be written and read without a
    // lock.
    QObject::connect(rig.reporter.get(), &DarkroomSampleReporter::consentOutdated, &guard, [&] { signalled = true; }, Qt::QueuedConnection);
    rig.web.enqueue(QString::fromLatin1(FakeSampleService::signPath), FakeResponse::json(409, R"({"error":"consent_version_mismatch"})"));
    wait(rig.reporter->flush());
    EXPECT_EQ(rig.outdated->load(), 1);
    // The outdated callback of the rig switches the flag off, and the withdrawal empties the queue
    // as a revoke by the user would.
    EXPECT_FALSE(rig.consent->load());
    EXPECT_TRUE(rig.queue().manifest.entries.empty());
    // The revoke may go out after flush() has returned, so the test waits for it. It then waits
    // until no consent change is pending before counting, so that a repeated revoke would show up.
    ASSERT_TRUE(waitUntil([&] { return rig.service.hops.contains(QStringLiteral("consent:revoke")); }));
    EXPECT_TRUE(signalled) << "the notice reached this thread";
    ASSERT_TRUE(waitUntil([&] { return rig.status().pendingConsent == 0; }));
    EXPECT_EQ(rig.service.hops.count(QStringLiteral("consent:revoke")), 1);
}

TEST(SampleReporter, QueueFailuresAreShownUntilARetrySucceeds) {
    ReporterRig rig;
    rig.consent->store(true);
    DarkroomSample big = imageSample();
    // The content is filler and no PNG, as the size alone, 1,000,001 bytes, is what gets the
    // sample refused at enqueue.
    big.png = QByteArray(1'000'001, 'x');
    wait(rig.reporter->enqueue(big));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    auto status = rig.status();
    EXPECT_EQ(status.queued, 0);
    EXPECT_EQ(status.failureStep, QStringLiteral("queue"));
    EXPECT_EQ(status.failureMessage, QStringLiteral("Sample too large (1000001 bytes), not queued"));
    wait(rig.reporter->flush());
    EXPECT_EQ(rig.status().failureStep, QStringLiteral("queue")) << "a pass keeps showing the queue failure";
    // retry() differs from flush() in that it clears the shown queue failure, while an ordinary
    // pass over the empty queue leaves it in place.
    wait(rig.reporter->retry());
    EXPECT_FALSE(rig.status().failureStep);
}

TEST(SampleReporter, ACorruptManifestIsSetAsideRecordedAndTheQueueGoesOn) {
    ReporterRig rig;
    rig.consent->store(true);
    QDir().mkpath(rig.queueDir());
    QFile f(rig.queueDir() + QStringLiteral("/queue.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // This is valid JSON of the wrong shape: entries is an object where a list belongs. It must be
    // treated like a file that does not parse.
    f.write(R"({"entries":{"sample":{}}})");
    f.close();
    wait(rig.reporter->enqueue(paramSample()));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const auto status = rig.status();
    // The sample that triggered the load is queued in the rebuilt manifest, so the damage costs
    // the old entries but not the new one.
    EXPECT_EQ(status.queued, 1);
    EXPECT_EQ(status.failureMessage, QStringLiteral("The upload queue file was damaged and has been rebuilt"));
    EXPECT_EQ(QDir(rig.queueDir()).entryList({QStringLiteral("queue.corrupt-*.json")}).size(), 1);
}

TEST(SampleReporter, DeletionEmptiesTheQueueAndCountsWithoutRegistering) {
    ReporterRig rig;
    rig.consent->store(true);
    wait(rig.reporter->enqueue(imageSample()));
    EXPECT_EQ(wait(rig.reporter->contributedCount()), 0);
    // Without a credential there are no samples on the server to delete, so the answer is 0 and
    // the install is not registered just to ask. The local queue is emptied all the same.
    EXPECT_EQ(wait(rig.reporter->deleteMySamples()), 0);
    EXPECT_TRUE(rig.web.requests().isEmpty()) << "no credential: nothing to ask";
    EXPECT_EQ(rig.status().queued, 0);

    // From here the store reports a read failure, which must not be taken for a missing
    // credential: that would give a count of 0 and hide the error.
    rig.store->failStatus = -25291;
    try {
        wait(rig.reporter->contributedCount());
        // Reached when the call returns normally. wait() rethrows what the future stores, so the
        // expected failure skips this line.
        ADD_FAILURE() << "a keychain failure was not thrown";
    } catch (const DarkroomSampleAPI::Failure& f) {
        EXPECT_EQ(f.step, DarkroomSampleAPI::Step::count);
    }
}

TEST(SampleReporter, LogsCarryNoSecretSignatureOrBody) {
    // The log is created before the rig and outlives it, as the inner block destroys the rig
    // first.
    QtMessageLog log;
    {
        ReporterRig rig;
        rig.consent->store(true);
        wait(rig.reporter->enqueue(imageSample()));
        // The body carries a marker, "zzz", in a member the reporter has no use for. If it turned
        // up in the log, the raw reply would have been written there.
        rig.web.enqueue(QString::fromLatin1(FakeSampleService::commitPath), FakeResponse::json(403, R"({"error":"bad","secret_echo":"zzz"})"));
        wait(rig.reporter->grantConsent());
        const QString secret = rig.store->credential().value().secret;
        const QByteArray signature = rig.web.requests(QString::fromLatin1(FakeSampleService::commitPath)).value(0).header("X-Signature").value_or("");
        // Every string contains the empty string, so a missing signature would fail each check
        // below without naming the cause. This stops the test first.
        ASSERT_FALSE(signature.isEmpty());
        const QStringList logLines = log.lines();
        ASSERT_FALSE(logLines.isEmpty());
        for (const QString& line : logLines) {
            EXPECT_FALSE(line.contains(secret));
            EXPECT_FALSE(line.contains(QString::fromLatin1(signature)));
            EXPECT_FALSE(line.contains(QStringLiteral("zzz")));
            EXPECT_FALSE(line.contains(QStringLiteral("patch_px")));
        }
        // The line shows what may be logged of a failed request: the hop, the status, the short
        // error code and the type.
        EXPECT_TRUE(logLines.contains(QStringLiteral("darkroom-samples hop=commit status=403 code=bad type=APIError")));
    }
}

TEST(SampleReporter, FailedHopsTable) {
    struct Case {
        const char* path;
        int status;
        const char* body;
        std::size_t queued;
        int attempts;
        // The hops of the second flush tell a dropped sample, which sends nothing, from one that
        // is tried again.
        QStringList hopsAfterNextFlush;
        const char* name;
    };
    // The same status can mean different things by hop: 401 at signing concerns the credential and
    // leaves attempts at 0, while 401 at the upload counts as one failed attempt. A 409 at signing
    // is told apart by its error code.
    const Case cases[] = {
        {FakeSampleService::signPath, 400, "{}", 0, 0, {}, "refused at sign: dropped"},
        {FakeSampleService::signPath, 401, "{}", 1, 0, {"sign", "upload", "commit"}, "credential refused: untouched"},
        {FakeSampleService::signPath, 409, R"({"error":"quota_in_progress"})", 1, 1, {"sign", "upload", "commit"}, "busy: counted"},
        {FakeSampleService::commitPath, 400, "{}", 0, 0, {}, "refused at commit: dropped"},
        {FakeSampleService::uploadPath, 401, "{}", 1, 1, {"sign", "upload", "commit"}, "upload 401 is transient"},
        {FakeSampleService::signPath, 403, R"({"error":"consent_required"})", 1, 0, {"consent:grant", "sign", "upload", "commit"},
         "consent missing: the grant goes again first"},
    };
    for (const Case& c : cases) {
        ReporterRig rig;
        rig.consent->store(true);
        rig.registerInstall();
        wait(rig.reporter->enqueue(imageSample()));
        rig.web.enqueue(QString::fromLatin1(c.path), FakeResponse::json(c.status, c.body));
        wait(rig.reporter->flush());
        const Queue q = rig.queue();
        ASSERT_EQ(q.manifest.entries.size(), c.queued) << c.name;
        if (c.queued) { EXPECT_EQ(q.manifest.entries[0].attempts, c.attempts) << c.name; }
        // Clearing drops the hops of the failed pass, so the comparison below covers the next
        // flush alone.
        rig.service.hops.clear();
        wait(rig.reporter->flush());
        EXPECT_EQ(rig.service.hops, c.hopsAfterNextFlush) << c.name;
    }
    // An upload that finds the object stored already is committed.
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    wait(rig.reporter->enqueue(imageSample()));
    // A 409 at the upload means that the bytes are already there, so the pass carries on to the
    // commit with the path it got from signing.
    rig.web.enqueue(QString::fromLatin1(FakeSampleService::uploadPath), FakeResponse::json(409, "exists"));
    wait(rig.reporter->flush());
    const QList<FakeRequest> commits = rig.web.requests(QString::fromLatin1(FakeSampleService::commitPath));
    ASSERT_EQ(commits.size(), 1) << "the commit went out";
    EXPECT_TRUE(commits[0].body.contains("\"path\":\"samples/"));
}

TEST(SampleReporter, FlushesDuringARunAskForOneMorePass) {
    ReporterRig rig;
    rig.consent->store(true);
    rig.registerInstall();
    wait(rig.reporter->enqueue(paramSample()));
    // A param sample has no image and goes straight to the commit, so holding that request keeps
    // the first pass open.
    rig.web.enqueue(QString::fromLatin1(FakeSampleService::commitPath), FakeResponse::held());
    QFuture<void> first = rig.reporter->flush();
    ASSERT_TRUE(waitUntil([&] { return rig.web.heldCount(QString::fromLatin1(FakeSampleService::commitPath)) == 1; }));
    // This sample arrives while the pass is running, so it depends on the further pass that the
    // flushes below ask for.
    wait(rig.reporter->enqueue(paramSample()));
    QList<QFuture<void>> more{rig.reporter->flush(), rig.reporter->flush(), rig.reporter->flush()};
    // Events are processed once so that a future finished too early would show in the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(more[0].isFinished());
    rig.web.release(QString::fromLatin1(FakeSampleService::commitPath), FakeResponse::json(200, R"({"ok":true})"));
    wait(first);
    for (auto& f : more) wait(f);
    // The requests are counted at the web service because the held commit does not appear in the
    // service's hops.
    EXPECT_EQ(rig.web.requests(QString::fromLatin1(FakeSampleService::commitPath)).size(), 2) << "one more pass, not three";
    EXPECT_EQ(rig.status().queued, 0);
}

TEST(SampleReporter, KeepsTheIssuedCredentialInTheSecretService) {
    MORV_REQUIRE_KEYRING();
    // A fresh UUID in the service name keeps this run's entry apart from those of other runs and
    // of the application.
    const QString service = QStringLiteral("com.tenvark.morv.test.install.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto keychain = std::make_shared<DarkroomKeychainCredentialStore>(service);
    // The middle arguments repeat the defaults to reach the store parameter. With another store
    // given, the rig's in-memory one is not used.
    ReporterRig rig(std::nullopt, 60000, nullptr, keychain);
    rig.consent->store(true);
    wait(rig.reporter->enqueue(paramSample()));
    wait(rig.reporter->grantConsent());
    EXPECT_EQ(rig.service.hops, (QStringList{"register", "consent:grant", "commit"}));
    const DarkroomCredentialRead stored = keychain->read();
    ASSERT_EQ(stored.kind, DarkroomCredentialRead::Kind::value);
    EXPECT_TRUE(rig.service.installs.contains(stored.credential.installID));
    // The credential holds the secret as base64url text while the service keeps the raw bytes, so
    // it is decoded before the two are compared.
    EXPECT_EQ(base64URLDecode(stored.credential.secret), rig.service.installs.value(stored.credential.installID).secret);
    EXPECT_EQ(rig.service.badSignatures, 0);
    // Nothing of the credential lies in the queue folder.
    QDirIterator files(rig.queueDir(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(stored.credential.secret.toLatin1())) << f.fileName().toStdString();
    }
    // The entry lives in the system's secret store and not in the rig's temporary folder, so it
    // has to be removed explicitly.
    SecretStore::remove(service, QString::fromLatin1(DarkroomKeychainCredentialStore::account));
}
