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

// What a header may claim. A format decoded whole, then scaled: 4096 × 4096 pixels. JPEG, which decodes at down to an
// eighth of its size when asked: 8192 × 8192, at most 1024 × 1024 held for a thumbnail.
constexpr qint64 kMaxDecodedPixels = qint64(4096) * 4096;
constexpr qint64 kMaxJpegPixels = qint64(8192) * 8192;
// What Qt may allocate for one decode whatever the handler does (a 16-bit picture at the bound above).
constexpr int kDecodeAllocationMB = 128;

} // namespace

std::optional<QImage> decodeThumbnail(const QByteArray& bytes, QSize fill) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kDecodeAllocationMB);
    const QSize full = reader.size();
    // A picture that doesn't say its size can't be bounded before it is decoded.
    if (!full.isValid() || full.isEmpty()) return std::nullopt;
    const qint64 claimed = qint64(full.width()) * full.height();
    if (claimed > (reader.format() == "jpeg" ? kMaxJpegPixels : kMaxDecodedPixels)) return std::nullopt;
    // Only a picture's header is read before the scaled size is set, so the decode never holds more than
    // the shown size for formats that scale while decoding (JPEG).
    if (fill.isValid() && !fill.isEmpty() && (full.width() > fill.width() || full.height() > fill.height()))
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
    // A CDN may send the picture elsewhere once or twice; a loop is cut short.
    request.setMaximumRedirectsAllowed(kMaxThumbnailRedirects);
    auto sending = transport->send(request, "GET", QByteArray(), 60000, stop, kMaxThumbnailBytes);
    const HttpReply reply = co_await sending;
    if (!reply.succeeded() || reply.body.isEmpty()) co_return std::nullopt;
    auto decoding = runInBackground([body = reply.body, fill] { return decodeThumbnail(body, fill); });
    const std::optional<QImage> image = co_await decoding;
    co_return image;
}

} // namespace morv
