#pragma once
// The picture of a listed post, fetched through the client's own network manager and decoded by Qt away from
// the main thread, at no more than the size it is shown at. What a service sends is bounded before anything
// holds it: the body's bytes, the pixels its header claims, and the redirects followed on the way.
#include <QImage>
#include <QSize>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace morv {

// A post's photo as this app uploads it is a JPEG of at most 2,400 pixels a side, a few MB at most.
inline constexpr qint64 kMaxThumbnailBytes = qint64(8) << 20;
inline constexpr int kMaxThumbnailRedirects = 3;

// `photoURL` is the post's address as stored. Nothing when it is not https, the request fails, the body passes
// kMaxThumbnailBytes (the transfer is stopped there), or the bytes are no picture within the bounds. The picture is
// scaled (aspect kept) so that it just covers `fill` pixels.
QCoro::Task<std::optional<QImage>> loadPostThumbnail(QNetworkAccessManager* network, QString photoURL, QSize fill,
                                                     std::stop_token stop = {});

// The decode step alone. Refuses a picture whose header claims more pixels than a decode at `fill` may hold, or
// doesn't say its size.
std::optional<QImage> decodeThumbnail(const QByteArray& bytes, QSize fill);

} // namespace morv
