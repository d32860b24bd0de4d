// The filmstrip's caption line: the frame numbers and the mark beside them fit the cell in every language.
#include "darkroom/DarkroomScreenController.hpp"
#include "support/ResourceFonts.hpp"
#include "ui/darkroom/FilmstripBar.hpp"

#include <QFontMetricsF>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

namespace C = DarkroomScreenController;

double lineWidth(const FilmstripBar::Caption& caption, const QString& numbers) {
    const QFontMetricsF fm(caption.font);
    return fm.horizontalAdvance(numbers) + 4 + fm.horizontalAdvance(caption.mark);
}

// "Exported before" and "Failed" stand whole beside any number of a roll under 100 frames, in the bundled
// mono font; the caption keeps its tracking where the line fits with it. From frame 100 on the numbers grow
// and the mark may shorten, but never runs into them.
TEST(FilmstripCaption, MarkStandsWholeBesideTheNumbers) {
    ASSERT_GT(registerResourceFonts(), 0);
    const double width = FilmstripBar::captionWidth();
    for (const char* text : {"Exported before", "导出过", "匯出過", "書き出し履歴あり", "Failed", "失败", "失敗"}) {
        const QString mark = QString::fromUtf8(text);
        for (int number : {1, 9, 10, 99}) {
            const QString numbers = C::filmstripCaption(number);
            const FilmstripBar::Caption caption = FilmstripBar::caption(numbers, mark, width);
            EXPECT_EQ(caption.mark.toStdString(), mark.toStdString()) << " at " << number;
            EXPECT_LE(lineWidth(caption, numbers), width) << text << " at " << number;
        }
        const QString numbers = C::filmstripCaption(120);
        EXPECT_LE(lineWidth(FilmstripBar::caption(numbers, mark, width), numbers), width) << text << " at 120";
    }
    EXPECT_NEAR(FilmstripBar::caption(C::filmstripCaption(7), QStringLiteral("Failed"), width).font.letterSpacing(), 0.8, 0.01);
}

} // namespace
} // namespace morv::test
