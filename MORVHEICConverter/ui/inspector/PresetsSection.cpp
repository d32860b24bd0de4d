// The PRESETS card: the tape bar, then "+ Save as preset", which turns into a name field with "Save". The
// name and whether the field shows belong to the inspector, so folding the card keeps them.
#include "ui/inspector/InspectorCards.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorWidgets.hpp"
#include "ui/inspector/PresetRules.hpp"
#include "ui/inspector/PresetTapeBar.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace morv {

namespace T = PresetTexts;

namespace {

// The widgets hold nothing that must survive. Handlers write the typed name and the field's
// visibility into the InspectorContext, and sync() copies that state back into the widgets.
class PresetsSection : public QWidget {
public:
    PresetsSection(InspectorContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {
        setObjectName(QStringLiteral("presetsContent"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(Theme::Metric::roomy);
        bar_ = new PresetTapeBar(ctx_.vm(), this);
        column->addWidget(bar_);

        link_ = makeLinkButton(QString(), 11, this);
        link_->setObjectName(QStringLiteral("saveAsPreset"));
        column->addWidget(link_, 0, Qt::AlignLeft);
        nameRow_ = new QWidget(this);
        auto* row = new QHBoxLayout(nameRow_);
        row->setContentsMargins(0, 0, 0, 0);
        name_ = new InspectorLineEdit(nameRow_);
        name_->setObjectName(QStringLiteral("presetName"));
        name_->setFont(Theme::systemFont(12));
        save_ = new MorvGlassChip(QString(), nameRow_);
        save_->setObjectName(QStringLiteral("savePreset"));
        row->addWidget(name_, 1);
        row->addWidget(save_);
        column->addWidget(nameRow_);

        // The click only records the choice in the context. The link and the name row swap places
        // when sync() next reads it.
        connect(link_, &QPushButton::clicked, this, [this] { ctx_.setShowPresetNameField(true); });
        // textEdited fires for the user's typing but not for setText(), so the text that sync()
        // puts in is not written back to the context.
        connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { ctx_.setNewPresetName(text); });
        connect(save_, &QAbstractButton::clicked, this, &PresetsSection::saveTypedPreset);
        // Renames and deletions go through this card's bar, which re-reads them itself; a preset may be saved
        // by anyone holding the view model.
        using S = InspectorContext::Shown;
        ctx_.follow(this, S::presets | S::viewState | S::language, [this] { sync(); });
        // The link and the button were created without text, and the context may already hold a
        // typed name from before the card was rebuilt, so the first fill happens here.
        sync();
    }

private:
    // PresetNaming works on copies of the name and the visibility flag and gets the actual saving
    // as a callback. Whatever it leaves in those copies goes back to the context, and sync() then
    // shows the result together with the list of presets.
    void saveTypedPreset() {
        PresetNaming naming{ctx_.newPresetName(), ctx_.showPresetNameField()};
        DarkroomViewModel& vm = ctx_.vm();
        naming.save([&vm](const QString& name) { return vm.tools().savePreset(name); });
        ctx_.setNewPresetName(naming.name);
        ctx_.setShowPresetNameField(naming.showField);
        sync();
    }

    void sync() {
        bar_->sync();
        link_->setText(T::saveLink());
        // The link and the name row test the same flag in opposite senses, so one of them is shown
        // and the other hidden.
        link_->setVisible(!ctx_.showPresetNameField());
        nameRow_->setVisible(ctx_.showPresetNameField());
        name_->setPlaceholderText(T::namePlaceholder());
        save_->setText(T::saveButton());
        // The label's width can change with the language, so the layout has to ask for the chip's
        // size again.
        save_->updateGeometry();
        // setText() moves the cursor to the end. While the user types, the context already holds
        // the same text, so the comparison skips the call and the cursor stays where it is.
        if (name_->text() != ctx_.newPresetName()) {
            const QSignalBlocker block(name_);
            name_->setText(ctx_.newPresetName());
        }
    }

    InspectorContext& ctx_;
    PresetTapeBar* bar_ = nullptr;
    QPushButton* link_ = nullptr;
    QWidget* nameRow_ = nullptr;
    InspectorLineEdit* name_ = nullptr;
    MorvGlassChip* save_ = nullptr;
};

} // namespace

QWidget* makePresetsContent(InspectorContext& context, QWidget* parent) { return new PresetsSection(context, parent); }

} // namespace morv
