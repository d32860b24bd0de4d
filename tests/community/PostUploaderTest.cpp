/*
 * Drives the uploader from picture to published post and checks what stays behind when a step
 * fails. An upload shrinks and encodes the picture, asks for a signed address, puts the bytes
 * there and then creates the post. After a failed creation the photo ends in one of three ways:
 * deleted in the background, written to the orphan journal, or kept as uncertain until the next
 * upload reads the user's posts and settles it. The helper post() turns the result or the
 * exception into an Outcome, so a test can compare the step, the cause and the progress with the
 * requests the service saw. The journal tests at the end write to its file directly.
 */
#include "CommunityTestSupport.hpp"

#include "account/APIError.hpp"
#include "support/QtMessageLog.hpp"
#include "writer/DarkroomColorSpace.hpp"

#include <QRegularExpression>
#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <array>
#include <cstdio>
#include <jpeglib.h>
#include <thread>

#include <sys/stat.h>

using namespace morv;
using namespace morv::test;
using Step = PostUploader::Step;
using B = FakePostBackend;

namespace {

// What the tests compare of an encoded picture. The quantisation table stands in for the quality,
// which a JPEG does not record; the profile stays empty if the file has none.
struct JpegInfo {
    int width = 0, height = 0;
    std::array<unsigned, 64> luma{};
    QByteArray icc;
};

// Reads the header and no pixels. The standard error handler ends the process on a fatal error, so
// the bytes must be a well-formed JPEG.
JpegInfo readJpeg(const QByteArray& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    // Has to come before the header is read, as libjpeg throws away APP2 markers it was not told
    // to keep, and the colour profile travels in those. 0xFFFF lets a marker through at its full
    // length.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    JpegInfo info{int(cinfo.image_width), int(cinfo.image_height), {}, {}};
    // The tables stand ahead of the scan data, so they are filled in once the header has been
    // read.
    for (int i = 0; i < 64; ++i) info.luma[std::size_t(i)] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    // libjpeg joins the pieces of the profile into a block made with malloc and hands it over,
    // hence the copy and the free.
    if (jpeg_read_icc_profile(&cinfo, &icc, &length)) {
        info.icc = QByteArray(reinterpret_cast<const char*>(icc), int(length));
        free(icc);
    }
    jpeg_destroy_decompress(&cinfo);
    return info;
}

// The luminance table libjpeg makes for a quality.
std::array<unsigned, 64> lumaTable(int quality) {
    // Nothing is compressed: setting the quality is enough to fill the table. The colour space and
    // component count come before the defaults, which are worked out from them.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    // The last argument keeps the entries within 8 bits, as baseline JPEG needs.
    jpeg_set_quality(&cinfo, quality, TRUE);
    std::array<unsigned, 64> table{};
    for (int i = 0; i < 64; ++i) table[std::size_t(i)] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    jpeg_destroy_compress(&cinfo);
    return table;
}

// One attempt as the tests see it. A success sets the id; an exception sets the error, and the
// failure as well if it was the uploader's own type. The progress keeps the values reported before
// the end, so its length shows how far the attempt came.
struct Outcome {
    std::optional<QString> id;
    bool hadGoneThrough = false;
    std::exception_ptr error;
    std::optional<PostUploader::Failure> failure;
    std::vector<double> progress;

    // The APIError the failure carries.
    std::optional<APIError> cause() const {
        if (!failure) return std::nullopt;
        // The type inside an exception_ptr can only be found by throwing it again. One layer is
        // opened: a failure within a failure, or an error of another type, gives nothing.
        try {
            std::rethrow_exception(failure->underlying());
        } catch (const APIError& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// `onProgress` runs as each step ends, before the next is sent.
Outcome post(CommunityRig& rig, const DecodedImage& image, const QString& caption = QStringLiteral("caption"),
             std::optional<QString> filmStock = std::nullopt, std::stop_token stop = {}, std::function<void(double)> onProgress = {}) {
    // The upload is always made for the first test user, so that is the user whose journal and
    // uncertain list the tests look at. Waiting for it runs the event loop, so timers and
    // background work go on meanwhile.
    Outcome out;
    try {
        const PostUploader::Posted posted = await(PostUploader(rig.client.get()).upload(image, caption, filmStock, alice,
                                                                                       [&](double p) {
                                                                                           // The value is recorded before the test's own
                                                                                           // callback runs, so it is kept whatever that
                                                                                           // callback does.
                                                                                           out.progress.push_back(p);
                                                                                           if (onProgress) onProgress(p);
                                                                                       },
                                                                                       stop));
        out.id = posted.id;
        out.hadGoneThrough = posted.hadGoneThrough;
    } catch (const PostUploader::Failure& f) {
        // The order of the handlers matters, since the catch-all would take this type as well. The
        // exception itself is kept beside the copy for isCancellationError(), which needs the
        // pointer.
        out.failure = f;
        out.error = std::current_exception();
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

nlohmann::json bodyOf(const FakeRequest& request) { return nlohmann::json::parse(request.body.toStdString()); }

// A pattern fragment that takes capital hex digits only, in the 8-4-4-4-12 form.
QString upperUUID() { return QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"); }

} // namespace

TEST(PostUploader, DownscaleTable) {
    // The longer side is brought down to 2400 and the other follows by rounding: 3001 by 1000
    // gives 1000 * 2400 / 3001 = 799.7, so 800. A side of exactly 2400 is left alone. For 5000 by
    // 1 the height would be 0.48, so the picture is encoded at its own size although it exceeds
    // the limit.
    struct Case {
        int width, height;
        std::optional<cv::Size> scaled;  // nothing: encoded at full size without drawing
    };
    const Case cases[] = {
        {2400, 1600, std::nullopt},
        {4800, 3200, cv::Size(2400, 1600)},
        {3001, 1000, cv::Size(2400, 800)},
        {5000, 1, std::nullopt},  // the height would round to 0
        {1000, 3001, cv::Size(800, 2400)},
    };
    for (const Case& c : cases) {
        const DecodedImage image = testPicture(c.width, c.height);
        const auto small = PostUploader::downscaled(image, 2400);
        // The check comes ahead of the dereferences below, and a mismatch ends the test instead of
        // reading an empty optional.
        ASSERT_EQ(small.has_value(), c.scaled.has_value()) << c.width << "x" << c.height;
        if (small) { EXPECT_EQ(small->pixels.size(), *c.scaled); }
        const auto jpeg = PostUploader::jpegData(image, 2400, 0.92);
        ASSERT_TRUE(jpeg);
        const JpegInfo info = readJpeg(*jpeg);
        const cv::Size expected = c.scaled.value_or(cv::Size(c.width, c.height));
        EXPECT_EQ(cv::Size(info.width, info.height), expected) << c.width << "x" << c.height;
    }
}

TEST(PostUploader, JpegAtQuality92KeepsTheProfileAndAveragesArea) {
    // A wide-gamut profile is used because it must come through both the shrinking and the
    // encoding; without it the same numbers would be shown as other colours.
    const QByteArray p3 = DarkroomColorSpace(DarkroomColorSpace::displayP3).iccProfile();
    // Fine stripes: area averaging turns them into their mean; a point sampler would keep one of the colours.
    DecodedImage image = testPicture(4800, 200, p3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.pixels.at<cv::Vec4b>(y, x) = x % 2 ? cv::Vec4b(200, 200, 200, 255) : cv::Vec4b(0, 0, 0, 255);
    const auto small = PostUploader::downscaled(image, 2400);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->iccProfile, p3);
    // Halving the width merges two source columns into one. Column 1000 comes from 2000 and 2001,
    // which hold 0 and 200, so their mean is 100.
    EXPECT_NEAR(small->pixels.at<cv::Vec4b>(50, 1000)[0], 100, 1);
    EXPECT_EQ(small->pixels.at<cv::Vec4b>(50, 1000)[3], 255);

    const auto jpeg = PostUploader::jpegData(image, 2400, 0.92);
    ASSERT_TRUE(jpeg);
    const JpegInfo info = readJpeg(*jpeg);
    EXPECT_EQ(info.icc, p3);
    EXPECT_EQ(info.luma, lumaTable(92));
    // The tables for 90 and 92 differ, so the match above really tells the two qualities apart.
    EXPECT_NE(info.luma, lumaTable(90));

    // Translucent pixels are drawn over black; no alpha is left.
    DecodedImage glass = testPicture(4800, 10);
    // Half-transparent over black: 200 * 128 / 255 is 100.4, so 100, and the others become 50 and
    // 25 in the same way. The picture is one colour, so the averaging itself changes nothing.
    glass.pixels.setTo(cv::Scalar(200, 100, 50, 128));
    const auto flat = PostUploader::downscaled(glass, 2400);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->pixels.at<cv::Vec4b>(2, 5), cv::Vec4b(100, 50, 25, 255));
}

TEST(PostUploader, PostsThroughSignPutAndCreate) {
    CommunityRig rig;
    const Outcome out = post(rig, testPicture(300, 200), QStringLiteral("  Morning fog\n"), QStringLiteral("Portra 400"));
    ASSERT_FALSE(out.error) << (out.failure ? out.failure->what() : "?");
    // The first value comes before signing; 0.25, 0.75 and 1.0 follow the signing, the upload and
    // the creation. The failure tests below read the failed step from where this list stops.
    EXPECT_EQ(out.progress, (std::vector<double>{0.1, 0.25, 0.75, 1.0}));
    ASSERT_EQ(rig.backend.rows.size(), 1u);
    EXPECT_EQ(out.id, rig.backend.rows[0].id);
    EXPECT_EQ(rig.backend.refusals, 0);

    const auto sign = rig.service.requests(B::signPath);
    ASSERT_EQ(sign.size(), 1);
    const nlohmann::json signBody = bodyOf(sign[0]);
    const QString path = QString::fromStdString(signBody.at("path").get<std::string>());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^posts/") + alice + QStringLiteral("/") + upperUUID() + QStringLiteral("\\.jpg$"))
                    .match(path)
                    .hasMatch())
        << path.toStdString();
    EXPECT_EQ(signBody.at("content_type"), "image/jpeg");
    // Counting the keys makes sure that nothing else about the picture or the user is sent along.
    EXPECT_EQ(signBody.size(), 2u);

    // The bearer on the web-service calls, none on the upload, whose bytes are the JPEG.
    const auto put = rig.service.requests(B::putPath);
    ASSERT_EQ(put.size(), 1);
    EXPECT_FALSE(put[0].header("Authorization"));
    EXPECT_EQ(put[0].header("Content-Type"), "image/jpeg");
    EXPECT_EQ(put[0].header("User-Agent"), MacAPIClient::userAgent().toUtf8());
    EXPECT_EQ(rig.backend.objects.value(path), put[0].body);
    // Encoding the same picture twice gives the same bytes, so the body can be checked against a
    // fresh encoding.
    EXPECT_EQ(put[0].body, *PostUploader::jpegData(testPicture(300, 200), 2400, 0.92));

    const auto create = rig.service.requests(B::createPath);
    ASSERT_EQ(create.size(), 1);
    for (const FakeRequest& r : {sign[0], create[0]}) EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
    // The caption goes out as typed, with its spaces and line break; the uploader trims nothing.
    EXPECT_EQ(bodyOf(create[0]), (nlohmann::json{{"photo_url", rig.backend.publicURL(path).toStdString()},
                                                 {"caption", "  Morning fog\n"},
                                                 {"film_stock", "Portra 400"},
                                                 {"tool_kind", "kelvarn"},
                                                 {"content_kind", "work"}}));

    // No film stock, or an empty one, sends no key; each attempt gets a new object path.
    for (const std::optional<QString>& stock : {std::optional<QString>(), std::optional<QString>(QString())}) {
        // The film stock is either absent or an empty string here, and both must leave the key out
        // instead of sending an empty value. The empty caption, in contrast, is sent.
        const Outcome again = post(rig, testPicture(20, 20), QString(), stock);
        ASSERT_FALSE(again.error);
        const nlohmann::json body = bodyOf(rig.service.requests(B::createPath).back());
        EXPECT_FALSE(body.contains("film_stock"));
        EXPECT_EQ(body.at("caption"), "");
    }
    // Three uploads left three objects: had two attempts shared a path, the later would have
    // replaced the earlier.
    EXPECT_EQ(rig.backend.objects.size(), 3);
    EXPECT_FALSE(journal(alice));
}

TEST(PostUploader, SignStepFailures) {
    struct Case {
        const char* name;
        FakeResponse reply;
        APIError::Kind kind;
    };
    // A missing key or a wrong type is a decoding error, while an empty address is an empty
    // payload. An upload address that is not https with a host is refused before the picture goes
    // anywhere.
    const Case cases[] = {
        {"no public_url", FakeResponse::json(200, R"({"upload_url":"https://127.0.0.1/oss/put"})"), APIError::Kind::decoding},
        {"public_url of wrong type", FakeResponse::json(200, R"({"upload_url":"https://127.0.0.1/x","public_url":3})"), APIError::Kind::decoding},
        {"empty public_url", FakeResponse::json(200, R"({"upload_url":"https://127.0.0.1/x","public_url":""})"), APIError::Kind::emptyPayload},
        {"http upload_url", FakeResponse::json(200, R"({"upload_url":"http://127.0.0.1/x","public_url":"https://cdn/x"})"), APIError::Kind::unusableAddress},
        {"file upload_url", FakeResponse::json(200, R"({"upload_url":"file:///tmp/x","public_url":"https://cdn/x"})"), APIError::Kind::unusableAddress},
        {"upload_url without host", FakeResponse::json(200, R"({"upload_url":"https:///x","public_url":"https://cdn/x"})"), APIError::Kind::unusableAddress},
        {"not JSON", FakeResponse::json(200, "<html>"), APIError::Kind::decoding},
        {"server error", FakeResponse::json(500, R"({"error":"boom"})"), APIError::Kind::http},
    };
    CommunityRig rig;
    for (const Case& c : cases) {
        // The rig is shared by the cases, so the record is emptied before each one and the checks
        // for no later request speak of this case alone.
        rig.service.clearRequests();
        rig.service.enqueue(B::signPath, c.reply);
        const Outcome out = post(rig, testPicture(16, 16));
        ASSERT_TRUE(out.failure) << c.name;
        EXPECT_EQ(out.failure->step(), Step::sign) << c.name;
        ASSERT_TRUE(out.cause()) << c.name;
        EXPECT_EQ(out.cause()->kind(), c.kind) << c.name;
        // Only the value reported before signing is there, as the step never finished.
        EXPECT_EQ(out.progress, std::vector<double>{0.1}) << c.name;
        EXPECT_TRUE(rig.service.requests(B::putPath).isEmpty()) << c.name;
        EXPECT_TRUE(rig.service.requests(B::createPath).isEmpty()) << c.name;
    }
    // The picture was not uploaded in these cases, so there is no orphan to record.
    EXPECT_FALSE(journal(alice));

    // Signed out: nothing is sent at all.
    rig.client->setSession(std::nullopt);
    // The check below counts requests, so those of the earlier cases must be gone first.
    rig.service.clearRequests();
    const Outcome out = post(rig, testPicture(16, 16));
    ASSERT_TRUE(out.cause());
    EXPECT_EQ(out.cause()->kind(), APIError::Kind::notAuthenticated);
    EXPECT_TRUE(rig.service.requests().isEmpty());
}

// A refused upload is treated as having stored nothing. There is then no object to delete, no
// orphan to remember, and the creation is never tried.
TEST(PostUploader, FailedPutIsNeitherDeletedNorJournaled) {
    CommunityRig rig;
    rig.service.enqueue(B::putPath, FakeResponse::json(403, R"({"error":"expired signature"})"));
    const Outcome out = post(rig, testPicture(16, 16));
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->step(), Step::upload);
    EXPECT_EQ(out.cause()->status(), 403);
    // The list ends at 0.25: the signing finished and the upload did not.
    EXPECT_EQ(out.progress, (std::vector<double>{0.1, 0.25}));
    EXPECT_TRUE(rig.service.requests(B::createPath).isEmpty());
    EXPECT_TRUE(rig.service.requests(B::ossDeletePath).isEmpty());
    EXPECT_FALSE(journal(alice));
}

TEST(PostUploader, RollbackDecisionTable) {
    // The plain error carries a status and the service's text, and the table shows that the
    // decision looks at both.
    auto http = [](int status, const char* body) { return std::make_exception_ptr(APIError::http(status, QString::fromUtf8(body))); };
    struct Case {
        std::exception_ptr error;
        bool rollBack;
        const char* name;
    };
    // The photo may be deleted only if the error shows that no post was made, since deleting the
    // photo of a living post would break it. A refusal with text counts as that. An empty text, a
    // mention of rollback_failed or post_id, a lost connection, an unreadable answer or a status
    // outside the accepted ones leaves doubt, and doubt keeps the photo. A failure wrapped in
    // others is judged by the innermost error.
    const Case cases[] = {
        {http(400, R"({"error":"caption too long"})"), true, "400"},
        {http(401, "unauthorized"), true, "401"},
        {http(403, "forbidden"), true, "403"},
        {http(405, "method"), true, "405"},
        {http(429, "slow down"), true, "429"},
        {http(503, "maintenance"), true, "503"},
        {http(400, ""), false, "400 without text"},
        {http(400, R"({"error":"rollback_failed"})"), false, "400 rollback_failed"},
        {http(503, R"({"post_id":"p1"})"), false, "503 post_id"},
        {std::make_exception_ptr(APIError::httpOutcomeUnknown(503, "maintenance")), false, "503 to a creation it read"},
        {http(429, "Rollback_Failed"), true, "markers are case-sensitive"},
        {http(404, "not found"), false, "404"},
        {http(409, "conflict"), false, "409"},
        {http(500, "boom"), false, "500"},
        {http(502, "gateway"), false, "502"},
        {std::make_exception_ptr(APIError::network(QNetworkReply::RemoteHostClosedError)), false, "network"},
        {std::make_exception_ptr(APIError::network(QNetworkReply::OperationCanceledError)), false, "cancelled"},
        {std::make_exception_ptr(APIError::decoding("x")), false, "decoding"},
        {std::make_exception_ptr(APIError::emptyPayload("x")), false, "emptyPayload"},
        {std::make_exception_ptr(PostUploader::Failure(Step::create, std::make_exception_ptr(PostUploader::Failure(
                                     Step::create, http(400, "bad"))))),
         true, "nested failures"},
        {std::make_exception_ptr(std::runtime_error("other")), false, "other error"},
    };
    for (const Case& c : cases) EXPECT_EQ(PostUploader::canRollBack(c.error), c.rollBack) << c.name;
}

TEST(PostUploader, FailedCreateRollsBackOrJournals) {
    struct Case {
        const char* name;
        std::vector<FakeResponse> create;  // one reply per attempt
        // An answer for the deletion request; without one the fake backend carries the deletion
        // out.
        std::optional<FakeResponse> ossDelete;
        bool deleteRequested;
        bool journaled;
        APIError::Kind kind;
    };
    // Three endings are covered. A refusal deletes the photo, with the journal as fallback if the
    // deletion fails. A server error may hide a finished post, so the photo stays uncertain. An
    // answer with status 200 that names no post goes to the journal without a deletion.
    const Case cases[] = {
        {"refused: deleted", {FakeResponse::json(400, R"({"error":"caption"})")}, std::nullopt, true, false, APIError::Kind::http},
        {"refused, deletion fails: journaled", {FakeResponse::json(429, "slow")}, FakeResponse::json(500, "boom"), true, true,
         APIError::Kind::http},
        // A server error to a creation it read: the post may exist, and the next upload settles it.
        {"post may exist: kept unsettled", {FakeResponse::json(503, R"({"post_id":"p9"})")}, std::nullopt, false, false, APIError::Kind::http},
        {"server error: kept unsettled", {FakeResponse::json(500, "boom")}, std::nullopt, false, false, APIError::Kind::http},
        {"success false: journaled", {FakeResponse::json(200, R"({"success":false,"error":"quota"})")}, std::nullopt, false, true,
         APIError::Kind::emptyPayload},
        {"no post id: journaled", {FakeResponse::json(200, R"({"success":true,"post":{"id":""}})")}, std::nullopt, false, true,
         APIError::Kind::emptyPayload},
        {"undecodable: journaled", {FakeResponse::json(200, R"({"success":"yes"})")}, std::nullopt, false, true,
         APIError::Kind::decoding},
    };
    for (const Case& c : cases) {
        CommunityRig rig;
        for (const FakeResponse& r : c.create) rig.service.enqueue(B::createPath, r);
        if (c.ossDelete) rig.service.enqueue(B::ossDeletePath, *c.ossDelete);
        const Outcome out = post(rig, testPicture(16, 16));
        ASSERT_TRUE(out.failure) << c.name;
        EXPECT_EQ(out.failure->step(), Step::create) << c.name;
        EXPECT_EQ(out.cause()->kind(), c.kind) << c.name;
        // The values stop at 0.75 because the upload was complete, which is why there is an object
        // to care for.
        EXPECT_EQ(out.progress, (std::vector<double>{0.1, 0.25, 0.75})) << c.name;
        // From the signed path: the background deletion may already have removed the object.
        const QString publicURL = rig.backend.publicURL(
            QString::fromStdString(bodyOf(rig.service.requests(B::signPath).back()).at("path").get<std::string>()));
        if (c.deleteRequested) {
            // The rollback runs in the background after the failure was thrown.
            ASSERT_TRUE(waitUntil([&] { return !rig.service.requests(B::ossDeletePath).isEmpty() &&
                                               (!c.journaled || journal(alice)); }, 20000)) << c.name;
            const auto del = rig.service.requests(B::ossDeletePath);
            ASSERT_EQ(del.size(), 1) << c.name;
            EXPECT_EQ(del[0].header("Authorization"), "Bearer access-1");
            EXPECT_EQ(bodyOf(del[0]), (nlohmann::json{{"urls", {publicURL.toStdString()}}})) << c.name;
            // The object is gone exactly when the deletion worked; if it failed, the object is
            // still there and its address is in the journal.
            EXPECT_EQ(rig.backend.objects.isEmpty(), !c.journaled) << c.name;
        } else {
            // Gives a deletion that was wrongly queued the chance to be sent, so that the check
            // for none means something.
            QCoreApplication::processEvents();
            EXPECT_TRUE(rig.service.requests(B::ossDeletePath).isEmpty()) << c.name;
        }
        EXPECT_EQ(journal(alice), c.journaled ? std::optional<QStringList>(QStringList{publicURL}) : std::nullopt) << c.name;
        // Of the HTTP errors here, 400 and 429 are refusals and settled at once. The answers with
        // status 200 have other kinds, so only 500 and 503 are left as unsettled.
        const bool unsettled = c.kind == APIError::Kind::http && c.create.front().status >= 500;
        EXPECT_EQ(PostUploader::uncertainPosts(alice), unsettled ? QStringList{publicURL} : QStringList()) << c.name;
        EXPECT_EQ(rig.backend.refusals, 0) << c.name;
    }
}

// A creation whose connection closes once the service has read it is sent once, said as of unknown outcome, and
// claims no orphan; the next post reads the user's posts first, and only an upload that is no post is an orphan.
TEST(PostUploader, ACreationWhoseAnswerIsLostIsSentOnce) {
    for (bool itWasPosted : {false, true}) {
        SCOPED_TRACE(itWasPosted ? "the post exists" : "no post");
        CommunityRig rig;
        rig.service.enqueue(B::createPath, FakeResponse::dropped());
        const Outcome lost = post(rig, testPicture(16, 16));
        ASSERT_TRUE(lost.failure);
        // The dropped connection must not lead to a repeat: sending the creation again could make
        // a second post.
        EXPECT_EQ(rig.service.requests(B::createPath).size(), 1);
        ASSERT_TRUE(lost.cause());
        EXPECT_TRUE(lost.cause()->isOutcomeUnknown());
        EXPECT_EQ(lost.failure->errorDescription(), "The connection closed before the server answered; it may or may not have gone through");
        QCoreApplication::processEvents();
        EXPECT_TRUE(rig.service.requests(B::ossDeletePath).isEmpty());
        EXPECT_FALSE(journal(alice));
        const QStringList uncertain = PostUploader::uncertainPosts(alice);
        ASSERT_EQ(uncertain.size(), 1);
        // The link between a post and an uncertain upload is the photo address, so the row is
        // given exactly that one.
        if (itWasPosted) rig.backend.addRow(alice, "caption", "2026-03-01T12:00:00Z").photoURL = uncertain[0];

        rig.service.clearRequests();
        const Outcome next = post(rig, testPicture(16, 16));
        ASSERT_TRUE(next.id);
        ASSERT_FALSE(rig.service.requests().isEmpty());
        // The posts are read before anything else, because the uncertain photo has to be settled
        // first.
        EXPECT_EQ(rig.service.requests().front().path, B::tablePath);
        // A photo found among the posts is no orphan. One that is missing there was never
        // published, so its address moves to the journal; either way the uncertain list ends
        // empty.
        EXPECT_EQ(journal(alice), itWasPosted ? std::nullopt : std::optional<QStringList>(uncertain));
        EXPECT_TRUE(PostUploader::uncertainPosts(alice).isEmpty());
        if (!itWasPosted) {
            // The journal is the user's alone.
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(*PostUploader::journalPath(alice)).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
    }
}

// The service stored the post, then its answer was lost: the connection closed, the answer came after the deadline,
// or it answered a server error. The outcome is unknown, the photo is no orphan, and the next try of the same post
// (Retry, or Post after a restart, which keeps only what is on disk) finds it made: the service holds one post.
TEST(PostUploader, APostStoredWhoseAnswerWasLostIsNotMadeAgain) {
    // The answer replaces the one the service would send after storing the post; restart means
    // that the second try has only the files to go by.
    struct Case {
        const char* name;
        FakeResponse answer;
        bool restart;
    };
    const Case cases[] = {
        {"closed, then Retry", FakeResponse::dropped(), false},
        {"answered after the deadline, then Retry", FakeResponse::held(), false},
        {"a 500, then Retry", FakeResponse::json(500, R"({"error":"internal"})"), false},
        {"a 503, then Retry", FakeResponse::json(503, R"({"error":"unavailable"})"), false},
        {"closed, then Post after a restart", FakeResponse::dropped(), true},
        {"a 500, then Post after a restart", FakeResponse::json(500, R"({"error":"internal"})"), true},
    };
    const DecodedImage picture = testPicture(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommunityRig rig;
        // The backend stores the row first and then gives this answer, which is why one row exists
        // below although the attempt failed.
        rig.backend.afterStoring.push_back(c.answer);
        // A held answer meets a deadline set for the creation alone, long enough for its small body to go out: the
        // steps before it take what the machine gives them.
        const Outcome lost = post(rig, picture, QStringLiteral("dawn"), QStringLiteral("Portra 400"), {}, [&](double p) {
            // 0.75 is reported after the upload and before the creation is sent, so the short
            // deadline touches the creation only.
            if (p == 0.75 && c.answer.hold) rig.client->setTransferTimeout(3000);
        });
        // Put back to a long deadline, or the second try would run under the short one.
        rig.client->setTransferTimeout(60000);
        ASSERT_TRUE(lost.failure);
        ASSERT_TRUE(lost.cause());
        EXPECT_TRUE(lost.cause()->isOutcomeUnknown());
        ASSERT_EQ(rig.backend.rows.size(), 1u);
        QCoreApplication::processEvents();
        EXPECT_TRUE(rig.service.requests(B::ossDeletePath).isEmpty());
        EXPECT_FALSE(journal(alice));
        // The stored post and the uncertain entry hold the same address, and that is what lets the
        // next try recognise it.
        EXPECT_EQ(PostUploader::uncertainPosts(alice), QStringList{*rig.backend.rows[0].photoURL});
        if (c.restart) {
            // What outlives a quit is what is on disk: the files are kept across the run's own clean-up.
            const QDir support(darkroomSupportDirectory());
            std::vector<std::pair<QString, QByteArray>> kept;
            // Matches on the user id anywhere in the name, so the journal and whatever else the
            // uploader keeps for this user are saved together.
            for (const QString& name : support.entryList({QStringLiteral("*") + alice + QStringLiteral("*")}, QDir::Files)) {
                QFile file(support.filePath(name));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                kept.emplace_back(file.fileName(), file.readAll());
            }
            // Clears what is held for the user; the bytes saved above are then written back, so
            // the second try depends on them and not on what the first left in memory.
            PostUploader::removeOrphanJournal(alice);
            for (const auto& [name, bytes] : kept) {
                QFile file(name);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(bytes);
            }
        }

        rig.service.clearRequests();
        // Picture, caption and film stock are the same as before, as they would be when a person
        // tries again.
        const Outcome again = post(rig, picture, QStringLiteral("dawn"), QStringLiteral("Portra 400"));
        ASSERT_TRUE(again.id) << (again.failure ? again.failure->errorDescription().toStdString() : "");
        EXPECT_EQ(rig.backend.rows.size(), 1u);
        EXPECT_EQ(*again.id, rig.backend.rows[0].id);
        // The id belongs to the first attempt, and this flag is how a caller can tell that from a
        // post made just now.
        EXPECT_TRUE(again.hadGoneThrough);
        // The posts were read, and nothing was signed, uploaded or created.
        ASSERT_EQ(rig.service.requests().size(), 1);
        EXPECT_EQ(rig.service.requests().front().path, B::tablePath);
        EXPECT_FALSE(journal(alice));
        EXPECT_TRUE(PostUploader::uncertainPosts(alice).isEmpty());
        // Still one object: the second try did not upload the picture again.
        EXPECT_EQ(rig.backend.objects.size(), 1);

        // Another post afterwards is made as usual.
        const Outcome other = post(rig, picture, QStringLiteral("dusk"));
        // With another caption it is another post, even though the picture is the same. It is
        // created normally, and the service then holds two.
        ASSERT_TRUE(other.id);
        EXPECT_FALSE(other.hadGoneThrough);
        EXPECT_EQ(rig.backend.rows.size(), 2u);
    }
}

TEST(PostUploader, CancelledDuringCreateJournalsAndCountsAsCancellation) {
    CommunityRig rig;
    rig.service.enqueue(B::createPath, FakeResponse::held());
    std::stop_source stop;
    // The stop comes from a timer once the create request is held.
    QTimer poll;
    // post() does not return until the upload ends, so the stop has to come from inside its event
    // loop. Asking for a stop more than once does no harm.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (rig.service.heldCount(B::createPath) == 1) stop.request_stop();
    });
    poll.start(5);
    const Outcome out = post(rig, testPicture(16, 16), QStringLiteral("c"), std::nullopt, stop.get_token());
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->step(), Step::create);
    EXPECT_TRUE(isCancellationError(out.error));
    EXPECT_TRUE(rig.service.requests(B::ossDeletePath).isEmpty());
    // Nobody knows whether a creation cut off midway was carried out, so the photo is not deleted
    // but its address is written down.
    ASSERT_TRUE(journal(alice));
    EXPECT_EQ(journal(alice)->size(), 1);

    // Stopped before it starts: nothing is sent.
    rig.service.clearRequests();
    std::stop_source early;
    // The token is already stopped when the upload gets it, so it must be looked at before the
    // first request and not only while waiting for one.
    early.request_stop();
    const Outcome none = post(rig, testPicture(16, 16), QString(), std::nullopt, early.get_token());
    EXPECT_TRUE(isCancellationError(none.error));
    EXPECT_TRUE(rig.service.requests().isEmpty());
}

TEST(PostUploader, CancellationSeenThroughWrappers) {
    // Wraps an error in the way the uploader does, so that calls can be nested to any depth.
    auto failure = [](std::exception_ptr inner) { return std::make_exception_ptr(PostUploader::Failure(Step::create, inner)); };
    const auto cancelled = std::make_exception_ptr(APIError::network(QNetworkReply::OperationCanceledError));
    const auto timedOut = std::make_exception_ptr(APIError::network(QNetworkReply::TimeoutError));
    const auto refused = std::make_exception_ptr(APIError::http(500, "x"));
    EXPECT_TRUE(isCancellationError(cancelled));
    EXPECT_TRUE(isCancellationError(failure(cancelled)));
    EXPECT_TRUE(isCancellationError(failure(failure(cancelled))));
    EXPECT_FALSE(isCancellationError(failure(refused)));
    // A timeout is also a network error, but nobody asked for it, so it must not pass as a
    // cancellation.
    EXPECT_FALSE(isCancellationError(failure(timedOut)));
    // A failure may carry no inner error. That has to be checked before rethrowing, which needs a
    // real exception.
    EXPECT_FALSE(isCancellationError(failure(nullptr)));
    EXPECT_FALSE(isCancellationError(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(PostUploader, FailureTexts) {
    const PostUploader::Failure offline(Step::create, std::make_exception_ptr(APIError::network(QNetworkReply::HostNotFoundError)));
    const QString noNetwork = APIError::network(QNetworkReply::HostNotFoundError).errorDescription();
    // The text is the sentence for the step followed by the cause's own text, which is why the
    // English sentence ends in a space.
    EXPECT_EQ(offline.errorDescription(), QStringLiteral("Failed while publishing. ") + noNetwork);
    // An error of a foreign type adds no text, so only the sentence for the step is left, with its
    // final space in English. The Chinese and Japanese sentences end without one.
    const PostUploader::Failure bare(Step::sign, std::make_exception_ptr(std::runtime_error("x")));
    expectInEveryLanguage([&] { return bare.errorDescription(); }, "Failed while getting an upload URL. ", "取上传地址这一步失败了。",
                          "取上傳位址這一步失敗了。", "アップロード先の取得で失敗しました。");
    // No cause at all must read just like one that has nothing to say.
    const PostUploader::Failure upload(Step::upload, nullptr);
    expectInEveryLanguage([&] { return upload.errorDescription(); }, "Failed while uploading the image. ", "上传图片这一步失败了。",
                          "上傳圖片這一步失敗了。", "画像のアップロードで失敗しました。");
}

TEST(PostUploader, JournalKeepsEachAddressOnce) {
    CommunityRig rig;
    PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/a.jpg"), alice);
    PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/b.jpg"), alice);
    // The third call repeats the first address, and the list below shows that it keeps its old
    // place instead of moving to the end.
    PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/a.jpg"), alice);
    EXPECT_EQ(journal(alice), (QStringList{"https://cdn/a.jpg", "https://cdn/b.jpg"}));
    EXPECT_FALSE(journal(bob));

    // A list of no addresses gives a new list; anything that is not a list is set aside with its bytes first.
    const QDir support(darkroomSupportDirectory());
    // Starts the loop without files left from earlier, since each round counts the set-aside
    // journals.
    setAsideJournals(alice, true);
    for (const char* garbage : {"{}", "[1,2]", "[\"x\"", "", "null"}) {
        QFile file(*PostUploader::journalPath(alice));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(garbage);
        // Closed by hand so that the bytes are on disk before the uploader reads the file under
        // its own handle.
        file.close();
        PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/c.jpg"), alice);
        EXPECT_EQ(journal(alice), QStringList{"https://cdn/c.jpg"}) << garbage;
        const QStringList aside = setAsideJournals(alice);
        // This one is a proper list whose two entries are no addresses: the entries are dropped
        // and the file is not set aside. The other four are no list, the empty file included.
        if (std::string(garbage) == "[1,2]") {
            EXPECT_TRUE(aside.isEmpty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1) << garbage;
        QFile kept(support.filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray(garbage));
        // Removed so that the next round again finds exactly one.
        kept.remove();
    }

    // An id that is not a UUID names no file.
    for (const char* id : {"../escape", "", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b/x"}) {
        EXPECT_FALSE(PostUploader::journalPath(QString::fromUtf8(id))) << id;
        // The call must return quietly: it has no result, so the listing below is what shows that
        // no file was made.
        PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/x.jpg"), QString::fromUtf8(id));
    }
    EXPECT_EQ(QDir(darkroomSupportDirectory()).entryList({"orphaned-uploads-*"}, QDir::Files),
              QStringList{QStringLiteral("orphaned-uploads-") + alice + QStringLiteral(".json")});

    PostUploader::removeOrphanJournal(alice);
    EXPECT_FALSE(journal(alice));
    PostUploader::removeOrphanJournal(alice);  // a missing file is fine
}

// An entry that is no address costs that entry only: the addresses before and after it stay (they are
// uploads still to delete), and the log counts what was dropped.
TEST(PostUploader, JournalKeepsItsGoodEntriesAroundABadOne) {
    CommunityRig rig;
    ensureDirectory(darkroomSupportDirectory());
    setAsideJournals(alice, true);
    {
        // The inner block closes the file, and so writes it out, before the journal is read.
        QFile file(*PostUploader::journalPath(alice));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(["https://cdn/a.jpg", 7, "https://cdn/b.jpg", {"url": "https://cdn/x.jpg"}, null])");
    }
    QStringList logged;
    {
        // The log is captured for this one call, so messages from the set-up or from later checks
        // are not counted.
        QtMessageLog log;
        PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/c.jpg"), alice);
        logged = log.lines();
    }
    EXPECT_EQ(journal(alice), (QStringList{"https://cdn/a.jpg", "https://cdn/b.jpg", "https://cdn/c.jpg"}));
    // The number, the object and the null are the three dropped. The two kept are the addresses
    // that were in the file; the one being added is not counted.
    EXPECT_EQ(logged.filter(QStringLiteral("dropped 3 unreadable entries, kept 2")).size(), 1) << logged.join(u'|').toStdString();
    EXPECT_TRUE(setAsideJournals(alice).isEmpty());
}

// The journal keeps the newest thousand addresses: a new one drops the oldest, and the log says how many.
TEST(PostUploader, JournalDropsTheOldestBeyondAThousand) {
    CommunityRig rig;
    QStringList full;
    for (int i = 0; i < PostUploader::maxOrphanJournal; ++i) full << QStringLiteral("https://cdn/%1.jpg").arg(i);
    {
        QFile file(*PostUploader::journalPath(alice));
        // The file is written here directly, without the uploader, so its directory has to be made
        // first.
        QDir().mkpath(QFileInfo(file).path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        std::vector<std::string> list;
        for (const QString& url : full) list.push_back(url.toStdString());
        file.write(QByteArray::fromStdString(nlohmann::json(list).dump()));
    }
    QStringList logged;
    {
        QtMessageLog log;
        // This makes one entry more than allowed, so number 0 goes and number 1 becomes the first.
        PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/new.jpg"), alice);
        PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/999.jpg"), alice);  // already there: nothing changes
        logged = log.lines();
    }
    const auto kept = journal(alice);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), PostUploader::maxOrphanJournal);
    EXPECT_EQ(kept->first(), "https://cdn/1.jpg");
    EXPECT_EQ(kept->last(), "https://cdn/new.jpg");
    // Exactly one such line: the repeated address after it must not push out another entry.
    EXPECT_EQ(logged.filter(QStringLiteral("dropped the 1 oldest")).size(), 1) << logged.join(QLatin1Char('|')).toStdString();
}

TEST(PostUploader, ConcurrentJournalWritersLoseNothing) {
    CommunityRig rig;
    // Eight threads with 25 addresses each, no two alike, so 200 entries must be there at the end.
    // Adding an address means reading the list and writing it back; if two writers overlapped, one
    // would overwrite the other's entry and the count would fall short.
    constexpr int writers = 8, each = 25;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([w] {
            for (int i = 0; i < each; ++i)
                PostUploader::recordOrphanedUpload(QStringLiteral("https://cdn/%1-%2.jpg").arg(w).arg(i), alice);
        });
    // The file is read only after the last writer has finished.
    for (auto& t : threads) t.join();
    const auto entries = journal(alice);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), writers * each);
    // The set drops repeats, so the same count again shows that the 200 entries are 200 different
    // addresses.
    EXPECT_EQ(QSet<QString>(entries->begin(), entries->end()).size(), writers * each);
}
