// The FILM card: its rules as tables, and the card on the real view model (film-type change with its
// confirmation, the stock menu, the custom name and its seeding after a restore, the notes).
#include "InspectorFixture.hpp"
#include "app/Controls.hpp"
#include "ui/inspector/FilmSectionRules.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace morv {
namespace {

namespace F = FilmSectionRules;
using L = LanguageManager::AppLocale;

// The rule functions take their texts from the shared LanguageManager, which outlives a single
// test. English is therefore set both before and after the body, and a test that switches to
// Japanese or Chinese need not switch back, even when an ASSERT leaves it early.
class FilmRules : public ::testing::Test {
protected:
    void SetUp() override { LanguageManager::shared().setLocale(L::en); }
    void TearDown() override { LanguageManager::shared().setLocale(L::en); }
};

// The listed count includes the "unknown" entry but not "(Custom)". For colour negative, 18 listed
// means 19 entries, with unknown at index 17 and custom at index 18.
TEST_F(FilmRules, StocksPerFilmTypeEndWithUnknownThenCustom) {
    struct Case {
        FilmType type;
        std::size_t listed;
    };
    for (const Case& c : {Case{FilmType::colorNegative, 18}, Case{FilmType::blackAndWhite, 8}, Case{FilmType::positive, 6}}) {
        const std::vector<F::StockEntry> entries = F::stockEntries(c.type);
        // A fatal check, because the fixed indexes below would read past the end of a shorter
        // list.
        ASSERT_EQ(entries.size(), c.listed + 1) << int(c.type);
        EXPECT_EQ(entries[c.listed - 1], (F::StockEntry{"unknown", "Unknown"}));
        EXPECT_EQ(entries[c.listed], (F::StockEntry{"custom", "(Custom)"}));
        // Stops before the last two entries, since unknown and custom are placeholders and not
        // stocks of a type. With 18 listed it checks indexes 0 to 16.
        for (std::size_t i = 0; i + 1 < c.listed; ++i)
            EXPECT_TRUE(FilmStock::isCompatible(entries[i].id.toStdString(), c.type)) << entries[i].id.toStdString();
    }
    LanguageManager::shared().setLocale(L::ja);
    // Only the titles follow the language. The two closing entries keep their places, so they are
    // found from the end of the list.
    const auto ja = F::stockEntries(FilmType::positive);
    EXPECT_EQ(ja[ja.size() - 2].title, QStringLiteral("不明"));
    EXPECT_EQ(ja.back().title, QStringLiteral("(カスタム)"));
}

TEST_F(FilmRules, ChoosingAStockStoresItByHand) {
    const FilmStock portra = F::selectStock("kodak-portra-400", "").stock;
    EXPECT_EQ(portra.id, "kodak-portra-400");
    EXPECT_FALSE(portra.displayName.empty());
    struct Case {
        QString id, custom;
        FilmStock expected;
    };
    // A custom name is kept exactly as typed, outer spaces included. An id that is not in the
    // catalogue, the empty one too, becomes unknown and the typed text "x" is dropped. The name
    // stored with unknown is the same Chinese text although the interface is English here: it is
    // stored data, while the menu title comes from the translations.
    const Case cases[] = {
        {"custom", "", {"custom", ""}},
        {"custom", "  Ektar pushed ", {"custom", "  Ektar pushed "}},
        {"no-such-stock", "x", {"unknown", "未标注"}},
        {"", "", {"unknown", "未标注"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(F::selectStock(c.id, c.custom), (F::StockChoice{c.expected, FilmStockOrigin::manual})) << c.id.toStdString();
    }
    // Every catalogue entry is found, also one the current type does not list.
    for (const FilmStock& s : FilmStock::catalog()) EXPECT_EQ(F::selectStock(QString::fromStdString(s.id), "").stock, s);
    // Committing a name gives the same kind of result as choosing custom with that name: the id
    // "custom", the text as typed and the manual origin.
    EXPECT_EQ(F::commitCustomStock(QStringLiteral("Foma")), (F::StockChoice{{"custom", "Foma"}, FilmStockOrigin::manual}));
}

TEST_F(FilmRules, FilmTypeChangeAsksFirstWhenTheRollHasFrames) {
    using T = F::TypeChange;
    // Choosing the current type again is no change, with or without frames in the roll, so nobody
    // is asked for nothing. Only a real change looks at the last argument: without frames it
    // applies at once, with frames it asks first.
    EXPECT_EQ(F::filmTypeChange(FilmType::positive, FilmType::positive, true), T::none);
    EXPECT_EQ(F::filmTypeChange(FilmType::colorNegative, FilmType::colorNegative, false), T::none);
    EXPECT_EQ(F::filmTypeChange(FilmType::colorNegative, FilmType::blackAndWhite, false), T::apply);
    EXPECT_EQ(F::filmTypeChange(FilmType::colorNegative, FilmType::positive, true), T::confirmFirst);
}

TEST_F(FilmRules, RawDecodeNote) {
    using S = RawGamutCompression::Stats;
    // Builds a record in which the limits say whether compression was active and the two fractions
    // supply the percentages. Only the middle of the three gamut limits can be set, which is
    // enough to test that one channel counts.
    const auto stats = [](std::optional<double> highlight, std::optional<double> gamut, double out, double over) {
        S s;
        s.limits.highlight = highlight;
        s.limits.gamut = {std::nullopt, gamut, std::nullopt};
        s.outOfGamutFraction = out;
        s.overOneFraction = over;
        return std::optional<S>(s);
    };
    const QString expected = QStringLiteral("RAW decode: 0.2% of pixels fall outside the displayable range and 3.4% of "
                                            "highlights exceed 1.0 — compressed smoothly instead of clipped.");
    struct Case {
        const char* what;
        std::optional<S> stats;
        bool shown;
    };
    // The note needs at least one limit and a fraction big enough to show. With no limits even 0.5
    // and 0.5 stay silent, and 0.0004 is 0.04%, which is too little. NaN fractions give no note
    // instead of a broken number. In the shown rows 0.002 becomes 0.2% and 0.034 becomes 3.4%.
    const Case cases[] = {
        {"no record", std::nullopt, false},
        {"compression inactive", stats(std::nullopt, std::nullopt, 0.5, 0.5), false},
        {"below a tenth of a percent", stats(1.2, std::nullopt, 0.0004, 0), false},
        {"not a number", stats(1.2, std::nullopt, std::nan(""), std::nan("")), false},
        {"highlight only", stats(1.2, std::nullopt, 0.002, 0.034), true},
        {"one gamut channel only", stats(std::nullopt, 1.5, 0.002, 0.034), true},
    };
    for (const Case& c : cases) {
        const std::optional<QString> note = F::rawDecodeNote(c.stats);
        EXPECT_EQ(note.has_value(), c.shown) << c.what;
        if (c.shown) { EXPECT_EQ(*note, expected) << c.what; }
    }
    LanguageManager::shared().setLocale(L::ja);
    EXPECT_EQ(F::rawDecodeNote(stats(1.2, std::nullopt, 0.002, 0.034)),
              QStringLiteral("RAW デコード:0.2% の画素が表示範囲外、3.4% のハイライトが 1.0 超。クリップせず滑らかに圧縮しました。"));

    const QStringList sources{"/r/a.cr2", "/r/b.tif"};
    // The index comes from a selection that may be missing or stale, so no index, a negative one
    // and one equal to the list size all give no path. With two sources, 1 is the last valid
    // index.
    EXPECT_EQ(F::rawStatsPath(std::nullopt, sources), std::nullopt);
    EXPECT_EQ(F::rawStatsPath(-1, sources), std::nullopt);
    EXPECT_EQ(F::rawStatsPath(2, sources), std::nullopt);
    EXPECT_EQ(F::rawStatsPath(1, sources), QStringLiteral("/r/b.tif"));
}

TEST_F(FilmRules, EdgePrintLineAndCustomSeeding) {
    const FilmStock portra = F::selectStock("kodak-portra-400", "").stock;
    const QString name = QString::fromStdString(portra.displayName);
    const EdgePrintHint adoptable{EdgePrintHint::Case::adoptable, "PORTRA 400", portra};
    const EdgePrintHint mismatch{EdgePrintHint::Case::typeMismatch, "PORTRA 400", portra};
    // A hint decides the line before the origin does: the mismatch below is reported even though
    // the origin is edgePrint. Of these lines only the adoptable one carries the true flag.
    EXPECT_EQ(F::edgePrintLine(adoptable, FilmStockOrigin::none),
              (F::EdgeLine{"Edge print: PORTRA 400 (" + name + ")", true}));
    EXPECT_EQ(F::edgePrintLine(mismatch, FilmStockOrigin::edgePrint),
              (F::EdgeLine{"Edge print: PORTRA 400 (" + name + ") — doesn't match the current film type, not applied", false}));
    // Without a hint the origin alone decides. A stock filled in from the edge print is explained,
    // one chosen by hand needs no line.
    EXPECT_EQ(F::edgePrintLine(std::nullopt, FilmStockOrigin::edgePrint), (F::EdgeLine{"Filled in from the film's edge print", false}));
    EXPECT_EQ(F::edgePrintLine(std::nullopt, FilmStockOrigin::manual), std::nullopt);
    LanguageManager::shared().setLocale(L::zh);
    EXPECT_EQ(F::edgePrintLine(adoptable, FilmStockOrigin::none)->text, QStringLiteral("片边读到 PORTRA 400(") + name + ")");

    // Seeding fills an empty field from a custom stock that has a name. Text already typed wins
    // over the stored name, and a catalogue stock such as Portra never puts its own name into the
    // custom field.
    EXPECT_EQ(F::seededCustomStock("", {"custom", "Ektar pushed"}), QStringLiteral("Ektar pushed"));
    EXPECT_EQ(F::seededCustomStock("typed", {"custom", "Ektar pushed"}), std::nullopt);
    EXPECT_EQ(F::seededCustomStock("", {"custom", ""}), std::nullopt);
    EXPECT_EQ(F::seededCustomStock("", portra), std::nullopt);
}

using test::InspectorFixture;

// The card's widgets, owned by the view and found by object name. A pointer is null when no child
// has that name and type, and it is valid only as long as the view.
struct FilmCard {
    MorvSegmented* type;
    QComboBox* stock;
    QLineEdit* custom;
    QLabel* slideNote;
    QLabel* rollNote;
};
FilmCard filmCard(InspectorView& v) {
    return {v.findChild<MorvSegmented*>("filmType"), v.findChild<QComboBox*>("filmStock"), v.findChild<QLineEdit*>("customStock"),
            v.findChild<QLabel*>("slideNote"), v.findChild<QLabel*>("rollNote")};
}

TEST_F(InspectorFixture, FilmTypeChangeOnARollAsksFirst) {
    doneRoll();
    // A colour stock is set first so the test can see it survive a declined change and go away
    // with an accepted one.
    vm->setFilmStock(F::selectStock("kodak-portra-400", "").stock);
    InspectorView& v = makeView();
    const FilmCard card = filmCard(v);
    ASSERT_TRUE(card.type && card.stock);
    // The 18 listed colour negative entries plus "(Custom)", as in the table of the rules test.
    EXPECT_EQ(card.stock->count(), 19);
    // isVisibleTo asks whether the label would show if the view did, so the result does not depend
    // on the window being on screen.
    EXPECT_FALSE(card.slideNote->isVisibleTo(&v));
    EXPECT_TRUE(card.rollNote->isVisibleTo(&v));
    EXPECT_EQ(card.rollNote->text(), vm->rollMatch().rollUnifyExplanation());

    int asked = 0;
    bool answer = false;
    // The handler captures by reference, so changing the answer later in the test changes what the
    // next question returns.
    v.context().setConfirmHandler([&](const InspectorContext::Confirmation& c) {
        ++asked;
        EXPECT_EQ(c.title, "Change the film type?");
        return answer;
    });
    // The count before any change, so that a declined change can be shown to start no analysis.
    const std::size_t analyses = pipeline->calls.size();
    // The type the roll already has: nothing is asked.
    emit card.type->selectionChanged(int(FilmType::colorNegative));
    EXPECT_EQ(asked, 0);
    // Declined: the model keeps its type and stock, and the control must go back to the old
    // segment or it would show a type the roll does not have.
    emit card.type->selectionChanged(int(FilmType::blackAndWhite));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(vm->filmType(), FilmType::colorNegative);
    EXPECT_EQ(card.type->selection().toInt(), int(FilmType::colorNegative));
    EXPECT_EQ(vm->filmStock().id, "kodak-portra-400");
    // Lets queued work run first, otherwise an analysis started late would escape the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(pipeline->calls.size(), analyses);

    answer = true;
    // Accepted: Portra does not belong to black and white, so the stock falls back to unknown, the
    // menu is rebuilt with 8 + 1 entries and the frames are analysed again.
    emit card.type->selectionChanged(int(FilmType::blackAndWhite));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(vm->filmType(), FilmType::blackAndWhite);
    EXPECT_EQ(vm->filmStock().id, "unknown");
    EXPECT_EQ(card.stock->count(), 9);
    EXPECT_EQ(card.stock->currentData().toString(), "unknown");
    ASSERT_TRUE(waitForAnalyses(1));

    answer = true;
    emit card.type->selectionChanged(int(FilmType::positive));
    EXPECT_TRUE(card.slideNote->isVisibleTo(&v));
    EXPECT_EQ(card.stock->count(), 7);
}

TEST_F(InspectorFixture, FilmTypeOnAnEmptyRollChangesAtOnce) {
    InspectorView& v = makeView();
    int asked = 0;
    // The handler counts and then declines. Were the question asked here, both the count and the
    // unchanged type would fail the test.
    v.context().setConfirmHandler([&](const InspectorContext::Confirmation&) { return ++asked, false; });
    emit filmCard(v).type->selectionChanged(int(FilmType::positive));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(vm->filmType(), FilmType::positive);
    EXPECT_FALSE(filmCard(v).rollNote->isVisibleTo(&v));
}

TEST_F(InspectorFixture, CustomStockNameReachesTheRollOnlyOnReturn) {
    doneRoll();
    InspectorView& v = makeView();
    const FilmCard card = filmCard(v);
    EXPECT_FALSE(card.custom->isVisibleTo(&v));
    const int custom = card.stock->findData(QStringLiteral("custom"));
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the signal is emitted by hand.
    card.stock->setCurrentIndex(custom);
    emit card.stock->activated(custom);
    // The name field is still empty, so the roll gets a custom stock with an empty name until one
    // is committed.
    EXPECT_EQ(vm->filmStock(), (FilmStock{"custom", ""}));
    EXPECT_EQ(vm->filmStockOrigin(), FilmStockOrigin::manual);
    ASSERT_TRUE(card.custom->isVisibleTo(&v));
    EXPECT_EQ(card.custom->placeholderText(), "Stock name");

    card.custom->setFocus();
    // Typing changes only the field. The roll's stock still has an empty name until Return commits
    // it.
    QTest::keyClicks(card.custom, "Foma 200");
    EXPECT_EQ(vm->filmStock().displayName, "");
    QTest::keyClick(card.custom, Qt::Key_Return);
    EXPECT_EQ(vm->filmStock(), (FilmStock{"custom", "Foma 200"}));

    // Another stock hides the field and keeps its text for next time.
    const int unknown = card.stock->findData(QStringLiteral("unknown"));
    emit card.stock->activated(unknown);
    EXPECT_FALSE(card.custom->isVisibleTo(&v));
    // The hidden field still holds its text, so choosing custom again stores "Foma 200" at once,
    // without another Return.
    emit card.stock->activated(custom);
    EXPECT_EQ(vm->filmStock(), (FilmStock{"custom", "Foma 200"}));
}

TEST_F(InspectorFixture, RestoredCustomStockSeedsTheNameField) {
    doneRoll();
    vm->setFilmStock({"custom", "Ektar pushed"});
    vm->setFilmStockOrigin(FilmStockOrigin::manual);
    vm->saveSession();

    // A new darkroom whose inspector is on screen before the session comes back.
    view.reset();
    vm = makeViewModel();
    // The view is built before the session is restored, so the field cannot get the name at
    // construction. It has to be seeded when the model's stock changes.
    InspectorView& v = makeView();
    vm->restoreSession();
    ASSERT_EQ(vm->filmStock(), (FilmStock{"custom", "Ektar pushed"}));
    const FilmCard card = filmCard(v);
    EXPECT_EQ(card.custom->text(), "Ektar pushed");
    card.custom->setFocus();
    // Return in the untouched field commits what it shows. Had the field stayed empty, this would
    // overwrite the restored name with an empty one.
    QTest::keyClick(card.custom, Qt::Key_Return);
    EXPECT_EQ(vm->filmStock(), (FilmStock{"custom", "Ektar pushed"}));
}

} // namespace
} // namespace morv
