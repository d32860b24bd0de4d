// The export settings' rules as tables: number formats, the three typed commits, the HDR rows, the colour-space
// captions and the summaries.
#include "ExportSettingsTestSupport.hpp"
#include "ui/inspector/ExportSettingsRules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace morv::test {
namespace {

// The separator between the parts of a summary, a middle dot with a space on each side, shared by
// the expected texts below.
const QString S = QStringLiteral(" \u00B7 ");

TEST(ExportSettingsRules, WholeNumbersHaveNoDecimalPointOthersOne) {
    struct Case {
        double value;
        const char* text;
    };
    // One decimal is the most that is shown: 2.34 gives "2.3", and 8.0 loses its decimal
    // altogether. 2.25 can be held exactly in binary, so it is a true tie between 2.2 and 2.3, and
    // "2.2" is the expected side. 16384 shows neither an exponent nor a separator.
    for (const Case c : {Case{2, "2"}, {10, "10"}, {8.0, "8"}, {0.5, "0.5"}, {2.25, "2.2"}, {2.5, "2.5"}, {1.2, "1.2"},
                         {2.34, "2.3"}, {16384, "16384"}}) {
        EXPECT_EQ(formatHeadroom(c.value), QString::fromLatin1(c.text)) << c.value;
        EXPECT_EQ(formatPercent(c.value), QString::fromLatin1(c.text)) << c.value;
    }
    EXPECT_EQ(percentFieldTooltip(0.5, 10), QStringLiteral("Custom 0.5\u201310%"));
    EXPECT_EQ(percentFieldTooltip(1, 8), QStringLiteral("Custom 1\u20138%"));
}

TEST(ExportSettingsRules, LongEdgeCommitReadsSixtyFourBitsThenTheModelClamps) {
    SettingsFixture f;
    struct Case {
        const char* typed;
        qint64 stored;  // with 6000 before
    };
    // Text that parses is clamped to 512 to 16384, so "20000" stores 16384 and "-5" stores 512.
    // The largest and smallest 64-bit values still parse and are clamped; a number that does not
    // fit 64 signed bits is refused, and 6000 stays. Outer spaces and tabs are dropped, but a line
    // break, a separator, a decimal point or a lone sign refuses the entry.
    for (const Case c : {Case{"20000", 16384}, {"100", 512}, {" 7000\t", 7000}, {"+7000", 7000}, {"-5", 512},
                         {"9223372036854775807", 16384}, {"-9223372036854775808", 512},
                         {"92233720368547758070", 6000}, {"12345678901234567890", 6000}, {"7000.5", 6000}, {"7,000", 6000},
                         {"70 00", 6000}, {"abc", 6000}, {"", 6000}, {"+", 6000}, {"-", 6000}, {"+-5", 6000}, {"7000\n", 6000}}) {
        // Set anew for each row, so a refused text shows up as 6000 and not as what the row before
        // left behind.
        f->customLongEdge.set(6000);
        // The returned text is the stored number and not the typed one, so a refused or clamped
        // entry is replaced in the field by what is really in force.
        EXPECT_EQ(commitEdgeText(*f, QString::fromUtf8(c.typed)), QString::number(c.stored)) << c.typed;
        EXPECT_EQ(f->customLongEdge(), c.stored) << c.typed;
    }
}

TEST(ExportSettingsRules, HeadroomCommitStripsTheSignAndClampsNonFiniteToTheLowerLimit) {
    SettingsFixture f;
    struct Case {
        const char* typed;
        double stored;  // with 2 before
        const char* shown;
    };
    // A closing "x" or multiplication sign is dropped, a capital "X" is not, so "3X" leaves 2.
    // Outer blanks go too, the no-break space included, but in "2.5 ×" the space before the sign
    // makes the text unreadable. "1e400" is too large for a double and ends at 1.2 like "inf", not
    // at the upper limit 8. "2.34" is stored in full and only shown as "2.3".
    for (const Case c : {Case{"3", 3, "3"}, {"2.5x", 2.5, "2.5"}, {"2.5\u00D7", 2.5, "2.5"}, {" 2.5 ", 2.5, "2.5"},
                         {"\u00A02.5\t", 2.5, "2.5"}, {"10", 8, "8"}, {"1", 1.2, "1.2"}, {"0", 1.2, "1.2"}, {"-4", 1.2, "1.2"},
                         {"inf", 1.2, "1.2"}, {"nan", 1.2, "1.2"}, {"-inf", 1.2, "1.2"}, {"1e400", 1.2, "1.2"},
                         {"3e0", 3, "3"}, {"2.34", 2.34, "2.3"}, {"3X", 2, "2"}, {"2,5", 2, "2"}, {"abc", 2, "2"}, {"", 2, "2"},
                         {"2.5 \u00D7", 2, "2"}}) {
        f->hdrHeadroom.set(2);
        EXPECT_EQ(commitHeadroomText(*f, QString::fromUtf8(c.typed)), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_DOUBLE_EQ(f->hdrHeadroom(), c.stored) << c.typed;
        // NaN compares false with both limits, so an ordinary clamp would let it through; what is
        // stored has to be finite for each of the texts above.
        EXPECT_TRUE(std::isfinite(f->hdrHeadroom()));
    }
}

TEST(ExportSettingsRules, PercentCommitIsCLocaleAndLeavesClampingToTheModel) {
    SettingsFixture f;
    struct Case {
        const char* typed;
        double stored;  // with 2 before
    };
    // The percent sign may stand before or after the number, but "3 %" is refused for the space
    // left in front of it. A decimal comma is refused as well, leaving 2. Values outside the range
    // are clamped, 25 to 10 and 0 to 0.5, and "nan" and "inf" both end at the lower limit.
    for (const Case c : {Case{"25", 10}, {"0", 0.5}, {"3%", 3}, {" 4 ", 4}, {"%2.5", 2.5}, {"nan", 0.5}, {"inf", 0.5},
                         {"4,5", 2}, {"abc", 2}, {"", 2}, {"3 %", 2}, {"4\n", 2}}) {
        f->borderEvenPct.set(2);
        commitPercentText(f->borderEvenPct, QString::fromUtf8(c.typed));
        EXPECT_DOUBLE_EQ(f->borderEvenPct(), c.stored) << c.typed;
    }
    // The same function on a setting with other limits: 0.5, which the border accepts, becomes 1
    // here, and 9 becomes 8. The range belongs to the setting and not to the parsing.
    f->signatureSizePct.set(4);
    commitPercentText(f->signatureSizePct, "0.5");
    EXPECT_EQ(f->signatureSizePct(), 1);
    commitPercentText(f->signatureSizePct, "9");
    EXPECT_EQ(f->signatureSizePct(), 8);
}

TEST(ExportSettingsRules, HdrRowsFollowTheReasonAndTheSwitch) {
    const QString reason = QStringLiteral("HDR needs JPEG or HEIC");
    struct Case {
        std::optional<QString> reason;
        bool enabled;
        OutputFormat format;
        SizeMode size;
        qint64 edge;
        HdrRowState expected;
    };
    // Members not named in a row keep their defaults, and the whole struct is compared. With a
    // reason present, a switch left on stays on and the reason turns into a warning. The size link
    // depends on the long edge in custom mode only: 3000 shows it and 2736 does not, while 4K
    // shows it even with 2736 stored.
    const Case cases[] = {
        {reason, false, OutputFormat::png, SizeMode::original, 6000, {.switchOn = false, .reason = reason}},
        {reason, true, OutputFormat::png, SizeMode::original, 6000, {.switchOn = true, .reason = reason, .reasonIsWarning = true}},
        {std::nullopt, false, OutputFormat::heic, SizeMode::original, 6000, {.switchEnabled = true}},
        {std::nullopt, true, OutputFormat::heic, SizeMode::original, 6000,
         {.switchOn = true, .switchEnabled = true, .choicesShown = true, .description = true, .sizeLink = true}},
        {std::nullopt, true, OutputFormat::jpeg, SizeMode::custom, 3000,
         {.switchOn = true, .switchEnabled = true, .choicesShown = true, .description = true, .jpegNote = true, .sizeLink = true}},
        {std::nullopt, true, OutputFormat::heic, SizeMode::custom, 2736,
         {.switchOn = true, .switchEnabled = true, .choicesShown = true, .description = true}},
        {std::nullopt, true, OutputFormat::heic, SizeMode::fourK, 2736,
         {.switchOn = true, .switchEnabled = true, .choicesShown = true, .description = true, .sizeLink = true}},
    };
    for (const Case& c : cases) EXPECT_EQ(hdrRowState(c.reason, c.enabled, c.format, c.size, c.edge), c.expected);

    // The reasons in their order: system, format, colour space.
    SettingsFixture f;
    // PNG and sRGB each rule HDR out, and the format is the one reported. Changing to JPEG brings
    // out the colour-space reason behind it, and Display P3 clears that too.
    f->outputFormat.set(OutputFormat::png);
    f->darkroomColorSpace.set(DarkroomColorSpace::sRGB);
    EXPECT_EQ(hdrRowState(*f).reason, QStringLiteral("HDR needs JPEG or HEIC"));
    f->outputFormat.set(OutputFormat::jpeg);
    EXPECT_EQ(hdrRowState(*f).reason, QStringLiteral("HDR needs the Display P3 color space"));
    f->darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    EXPECT_EQ(hdrRowState(*f).reason, std::nullopt);
    // Format and colour space both allow HDR by now, so the missing writer is the only reason left
    // to give.
    setHDRGainMapWriterAvailable(false);
    EXPECT_TRUE(hdrRowState(*f).reason->startsWith("HDR export isn't available on this computer"));
}

TEST(ExportSettingsRules, ColourSpaceCaptionsByFormat) {
    SettingsFixture f;
    for (const auto space : DarkroomColorSpace::allCases) {
        for (const auto format : OutputFormat::allCases) {
            const DarkroomColorSpace cs(space);
            SCOPED_TRACE((cs.rawValue() + " " + OutputFormat(format).rawValue()).toStdString());
            const auto captions = colourSpaceCaptions(cs, format);
            if (space == DarkroomColorSpace::sRGB) {
                EXPECT_TRUE(captions.empty());
                continue;
            }
            // The third caption needs both a wide gamut and JPEG or PNG. The same space in TIFF or
            // HEIC keeps to the two general captions, and sRGB has none in any format.
            const bool warn = cs.isWideGamut() && (format == OutputFormat::jpeg || format == OutputFormat::png);
            // Fatal on purpose: the checks below index into the captions, up to the third one when
            // a warning is due.
            ASSERT_EQ(captions.size(), warn ? 3u : 2u);
            EXPECT_EQ(captions[0].text, "Colors are converted into " + cs.label() +
                                            " on export and the matching profile is embedded, so editing apps open it in that "
                                            "space. The inversion itself still runs in sRGB, so colors won't be more saturated than sRGB.");
            EXPECT_FALSE(captions[0].warning);
            EXPECT_EQ(captions[1].text, QStringLiteral("Compare cards are still exported in sRGB (for sharing)."));
            if (warn) {
                EXPECT_EQ(captions[2].text, cs.label() + " is a wide gamut; 8-bit formats may show banding. TIFF or HEIC is recommended.");
                EXPECT_TRUE(captions[2].warning);
            }
        }
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(colourSpaceCaptions(DarkroomColorSpace::adobeRGB, OutputFormat::png)[2].text,
              QStringLiteral("Adobe RGB は色域が広いため、8 ビット形式ではトーンジャンプが出やすくなります。TIFF か HEIC をおすすめします。"));
    // The language manager is shared by the whole process, so English is put back for the tests
    // that compare English texts after this one.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

TEST(ExportSettingsRules, ButtonSummaries) {
    SettingsFixture f;
    // On a fresh fixture the colour space, HDR, border and signature parts are absent; format,
    // size and folder remain.
    EXPECT_EQ(exportSettingsSummary(*f), "HEIC" + S + "Original" + S + "Downloads/Quorine");

    f->outputFormat.set(OutputFormat::jpeg);
    f->sizeMode.set(SizeMode::custom);
    f->customLongEdge.set(512);
    f->darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    f->hdrEnabled.set(true);
    f->hdrHeadroom.set(2.5);
    f->borderStyle.set(FilmBorderStyle::even);
    f->signatureSource.set(SignatureSource::text);
    // The folder lies inside the fixture's own directory, yet only its last two levels,
    // "Pictures/Roll 12", appear in the summary.
    f->outputMode.set(OutputMode::custom(f.dir.filePath("Pictures/Roll 12")));
    EXPECT_EQ(exportSettingsSummary(*f), "JPEG" + S + "512px" + S + "Display P3" + S + "HDR 2.5\u00D7" + S + "Border" + S + "Signed" + S +
                                             "Pictures/Roll 12");

    // HDR is still switched on with its 2.5 from above, but the part disappears with TIFF and
    // Rec.2020. It returns further down, with HEIC and Display P3, without the switch being
    // touched again.
    f->outputFormat.set(OutputFormat::tiff);
    f->sizeMode.set(SizeMode::fourK);
    f->darkroomColorSpace.set(DarkroomColorSpace::rec2020);
    f->borderStyle.set(FilmBorderStyle::gallery);
    f->signatureSource.set(SignatureSource::none);
    f->outputMode.set(OutputMode::downloads());
    EXPECT_EQ(exportSettingsSummary(*f), "TIFF" + S + "4K" + S + "Rec.2020" + S + "Border" + S + "Downloads/Quorine");

    f->outputFormat.set(OutputFormat::heic);
    f->sizeMode.set(SizeMode::original);
    f->darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    f->hdrHeadroom.set(8.0);
    f->borderStyle.set(FilmBorderStyle::none);
    f->signatureSource.set(SignatureSource::drawn);
    EXPECT_EQ(exportSettingsSummary(*f), "HEIC" + S + "Original" + S + "Display P3" + S + "HDR 8\u00D7" + S + "Signed" + S + "Downloads/Quorine");

    // The translated parts follow the language; "4K" does not.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    f->sizeMode.set(SizeMode::fourK);
    f->borderStyle.set(FilmBorderStyle::even);
    EXPECT_TRUE(exportSettingsSummary(*f).contains("4K" + S + "Display P3"));
    EXPECT_TRUE(exportSettingsSummary(*f).contains(S + QStringLiteral("黒フチ") + S + QStringLiteral("署名") + S));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
}

TEST(ExportSettingsRules, BorderSummaryAndPanelHeight) {
    SettingsFixture f;
    // "Off" needs both choices to be none. If one of them is set it stands alone, and if both are
    // set the border comes first.
    EXPECT_EQ(borderSectionSummary(FilmBorderStyle::none, SignatureSource::none), "Off");
    EXPECT_EQ(borderSectionSummary(FilmBorderStyle::even, SignatureSource::none), "Even");
    EXPECT_EQ(borderSectionSummary(FilmBorderStyle::none, SignatureSource::text), "Typed");
    EXPECT_EQ(borderSectionSummary(FilmBorderStyle::gallery, SignatureSource::drawn), "Wide bottom" + S + "Handwritten");
    EXPECT_EQ(exportWillFailMessage("x"), "Export will fail: x");
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::zh);
    EXPECT_EQ(exportWillFailMessage("x"), QStringLiteral("导出时会失败:x"));
    // The header names the choices as their segments do.
    EXPECT_EQ(borderSectionSummary(FilmBorderStyle::gallery, SignatureSource::text), QStringLiteral("底边加宽 \u00B7 打字"));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(borderSectionSummary(FilmBorderStyle::gallery, SignatureSource::none), QStringLiteral("下を広く"));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);

    // The wanted height is kept between 120 and 620: 0 is raised to 120, 360 passes unchanged and
    // 900 is cut to 620.
    EXPECT_EQ(exportPanelHeight(0), 120);
    EXPECT_EQ(exportPanelHeight(360), 360);
    EXPECT_EQ(exportPanelHeight(620), 620);
    EXPECT_EQ(exportPanelHeight(900), 620);
}

} // namespace
} // namespace morv::test
