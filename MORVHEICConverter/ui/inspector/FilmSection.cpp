// The FILM card: the roll's film type and stock, and the notes about them.
#include "ui/inspector/InspectorCards.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FilmSectionRules.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace morv {

namespace FS = FilmSectionRules;

namespace {

// Shows the roll's film type and stock and passes changes on to the view model. The name typed for
// a custom stock is held in the context as a draft and reaches the roll only on Return or when a
// stock is picked from the list. All display goes through sync, which reads the view model and the
// context again each time.
class FilmSection : public QWidget {
public:
    FilmSection(InspectorContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {
        setObjectName(QStringLiteral("filmContent"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(Theme::Metric::roomy);

        type_ = new MorvSegmented(this);
        type_->setObjectName(QStringLiteral("filmType"));
        // Three equal segments share the column's width: the labels at 11 points fit in every language.
        type_->setFont(Theme::systemFont(11));
        // An explicit minimum replaces the control's own minimum size hint, so the column can
        // squeeze it. It has to be above 0, because Qt takes 0 as not set and would go back to the
        // hint.
        type_->setMinimumWidth(1);
        column->addWidget(type_);
        slideNote_ = note(QStringLiteral("slideNote"));
        column->addWidget(slideNote_);
        rawNote_ = note(QStringLiteral("rawNote"));
        column->addWidget(rawNote_);

        auto* stockRow = new QHBoxLayout;
        stockRow->setSpacing(Theme::Metric::regular);
        stockTitle_ = makeLabel(QString(), Theme::systemFont(12), Theme::textSecondary(), this);
        stock_ = new QComboBox(this);
        stock_->setObjectName(QStringLiteral("filmStock"));
        stock_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        stockRow->addWidget(stockTitle_);
        stockRow->addWidget(stock_, 1);
        column->addLayout(stockRow);

        edgeRow_ = new QWidget(this);
        auto* edge = new QHBoxLayout(edgeRow_);
        edge->setContentsMargins(0, 0, 0, 0);
        edge->setSpacing(Theme::Metric::small);
        // Created as a child of the section, but adding it to the row's layout moves it under
        // edgeRow_, so it is hidden along with the row.
        edgeNote_ = note(QStringLiteral("edgePrintNote"));
        edgeUse_ = makeLinkButton(QString(), 10, edgeRow_);
        edgeUse_->setObjectName(QStringLiteral("edgePrintUse"));
        edge->addWidget(edgeNote_, 1);
        edge->addWidget(edgeUse_, 0, Qt::AlignVCenter);
        column->addWidget(edgeRow_);
        stockNote_ = note(QStringLiteral("stockNote"));
        column->addWidget(stockNote_);
        rollNote_ = note(QStringLiteral("rollNote"));
        column->addWidget(rollNote_);
        custom_ = new InspectorLineEdit(this);
        custom_->setObjectName(QStringLiteral("customStock"));
        custom_->setFont(Theme::systemFont(12));
        column->addWidget(custom_);

        // The segments carry the film types as integers, set in sync, so the cast returns exactly
        // the type that was put in.
        connect(type_, &MorvSegmented::selectionChanged, this, [this](const QVariant& v) { chooseType(FilmType(v.toInt())); });
        // The activated signal comes only from the user's choice, not from setCurrentIndex, so
        // sync can move the selection without picking a stock.
        connect(stock_, &QComboBox::activated, this, [this](int index) {
            const QString id = stock_->itemData(index).toString();
            apply(FS::selectStock(id, ctx_.customStock()));
        });
        // textEdited, too, is sent only for the user's own edits and not for setText. Each
        // keystroke updates the draft, and Return applies it to the roll.
        connect(custom_, &QLineEdit::textEdited, this, [this](const QString& text) { ctx_.setCustomStock(text); });
        connect(custom_, &QLineEdit::returnPressed, this, [this] { apply(FS::commitCustomStock(ctx_.customStock())); });
        connect(edgeUse_, &QPushButton::clicked, this, [this] { ctx_.vm().edgePrint().adoptEdgePrint(); });
        // The preview too: a decode for it may have cached the raw figures the raw note reads.
        using S = InspectorContext::Shown;
        ctx_.follow(this, S::film | S::frame | S::edgePrint | S::preview | S::viewState | S::language, [this] { sync(); });
        // A custom stock restored with the session fills the empty name field.
        connect(&ctx_.vm(), &DarkroomViewModel::filmStockChanged, this, &FilmSection::seedCustomStock);
        // Seeded before the first sync, so that the name field shows a restored name at once.
        seedCustomStock();
        sync();
    }

private:
    QLabel* note(const QString& name) {
        QLabel* label = makeNoteLabel(QString(), this);
        label->setObjectName(name);
        return label;
    }

    // No seed means the draft stays as it is, so a stock change does not by itself erase what has
    // been typed.
    void seedCustomStock() {
        if (const std::optional<QString> seed = FS::seededCustomStock(ctx_.customStock(), ctx_.vm().filmStock()))
            ctx_.setCustomStock(*seed);
    }

    // The stock and its origin travel together, because the edge-print line in sync is chosen by
    // the origin.
    void apply(const FS::StockChoice& choice) { ctx_.vm().pickFilmStock(choice.stock, choice.origin); }

    // The rules decide from the current type, the chosen one and whether the queue holds any
    // frames: nothing to do, apply at once, or ask first. Declining leaves the switch before the
    // fallthrough, so setFilmType is reached only after a yes or when no question was needed.
    void chooseType(FilmType chosen) {
        DarkroomViewModel& vm = ctx_.vm();
        switch (FS::filmTypeChange(vm.filmType(), chosen, !vm.queue().items.empty())) {
        case FS::TypeChange::none: break;
        case FS::TypeChange::confirmFirst:
            if (!ctx_.confirm(typeConfirmation())) break;
            [[fallthrough]];
        case FS::TypeChange::apply: vm.setFilmType(chosen); break;
        }
        // A refused change shows the roll's type again.
        sync();
    }

    static InspectorContext::Confirmation typeConfirmation() {
        InspectorContext::Confirmation c;
        c.title = localized("更换片型?", "Change the film type?", "更換片型?", "フィルム種別を変更しますか?");
        c.message = localized("整卷会重新分析,每张的参数回到默认,无法撤销。",
                              "The whole roll is analysed again and every frame's settings go back to the defaults. "
                              "This can't be undone.",
                              "整卷會重新分析,每張的參數回到預設,無法撤銷。",
                              "ロール全体を再解析し、すべてのフレームの設定が初期値に戻ります。取り消しはできません。");
        c.confirmLabel = localized("更换", "Change", "更換", "変更");
        c.cancelLabel = localized("取消", "Cancel", "取消", "キャンセル");
        // Marks the confirmation as destructive, since the change discards every frame's settings.
        c.destructive = true;
        return c;
    }

    // Brings every widget in line with the view model and the context. Controls whose signals
    // could lead back into a change are updated with those signals blocked.
    void sync() {
        const DarkroomViewModel& vm = ctx_.vm();
        const FilmType type = vm.filmType();
        {
            // Without the block, setting the options or the selection could report a choice and
            // run chooseType, which itself calls sync. The inner scope lifts the block as soon as
            // both are set.
            const QSignalBlocker block(type_);
            // Set again on every sync so that the titles follow the language, and before the
            // selection, which needs its option to be there.
            type_->setOptions({{int(FilmType::colorNegative), localized("彩色负片", "Color negative", "彩色負片", "カラーネガ")},
                               {int(FilmType::blackAndWhite), localized("黑白", "B&W", "黑白", "モノクロ")},
                               {int(FilmType::positive), localized("反转片修复", "Slide restore", "反轉片修復", "リバーサル補正")}});
            type_->setSelection(int(type));
        }
        type_->setToolTip(localized("换片型会让整卷重新分析,参数回默认", "Changing film type re-analyzes the whole roll and resets settings",
                                    "換片型會讓整卷重新分析,參數回預設", "フィルム種別を変えるとロール全体を再解析し設定が初期化されます"));
        // Only slide film gets this note; for the other types the empty optional hides the label.
        setNote(slideNote_, type == FilmType::positive
                                ? std::optional(localized(
                                      "修复用:给褪色、偏色的彩色反转片(E-6 / Kodachrome)把颜色拉回来,不反相,褪色修复默认开满。颜色本来就正的卷不用放进来;真要放,把褪色修复调到 0 就是原片。",
                                      "For repair: brings back colour on faded or colour-shifted slide film (E-6 / Kodachrome); not "
                                      "inverted, Fade restore starts at full. Rolls whose colour is already right don't need it; if "
                                      "you do bring them in, set Fade restore to 0 to keep the original.",
                                      "修復用:給褪色、偏色的彩色反轉片(E-6 / Kodachrome)把顏色拉回來,不反相,褪色修復預設開滿。顏色本來就正的卷不用放進來;真要放,把褪色修復調到 0 就是原片。",
                                      "補正用:退色・色かぶりしたカラーリバーサル(E-6 / Kodachrome)の色を取り戻します。反転はせず、退色補正は最大から始まります。色が正しいロールには不要です。使う場合は退色補正を0にすると元の画像のままです。"))
                                : std::nullopt);
        const std::optional<NegativeBatchItem> item = vm.selectedItem();
        // With no frame selected there is no index to look up. When no path comes back, the note
        // is hidden and no figures are requested.
        const std::optional<QString> source =
            FS::rawStatsPath(item ? std::optional(item->sourceIndex) : std::nullopt, vm.sourceURLs());
        setNote(rawNote_, source ? FS::rawDecodeNote(RawGamutCompression::latestStats(*source)) : std::nullopt);

        stockTitle_->setText(localized("型号", "Stock", "型號", "銘柄"));
        {
            const QSignalBlocker block(stock_);
            const std::vector<FS::StockEntry> entries = FS::stockEntries(type);
            // The list is rebuilt only if it differs, so an ordinary sync does not clear it. The
            // counts are compared first, which keeps the index within entries, and titles are
            // compared as well as ids, so an entry whose wording changed is replaced too.
            bool same = stock_->count() == int(entries.size());
            for (int i = 0; same && i < stock_->count(); ++i)
                same = stock_->itemData(i).toString() == entries[std::size_t(i)].id && stock_->itemText(i) == entries[std::size_t(i)].title;
            if (!same) {
                stock_->clear();
                for (const FS::StockEntry& e : entries) stock_->addItem(e.title, e.id);
            }
            // A stock that is not listed selects no entry.
            stock_->setCurrentIndex(stock_->findData(QString::fromStdString(vm.filmStock().id)));
        }

        const std::optional<FS::EdgeLine> edge = FS::edgePrintLine(vm.edgePrint().edgePrintHint(), vm.filmStockOrigin());
        edgeRow_->setVisible(edge.has_value());
        // The texts are set only when there is a line to show; the button has its own condition,
        // so a line can appear without an offer to use it.
        if (edge) {
            edgeNote_->setText(edge->text);
            edgeUse_->setText(localized("采用", "Use", "採用", "採用"));
            edgeUse_->setVisible(edge->offersUse);
        }
        setNote(stockNote_, localized("型号只写进 EXIF 与发帖信息,不影响转换出来的颜色。",
                                      "The stock name only goes into EXIF and your post — it doesn't affect the conversion.",
                                      "型號只寫進 EXIF 與發文資訊,不影響轉換出來的顏色。",
                                      "銘柄は EXIF と投稿情報に記録されるだけで、変換結果の色には影響しません。"));
        setNote(rollNote_, vm.queue().progress().first > 0 ? std::optional(vm.rollMatch().rollUnifyExplanation()) : std::nullopt);

        const bool custom = vm.filmStock().id == FS::kCustomID;
        // Hiding the field does not clear the draft, so a typed name is back when the custom entry
        // is chosen again.
        custom_->setVisible(custom);
        custom_->setPlaceholderText(localized("型号名", "Stock name", "型號名", "銘柄名"));
        // While the user types, the draft already equals the field, so setText is skipped; calling
        // it would throw the cursor to the end after each key. It runs only when the draft was
        // changed from elsewhere, such as by seeding.
        if (custom_->text() != ctx_.customStock()) {
            const QSignalBlocker block(custom_);
            custom_->setText(ctx_.customStock());
        }
    }

    // An empty optional hides the label and leaves its old text in place. Text that has not
    // changed is not set again, which spares the layout needless work on frequent syncs.
    static void setNote(QLabel* label, const std::optional<QString>& text) {
        label->setVisible(text.has_value());
        if (text && label->text() != *text) label->setText(*text);
    }

    // Held by reference and used by the handlers for as long as the section exists, so the context
    // has to outlive it.
    InspectorContext& ctx_;
    MorvSegmented* type_ = nullptr;
    QLabel* slideNote_ = nullptr;
    QLabel* rawNote_ = nullptr;
    QLabel* stockTitle_ = nullptr;
    QComboBox* stock_ = nullptr;
    QWidget* edgeRow_ = nullptr;
    QLabel* edgeNote_ = nullptr;
    QPushButton* edgeUse_ = nullptr;
    QLabel* stockNote_ = nullptr;
    QLabel* rollNote_ = nullptr;
    InspectorLineEdit* custom_ = nullptr;
};

} // namespace

// The parent passed in owns the new section and deletes it.
QWidget* makeFilmContent(InspectorContext& context, QWidget* parent) { return new FilmSection(context, parent); }

} // namespace morv
