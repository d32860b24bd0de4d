#include "negative/NegativeGeometry.hpp"

#include <nlohmann/json.hpp>

namespace morv {

void to_json(nlohmann::json& j, NegativeOrientation o) { j = std::string(rawValue(o)); }

void from_json(const nlohmann::json& j, NegativeOrientation& o) {
    const auto raw = j.get<std::string>();
    const auto value = fromRawValue<NegativeOrientation>(raw);
    if (!value) throw nlohmann::json::other_error::create(501, "unknown orientation: " + raw, &j);
    o = *value;
}

NegativeGeometry NegativeGeometry::togglingDisplayMirror() const {
    NegativeGeometry g = *this;
    if (quarterTurned())
        g.flipVertical = !g.flipVertical;
    else
        g.mirrorHorizontal = !g.mirrorHorizontal;
    return g;
}

NegativeGeometry NegativeGeometry::togglingDisplayFlip() const {
    NegativeGeometry g = *this;
    if (quarterTurned())
        g.mirrorHorizontal = !g.mirrorHorizontal;
    else
        g.flipVertical = !g.flipVertical;
    return g;
}

} // namespace morv
