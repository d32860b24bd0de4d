#pragma once
// The check that a segmented control leaves its padding: every segment shows its whole label (unless `elided`
// is allowed), placed at least the padding away from both of its segment's sides, and the painted control has
// no ink in that padding. The ink is looked for in the rows clear of the rounded corners, against the colour the
// segment is filled with above its text.
#include "app/Controls.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace morv::test {

inline void expectSegmentsPadded(MorvSegmented& control, const std::string& where, bool elided = false) {
    const QList<MorvSegmented::SegmentPlace> places = control.segmentPlaces();
    ASSERT_EQ(places.size(), control.options().size()) << where;
    const double pad = MorvSegmented::kTextPadding;
    const QImage image = control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double scale = image.width() / double(std::max(1, control.width()));
    const auto px = [&](double v) { return int(std::lround(v * scale)); };
    for (qsizetype i = 0; i < places.size(); ++i) {
        const MorvSegmented::SegmentPlace& place = places[i];
        const std::string label = control.options()[i].label.toStdString();
        if (!elided) {
            EXPECT_EQ(place.shown.toStdString(), label) << where << ": the label is shortened";
        }
        EXPECT_GE(place.text.left(), place.segment.left() + pad - 0.5) << where << ": " << label;
        EXPECT_LE(place.text.right(), place.segment.right() - pad + 0.5) << where << ": " << label;

        // The ink: the padding bands, one pixel in from the segment's own edges (its fill is smoothed there).
        const QRgb ground = image.pixel(px(place.segment.center().x()), px(place.segment.top() + 2));
        const int top = px(place.segment.top() + 7), bottom = px(place.segment.bottom() - 7);
        // Only pixels wholly in the padding: one the padding's edge crosses may take the antialiased edge of a
        // glyph that starts right at it (a missing glyph's box does, having no side bearing).
        const int bands[2][2] = {{px(place.segment.left()) + 1, int(std::floor((place.segment.left() + pad) * scale)) - 1},
                                 {int(std::ceil((place.segment.right() - pad) * scale)), px(place.segment.right()) - 2}};
        int inked = 0;
        for (const auto& band : bands)
            for (int y = top; y <= bottom; ++y)
                for (int x = std::max(0, band[0]); x <= std::min(image.width() - 1, band[1]); ++x) {
                    const QRgb c = image.pixel(x, y);
                    if (std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground)) + std::abs(qBlue(c) - qBlue(ground)) > 60)
                        ++inked;
                }
        EXPECT_EQ(inked, 0) << where << ": text ink in the padding of \"" << label << "\" (" << control.width() << " px wide)";
    }
}

} // namespace morv::test
