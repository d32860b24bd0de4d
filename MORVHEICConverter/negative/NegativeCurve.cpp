#include "negative/NegativeCurve.hpp"

namespace morv {

const NegativeCurve& NegativeCurve::identity() {
    static const NegativeCurve curve{{{0, 0}, {1, 1}}};
    return curve;
}

} // namespace morv
