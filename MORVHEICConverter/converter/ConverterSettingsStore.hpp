#pragma once
// The converter's saved settings. One table gives each its key, its initial value and, for numbers, the range
// a value is clamped into; reads and writes go through it, so a key is spelled once.
#include <QByteArray>
#include <QString>

#include <optional>

namespace morv {

class UserDefaults;

class ConverterSettingsStore {
public:
    enum class Setting {
        outputFormat,
        sizeMode,
        customLongEdge,
        quality,
        outputBookmark,
        colorSpace,
        borderStyle,
        borderEvenPct,
        borderBottomPct,
        borderMetaLine,
        signatureSource,
        signatureText,
        signatureFont,
        signatureTone,
        signatureSizePct,
        signaturePosition,
        signatureVersion,
        hdrEnabled,
        hdrHeadroom,
        watchMode,
        writeSidecar,
    };

    struct Entry {
        Setting setting;
        const char* key;
        const char* initialText;  // text settings: the initial text or raw value
        double initialNumber;     // number, integer and flag settings (a flag is 0 or 1)
        double lower, upper;      // the clamp range of a number; both 0: not clamped
    };
    static const Entry& entry(Setting setting);
    static QString key(Setting setting);
    static QString initialText(Setting setting);
    static double initialNumber(Setting setting);
    static bool initialFlag(Setting setting) { return initialNumber(setting) != 0; }
    // Into the setting's range; a value that is not finite becomes the lower bound.
    static double clamped(Setting setting, double value);

    explicit ConverterSettingsStore(UserDefaults& defaults) : defaults_(defaults) {}

    UserDefaults& defaults() const { return defaults_; }

    // What is stored; nothing when the key is absent. A stored value of another type reads as 0, false or "".
    std::optional<double> number(Setting setting) const;
    std::optional<qint64> integer(Setting setting) const;
    std::optional<bool> flag(Setting setting) const;
    std::optional<QString> text(Setting setting) const;
    std::optional<QByteArray> data(Setting setting) const;

    // Writes return the value as stored, clamped into the setting's range.
    double setNumber(Setting setting, double value);
    qint64 setInteger(Setting setting, qint64 value);
    void setFlag(Setting setting, bool value);
    void setText(Setting setting, const QString& value);
    void setData(Setting setting, const QByteArray& value);
    void remove(Setting setting);

private:
    UserDefaults& defaults_;
};

} // namespace morv
