// The LOOK card's four buttons and the TONE card's rows.
#include "ui/inspector/InspectorCards.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FrameEdits.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorRules.hpp"
#include "ui/inspector/InspectorSliderRow.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/LookButton.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace morv {

namespace {
QString lookTitle(NegativeLook look) {
    switch (look) {
    case NegativeLook::standard: return localized("默认", "Default", "預設", "標準");
    case NegativeLook::bright: return localized("明亮", "Bright", "明亮", "明るい");
    case NegativeLook::soft: return localized("柔和", "Soft", "柔和", "ソフト");
    case NegativeLook::rich: return localized("浓郁", "Rich", "濃郁", "リッチ");
    }
    // Reached only by a value outside the four enumerators; the cases have no default, so a
    // compiler can warn when a new look lacks a title.
    return {};
}
} // namespace

// Builds one button per entry of allNegativeLooks. A click only applies the look; the marking is
// not touched there but set by sync, which reads it back from the selected frame's adjustments.
// The context is kept by pointer in the lambdas, so it must outlive the row.
QWidget* makeLookContent(InspectorContext& context, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("lookButtons"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Metric::small);
    InspectorContext* ctx = &context;
    std::vector<std::pair<NegativeLook, LookButton*>> buttons;
    for (NegativeLook look : allNegativeLooks) {
        auto* button = new LookButton(row);
        button->setObjectName(QStringLiteral("look-%1").arg(int(look)));
        QObject::connect(button, &QAbstractButton::clicked, row, [ctx, look] { InspectorRules::applyLook(ctx->edits(), look); });
        // The equal stretch of 1 lets the buttons share the row's spare width evenly.
        layout->addWidget(button, 1);
        buttons.emplace_back(look, button);
    }
    // The vector is captured by copy because the local one is gone when sync runs later; the
    // pointers stay good as long as row, the buttons' parent, lives.
    const auto sync = [ctx, buttons] {
        const std::optional<NegativeLook> current = InspectorRules::currentLook(ctx->edits().selectedAdjustments());
        for (const auto& [look, button] : buttons) {
            button->setText(lookTitle(look));
            // An empty current equals no look, so with no look to report every button is unmarked.
            button->setSelected(current == look);
        }
    };
    using S = InspectorContext::Shown;
    ctx->follow(row, S::frame | S::language, sync);
    // The first call fills in the titles, which the buttons were created without.
    sync();
    return row;
}

QWidget* makeToneContent(InspectorContext& context, QWidget* parent) {
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("toneContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::roomy);
    InspectorContext* ctx = &context;
    // One table entry per slider: the label is a function, so it can be asked again for another
    // language, and the member pointer tells the row which adjustment it edits.
    struct Row {
        const char* name;
        std::function<QString()> label;
        double NegativeAdjustments::*field;
        const controls::AdjustmentControl& control;
    };
    const Row rows[] = {
        {"exposureRow", [] { return localized("曝光", "Exposure", "曝光", "露出"); }, &NegativeAdjustments::exposure, controls::field::exposure},
        {"contrastRow", [] { return localized("对比", "Contrast", "對比", "コントラスト"); }, &NegativeAdjustments::contrast, controls::field::contrast},
        {"saturationRow", [] { return localized("饱和度", "Saturation", "飽和度", "彩度"); }, &NegativeAdjustments::saturation, controls::field::saturation},
    };
    InspectorSliderRow* saturation = nullptr;
    for (const Row& r : rows) {
        auto* row = InspectorSliderRow::forAdjustment(context, r.label, r.field, r.control, content);
        row->setObjectName(QString::fromLatin1(r.name));
        column->addWidget(row);
        // The pointer ends on the last entry of rows, so saturation has to stay last; a row added
        // after it would be the one hidden for black-and-white film.
        saturation = row;  // the last one
    }
    QPushButton* reset = makeLinkButton(QString(), 11, content);
    reset->setObjectName(QStringLiteral("toneReset"));
    // The view model records the reset's own undo entry.
    QObject::connect(reset, &QPushButton::clicked, content, [ctx] { ctx->vm().resetAdjustments(); });
    column->addWidget(reset, 0, Qt::AlignLeft);
    const auto sync = [ctx, saturation, reset] {
        // The row is hidden rather than removed, so it can come back when the film type changes.
        saturation->setVisible(ctx->vm().filmType() != FilmType::blackAndWhite);
        reset->setText(localized("重置参数", "Reset", "重設參數", "リセット"));
    };
    using S = InspectorContext::Shown;
    ctx->follow(content, S::film | S::language, sync);
    sync();
    return content;
}

} // namespace morv
