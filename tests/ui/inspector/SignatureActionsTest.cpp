// The handwritten signature's actions against the real store in the test's private home: import with and
// without transparency, a failed import, a drawing saved in the pad, and deletes that succeed or fail half-way.
#include "ExportSettingsTestSupport.hpp"
#include "ui/inspector/SignatureActions.hpp"
#include "settings/SignatureStore.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

struct SignatureFixture : ::testing::Test {
    SettingsFixture settings;
    SignatureActions actions{*settings};
    QTemporaryDir files;

    void SetUp() override { QDir(SignatureStore::directory()).removeRecursively(); }
    void TearDown() override { QDir(SignatureStore::directory()).removeRecursively(); }

    // Dark ink on white paper (no alpha), or white ink on a transparent ground.
    QString inkImage(const char* name, bool transparent) {
        QImage image(200, 80, QImage::Format_ARGB32);
        image.fill(transparent ? Qt::transparent : Qt::white);
        QPainter p(&image);
        p.setPen(QPen(transparent ? Qt::white : Qt::black, 6));
        p.drawLine(20, 60, 180, 20);
        p.end();
        const QString path = files.filePath(name);
        EXPECT_TRUE(transparent ? image.save(path, "PNG") : image.convertToFormat(QImage::Format_RGB32).save(path, "JPEG"));
        return path;
    }
};

TEST_F(SignatureFixture, ImportingStoresTheMarkSwitchesToHandwrittenAndNotesAKeyedBackground) {
    settings->signatureSource.set(SignatureSource::text);
    actions.importImage(inkImage("paper.jpg", false));
    EXPECT_TRUE(SignatureStore::hasSignature());
    EXPECT_EQ(settings->signatureSource(), SignatureSource::drawn);
    EXPECT_EQ(settings->signatureVersion(), 1);
    ASSERT_TRUE(actions.note().has_value());
    EXPECT_TRUE(actions.note()->startsWith("The image had no transparency"));
    EXPECT_EQ(actions.actionError(), std::nullopt);

    actions.importImage(inkImage("ink.png", true));
    EXPECT_EQ(actions.note(), std::nullopt);
    EXPECT_EQ(settings->signatureVersion(), 2);
}

TEST_F(SignatureFixture, AFailedImportReportsAndChangesNothingElse) {
    actions.importImage(inkImage("ink.png", true));
    settings->signatureSource.set(SignatureSource::none);
    const QString garbage = files.filePath("garbage.png");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n not really");
    file.close();
    actions.importImage(garbage);
    ASSERT_TRUE(actions.actionError().has_value());
    EXPECT_EQ(*actions.actionError(), SignatureStore::StoreError::importUnreadable().errorDescription());
    EXPECT_EQ(settings->signatureSource(), SignatureSource::none);
    EXPECT_EQ(settings->signatureVersion(), 1);
    EXPECT_TRUE(SignatureStore::hasSignature());

    // A drawing saved in the pad afterwards clears the message and switches back to handwritten.
    actions.signatureChanged(std::nullopt);
    EXPECT_EQ(actions.actionError(), std::nullopt);
    EXPECT_EQ(settings->signatureSource(), SignatureSource::drawn);
    EXPECT_EQ(settings->signatureVersion(), 2);
}

TEST_F(SignatureFixture, DeletingSetsNoneAndMovesTheVersion) {
    actions.importImage(inkImage("ink.png", true));
    ASSERT_EQ(settings->signatureVersion(), 1);
    actions.deleteSignature();
    EXPECT_FALSE(SignatureStore::hasSignature());
    EXPECT_EQ(settings->signatureSource(), SignatureSource::none);
    EXPECT_EQ(settings->signatureVersion(), 2);
    EXPECT_EQ(actions.actionError(), QStringLiteral("Signature deleted; set to None."));
    EXPECT_EQ(actions.note(), std::nullopt);

    // Nothing left to delete: nothing changed, so the version stays.
    settings->signatureSource.set(SignatureSource::text);
    actions.deleteSignature();
    EXPECT_EQ(settings->signatureVersion(), 2);
    EXPECT_EQ(settings->signatureSource(), SignatureSource::text);
}

TEST_F(SignatureFixture, ADeleteThatFailsHalfWayStillMovesTheVersion) {
    actions.importImage(inkImage("ink.png", true));
    // The strokes file can't be removed (a folder with content is in its place); the image goes first.
    ASSERT_TRUE(QDir().mkpath(SignatureStore::directory() + "/strokes.json/inner"));
    actions.deleteSignature();
    EXPECT_FALSE(SignatureStore::hasSignature());
    EXPECT_EQ(settings->signatureVersion(), 2);
    EXPECT_EQ(settings->signatureSource(), SignatureSource::drawn);
    ASSERT_TRUE(actions.actionError().has_value());
    EXPECT_NE(*actions.actionError(), QStringLiteral("Signature deleted; set to None."));

    // Failing with nothing removed leaves the version as it was.
    actions.deleteSignature();
    EXPECT_EQ(settings->signatureVersion(), 2);
}

} // namespace
} // namespace morv::test
