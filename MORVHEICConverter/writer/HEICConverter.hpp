#pragma once
// The one image writer of the application: output naming, accepted inputs, and turning a decoded image into
// an encoded file (scaling, watermark, film border, brand band, kept metadata, HEIC/JPEG/PNG/TIFF).
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"
#include "writer/FilmBorderSettings.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageProperties.hpp"
#include "platform/LocalizedError.hpp"

#include <QColor>
#include <QFont>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace morv {

class HEICConverter {
public:
    HEICConverter() = delete;

    struct ConversionResult {
        QString outputURL;
        std::int64_t outputSize = 0;
    };

    class ConversionError : public LocalizedError {
    public:
        enum class Kind { outputDirectoryUnwritable, cannotCreateSource, cannotReadImage, cannotFinalize, unsupportedFormat };

        static ConversionError outputDirectoryUnwritable(QString folder, QString underlying) {
            return ConversionError(Kind::outputDirectoryUnwritable, std::move(folder), std::move(underlying));
        }
        static ConversionError cannotCreateSource() { return ConversionError(Kind::cannotCreateSource); }
        static ConversionError cannotReadImage() { return ConversionError(Kind::cannotReadImage); }
        static ConversionError cannotFinalize() { return ConversionError(Kind::cannotFinalize); }
        static ConversionError unsupportedFormat() { return ConversionError(Kind::unsupportedFormat); }

        Kind kind() const { return kind_; }
        QString folder() const { return folder_; }
        QString underlying() const { return underlying_; }
        QString errorDescription() const override;

    private:
        explicit ConversionError(Kind kind, QString folder = {}, QString underlying = {})
            : kind_(kind), folder_(std::move(folder)), underlying_(std::move(underlying)) {}
        Kind kind_;
        QString folder_;
        QString underlying_;
    };

    // The content of the band drawn under a darkroom export.
    struct BrandBand {
        std::optional<QString> filmName;
        QString filmTypeLabel;
        bool dark = false;
        bool operator==(const BrandBand&) const = default;
    };

    // The eight lower-case extensions of files the converter and the darkroom accept.
    static const QSet<QString>& supportedExtensions();
    // Whether the file's extension (any letter case) is one of supportedExtensions().
    static bool hasSupportedExtension(const QString& path);

    // Where a source is written: the base name with the format's extension in the mode's folder, with
    // "_converted" inserted when that would be the source itself. Touches no file.
    static QString outputURL(const QString& source, const OutputMode& mode, OutputFormat format);

    // Writes one image. The pixels are taken as decoded: `image.orientation` is applied to them and the
    // kept metadata then says orientation 1. The file appears under `to` only once it is complete. Throws
    // ConversionError, ImageEncodeError (the encoder's own reason, "No space left on device" for a full
    // disk), FilmBorderError or DarkroomHDRError.
    static ConversionResult write(const DecodedImage& image, const std::optional<ImageProperties>& properties,
                                  const QString& to, OutputFormat format, double quality, std::optional<int> maxLongEdge,
                                  const std::optional<WatermarkSettings>& watermark,
                                  const std::optional<FilmBorderSettings>& border, const std::optional<QString>& metaLine,
                                  const std::optional<BrandBand>& brandBand, const std::optional<HDRPayload>& hdr);

    // The image reduced so that its longer side is at most the limit; never enlarged.
    static DecodedImage downscale(const DecodedImage& image, int maxLongEdge);
    // The long edge a decoder may reduce to ahead of a write with this limit (DecodeOptions): twice the
    // limit, so that the final reduction keeps the room its sharp last step needs.
    static std::optional<int> decodeLongEdge(std::optional<int> maxLongEdge);

    // The five metadata groups of `properties` that travel with a written image of the given size: the
    // orientation says upright and the Exif pixel dimensions give the written size.
    static ImageProperties keptMetadata(const ImageProperties& properties, cv::Size written);

    // Draws the text watermark onto the image (the caller has checked it is enabled and not empty).
    static void applyWatermark(cv::Mat& image, const WatermarkSettings& settings);
    // The image with the brand band added below it.
    static cv::Mat applyBrandBand(const cv::Mat& image, const BrandBand& band);
    // Height of the band under an image of the given width.
    static double brandBandHeight(double width);
};

} // namespace morv
