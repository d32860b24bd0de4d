/*
 * Maps the Black, Gamma and White rows of one channel onto that channel's component of the
 * adjustments. Reads and writes pick the row's vector through the same field helper, so both reach
 * the same number. set and commit are separate calls, so several live changes can precede one
 * commit.
 */
#include "ui/inspector/LevelsChannelController.hpp"

#include "negative/NegativeAdjustments.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FrameEdits.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace morv {

namespace {
using Row = LevelsChannelController::Row;

const Vec3& field(const NegativeAdjustments& a, Row row) {
    switch (row) {
    case Row::black: return a.black;
    case Row::gamma: return a.gamma;
    case Row::white: break;
    }
    return a.white;
}
// Dropping const is allowed because the object came in as non-const; the row switch then exists
// only once.
Vec3& field(NegativeAdjustments& a, Row row) { return const_cast<Vec3&>(field(std::as_const(a), row)); }
} // namespace

QString LevelsChannelController::title(Row row) {
    switch (row) {
    case Row::black: return localized(QStringLiteral("黑场"), QStringLiteral("Black"), QStringLiteral("黑場"), QStringLiteral("黒レベル"));
    case Row::gamma: return localized(QStringLiteral("中间调"), QStringLiteral("Gamma"), QStringLiteral("中間調"), QStringLiteral("ガンマ"));
    case Row::white: break;
    }
    return localized(QStringLiteral("白场"), QStringLiteral("White"), QStringLiteral("白場"), QStringLiteral("白レベル"));
}

InspectorRules::SliderRowController::Spec LevelsChannelController::spec(Row row) {
    if (row == Row::black) return InspectorRules::SliderRowController::of(controls::field::black);
    if (row == Row::white) return InspectorRules::SliderRowController::of(controls::field::white);
    // The track is logarithmic: ln 0.3 … ln 3 (the range's upper end, e^(ln 3) = 3.0000000000000004, has the
    // same logarithm), so the typed range is the range itself. A stored gamma of 0 or below still gives a
    // position (far below the track) rather than NaN.
    const controls::AdjustmentControl& gamma = controls::field::gamma;
    // Gamma 1 sits at position 0, and equal steps multiply gamma by equal factors: 0.1 to the
    // right is about 1.105 times the value.
    return {std::log(gamma.range.lo), std::log(gamma.range.hi), gamma.defaultValue,
            [](double v) { return std::log(std::max(v, 0.000001)); }, [](double p) { return std::exp(p); }, gamma.keyStep};
}

double LevelsChannelController::component(const NegativeAdjustments& adjustments, Row row, int channel) {
    // The channel is used as an index without a check, so callers must pass one that Vec3 has.
    return field(adjustments, row)[std::size_t(channel)];
}

double LevelsChannelController::value(Row row) const {
    const std::optional<NegativeAdjustments> a = edits_.selectedAdjustments();
    return a ? component(*a, row, channel_) : spec(row).defaultValue;
}

void LevelsChannelController::set(Row row, double value) {
    edits_.edit([&](NegativeAdjustments& a) { field(a, row)[std::size_t(channel_)] = value; });
}

void LevelsChannelController::commit() { edits_.commitEdit(); }

} // namespace morv
