#pragma once
// The picture of a listed post, fetched through the client's own network manager and decoded by Qt away from
// the main thread, at no more than the size it is shown at.
#include <QImage>
#include <QSize>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace morv {

// `photoURL` is the post's address as stored. Nothing when it is not https, the request fails or the bytes
// are no picture. The picture is scaled (aspect kept) so that it just covers `fill` pixels.
QCoro::Task<std::optional<QImage>> loadPostThumbnail(QNetworkAccessManager* network, QString photoURL, QSize fill,
                                                     std::stop_token stop = {});

// The decode step alone.
std::optional<QImage> decodeThumbnail(const QByteArray& bytes, QSize fill);

} // namespace morv
