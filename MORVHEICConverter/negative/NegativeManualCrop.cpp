#include "negative/NegativeManualCrop.hpp"

#include <nlohmann/json.hpp>

namespace morv {

void to_json(nlohmann::json& j, NegativeCropAspect a) { j = std::string(rawValue(a)); }

void from_json(const nlohmann::json& j, NegativeCropAspect& a) {
    const auto raw = j.get<std::string>();
    const auto value = fromRawValue<NegativeCropAspect>(raw);
    if (!value) throw nlohmann::json::other_error::create(501, "unknown crop aspect: " + raw, &j);
    a = *value;
}

std::optional<double> NegativeManualCrop::aspectRatio(double frameAspect) const {
    double r = 1;
    switch (aspect) {
    case NegativeCropAspect::free: return std::nullopt;
    case NegativeCropAspect::original: r = frameAspect; break;
    case NegativeCropAspect::square: r = 1; break;
    case NegativeCropAspect::r3x2: r = 1.5; break;
    case NegativeCropAspect::r4x3: r = 4.0 / 3.0; break;
    case NegativeCropAspect::r5x4: r = 1.25; break;
    case NegativeCropAspect::r7x6: r = 7.0 / 6.0; break;
    }
    return portrait ? 1 / r : r;
}

} // namespace morv
