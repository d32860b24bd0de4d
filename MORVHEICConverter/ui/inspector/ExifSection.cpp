// The EXIF card: the "Kits" and "From my gear" menus of the signed-in user, the camera, lens and focal-length
// fields over the view model's camera details, and the note on the one date written.
#include "ui/inspector/InspectorCards.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "ui/inspector/ExifGearRules.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/LabelText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <array>

namespace morv {

namespace G = ExifGearRules;

namespace {

// Keeps no copy of the details: each edit or pick reads the view model's current EXIF, changes it
// through the rules and stores it back, and sync then brings the widgets in line with the model.
// The equipment takes a separate path, through readEquipment, which rebuilds the menus and
// remembers in shown_ what they display. The context is held by reference and has to outlive the
// widget.
class ExifSection : public QWidget {
public:
    ExifSection(InspectorContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {
        setObjectName(QStringLiteral("exifContent"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(Theme::Metric::roomy);

        menusRow_ = new QWidget(this);
        auto* menus = new QHBoxLayout(menusRow_);
        menus->setContentsMargins(0, 0, 0, 0);
        menus->setSpacing(Theme::Metric::regular);
        kits_ = menuButton(QStringLiteral("kitsMenu"));
        gear_ = menuButton(QStringLiteral("gearMenu"));
        menus->addWidget(kits_);
        menus->addWidget(gear_);
        menus->addStretch(1);
        menusRow_->hide();  // until the card opens and the equipment is read
        column->addWidget(menusRow_);

        for (std::size_t i = 0; i < fields_.size(); ++i) {
            // The loop index doubles as the enum value, so the order of Field, the object names
            // below and the size of fields_ must agree: 0 is camera, 1 lens, 2 focal length.
            const G::Field field = G::Field(i);
            auto* holder = new QWidget(this);
            auto* stack = new QVBoxLayout(holder);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(Theme::Metric::tiny);
            fields_[i] = makeLabelledField(QString(), holder);
            fields_[i].field->setObjectName(QStringList{"cameraField", "lensField", "focalLengthField"}[int(i)]);
            stack->addWidget(fields_[i].label);
            stack->addWidget(fields_[i].field);
            column->addWidget(holder);
            // Every keystroke writes; there is no commit step.
            connect(fields_[i].field, &QLineEdit::textEdited, this, [this, field](const QString& text) {
                DarkroomViewModel& vm = ctx_.vm();
                // The stored text can be shorter than the typed one, because camera and lens texts
                // are capped; the sync that follows puts the shortened text back into the field.
                vm.setExif(G::withText(vm.exif(), field, text));
                sync();
            });
        }
        note_ = makeNoteLabel(QString(), this);
        column->addWidget(note_);

        // Runs before the menu is displayed, so its entries are up to date when it appears.
        connect(kits_->menu(), &QMenu::aboutToShow, this, [this] { readEquipment(); });
        connect(gear_->menu(), &QMenu::aboutToShow, this, [this] { readEquipment(); });
        using S = InspectorContext::Shown;
        ctx_.follow(this, S::exif | S::openFlags | S::language, [this] { sync(); });
        connect(&ctx_.vm(), &DarkroomViewModel::selectedIDChanged, this, [this] {
            if (open_) readEquipment();
        });
        if (EquipmentProvider* equipment = ctx_.equipment())
            connect(equipment, &EquipmentProvider::changed, this, [this] {
                if (open_) readEquipment();
            });
        // Comes last because sync touches the buttons, the fields and the note, which must all
        // exist by then. If the card is already open, this call also does the first equipment
        // read.
        sync();
    }

private:
    QPushButton* menuButton(const QString& name) {
        auto* button = new QPushButton(menusRow_);
        button->setObjectName(name);
        button->setFont(Theme::systemFont(11));
        // The button owns the menu through this parent; setMenu alone does not take ownership.
        auto* menu = new QMenu(button);
        menu->setFont(Theme::systemFont(11));
        button->setMenu(menu);
        return button;
    }

    // The lists are read when the card opens, when another frame is selected, when the provider says the user
    // or the lists changed, and as a menu opens: never while the card is folded, never on every published
    // change (they are files on disk).
    void readEquipment() {
        const EquipmentProvider* equipment = ctx_.equipment();
        // Without a provider the default Menus stands in, which hides the row just as a signed-out
        // user does.
        const G::Menus m = equipment ? G::menus(*equipment) : G::Menus{};
        menusRow_->setVisible(m.shown);
        kits_->setVisible(!m.kits.empty());
        // An unchanged list keeps its actions, so repeated reads cost no rebuild. Each action
        // holds its own copy of the kit and reads the EXIF when it is triggered, so the pick
        // applies to the details current at that moment.
        if (m.kits != shown_.kits) {
            kits_->menu()->clear();
            for (const EquipmentKit& kit : m.kits)
                kits_->menu()->addAction(G::kitLabel(kit), this, [this, kit] { write(G::applyKit(ctx_.vm().exif(), kit)); });
        }
        // The second test covers the first read: an empty list equals the empty shown_, yet the
        // menu still needs its no-gear line.
        if (m.items != shown_.items || gear_->menu()->isEmpty()) {
            QMenu* menu = gear_->menu();
            menu->clear();
            if (m.items.empty()) menu->addAction(G::noGearLine())->setEnabled(false);
            for (const EquipmentItem& item : m.items)
                menu->addAction(item.name, this, [this, item] { write(G::applyGearItem(ctx_.vm().exif(), item)); });
        }
        shown_ = m;
    }

    void write(const G::ExifDTO& exif) {
        ctx_.vm().setExif(exif);
        sync();
    }

    void sync() {
        const bool open = ctx_.isOpen(InspectorContext::OpenFlag::exif);
        // Only the change from folded to open reads the equipment; further syncs of an open card
        // skip it.
        if (open && !open_) readEquipment();
        open_ = open;
        for (QPushButton* button : {kits_, gear_}) {
            button->setText(button == kits_ ? G::kitsTitle() : G::gearTitle());
            // Room for the menu indicator after the title.
            button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 34);
        }
        // With no items the menu's single entry is the no-gear line, which has to follow a
        // language change. Kit and item entries carry the user's own names and need no such
        // update.
        if (shown_.items.empty() && !gear_->menu()->isEmpty()) gear_->menu()->actions().front()->setText(G::noGearLine());
        const G::ExifDTO& exif = ctx_.vm().exif();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const G::Field field = G::Field(i);
            setLabelText(fields_[i].label, G::fieldLabel(field));
            const QString text = G::text(exif, field);
            QLineEdit* edit = fields_[i].field;
            // While the user types, the field usually matches the model already and is left alone,
            // since setText would move the cursor to the end and drop the undo history.
            if (edit->text() != text) {
                const QSignalBlocker block(edit);
                const int cursor = edit->cursorPosition();
                edit->setText(text);
                // The old position is kept as far as the new text reaches: a cursor at 7 lands at
                // 4 when the text has four characters.
                edit->setCursorPosition(std::min(cursor, int(text.size())));
            }
        }
        setLabelText(note_, G::note());
    }

    InspectorContext& ctx_;
    bool open_ = false;
    // What the menus display now; readEquipment compares new lists against it and replaces it
    // last.
    G::Menus shown_;
    QWidget* menusRow_ = nullptr;
    QPushButton* kits_ = nullptr;
    QPushButton* gear_ = nullptr;
    std::array<LabelledField, 3> fields_;
    QLabel* note_ = nullptr;
};

} // namespace

QWidget* makeExifContent(InspectorContext& context, QWidget* parent) { return new ExifSection(context, parent); }

} // namespace morv
