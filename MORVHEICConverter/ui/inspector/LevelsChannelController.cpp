#include "ui/inspector/LevelsChannelController.hpp"

#include "negative/NegativeAdjustments.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/ColourEditPort.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace morv {

namespace {
using Row = LevelsChannelController::Row;

// ln 0.3 and ln 3: the gamma slider's ends.
const double kGammaLow = std::log(0.3);
const double kGammaHigh = std::log(3.0);

const Vec3& field(const NegativeAdjustments& a, Row row) {
    switch (row) {
    case Row::black: return a.black;
    case Row::gamma: return a.gamma;
    case Row::white: break;
    }
    return a.white;
}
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

double LevelsChannelController::defaultValue(Row row) { return row == Row::gamma ? 1.0 : 0.0; }

double LevelsChannelController::sliderLow(Row row) { return row == Row::gamma ? kGammaLow : -1.0; }

double LevelsChannelController::sliderHigh(Row row) { return row == Row::gamma ? kGammaHigh : 1.0; }

double LevelsChannelController::toSlider(Row row, double value) {
    // A stored gamma of 0 or below still gives a position (far below the track) rather than NaN.
    return row == Row::gamma ? std::log(std::max(value, 0.000001)) : value;
}

double LevelsChannelController::fromSlider(Row row, double position) { return row == Row::gamma ? std::exp(position) : position; }

double LevelsChannelController::clampTyped(Row row, double value) {
    const double lo = fromSlider(row, sliderLow(row)), hi = fromSlider(row, sliderHigh(row));
    const double a = lo <= value ? value : lo;
    return std::min(a, hi);
}

bool LevelsChannelController::atDefault(Row row, double value) { return std::abs(value - defaultValue(row)) < 1e-9; }

double LevelsChannelController::component(const NegativeAdjustments& adjustments, Row row, int channel) {
    return field(adjustments, row)[std::size_t(channel)];
}

QString LevelsChannelController::formatValue(double value, const QLocale& locale) {
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', 2);
}

std::optional<double> LevelsChannelController::parseValue(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double v = locale.toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return v;
}

double LevelsChannelController::value(Row row) const {
    const std::optional<NegativeAdjustments> a = port_.selectedAdjustments();
    return a ? component(*a, row, channel_) : defaultValue(row);
}

void LevelsChannelController::set(Row row, double value) {
    std::optional<NegativeAdjustments> a = port_.selectedAdjustments();
    if (!a) return;
    field(*a, row)[std::size_t(channel_)] = value;
    port_.updateSelectedFrame(*a);
}

void LevelsChannelController::commitTyped(Row row, double typed) {
    set(row, clampTyped(row, typed));
    port_.commitEdit();
}

bool LevelsChannelController::commitText(Row row, const QString& text, const QLocale& locale) {
    const std::optional<double> typed = parseValue(text, locale);
    if (!typed) return false;
    commitTyped(row, *typed);
    return true;
}

void LevelsChannelController::reset(Row row) {
    set(row, defaultValue(row));
    port_.commitEdit();
}

void LevelsChannelController::commit() { port_.commitEdit(); }

} // namespace morv
