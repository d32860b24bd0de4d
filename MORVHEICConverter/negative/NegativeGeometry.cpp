/*
 * Turns and mirrors a scan's picture as its stored geometry says, and reads and writes the
 * orientation as JSON text. The two toggles return a changed copy and swap the stored flag they
 * touch when the frame is quarter-turned, because apply() flips before it turns. The default
 * margin is cut after apply(), from the turned picture.
 */
#include "negative/NegativeGeometry.hpp"

#include "negative/NegativeCrop.hpp"

#include "platform/Image.hpp"

#include <nlohmann/json.hpp>

namespace morv {

void to_json(nlohmann::json& j, NegativeOrientation o) { j = std::string(rawValue(o)); }

// Text that matches no orientation throws before the assignment, so `o` keeps its old value.
void from_json(const nlohmann::json& j, NegativeOrientation& o) {
    const auto raw = j.get<std::string>();
    const auto value = fromRawValue<NegativeOrientation>(raw);
    if (!value) throw nlohmann::json::other_error::create(501, "unknown orientation: " + raw, &j);
    o = *value;
}

// With rotate90 and both flags off, this sets flipVertical, and displayMirrorHorizontal() then
// reads true.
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

namespace morv {

Image NegativeGeometry::apply(const Image& image) const {
    Image out = image;
    if (flipVertical) out = out.flippedVertically();
    if (mirrorHorizontal) out = out.mirroredHorizontally();
    int turns = 0;  // counter-clockwise quarter turns: rotate90 is a quarter turn clockwise on screen
    switch (orientation) {
    case NegativeOrientation::upright: return out;
    case NegativeOrientation::rotate90: turns = -1; break;
    case NegativeOrientation::rotate180: turns = 2; break;
    case NegativeOrientation::rotate270: turns = 1; break;
    }
    out = out.rotatedQuarterTurns(turns);
    return out.translated(-out.extent.x, -out.extent.y);
}

Image NegativeGeometry::applyWithDefaultInset(const Image& image) const {
    return NegativeCrop::applyDefaultInset(apply(image));
}

} // namespace morv
