#include "ui/main/BannerPlacement.hpp"

#include <algorithm>
#include <optional>

namespace morv {

BannerPlacement placeBanner(const QRect& header, const QList<QRect>& controls, QSize banner, int viewWidth) {
    const int centred = (viewWidth - banner.width()) / 2;
    const QRect inHeader(centred, header.top() + kBannerTopInset, banner.width(), banner.height());
    // Too high for the header, it would hang over the content below it anyway: it goes under the header whole.
    if (inHeader.bottom() <= header.bottom()) {
        // The stretches of the header across that no control (with its gap) takes at the banner's height.
        QList<std::pair<int, int>> taken;
        for (const QRect& c : controls)
            if (c.isValid() && c.top() <= inHeader.bottom() && c.bottom() >= inHeader.top())
                taken.append({c.left() - kBannerControlGap, c.right() + kBannerControlGap});
        std::sort(taken.begin(), taken.end());
        std::optional<int> best;
        int from = 0;
        const auto consider = [&](int left, int right) {
            if (right - left + 1 < banner.width()) return;
            const int x = std::clamp(centred, left, right - banner.width() + 1);
            if (!best || std::abs(x - centred) < std::abs(*best - centred)) best = x;
        };
        for (const auto& [left, right] : taken) {
            consider(from, left - 1);
            from = std::max(from, right + 1);
        }
        consider(from, viewWidth - 1);
        if (best) return {QRect(*best, inHeader.top(), banner.width(), banner.height()), false};
    }
    return {QRect(centred, header.bottom() + 1 + kBannerTopInset, banner.width(), banner.height()), true,
            banner.height() + 2 * kBannerTopInset};
}

} // namespace morv
