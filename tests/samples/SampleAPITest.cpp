/*
 * Exercises the client for the sample service at two levels. Some tests hand ready-made errors to
 * the static functions that sort failures into kinds, read the service's error code and decide
 * whether to show offline. The others send real requests to a local fake service, which checks
 * signatures, records what arrives and can be told to give a bad reply once. A failed call ends in
 * an API::Failure that holds the step and the underlying error, and most checks look inside it.
 */
#include "SampleTestSupport.hpp"

#include "samples/DarkroomSampleAPI.hpp"

using namespace morv;
using namespace morv::test;
using API = DarkroomSampleAPI;
using Kind = API::FailureKind;
using Step = API::Step;

namespace {

// Wrapped as an exception_ptr because the functions under test take errors in that form.
std::exception_ptr http(int status, const QString& body = {}) { return std::make_exception_ptr(APIError::http(status, body)); }

// Member order matters: the service and the network manager are made from the web fake, and the
// API holds a plain pointer to the manager. Destruction in reverse order ends the API before the
// things it uses.
struct APIRig {
    FakeWebService web;
    FakeSampleService service{web};
    std::unique_ptr<QNetworkAccessManager> network = web.makeClientManager();
    API api{network.get(), web.baseURL(), QStringLiteral("QuorineDarkroom/1.0.0 macOS")};
    // Puts an install straight into the fake service with consent granted and returns the matching
    // key, so signed calls work without a registration first. Calling it again replaces the entry,
    // along with the samples committed under it.
    DarkroomSigningKey key() {
        const QByteArray secret(32, '\x11');
        service.installs.insert(QStringLiteral("inst"), {secret, QStringLiteral("grant"), {}});
        return {QStringLiteral("inst"), secret};
    }
};

// The failure a task ends with; fails the test when it ends otherwise.
template <typename T>
std::optional<API::Failure> failureOf(QCoro::Task<T>&& task) {
    // Runs the task to its end and catches API::Failure alone. Any other exception leaves the
    // function and fails the test through the test framework.
    try {
        await(std::move(task));
    } catch (const API::Failure& f) {
        return f;
    }
    // This marks the test as failed but doesn't stop it, so callers check the optional before they
    // use it.
    ADD_FAILURE() << "no failure";
    return std::nullopt;
}

} // namespace

TEST(SampleAPI, ClassifiesFailuresByStepStatusAndCode) {
    struct Case { Step step; std::exception_ptr error; Kind expected; const char* name; };
    // The same status means different things by step. A 409 at upload says the object is already
    // there, while at sign or commit the code in the body decides and an unreadable body ends as
    // refused. A 429 is the daily limit at sign and commit but transient at count, register and
    // consent. The body's consent_required counts at sign and is passed over at upload, where a
    // 400 is instead searched for "already exists" or "Duplicate", with case respected.
    const Case cases[] = {
        {Step::sign, std::make_exception_ptr(std::runtime_error("x")), Kind::transient, "not an APIError"},
        {Step::upload, std::make_exception_ptr(APIError::network(QNetworkReply::TimeoutError)), Kind::offline, "network"},
        {Step::commit, std::make_exception_ptr(APIError::decoding(QStringLiteral("x"))), Kind::transient, "decoding"},
        {Step::upload, http(403, QStringLiteral(R"({"error":"consent_required"})")), Kind::transient, "403 at upload"},
        {Step::upload, http(409), Kind::alreadyUploaded, "409 at upload"},
        {Step::upload, http(400, QStringLiteral("The resource already exists")), Kind::alreadyUploaded, "already exists"},
        {Step::upload, http(400, QStringLiteral("Duplicate")), Kind::alreadyUploaded, "Duplicate"},
        {Step::upload, http(400, QStringLiteral("duplicate")), Kind::transient, "case-sensitive"},
        {Step::sign, http(403, QStringLiteral(R"({"error":"consent_required"})")), Kind::consentMissing, "consent_required"},
        {Step::sign, http(403), Kind::credentialRejected, "403 without code"},
        {Step::sign, http(409, QStringLiteral(R"({"error":"quota_in_progress"})")), Kind::serverBusy, "busy"},
        {Step::sign, http(409, QStringLiteral(R"({"error":"consent_version_mismatch"})")), Kind::consentOutdated, "outdated"},
        {Step::commit, http(409, QStringLiteral(R"({"error":"object_missing"})")), Kind::objectMissing, "object missing"},
        {Step::commit, http(409, QStringLiteral("not json")), Kind::refused, "409 unparsable"},
        {Step::sign, http(429), Kind::dailyLimit, "429 sign"},
        {Step::commit, http(429), Kind::dailyLimit, "429 commit"},
        {Step::count, http(429), Kind::transient, "429 count"},
        {Step::register_, http(429), Kind::transient, "429 register"},
        {Step::consentRecord, http(429), Kind::transient, "429 consent"},
        {Step::commit, http(401), Kind::credentialRejected, "401"},
        {Step::sign, http(400), Kind::refused, "400"},
        {Step::sign, http(500), Kind::transient, "500"},
        {Step::sign, http(302), Kind::transient, "302"},
    };
    // The row's name is printed because a failure would otherwise show only two enum values.
    for (const Case& c : cases) EXPECT_EQ(API::classify(c.step, c.error), c.expected) << c.name;
}

// Offline says the service wasn't reached: a refused certificate, or a request that went out whole and lost its
// answer, reached it.
TEST(SampleAPI, OnlyAServiceNotReachedShowsAsOffline) {
    struct Case { std::exception_ptr error; bool offline; const char* name; };
    // The kind of error matters as well as Qt's code: a timeout wrapped as outcomeUnknown isn't
    // offline, while the table above sorts a plain network timeout as offline.
    const Case cases[] = {
        {std::make_exception_ptr(APIError::network(QNetworkReply::HostNotFoundError)), true, "no host"},
        {std::make_exception_ptr(APIError::network(QNetworkReply::ConnectionRefusedError)), true, "refused"},
        {std::make_exception_ptr(APIError::network(QNetworkReply::SslHandshakeFailedError)), false, "untrusted certificate"},
        {std::make_exception_ptr(APIError::outcomeUnknown(QNetworkReply::RemoteHostClosedError)), false, "closed after the body"},
        {std::make_exception_ptr(APIError::outcomeUnknown(QNetworkReply::TimeoutError)), false, "no answer in time after the body"},
    };
    for (const Case& c : cases) EXPECT_EQ(API::showsAsOffline(Step::commit, c.error), c.offline) << c.name;
}

TEST(SampleAPI, ReadsTheServiceCodeOnlyFromAnErrorObjectInTheFirst4096Bytes) {
    EXPECT_EQ(API::serverErrorCode(http(409, QStringLiteral(R"({"error":"object_missing"})"))), QStringLiteral("object_missing"));
    // The code must be a string inside a JSON object, so a number and a list give nothing.
    EXPECT_FALSE(API::serverErrorCode(http(409, QStringLiteral(R"({"error":3})"))));
    EXPECT_FALSE(API::serverErrorCode(http(409, QStringLiteral(R"(["error"])"))));
    // The text has the right shape, but it belongs to a decoding error. Only an HTTP error carries
    // a reply from the service.
    EXPECT_FALSE(API::serverErrorCode(std::make_exception_ptr(APIError::decoding(QStringLiteral(R"({"error":"x"})")))));
    // The opening takes 8 characters and the padding 5000, so the error field starts beyond
    // position 5000. The prefix ends inside the padding, which leaves JSON that is cut short and
    // yields no code.
    const QByteArray longBody = R"({"pad":")" + QByteArray(5000, 'a') + R"(","error":"quota_in_progress"})";
    EXPECT_FALSE(API::serverErrorCode(http(409, APIError::bodyPrefix(longBody))));
}

TEST(SampleAPI, DescribesFailuresInEveryLanguage) {
    const API::Failure offline(Step::upload, std::make_exception_ptr(APIError::network(QNetworkReply::HostNotFoundError)));
    // The next check compares English text built outside the helper, so the language is set here
    // first.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    // A failure's text is the step's sentence followed by the underlying error's own description.
    EXPECT_EQ(offline.errorDescription(), QStringLiteral("Failed while uploading a sample. ") + APIError::network(QNetworkReply::HostNotFoundError).errorDescription());
    expectInEveryLanguage([] { return API::Failure(Step::commit, http(401)).errorDescription(); },
                          "Failed while registering a sample. The server didn't accept this computer's sample credential (HTTP 401)",
                          "登记样本这一步失败了。服务端不认本机的样本凭证(HTTP 401)", "登記樣本這一步失敗了。伺服器不認本機的樣本憑證(HTTP 401)",
                          "サンプルの登録で失敗しました。サーバーがこのコンピュータのサンプル資格情報を受け付けませんでした(HTTP 401)");
    expectInEveryLanguage([] { return API::Failure(Step::sign, http(429)).errorDescription(); },
                          "Failed while getting an upload URL. Today's upload limit reached; continuing tomorrow",
                          "取上传地址这一步失败了。今天的上传额度已用完,明天继续", "取上傳位址這一步失敗了。今天的上傳額度已用完,明天繼續",
                          "アップロード先の取得で失敗しました。本日のアップロード上限に達しました。明日再開します");
    // When the service sends a code, it takes the place of the HTTP status in the brackets;
    // compare "(HTTP 401)" above.
    EXPECT_EQ(API::Failure(Step::sign, http(403, QStringLiteral(R"({"error":"revoked"})"))).errorDescription(),
              QStringLiteral("Failed while getting an upload URL. The server didn't accept this computer's sample credential (revoked)"));
}

TEST(SampleAPI, SignsRequestBodiesWithSortedKeysAndTheBytesSent) {
    APIRig rig;
    const DarkroomSigningKey key = rig.key();
    // The keys are given out of order at both levels and the id in capitals, so the body expected
    // below shows that sorting reaches nested objects and that the id is sent in lower case.
    DarkroomSample sample{QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")), DarkroomSample::Kind::param,
                          {{"z", "a/b"}, {"a", DarkroomJSON::Object{{"y", 1}, {"b", 2}}}}, std::nullopt};
    await(rig.api.recordConsent(DarkroomSampleQueue::ConsentAction::grant, key));
    await(rig.api.commit(sample, std::nullopt, key));
    // The count is 1 because of the commit just before it, so these calls must stay in this order.
    EXPECT_EQ(await(rig.api.contributedCount(key)), 1);
    // The fake checks each signature against the bytes it received. A body serialized once for
    // signing and again, differently, for sending would be counted here.
    EXPECT_EQ(rig.service.badSignatures, 0);
    EXPECT_EQ(rig.web.requests(QString::fromLatin1(FakeSampleService::consentPath)).at(0).body,
              QByteArray(R"({"action":"grant","platform":"macos","policy_version":1,"scope":"image_samples"})"));
    // Compared byte by byte: keys sorted, the slash in "a/b" not escaped, no spaces, and no path
    // field since commit was given none.
    EXPECT_EQ(rig.web.requests(QString::fromLatin1(FakeSampleService::commitPath)).at(0).body,
              QByteArray(R"({"consent_version":1,"kind":"param","meta":{"a":{"b":2,"y":1},"z":"a/b"},"sample_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"})"));
    const FakeRequest get = rig.web.requests(QString::fromLatin1(FakeSampleService::minePath)).at(0);
    EXPECT_EQ(get.method, "GET");
    EXPECT_TRUE(get.body.isEmpty());
    // With no body there is nothing to describe, so the GET must not name a content type.
    EXPECT_FALSE(get.header("Content-Type"));
}

// The calls that make something (a credential, a consent record, a committed sample) go out once when the service
// reads them and closes the connection; a safe one keeps Qt's resend.
TEST(SampleAPI, ACallThatMakesSomethingIsSentOnceWhenItsAnswerIsLost) {
    APIRig rig;
    const DarkroomSigningKey key = rig.key();
    const DarkroomSample sample{QUuid::createUuid(), DarkroomSample::Kind::param, {{"z", "a"}}, std::nullopt};
    // Wrapping each call in a task without a result gives the three one type, although
    // registerInstall returns a Registration.
    struct Case {
        const char* path;
        std::function<QCoro::Task<void>()> call;
    };
    // The lambdas are coroutines whose captures live in the lambda object, not in the coroutine's
    // own frame. The array keeps those objects alive until each task has finished.
    const Case cases[] = {
        {FakeSampleService::commitPath, [&]() -> QCoro::Task<void> {
             auto committing = rig.api.commit(sample, std::nullopt, key);
             co_await committing;
         }},
        {FakeSampleService::consentPath, [&]() -> QCoro::Task<void> {
             auto recording = rig.api.recordConsent(DarkroomSampleQueue::ConsentAction::grant, key);
             co_await recording;
         }},
        {FakeSampleService::registerPath, [&]() -> QCoro::Task<void> {
             auto registering = rig.api.registerInstall();
             co_await registering;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromLatin1(c.path);
        // Only one reply is dropped. If the client or Qt sent the request again, the second
        // attempt would get a normal answer, so the call would succeed and the path would show two
        // requests.
        rig.web.enqueue(path, FakeResponse::dropped());
        const auto failure = failureOf(c.call());
        ASSERT_TRUE(failure);
        EXPECT_EQ(rig.web.requests(path).size(), 1);
        try {
            // Rethrowing is the way to look at the stored error; a type other than APIError would
            // escape and fail the test.
            std::rethrow_exception(failure->underlying);
        } catch (const APIError& e) {
            // The service may have carried out the request before the connection closed, so the
            // error must say that the outcome is unknown, not that nothing happened.
            EXPECT_TRUE(e.isOutcomeUnknown());
        }
    }
}

TEST(SampleAPI, RefusesToSignAQueryStringOrAnUnusableBase) {
    FakeWebService web;
    auto network = web.makeClientManager();
    const DarkroomSigningKey key{QStringLiteral("inst"), QByteArray(32, 'k')};
    // Anything appended after the "#" becomes part of the fragment, so the finished URL keeps the
    // query x=1 and the wrong path. As the query isn't covered by the signature, such a URL has to
    // be refused.
    API signedWithQuery(network.get(), web.baseURL() + QStringLiteral("/?x=1#"), QStringLiteral("ua"));
    const auto f = failureOf(signedWithQuery.contributedCount(key));
    ASSERT_TRUE(f);
    const auto e = API::apiErrorOf(f->underlying);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), APIError::Kind::decoding);
    EXPECT_EQ(e->payload(), QStringLiteral("URL 拼不出来"));
    // The whole failure is passed here, not its underlying error, so retryCanHelp has to look
    // inside it.
    EXPECT_TRUE(API::retryCanHelp(std::make_exception_ptr(*f)));
    // No https address at all is no set-up service: that is what the failure says, and no retry can mend it.
    for (const QString& base : {QStringLiteral("http://127.0.0.1:1"), QString()}) {
        API api(network.get(), base, QStringLiteral("ua"));
        const auto missing = failureOf(api.contributedCount(key));
        ASSERT_TRUE(missing) << base.toStdString();
        // The underlying error is a type of its own, so apiErrorOf finds no APIError in it.
        EXPECT_FALSE(API::apiErrorOf(missing->underlying)) << base.toStdString();
        // Unlike other failures, this text has no sentence about the step in front.
        EXPECT_EQ(missing->errorDescription(), DarkroomServiceNotSetUp().errorDescription()) << base.toStdString();
        EXPECT_FALSE(API::retryCanHelp(std::make_exception_ptr(*missing))) << base.toStdString();
    }
    // Every refusal above came before anything was sent.
    EXPECT_TRUE(web.requests().isEmpty());
}

TEST(SampleAPI, ChecksEveryReplyAndRefusesCorruptOnes) {
    struct Case { const char* path; QByteArray body; int status; APIError::Kind expected; const char* name; };
    // The expected kinds follow one pattern. Replies that aren't a complete JSON object, or hold a
    // field of the wrong type, are decoding errors. Fields that are missing, null, false, empty
    // or, for a secret, not 32 bytes long are emptyPayload. An upload URL that isn't absolute
    // https with a host is unusableAddress. A 300 is an HTTP error even though its body would be
    // accepted with a 200, and a 204 gets no exemption from having a body.
    const Case cases[] = {
        {FakeSampleService::registerPath, R"({"install_id":"ABC","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", 200, APIError::Kind::emptyPayload, "31-byte secret"},
        {FakeSampleService::registerPath, R"({"install_id":"ABC","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", 200, APIError::Kind::emptyPayload, "33-byte secret"},
        {FakeSampleService::registerPath, R"({"install_id":"","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", 200, APIError::Kind::emptyPayload, "empty id"},
        {FakeSampleService::registerPath, R"({"install_id":1,"secret":"x"})", 200, APIError::Kind::decoding, "id of another type"},
        {FakeSampleService::consentPath, R"({"recorded":false})", 200, APIError::Kind::emptyPayload, "recorded false"},
        {FakeSampleService::consentPath, R"({"recorded":null})", 200, APIError::Kind::emptyPayload, "recorded null"},
        {FakeSampleService::consentPath, R"({})", 200, APIError::Kind::emptyPayload, "recorded missing"},
        {FakeSampleService::consentPath, R"({"recorded":"true"})", 200, APIError::Kind::decoding, "recorded as text"},
        {FakeSampleService::consentPath, "not json", 200, APIError::Kind::decoding, "not JSON"},
        {FakeSampleService::consentPath, "", 204, APIError::Kind::decoding, "empty body"},
        {FakeSampleService::consentPath, R"([true])", 200, APIError::Kind::decoding, "a list"},
        {FakeSampleService::consentPath, R"({"recorded":true)", 200, APIError::Kind::decoding, "cut short"},
        {FakeSampleService::consentPath, R"({"recorded":true})", 300, APIError::Kind::http, "300"},
        {FakeSampleService::signPath, R"({"upload_url":"http://h.example/u","path":"p"})", 200, APIError::Kind::unusableAddress, "http upload url"},
        {FakeSampleService::signPath, R"({"upload_url":"https:///u","path":"p"})", 200, APIError::Kind::unusableAddress, "no host"},
        {FakeSampleService::signPath, R"({"upload_url":"/relative","path":"p"})", 200, APIError::Kind::unusableAddress, "relative"},
        {FakeSampleService::signPath, R"({"upload_url":"https://h.example/u","path":""})", 200, APIError::Kind::emptyPayload, "empty path"},
        {FakeSampleService::commitPath, R"({"ok":false})", 200, APIError::Kind::emptyPayload, "ok false"},
        {FakeSampleService::minePath, R"({"count":"3"})", 200, APIError::Kind::decoding, "count as text"},
        {FakeSampleService::minePath, R"({"count":1.5})", 200, APIError::Kind::decoding, "fractional count"},
        {FakeSampleService::minePath, R"({})", 200, APIError::Kind::emptyPayload, "count missing"},
        {FakeSampleService::deletePath, R"({"deleted":null})", 200, APIError::Kind::emptyPayload, "deleted null"},
    };
    for (const Case& c : cases) {
        // A new rig for each row keeps a reply that was never fetched from reaching the next row.
        APIRig rig;
        const DarkroomSigningKey key = rig.key();
        // The first request to this path gets the bad reply in place of the fake's own answer.
        rig.web.enqueue(QString::fromLatin1(c.path), FakeResponse::json(c.status, c.body));
        const DarkroomSample sample = imageSample();
        std::optional<API::Failure> f;
        const QString path = QString::fromLatin1(c.path);
        // Picks the call that goes to the scripted path. The last branch takes every path not
        // named before it, so a row with a new path would run the deletion unless it gets a branch
        // here.
        if (path == QLatin1String(FakeSampleService::registerPath)) f = failureOf(rig.api.registerInstall());
        else if (path == QLatin1String(FakeSampleService::consentPath)) f = failureOf(rig.api.recordConsent(DarkroomSampleQueue::ConsentAction::revoke, key));
        else if (path == QLatin1String(FakeSampleService::signPath)) f = failureOf(rig.api.uploadURL(sample, 10, key));
        else if (path == QLatin1String(FakeSampleService::commitPath)) f = failureOf(rig.api.commit(sample, std::string("p"), key));
        else if (path == QLatin1String(FakeSampleService::minePath)) f = failureOf(rig.api.contributedCount(key));
        else f = failureOf(rig.api.deleteMySamples(key));
        // Stops at the first row without a failure, since the lines below read its contents.
        ASSERT_TRUE(f) << c.name;
        const auto e = API::apiErrorOf(f->underlying);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->kind(), c.expected) << c.name;
    }
    // The good answers: a count of 0 is an answer, an identifier in capitals comes back lower-cased.
    APIRig rig;
    // The new install has no samples, so the service really answers 0. It must come back as a
    // number, unlike the missing count above, which is an error.
    EXPECT_EQ(await(rig.api.contributedCount(rig.key())), 0);
    const API::Registration issued = await(rig.api.registerInstall());
    EXPECT_EQ(issued.installID, issued.installID.toLower());
    // An accepted registration always carries a secret that decodes to a 32-byte key, so the
    // caller can sign with it straight away.
    EXPECT_TRUE(base64URLDecode(issued.secret));
}
