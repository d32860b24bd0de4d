#pragma once
// Where the window's status banner floats: over the header, centred and 6 px below its top edge, when the
// header has free room for it there; else as near the centre as a free stretch of the header lets it be; else
// just below the header. It never lies on a header control and never moves any content.
#include <QList>
#include <QRect>
#include <QSize>

namespace morv {

struct BannerPlacement {
    QRect frame;
    bool belowHeader = false;
    bool operator==(const BannerPlacement&) const = default;
};

// The space the banner keeps from the top edge it hangs from, and from every header control.
inline constexpr int kBannerTopInset = 6;
inline constexpr int kBannerControlGap = 8;

// `header` and `controls` in the view's coordinates, the view `viewWidth` wide; `banner` the banner's size.
BannerPlacement placeBanner(const QRect& header, const QList<QRect>& controls, QSize banner, int viewWidth);

} // namespace morv
