#pragma once
// Where the window's status banner goes: over the header, centred and 6 px below its top edge, when the header
// has free room for it there; else as near the centre as a free stretch of the header lets it be; else in a strip
// of its own just below the header, which moves the content below down by the strip's height. It never lies on a
// control, of the header or of the content.
#include <QList>
#include <QRect>
#include <QSize>

namespace morv {

struct BannerPlacement {
    QRect frame;
    bool belowHeader = false;
    // The height the content gives up under the header while the banner hangs there; 0 over the header.
    int strip = 0;
    bool operator==(const BannerPlacement&) const = default;
};

// The space the banner keeps from the top edge it hangs from, and from every header control.
inline constexpr int kBannerTopInset = 6;
inline constexpr int kBannerControlGap = 8;

// `header` and `controls` in the view's coordinates, the view `viewWidth` wide; `banner` the banner's size.
BannerPlacement placeBanner(const QRect& header, const QList<QRect>& controls, QSize banner, int viewWidth);

} // namespace morv
