#pragma once
// A client and an authentication manager signed in against the fake web service with its post endpoints.
#include "account/AccountTestSupport.hpp"
#include "account/MacAuthManager.hpp"
#include "community/PostUploader.hpp"
#include "imageio/DecodedImage.hpp"
#include "roll/DarkroomSupport.hpp"
#include "support/FakePostBackend.hpp"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QTemporaryDir>

namespace morv::test {

inline const QString alice = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
inline const QString bob = QStringLiteral("0b7e2a10-1c2d-4e3f-8a9b-0c1d2e3f4a5b");

struct CommunityRig : ClientRig {
    FakePostBackend backend{service, anonKey};
    std::unique_ptr<MacAuthManager> auth = std::make_unique<MacAuthManager>(client.get(), network.get());
    QTemporaryDir dir;

    CommunityRig() {
        PostUploader::removeOrphanJournal(alice);
        PostUploader::removeOrphanJournal(bob);
        signInAs(alice, QStringLiteral("access-1"));
    }
    ~CommunityRig() {
        PostUploader::removeOrphanJournal(alice);
        PostUploader::removeOrphanJournal(bob);
    }
    void signInAs(const QString& user, const QString& access) {
        backend.tokens.insert(access, user);
        MacAPIClient::TokenResponse response;
        response.accessToken = access;
        response.refreshToken = QStringLiteral("refresh-") + access;
        response.expiresIn = 3600;
        response.user = MacAPIClient::SupabaseUser{user, QStringLiteral("someone@example.com")};
        await(auth->adoptSession(response));
    }
    QString cacheDir() const { return dir.filePath(QStringLiteral("cache")); }
};

// The user's orphan journals that were set aside, by name; with `remove`, they are deleted.
inline QStringList setAsideJournals(const QString& user, bool remove = false) {
    const QDir support(darkroomSupportDirectory());
    const QStringList names =
        support.entryList({QStringLiteral("orphaned-uploads-") + user + QStringLiteral(".corrupt-*.json")}, QDir::Files | QDir::System);
    if (remove)
        for (const QString& name : names) QFile::remove(support.filePath(name));
    return names;
}

// The entries of a user's orphan journal; nothing when there is no file.
inline std::optional<QStringList> journal(const QString& user) {
    QFile file(*PostUploader::journalPath(user));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray data = file.readAll();
    const auto j = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    QStringList list;
    if (!j.is_array()) return QStringList{QStringLiteral("<not a list: %1>").arg(QString::fromUtf8(data))};
    for (const auto& v : j) list << QString::fromStdString(v.get<std::string>());
    return list;
}

// A small JPEG whose header says it is `width` × `height`: what it claims, not what it holds.
inline QByteArray jpegClaiming(quint16 width, quint16 height) {
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(QColor(90, 140, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPG", 90);
    QByteArray bytes = buffer.data();
    // The frame header: FF C0 (or C2), its length, the precision, then the height and the width.
    for (qsizetype i = 0; i + 8 < bytes.size(); ++i) {
        if (uchar(bytes[i]) == 0xFF && (uchar(bytes[i + 1]) == 0xC0 || uchar(bytes[i + 1]) == 0xC2)) {
            bytes[i + 5] = char(height >> 8);
            bytes[i + 6] = char(height & 0xFF);
            bytes[i + 7] = char(width >> 8);
            bytes[i + 8] = char(width & 0xFF);
            return bytes;
        }
    }
    return {};
}

// A smooth opaque picture with a distinct colour in each corner.
inline DecodedImage testPicture(int width, int height, QByteArray icc = {}) {
    DecodedImage image;
    image.pixels.create(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) {
        auto* row = image.pixels.ptr<cv::Vec4b>(y);
        for (int x = 0; x < width; ++x)
            row[x] = cv::Vec4b(uchar(255 * x / std::max(1, width - 1)), uchar(255 * y / std::max(1, height - 1)), 90, 255);
    }
    image.iccProfile = std::move(icc);
    return image;
}

} // namespace morv::test
