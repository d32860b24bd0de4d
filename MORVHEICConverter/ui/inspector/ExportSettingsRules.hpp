#pragma once
// The rules of the darkroom's export settings button, panel and border section, apart from their widgets:
// how numbers are shown and read back, what the HDR rows and the colour-space captions show, and the
// one-line summaries. Each commit hands the typed text to the shared output settings, which clamp and store
// it, and returns the text the field shows afterwards.
#include "writer/DarkroomColorSpace.hpp"
#include "writer/FilmBorderSettings.hpp"
#include "writer/OutputSettings.hpp"

#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace morv {

class OutputSettingsModel;
template <class T>
class StoredProperty;

// A whole number without a decimal point ("2"), any other value with one decimal ("2.5").
QString formatHeadroom(double headroom);
// The same rule for the border and signature percentages ("10", "0.5").
QString formatPercent(double percent);

// Typed percentages: spaces and tabs trimmed, every "%" removed, a C-locale decimal number (signs,
// exponents, inf and nan included) that must be the whole text.
std::optional<double> parsePercentText(const QString& text);
// The custom long edge: an optional sign and digits only, within 64 bits.
std::optional<qint64> parseEdgeText(const QString& text);
// The typed HDR limit: horizontal white space trimmed, every "×" and lower-case "x" removed, then a
// decimal number that must be the whole text.
std::optional<double> parseHeadroomText(const QString& text);

// Each sets the model when the text reads (the model clamps and stores it) and returns the field's new text.
QString commitEdgeText(OutputSettingsModel& settings, const QString& text);
QString commitHeadroomText(OutputSettingsModel& settings, const QString& text);
// Sets the percentage when the text reads; the section then rewrites all three percent fields.
void commitPercentText(StoredProperty<double>& value, const QString& text);

// What the HDR rows show for the current settings.
struct HdrRowState {
    bool switchOn = false;
    bool switchEnabled = false;
    bool choicesShown = false;            // the 2× / 4× choice, the typed limit and "×"
    std::optional<QString> reason{};      // why HDR is unavailable
    bool reasonIsWarning = false;         // in the warning colour while the stored switch is on
    bool description = false;
    bool jpegNote = false;
    bool sizeLink = false;                // "Set size for Xiaohongshu…"
    bool operator==(const HdrRowState&) const = default;
};
HdrRowState hdrRowState(const std::optional<QString>& reason, bool enabled, OutputFormat format, SizeMode sizeMode,
                        qint64 customLongEdge);
HdrRowState hdrRowState(const OutputSettingsModel& settings);
// The long edge the size link sets.
inline constexpr qint64 kXiaohongshuLongEdge = 2736;

// The captions under the colour-space row: the conversion note, the compare-card note and, for a wide gamut
// in an 8-bit format, the gamut warning (shown in the warning colour).
struct Caption {
    QString text;
    bool warning = false;
    bool operator==(const Caption&) const = default;
};
std::vector<Caption> colourSpaceCaptions(DarkroomColorSpace space, OutputFormat format);

// The export settings button's one line: format · size [· space] [· HDR n×] [· Border] [· Signed] · folder.
QString exportSettingsSummary(const OutputSettingsModel& settings);
// The border section's header: "Off", or the border style and signature source joined by " · ".
QString borderSectionSummary(FilmBorderStyle style, SignatureSource source);
// The preview's line for a border that would fail the export.
QString exportWillFailMessage(const QString& message);
// The tooltip of a percent field ("Custom 0.5–10%").
QString percentFieldTooltip(double lower, double upper);

// The height the export settings panel shows for content of the given height.
inline double exportPanelHeight(double contentHeight) { return std::min(620.0, std::max(120.0, contentHeight)); }

} // namespace morv
