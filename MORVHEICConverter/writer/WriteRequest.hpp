#pragma once
// One write of the shared image writer, grouped by the writer's three steps: decorate the picture, encode
// it, store the file. The converter and the darkroom export fill the same request; what one of them never
// uses stays absent.
#include "writer/FilmBorderSettings.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"
#include "imageio/ImageProperties.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace morv {

// The content of the band drawn under a darkroom export.
struct BrandBand {
    std::optional<QString> filmName;
    QString filmTypeLabel;
    bool dark = false;
    bool operator==(const BrandBand&) const = default;
};

// Every field has an initialiser: a request names only what it sets.
struct WriteRequest {
    // Scaled to the limit first, so that everything is drawn at output resolution.
    struct Decoration {
        std::optional<int> maxLongEdge{};              // of the decorated picture; absent keeps the size
        std::optional<WatermarkSettings> watermark{};  // drawn when enabled and its text is not empty
        std::optional<FilmBorderSettings> border{};    // with its signature; drawn when isDrawn()
        std::optional<QString> metaLine{};             // the border's metadata line
        std::optional<BrandBand> brandBand{};
    };
    struct Encoding {
        OutputFormat format{};
        double quality = kDefaultQuality;
        std::optional<ImageProperties> properties{};  // the source's metadata to keep; absent keeps none
        std::optional<HDRPayload> hdr{};              // a gain map, for formats that carry one
    };
    // The file appears under its name only once it is complete.
    struct Storage {
        QString to{};
        // false: a file of that name is replaced. true: existing files stay, and the file takes the first
        // free name of "<name>", "<name>-2", …
        bool keepExisting = false;
        // With keepExisting: a file beside each candidate name that must be free as well (its sidecar).
        std::function<QString(const QString& candidate)> companion{};
        // With keepExisting: whether a taken candidate may be replaced all the same (the caller's own earlier
        // file of that name).
        std::function<bool(const QString& candidate)> replaceable{};
        // With keepExisting: the n-th name of the output (n = 1 its plain name); absent, "<name>-n" as above.
        std::function<QString(int n)> numbered{};
        // With keepExisting: the number of `to` among those names, where the search for a free one starts.
        int firstNumber = 1;
        // Told the name the file is about to take, before it has it (so that a watch there knows it as ours).
        std::function<void(const QString& name)> placing{};
        // Once this is stopped, a finished file is thrown away rather than put in place (the converter's Stop).
        // Whatever it says, nothing is put in place once the application quits.
        std::stop_token stop{};
        // The folder the output folder's drive was mounted on when the folder was chosen (OutputMode::drive):
        // while no file system is mounted there, nothing is written and no folder is made.
        QString drive{};
        // Its identity (OutputMode::driveIdentity), where noted: another drive mounted there is not it.
        QString driveIdentity{};
    };

    Decoration decorate{};
    Encoding encode{};
    Storage store{};
};

} // namespace morv
