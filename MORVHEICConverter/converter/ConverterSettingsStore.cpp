/*
 * Keeps the converter's settings in a UserDefaults store, with one constant table supplying each
 * setting's key, initial value and range. A Setting's numeric value is its row's index, so lookups
 * need no search, and a compile-time check holds the table to that order. Number and integer
 * writes are clamped before they are stored, while reads return what is stored without clamping
 * it. Initial values are never mixed into reads: an absent number, integer or flag comes back
 * empty, and the caller decides whether to use the initial value.
 */
#include "converter/ConverterSettingsStore.hpp"

#include "platform/UserDefaults.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace morv {
namespace {

using S = ConverterSettingsStore::Setting;

// In the order of the Setting cases.
constexpr std::array<ConverterSettingsStore::Entry, 21> kTable{{
    // setting               key                                      text       number  lower  upper
    {S::outputFormat,        "morv.export.format",                    "heic",    0,      0,     0},
    {S::sizeMode,            "morv.export.sizeMode",                  "original", 0,     0,     0},
    {S::customLongEdge,      "morv.export.customLongEdge",            "",        6000,   512,   16384},
    {S::quality,             "morv.export.quality",                   "",        0.95,   0,     0},
    {S::outputBookmark,      "morv.export.outputBookmark",            "",        0,      0,     0},
    {S::colorSpace,          "morv.darkroom.colorSpace",              "sRGB",    0,      0,     0},
    {S::borderStyle,         "morv.darkroom.border.style",            "none",    0,      0,     0},
    {S::borderEvenPct,       "morv.darkroom.border.evenPct",          "",        2.0,    0.5,   10},
    {S::borderBottomPct,     "morv.darkroom.border.bottomPct",        "",        9.0,    3,     20},
    {S::borderMetaLine,      "morv.darkroom.border.metaLine",         "",        1,      0,     0},
    {S::signatureSource,     "morv.darkroom.signature.source",        "none",    0,      0,     0},
    {S::signatureText,       "morv.darkroom.signature.text",          "",        0,      0,     0},
    {S::signatureFont,       "morv.darkroom.signature.font",          "sacramento", 0,   0,     0},
    {S::signatureTone,       "morv.darkroom.signature.tone",          "paper",   0,      0,     0},
    {S::signatureSizePct,    "morv.darkroom.signature.sizePct",       "",        4.0,    1,     8},
    {S::signaturePosition,   "morv.darkroom.signature.position",      "right",   0,      0,     0},
    {S::signatureVersion,    "morv.darkroom.signature.drawnVersion",  "",        0,      0,     0},
    {S::hdrEnabled,          "morv.darkroom.hdr",                     "",        0,      0,     0},
    {S::hdrHeadroom,         "morv.darkroom.hdrHeadroom",             "",        2.0,    1.2,   8},
    {S::watchMode,           "watchFolderMode",                       "convert", 0,      0,     0},
    {S::writeSidecar,        "morv.darkroom.writeSidecar",            "",        0,      0,     0},
}};

// Compares each row's setting with its index. It can't notice a case added at the end of the enum
// without a row, since it walks only the rows there are.
constexpr bool tableIsInCaseOrder() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (std::size_t(kTable[i].setting) != i) return false;
    }
    return true;
}
// A row moved or inserted out of step with the enum stops the build here; otherwise entry() would
// return another setting's key and range.
static_assert(tableIsInCaseOrder());

// One bound other than 0 is enough, so a range that starts at 0 still counts as a range.
bool isClamped(const ConverterSettingsStore::Entry& e) { return e.lower != 0 || e.upper != 0; }

} // namespace

// The index is not checked, so the setting must be one of the enum's named cases that has a row.
const ConverterSettingsStore::Entry& ConverterSettingsStore::entry(Setting setting) {
    return kTable[std::size_t(setting)];
}

QString ConverterSettingsStore::key(Setting setting) { return QString::fromLatin1(entry(setting).key); }

QString ConverterSettingsStore::initialText(Setting setting) { return QString::fromUtf8(entry(setting).initialText); }

double ConverterSettingsStore::initialNumber(Setting setting) { return entry(setting).initialNumber; }

double ConverterSettingsStore::clamped(Setting setting, double value) {
    const Entry& e = entry(setting);
    // Leaves before the finiteness test, so a setting without a range, such as quality, passes
    // even NaN through.
    if (!isClamped(e)) return value;
    // Without this, positive infinity would come out as the upper bound. For customLongEdge it
    // gives 512, while a finite 20000 gives 16384 below.
    if (!std::isfinite(value)) return e.lower;
    const double m = e.lower <= value ? value : e.lower;
    return m < e.upper ? m : e.upper;
}

std::optional<double> ConverterSettingsStore::number(Setting setting) const {
    const QString k = key(setting);
    // Asking for the key first tells an absent setting from one whose value can't be read as a
    // number: the first gives nothing, the second 0.
    if (!defaults_.contains(k)) return std::nullopt;
    return defaults_.doubleValue(k).value_or(0.0);
}

std::optional<qint64> ConverterSettingsStore::integer(Setting setting) const {
    const QString k = key(setting);
    if (!defaults_.contains(k)) return std::nullopt;
    return defaults_.integerValue(k).value_or(0);
}

std::optional<bool> ConverterSettingsStore::flag(Setting setting) const {
    const QString k = key(setting);
    if (!defaults_.contains(k)) return std::nullopt;
    return defaults_.boolValue(k).value_or(false);
}

std::optional<QString> ConverterSettingsStore::text(Setting setting) const { return defaults_.stringValue(key(setting)); }

std::optional<QByteArray> ConverterSettingsStore::data(Setting setting) const { return defaults_.dataValue(key(setting)); }

double ConverterSettingsStore::setNumber(Setting setting, double value) {
    const double c = clamped(setting, value);
    defaults_.setDouble(key(setting), c);
    // The caller gets the clamped value, so it can show what was stored: 12 for signatureSizePct
    // returns 8.
    return c;
}

qint64 ConverterSettingsStore::setInteger(Setting setting, qint64 value) {
    const Entry& e = entry(setting);
    // The bounds are converted to whole numbers, which drops any fraction; those of
    // customLongEdge, 512 and 16384, stay exact. std::clamp needs lower to be no greater than
    // upper, so each row with a range must keep that order.
    const qint64 c = isClamped(e) ? std::clamp(value, qint64(e.lower), qint64(e.upper)) : value;
    defaults_.setInteger(key(setting), c);
    return c;
}

void ConverterSettingsStore::setFlag(Setting setting, bool value) { defaults_.setBool(key(setting), value); }

// Text is stored as given, with no check against the values a setting knows, so whoever reads it
// must handle an unknown one.
void ConverterSettingsStore::setText(Setting setting, const QString& value) { defaults_.setString(key(setting), value); }

void ConverterSettingsStore::setData(Setting setting, const QByteArray& value) { defaults_.setData(key(setting), value); }

// Drops the key instead of writing the initial value, so the setting counts as absent again.
void ConverterSettingsStore::remove(Setting setting) { defaults_.remove(key(setting)); }

} // namespace morv
