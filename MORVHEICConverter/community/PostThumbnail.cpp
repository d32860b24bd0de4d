#include "community/PostThumbnail.hpp"

#include "account/HttpTransport.hpp"
#include "account/MacAPIClient.hpp"
#include "community/MyPostsViewModel.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace morv {

std::optional<QImage> decodeThumbnail(const QByteArray& bytes, QSize fill) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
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
    auto sending = transport->send(request, "GET", QByteArray(), stop);
    const HttpReply reply = co_await sending;
    if (!reply.succeeded() || reply.body.isEmpty()) co_return std::nullopt;
    auto decoding = QtConcurrent::run([body = reply.body, fill] { return decodeThumbnail(body, fill); });
    const std::optional<QImage> image = co_await decoding;
    co_return image;
}

} // namespace morv
