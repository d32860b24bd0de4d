/*
 * Empties the pipeline's two global hook slots, installs the hooks, then probes and decodes
 * through the slots a written DNG, a file of noise and a path with no file.
 */
#include "startup/RawDecoderHooks.hpp"
#include "negative/FrameError.hpp"
#include "negative/RawDecoderHookSlots.hpp"
#include "support/TestDng.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace Pipeline = morv::NegativeFramePipeline;

TEST(RawDecoderHooks, InstalledHooksForwardToTheLibRawDecoder) {
    Pipeline::rawDecodeHook = nullptr;
    Pipeline::rawProbeHook = nullptr;
    morv::installRawDecoderHooks();
    ASSERT_TRUE(Pipeline::rawDecodeHook);
    ASSERT_TRUE(Pipeline::rawProbeHook);

    QTemporaryDir dir;
    const QString dng = dir.filePath(QStringLiteral("frame.dng"));
    morv::test::DngOptions options;
    // Orientation 6 is a quarter turn, so the 96 × 64 picture has to come back 64 wide and 96
    // high.
    options.orientation = 6;
    ASSERT_TRUE(morv::test::writeDng(dng, morv::test::testPicture(96, 64), options));
    const QString noise = dir.filePath(QStringLiteral("noise.arw"));
    {
        // The inner scope closes the file, so its bytes are written out before a hook reads them.
        QFile f(noise);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, '\x71'));
    }
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.dng")));

    EXPECT_EQ(Pipeline::rawProbeHook(QUrl::fromLocalFile(dng)), (std::pair{64, 96}));
    // Unsupported and unopenable files alike give no size, never an error.
    EXPECT_EQ(Pipeline::rawProbeHook(QUrl::fromLocalFile(noise)), std::nullopt);
    EXPECT_EQ(Pipeline::rawProbeHook(missing), std::nullopt);

    // 48 bounds the longer side: 64 × 96 is halved to 32 × 48.
    const auto decoded = Pipeline::rawDecodeHook(QUrl::fromLocalFile(dng), 48.0);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->image.pixels.cols, 32);
    EXPECT_EQ(decoded->image.pixels.rows, 48);
    // Unlike the probe, decoding tells the failures apart: unreadable content gives no value, a
    // missing file throws.
    EXPECT_EQ(Pipeline::rawDecodeHook(QUrl::fromLocalFile(noise), std::nullopt), std::nullopt);
    EXPECT_THROW(Pipeline::rawDecodeHook(missing, std::nullopt), Pipeline::FrameError);
}
