// The export settings button, panel and border section offscreen on real output settings: which rows show,
// typed fields committed on Return (and the long edge on close), the popup, the folder controls.
#include "ExportSettingsTestSupport.hpp"
#include "app/Controls.hpp"
#include "ui/inspector/DarkroomBorderSection.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "settings/OutputSettingsModel.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

// Whether the widget would be shown with its window (its own flag and its parents' up to `top`).
bool shown(const QWidget* w, const QWidget* top) { return w && w->isVisibleTo(top); }

// Text alone isn't enough, since a word such as "Style" could also stand in some other label; only
// one flagged with exportRowLabel counts, and its parent is the row. A label without the property
// reads as false. Gives null when there is no such row, which shown() and editIn() both accept.
QWidget* rowWithLabel(QWidget* root, const QString& label) {
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->text() == label && l->property("exportRowLabel").toBool()) return l->parentWidget();
    }
    return nullptr;
}

QLineEdit* editIn(QWidget* row) { return row ? row->findChild<QLineEdit*>() : nullptr; }

// setText only fills the field, as typing without submitting would. The Return key is what makes
// the widget read the text, clamp it and store it, so tests of uncommitted text call setText
// alone.
void typeAndReturn(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The section takes its rows from the settings model, so the test changes the model directly and
// looks at the rows right after, with no event loop in between. With the default settings it
// starts folded and has to be expanded first.
TEST(BorderSectionWidget, RowsFollowTheStyleAndTheSourceAndPercentFieldsCommitOnReturn) {
    SettingsFixture f;
    DarkroomBorderSection section(*f, std::nullopt);
    EXPECT_FALSE(section.expanded());
    section.setExpanded(true);
    // Looks the row up anew on each call. A row that doesn't exist counts as not visible, just
    // like a hidden one.
    const auto visible = [&](const char* label) { return shown(rowWithLabel(&section, label), &section); };
    EXPECT_TRUE(visible("Style"));
    EXPECT_FALSE(visible("Width"));
    EXPECT_FALSE(visible("Bottom"));
    EXPECT_TRUE(visible("Signature"));
    EXPECT_FALSE(visible("Size"));

    // An even border has one width for all sides, so there is no Bottom row; the gallery style
    // adds it.
    f->borderStyle.set(FilmBorderStyle::even);
    EXPECT_TRUE(visible("Width"));
    EXPECT_FALSE(visible("Bottom"));
    f->borderStyle.set(FilmBorderStyle::gallery);
    EXPECT_TRUE(visible("Bottom"));
    f->signatureSource.set(SignatureSource::text);
    EXPECT_TRUE(visible("Text"));
    EXPECT_TRUE(visible("Font"));
    EXPECT_TRUE(visible("Position"));
    // A drawn signature has no text to type, so the Text row goes while Color shows.
    f->signatureSource.set(SignatureSource::drawn);
    EXPECT_FALSE(visible("Text"));
    EXPECT_TRUE(visible("Color"));

    QLineEdit* width = editIn(rowWithLabel(&section, "Width"));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->text(), "2");
    EXPECT_EQ(width->toolTip(), QStringLiteral("Custom 0.5\u201310%"));
    // 25 is above the 10% limit: the model gets 10 and the field is rewritten to match. The "abc"
    // below isn't a number, so the stored 10 stays and comes back into the field.
    typeAndReturn(width, "25");
    EXPECT_EQ(f->borderEvenPct(), 10);
    EXPECT_EQ(width->text(), "10");
    typeAndReturn(width, "abc");
    EXPECT_EQ(f->borderEvenPct(), 10);
    EXPECT_EQ(width->text(), "10");
    // A change from elsewhere rewrites all three texts, typed-but-unsubmitted ones included.
    QLineEdit* size = editIn(rowWithLabel(&section, "Size"));
    // Set without Return, so the model still holds 4. The change of the bottom width then
    // refreshes this field too, and the 7 is dropped.
    size->setText("7");
    f->borderBottomPct.set(12);
    EXPECT_EQ(size->text(), "4");
    EXPECT_EQ(editIn(rowWithLabel(&section, "Bottom"))->text(), "12");
    // 2.25 is exact in binary and so lies halfway between 2.2 and 2.3; with one decimal the tie
    // goes to the even digit, hence "2.2".
    f->signatureSizePct.set(2.25);
    EXPECT_EQ(size->text(), "2.2");
}

// The border style is left at its default here: a signature source alone is enough for the section
// to start expanded. The source has to be set before the section is built, as the initial state is
// what is tested.
TEST(BorderSectionWidget, OpensWithABorderOnAndShowsThePlaceholderWithoutAFrame) {
    SettingsFixture f;
    f->signatureSource.set(SignatureSource::text);
    DarkroomBorderSection section(*f, std::nullopt);
    EXPECT_TRUE(section.expanded());
    EXPECT_EQ(section.findChild<QLabel*>("borderSummary")->text(), "Typed");
    bool placeholder = false;
    for (QLabel* l : section.findChildren<QLabel*>())
        if (l->text() == "Select a frame to preview the result here") placeholder = shown(l, &section);
    EXPECT_TRUE(placeholder);
    EXPECT_FALSE(shown(section.findChild<QLabel*>("borderPreviewError"), &section));
}

// One panel is taken through a chain of settings, so the order matters: the caption counts and the
// HDR checks depend on the format and colour space chosen in the steps before.
TEST(ExportSettingsPanelWidget, SizeQualityCaptionsAndHdrRows) {
    SettingsFixture f;
    DarkroomExportSettingsPanel panel(*f, std::nullopt);
    auto* edge = panel.findChild<QLineEdit*>("edgeField");
    ASSERT_NE(edge, nullptr);
    EXPECT_FALSE(shown(edge, &panel));
    f->sizeMode.set(SizeMode::custom);
    EXPECT_TRUE(shown(edge, &panel));
    EXPECT_EQ(edge->text(), "6000");
    // 20000 is over the largest long edge, so both the model and the field end at 16384.
    typeAndReturn(edge, "20000");
    EXPECT_EQ(f->customLongEdge(), 16384);
    EXPECT_EQ(edge->text(), "16384");

    QWidget* quality = rowWithLabel(&panel, "Quality")->findChild<MorvSegmented*>();
    // PNG is lossless, so the quality choice has nothing to act on and is disabled.
    f->outputFormat.set(OutputFormat::png);
    EXPECT_FALSE(quality->isEnabled());
    f->outputFormat.set(OutputFormat::jpeg);
    EXPECT_TRUE(quality->isEnabled());

    // Returns the number of visible captions, then how many of them are warnings. The property is
    // present on each caption and true only on a warning, so isValid picks out the captions and
    // toBool the warnings. Adobe RGB with JPEG gives (3, 1): three captions, one a warning.
    // Changing to HEIC takes that one away and leaves (2, 0).
    const auto warnings = [&] {
        int n = 0, all = 0;
        for (QLabel* l : panel.findChildren<QLabel*>()) {
            if (!l->property("warning").isValid() || !shown(l, &panel)) continue;
            ++all;
            n += l->property("warning").toBool();
        }
        return std::pair(all, n);
    };
    EXPECT_EQ(warnings(), std::pair(0, 0));
    f->darkroomColorSpace.set(DarkroomColorSpace::adobeRGB);
    EXPECT_EQ(warnings(), std::pair(3, 1));
    f->outputFormat.set(OutputFormat::heic);
    EXPECT_EQ(warnings(), std::pair(2, 0));

    auto* hdrSwitch = panel.findChild<QCheckBox*>("hdrSwitch");
    auto* headroom = panel.findChild<QLineEdit*>("headroomField");
    EXPECT_FALSE(hdrSwitch->isEnabled());  // Adobe RGB
    f->darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    EXPECT_TRUE(hdrSwitch->isEnabled());
    EXPECT_FALSE(shown(headroom, &panel));
    // A click rather than a write to the model, so that the path from the switch to the setting is
    // covered as well as the row that appears.
    hdrSwitch->click();
    EXPECT_TRUE(f->hdrEnabled());
    EXPECT_TRUE(shown(headroom, &panel));
    // The model keeps the full 2.34 while the field shows one decimal. The text is therefore not a
    // faithful copy of the setting.
    typeAndReturn(headroom, "2.34");
    EXPECT_DOUBLE_EQ(f->hdrHeadroom(), 2.34);
    EXPECT_EQ(headroom->text(), "2.3");
    // The size link sets the suggested long edge and goes away.
    QPushButton* link = nullptr;
    // The link has no object name to look for, so it is found by the start of its text, which
    // holds only in English.
    for (QPushButton* b : panel.findChildren<QPushButton*>())
        if (b->text().startsWith("Set size for Xiaohongshu")) link = b;
    ASSERT_NE(link, nullptr);
    link->click();
    EXPECT_EQ(f->customLongEdge(), 2736);
    EXPECT_EQ(edge->text(), "2736");
    EXPECT_FALSE(shown(link, &panel));
}

// The HDR help names the kinds of screens a Linux user has, never one maker's devices, in every language.
TEST(ExportSettingsPanelWidget, HdrHelpNamesKindsOfScreens) {
    using L = LanguageManager::AppLocale;
    SettingsFixture f;
    const std::pair<L, const char*> kinds[] = {{L::en, "HDR phones, laptops and monitors"},
                                               {L::zh, "支持 HDR 的手机、笔记本电脑和显示器"},
                                               {L::zhHant, "支援 HDR 的手機、筆記型電腦和顯示器"},
                                               {L::ja, "HDR 対応のスマートフォン、ノートパソコン、モニター"}};
    for (const auto& [locale, kind] : kinds) {
        LanguageManager::shared().setLocale(locale);
        // Built after the locale is set, and anew for each language, so its texts are in that
        // language from the start.
        DarkroomExportSettingsPanel panel(*f, std::nullopt);
        panel.show();
        QToolButton* help = nullptr;
        for (QToolButton* b : panel.findChildren<QToolButton*>())
            if (b->toolTip().contains(QStringLiteral("2× / 4×"))) help = b;
        ASSERT_NE(help, nullptr);
        help->click();
        QWidget* popup = nullptr;
        // The help opens as a window of its own, so it is looked for among the top-level widgets.
        // The visibility check passes over a closed popup that may still exist from an earlier
        // language.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("hdrHelp") && top->isVisible()) popup = top;
        ASSERT_NE(popup, nullptr);
        QString text;
        for (QLabel* l : popup->findChildren<QLabel*>()) text += l->text() + u'\n';
        EXPECT_TRUE(text.contains(QString::fromUtf8(kind))) << text.toStdString();
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("iPhone|MacBook|Pro Display")))) << text.toStdString();
        popup->close();
    }
    LanguageManager::shared().setLocale(L::en);
}

TEST(ExportSettingsPanelWidget, ClosingCommitsTheTypedLongEdgeWhateverTheSizeMode) {
    SettingsFixture f;
    f->sizeMode.set(SizeMode::custom);
    {
        // The inner scope destroys the panel before the checks, and its destruction is the close
        // being tested. The 9000 is typed without Return and the mode leaves custom while it is
        // pending; the number must still be stored, and storing it must not switch the mode back
        // to custom.
        DarkroomExportSettingsPanel panel(*f, std::nullopt);
        panel.findChild<QLineEdit*>("edgeField")->setText("9000");
        f->sizeMode.set(SizeMode::fourK);
    }
    EXPECT_EQ(f->customLongEdge(), 9000);
    EXPECT_EQ(f->sizeMode(), SizeMode::fourK);
}

TEST(ExportSettingsPanelWidget, LiveCompareOptionAndSaveLocation) {
    SettingsFixture f;
    // The chooser is a replaceable function shared by all panels, so this stub answers in place of
    // a dialog. It refers to the fixture; the one set near the end captures nothing, so no
    // reference to the fixture is left behind.
    DarkroomExportSettingsPanel::folderChooser() = [&](QWidget*) { return f.dir.filePath("Pictures/Roll 12"); };
    DarkroomExportSettingsPanel panel(*f, std::nullopt);
    QCheckBox* mp4 = nullptr;
    for (QCheckBox* c : panel.findChildren<QCheckBox*>())
        if (c->text() == "Also export MP4") mp4 = c;
    ASSERT_NE(mp4, nullptr);
    EXPECT_FALSE(mp4->isChecked());
    mp4->click();
    // Read from the store and not from the model, which shows that the click was persisted.
    EXPECT_EQ(f.defaults->boolValue(OutputSettingsModel::kLiveAlsoMP4Key), true);

    const auto button = [&](const QString& text) {
        for (QPushButton* b : panel.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        // The cast gives both returns the same type; a bare nullptr would keep the lambda's return
        // type from being deduced.
        return static_cast<QPushButton*>(nullptr);
    };
    EXPECT_FALSE(shown(button("Default"), &panel));
    button("Choose…")->click();
    EXPECT_EQ(f->outputMode(), OutputMode::custom(f.dir.filePath("Pictures/Roll 12")));
    EXPECT_TRUE(shown(button("Default"), &panel));
    EXPECT_EQ(panel.findChild<QLabel*>("outputPath")->toolTip(), f.dir.filePath("Pictures/Roll 12"));
    button("Default")->click();
    EXPECT_EQ(f->outputMode(), OutputMode::downloads());
    EXPECT_FALSE(shown(button("Default"), &panel));
    // An empty path stands for a cancelled dialog, and the save location must stay as it was.
    DarkroomExportSettingsPanel::folderChooser() = [](QWidget*) { return QString(); };
    button("Choose…")->click();
    EXPECT_EQ(f->outputMode(), OutputMode::downloads());
}

// The save location is a folder on a card that is out when the application starts: it stays chosen, and the row says
// the drive isn't there until the card is back.
TEST(ExportSettingsPanelOnACard, TheSaveLocationOfACardOutAtTheStartSaysSoUntilItIsBack) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/Converted";
    ASSERT_TRUE(QDir().mkpath(out));
    // Used for its store only. Its own model was built before the bookmark was written, so a
    // second model is made below, as at an application start. The bookmark has to be created while
    // the card is in, and the card taken out before that second model reads it.
    SettingsFixture stored;
    stored.defaults->setData("morv.export.outputBookmark", *SecurityScopedBookmark::create(out, SecurityScopedBookmark::DriveNote::identity));
    card.takeOut();
    OutputSettingsModel settings(*stored.defaults);
    DarkroomExportSettingsPanel panel(settings, std::nullopt);
    auto* path = panel.findChild<QLabel*>("outputPath");
    ASSERT_TRUE(path);
    // The state of the drive arrives some time after the panel is built, so the tooltip is polled.
    // The mode is checked in both states, since a missing card must not reset the chosen folder.
    EXPECT_TRUE(waitUntil([&] { return path->toolTip() == out + " — The drive it is on isn't there"; }, 5000)) << path->toolTip().toStdString();
    EXPECT_EQ(settings.outputMode(), OutputMode::custom(out));
    ASSERT_TRUE(card.putIn());
    EXPECT_TRUE(waitUntil([&] { return path->toolTip() == out; }, 10000)) << path->toolTip().toStdString();
    EXPECT_EQ(settings.outputMode(), OutputMode::custom(out));
    card.takeOut();
}

TEST(ExportSettingsButtonWidget, SummaryFollowsTheSettingsAndAClickOpensAFreshPanel) {
    SettingsFixture f;
    int asked = 0;
    // Counts how often a frame is asked for: once per opening, so a reopened panel gets the
    // current frame and not the one from the first time.
    DarkroomExportSettingsButton button(*f, [&] {
        ++asked;
        return std::optional<DarkroomBorderPreviewInput>();
    });
    EXPECT_EQ(button.summary(), QStringLiteral("HEIC \u00B7 Original \u00B7 Downloads/Quorine"));
    f->outputFormat.set(OutputFormat::png);
    EXPECT_TRUE(button.summary().startsWith("PNG"));
    EXPECT_EQ(button.toolTip(), "Export format, size, quality and location");

    button.show();
    button.click();
    ASSERT_TRUE(button.isOpen());
    ASSERT_NE(button.panel(), nullptr);
    EXPECT_EQ(asked, 1);
    // Typed without Return, so only closing the popover can commit it.
    button.panel()->findChild<QLineEdit*>("edgeField")->setText("7000");
    button.setOpen(false);
    QApplication::processEvents();
    // qWait also delivers deferred deletions, which processEvents leaves in the queue, so a panel
    // released with deleteLater is gone before the next opening.
    QTest::qWait(0);
    EXPECT_EQ(f->customLongEdge(), 7000);
    button.click();
    ASSERT_TRUE(button.isOpen());
    EXPECT_EQ(asked, 2);
    // The new panel fills its field from the settings, where the first one left 7000 on closing.
    EXPECT_EQ(button.panel()->findChild<QLineEdit*>("edgeField")->text(), "7000");
    button.setOpen(false);
}

} // namespace
} // namespace morv::test
