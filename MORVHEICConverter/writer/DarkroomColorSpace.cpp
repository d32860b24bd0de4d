#include "writer/DarkroomColorSpace.hpp"

#include "platform/RawValue.hpp"

namespace morv {

std::optional<DarkroomColorSpace> DarkroomColorSpace::fromRawValue(const QString& raw) {
    return caseWithRawValue<DarkroomColorSpace>(raw);
}

QString DarkroomColorSpace::rawValue() const {
    switch (v_) {
    case sRGB: return QStringLiteral("sRGB");
    case displayP3: return QStringLiteral("displayP3");
    case adobeRGB: return QStringLiteral("adobeRGB");
    case rec2020: return QStringLiteral("rec2020");
    }
    return {};
}

QString DarkroomColorSpace::label() const {
    switch (v_) {
    case sRGB: return QStringLiteral("sRGB");
    case displayP3: return QStringLiteral("Display P3");
    case adobeRGB: return QStringLiteral("Adobe RGB");
    case rec2020: return QStringLiteral("Rec.2020");
    }
    return {};
}

} // namespace morv
