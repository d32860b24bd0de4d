#pragma once
// A function of one channel value, computed once for each of the 256 values b ÷ 255 and then looked up for
// values that are exactly such a byte value (the colours of the 8-bit analysis bitmaps); any other value is
// computed directly. The result is the same either way; the table only saves the work per sample.
#include <utility>

namespace morv {

template <class F>
class ByteLookup {
public:
    explicit ByteLookup(F f) : f_(std::move(f)) {
        for (int b = 0; b < 256; ++b) table_[b] = f_(b / 255.0);
    }

    double operator()(double v) const {
        if (v >= 0 && v <= 1) {
            const int b = int(v * 255 + 0.5);
            if (b / 255.0 == v) return table_[b];
        }
        return f_(v);
    }

private:
    F f_;
    double table_[256];
};

} // namespace morv
