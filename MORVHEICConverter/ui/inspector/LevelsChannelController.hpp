#pragma once
// The rules of one channel's levels rows (Black, Gamma, White): defaults, the slider mapping (gamma moves in
// logarithmic steps), the clamp of typed values, the value text in the system locale, and the handlers.
// Stored values outside a row's range are shown as they are and never written back by merely showing them.
#include <QLocale>
#include <QString>

#include <optional>

namespace morv {

class ColourEditPort;
struct NegativeAdjustments;

class LevelsChannelController {
public:
    enum class Row { black, gamma, white };
    static constexpr Row rows[] = {Row::black, Row::gamma, Row::white};

    static QString title(Row row);
    static double defaultValue(Row row);
    // The slider's range, in slider space.
    static double sliderLow(Row row);
    static double sliderHigh(Row row);
    static double toSlider(Row row, double value);
    static double fromSlider(Row row, double position);
    // A typed value into [fromSlider(low), fromSlider(high)]; the lower bound is compared first, so NaN
    // becomes the lower bound.
    static double clampTyped(Row row, double value);
    static bool atDefault(Row row, double value);
    static double component(const NegativeAdjustments& adjustments, Row row, int channel);

    // Two fraction digits in the locale ("0.50", "0,50"); the same locale reads typed text, white space
    // around it ignored. Text that is no number gives none.
    static QString formatValue(double value, const QLocale& locale = QLocale());
    static std::optional<double> parseValue(const QString& text, const QLocale& locale = QLocale());

    LevelsChannelController(ColourEditPort& port, int channel) : port_(port), channel_(channel) {}
    int channel() const { return channel_; }

    // The selected frame's value, or the row's default while none is selected.
    double value(Row row) const;
    // A slider move: the value as given, a live change.
    void set(Row row, double value);
    // A typed number: clamped, written, one undo entry.
    void commitTyped(Row row, double typed);
    // Typed text: nothing at all when it is no number.
    bool commitText(Row row, const QString& text, const QLocale& locale = QLocale());
    void reset(Row row);
    // The end of a slider drag.
    void commit();

private:
    ColourEditPort& port_;
    int channel_;
};

} // namespace morv
