#pragma once
// The one image writer of the application: output naming, accepted inputs, and turning a decoded image into
// an encoded file (scaling, watermark, film border, brand band, kept metadata, HEIC/JPEG/PNG/TIFF).
#include "writer/WriteRequest.hpp"
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageProperties.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/Image.hpp"
#include "platform/LocalizedError.hpp"
#include "platform/OutputRecord.hpp"

#include <QColor>
#include <QFont>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace morv {

struct DecodeOptions;

class HEICConverter {
public:
    HEICConverter() = delete;

    struct ConversionResult {
        QString outputURL;
        std::int64_t outputSize = 0;
    };

    class ConversionError : public LocalizedError {
    public:
        enum class Kind {
            outputDirectoryUnwritable,
            cannotCreateSource,
            cannotReadImage,
            cannotFinalize,
            unsupportedFormat,
            outOfMemory,       // memory or a thread could not be had on the way
            tooLargeToEncode,  // refused up front: the encoder would need more than the writer's budget
            driveGone,         // the output folder's drive is not mounted any more
            noRoomToCopy,      // the drive of the folder a watched photo's copy is spooled to is full (`folder`)
        };

        // `error`: the system's error number where the refusal had one (what tells a drive's passing trouble).
        static ConversionError outputDirectoryUnwritable(QString folder, QString underlying, int error = 0) {
            ConversionError e(Kind::outputDirectoryUnwritable, std::move(folder), std::move(underlying));
            e.systemError_ = error;
            return e;
        }
        // `drive`: the folder it was mounted on. `where`, of a drive known by its identity: where that is now
        // (another drive at its place is not it); none for a drive that is looked for at its place only.
        static ConversionError driveGone(QString folder, QString drive, std::optional<DriveWhereabouts> where = std::nullopt) {
            ConversionError e(Kind::driveGone, std::move(folder), std::move(drive));
            e.where_ = std::move(where);
            return e;
        }
        static ConversionError cannotCreateSource(int error = 0) {
            ConversionError e(Kind::cannotCreateSource);
            e.systemError_ = error;
            return e;
        }
        // `folder`: where the copy was being spooled; `error`: what its drive answered (ENOSPC, EDQUOT, EFBIG).
        static ConversionError noRoomToCopy(QString folder, int error) {
            ConversionError e(Kind::noRoomToCopy, std::move(folder));
            e.systemError_ = error;
            return e;
        }
        static ConversionError cannotReadImage() { return ConversionError(Kind::cannotReadImage); }
        static ConversionError cannotFinalize() { return ConversionError(Kind::cannotFinalize); }
        static ConversionError unsupportedFormat() { return ConversionError(Kind::unsupportedFormat); }
        static ConversionError outOfMemory() { return ConversionError(Kind::outOfMemory); }
        // `megapixels`: the picture's size; `limit`: the most the format can take within the budget.
        static ConversionError tooLargeToEncode(std::int64_t megapixels, std::int64_t limit) {
            ConversionError e(Kind::tooLargeToEncode);
            e.megapixels_ = megapixels;
            e.limit_ = limit;
            return e;
        }

        Kind kind() const { return kind_; }
        QString folder() const { return folder_; }
        QString underlying() const { return underlying_; }
        // The system's error number behind it; 0: none known.
        int systemError() const { return systemError_; }
        QString errorDescription() const override;

    private:
        explicit ConversionError(Kind kind, QString folder = {}, QString underlying = {})
            : kind_(kind), folder_(std::move(folder)), underlying_(std::move(underlying)) {}
        Kind kind_;
        QString folder_;
        QString underlying_;
        std::int64_t megapixels_ = 0;
        std::int64_t limit_ = 0;
        int systemError_ = 0;
        std::optional<DriveWhereabouts> where_;
    };

    // Throws ConversionError::driveGone unless the drive noted for the output folder (`drive`, with its identity
    // where noted) is mounted there (whereIsDrive): nothing is written into the bare folder it leaves, nor onto
    // another drive at its place, nor where more than one drive has its identity. Nothing to check for an empty
    // `drive`.
    static void requireDrive(const QString& folder, const QString& drive, const QString& driveIdentity);

    using BrandBand = morv::BrandBand;

    // The eight lower-case extensions of files the converter and the darkroom accept.
    static const QSet<QString>& supportedExtensions();
    // Whether the file's extension (any letter case) is one of supportedExtensions().
    static bool hasSupportedExtension(const QString& path);

    // Where a source is written: the base name with the format's extension in the mode's folder, with
    // "_converted" inserted when that would be the source itself; a base name too long for a file's name is cut.
    // Asks the folder's drive (and the source's where a file lies at the name).
    static QString outputURL(const QString& source, const OutputMode& mode, OutputFormat format);
    // The base name with the format's extension in the mode's folder, cut alike; touches no file. outputURL's answer
    // wherever the folder lies on another drive than the source, where no file can be the source itself.
    static QString plainOutputURL(const QString& source, const OutputMode& mode, OutputFormat format);
    // The source's base name as its outputs take it: a byte of its name that isn't UTF-8 becomes '_', so that
    // the output's name is valid UTF-8.
    static QString outputBaseName(const QString& source);
    // The same for a source whose path with links resolved (resolvedPath) is known already: the source's own
    // drive is asked only when a file lies at the candidate's name.
    static QString outputURL(const QString& source, const QString& resolvedSource, const OutputMode& mode, OutputFormat format);
    // outputURL and plainOutputURL for many sources into one mode's folder: its place is read once (the downloads
    // folder's from the desktop's settings), and its path with links resolved once, when first asked for.
    class OutputFolder {
    public:
        OutputFolder(const OutputMode& mode, OutputFormat format);
        // The folder, cleaned.
        const QString& path() const { return folder_; }
        // plainOutputURL's answer: touches no file.
        QString plainURL(const QString& source) const;
        // outputURL's answer for a source whose resolvedPath is `resolvedSource`: the folder's drive is asked the
        // candidate's name, and more only where a file lies there.
        QString url(const QString& source, const QString& resolvedSource);

    private:
        QString folder_;
        QString extension_;
        std::optional<QString> resolvedFolder_;
    };
    // The n-th name of an output whose plain name is taken: "<base>_<n>.<ext>" for n ≥ 2 (the base cut where the
    // name would be too long), the name itself for 1.
    static QString numberedOutputURL(const QString& plain, int n);

    // The most working memory one encode may take, whatever the machine: the smaller of 8 GiB and half
    // the physical memory.
    static std::uint64_t encodeBudgetBytes();
    // The encoder's working memory beside the width × height picture it is given (with 16-bit samples when
    // `deep`), as estimated before it starts: what it cannot do without, so a refusal on it is never wrong.
    static std::uint64_t encodeMemoryBytes(OutputFormat format, std::int64_t width, std::int64_t height, bool deep = false);
    // Throws ConversionError::tooLargeToEncode when that estimate is over `budget`.
    static void checkEncodable(OutputFormat format, std::int64_t width, std::int64_t height,
                               std::uint64_t budget = encodeBudgetBytes());
    // The photograph's size once scaled to the decoration's long-edge limit (no border or band counted).
    static cv::Size scaledSize(std::int64_t width, std::int64_t height, const WriteRequest::Decoration& decoration);

    // Writes one image: decorate, encode, store. The pixels are taken as decoded: `image.orientation` is
    // applied to them and the kept metadata then says orientation 1. Throws ConversionError, ImageEncodeError
    // (the encoder's own reason, "No space left on device" for a full disk), FilmBorderError or DarkroomHDRError.
    static ConversionResult write(const DecodedImage& image, const WriteRequest& request);

    // A decorated picture, upright, and where the photograph lies in it (lower-left origin).
    struct Decorated {
        DecodedImage image;
        RectD photo;
    };
    // Step 1. Refuses a request its format can't hold before anything is drawn, then scales the picture to
    // the limit and draws the watermark, the film border and the brand band. The caller's pixels stay as they are.
    static Decorated decorate(const DecodedImage& image, const WriteRequest& request);
    // Step 2. Encodes the picture into `path`, which is created or replaced. Returns the size and digest of what
    // it wrote where the encoder had the bytes in memory (JPEG, PNG, HEIC), so that they needn't be read back.
    static std::optional<OutputRecord::Written> encode(const Decorated& picture, const WriteRequest::Encoding& encoding, const QString& path);
    // Step 3. Creates the folder, has `make` write the file under a temporary name beside the target, and
    // only then gives it its name, which it returns. Whether a taken name may be replaced is asked before the
    // placement (WritePlacement) is taken, and only the file's status is looked at again under it. Throws
    // ConversionError::outputDirectoryUnwritable or driveGone, or what `make` throws; a failure leaves nothing
    // behind and every existing file as it was.
    static QString store(const WriteRequest::Storage& storage, const std::function<void(const QString& temporary)>& make);
    // The same, never replacing a file that isn't ours: a file at a candidate name is replaced only when `record`
    // vouches for it as made from this very source: the one at `place` (OutputRecord::Written::place; empty when
    // unknown, and then nothing is replaced) whose content digest `source` gives (asked only when needed; empty
    // when unknown). Any other is kept and the next name taken: another source's output, whatever its bytes and
    // its number, is never this one's. The source's own earlier output at any of the output's names (`numbered`,
    // whatever its number) is the one replaced. What was written is then recorded, with its place. A
    // `replaceable` of the caller's, when given, must allow the file as well. With the first name free and the
    // source's own earlier output only at a numbered one (without companions), the first name is taken and that
    // one removed.
    struct Stored {
        QString path;
        bool replaced = false;  // a file of ours at that name was replaced
        // Where the source's own earlier output was, at a numbered name, when the plain one was free and taken for
        // it (that file is gone).
        QStringList superseded;
        std::optional<OutputRecord::Written> written;  // none when the file could not be read back
        // The name the output was to take, when a file that isn't ours held it (and was kept).
        std::optional<QString> kept;
    };
    static Stored storeOwn(WriteRequest::Storage storage, OutputRecord* record, const QString& place,
                           const std::function<const QString&()>& source, const std::function<void(const QString& temporary)>& make);
    // The same with a `make` that gives the size and digest of what it wrote when it knows them; the file is read
    // back for them only when it doesn't.
    static Stored storeOwnDescribed(WriteRequest::Storage storage, OutputRecord* record, const QString& place,
                                    const std::function<const QString&()>& source,
                                    const std::function<std::optional<OutputRecord::Written>(const QString& temporary)>& make);

    // The image reduced so that its longer side is at most the limit; never enlarged.
    static DecodedImage downscale(const DecodedImage& image, int maxLongEdge);
    // How a decoder may reduce ahead of a write with these decorations: to twice the limit at the least,
    // so that the final reduction keeps the room its sharp last step needs, or, where the decoder can,
    // all the way with that same reduction, unless a film border decides the photograph's size.
    static DecodeOptions decodeOptions(const WriteRequest::Decoration& decoration);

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
