#include "community/PostThumbnail.hpp"

#include "account/HttpTransport.hpp"
#include "account/MacAPIClient.hpp"
#include "community/MyPostsViewModel.hpp"
#include "platform/WorkPools.hpp"

#include <QBuffer>
#include <QImageReader>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace morv {

namespace {

// What a decode may hold, whatever the header claims: a whole picture of 4096 × 4096 pixels, or for JPEG, which
// decodes at an eighth of the size when asked, a picture that is that large at an eighth.
constexpr qint64 kMaxDecodedPixels = qint64(4096) * 4096;

} // namespace

std::optional<QImage> decodeThumbnail(const QByteArray& bytes, QSize fill) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    const qint64 claimed = full.isValid() ? qint64(full.width()) * full.height() : 0;
    const bool scalesWhileDecoding = reader.format() == "jpeg";
    if (claimed > kMaxDecodedPixels * (scalesWhileDecoding ? 64 : 1)) return std::nullopt;
    // Only a picture's header is read before the scaled size is set, so the decode never holds more than
    // the shown size for formats that scale while decoding (JPEG).
    if (full.isValid() && !full.isEmpty() && fill.isValid() && !fill.isEmpty() &&
        (full.width() > fill.width() || full.height() > fill.height()))
        reader.setScaledSize(full.scaled(fill, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

QCoro::Task<std::optional<QImage>> loadPostThumbnail(QNetworkAccessManager* network, QString photoURL, QSize fill,
                                                     std::stop_token stop) {
    const std::optional<QUrl> address = MyPostsViewModel::thumbnailURL(photoURL);
    if (!network || !address) co_return std::nullopt;
    auto transport = std::make_unique<HttpTransport>(network);
    QNetworkRequest request = makeRequest(*address, 60000, false);
    request.setRawHeader("User-Agent", MacAPIClient::userAgent().toUtf8());
    auto sending = transport->send(request, "GET", QByteArray(), 60000, stop);
    const HttpReply reply = co_await sending;
    if (!reply.succeeded() || reply.body.isEmpty()) co_return std::nullopt;
    auto decoding = runInBackground([body = reply.body, fill] { return decodeThumbnail(body, fill); });
    const std::optional<QImage> image = co_await decoding;
    co_return image;
}

} // namespace morv
