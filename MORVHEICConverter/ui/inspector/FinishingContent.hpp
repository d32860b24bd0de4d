#pragma once
// The FINISHING card's content (orientation, crop and straighten, dust removal with the likely-dust review,
// frame-edge detection, keep film edge) and the inversion block. Built once; refresh() shows
// FinishingPresentation of the view model's state with the widgets' signals blocked, and every user action goes
// to FinishingController. The crop editor's Done and Cancel and the dust editor's Done are the window's Return,
// Enter and Esc while they are shown; an inspector line edit with the focus keeps those keys.
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FinishingRules.hpp"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QShortcut;

namespace morv {

class CheckRow;
class HoldCapsule;
class InspectorContext;
class MorvGlassChip;
class MorvSegmented;
class RangeSlider;
class Spinner;
class SymbolChip;

class FinishingContent : public QWidget {
    Q_OBJECT
public:
    explicit FinishingContent(InspectorContext& context, QWidget* parent = nullptr);
    void refresh();

    // The parts, for tests.
    struct Parts {
        SymbolChip *rotateLeft, *rotateRight, *mirror, *flip;
        QLabel* croppedBadge;
        MorvGlassChip* cropBegin;
        QWidget* cropEditor;
        QComboBox* aspect;
        QCheckBox* portrait;
        QLabel* angleValue;
        RangeSlider* angle;
        MorvGlassChip *cropReset, *cropCancel, *cropDone;
        QLabel *healed, *toReview;
        QWidget* rollRow;
        QProgressBar* rollBar;
        QLabel* rollText;
        MorvGlassChip* rollCancel;
        MorvGlassChip* dustBegin;
        QWidget* dustEditor;
        MorvGlassChip *findOne, *findRoll;
        Spinner* findBusy;
        QLabel* slidesNote;
        QWidget* sensitivityControl;
        QLabel* sensitivityValue;
        RangeSlider* sensitivity;
        QWidget* suspectList;
        SymbolChip *previous, *next;
        QLabel* likely;
        MorvGlassChip *adopt, *ignore, *ignoreAll;
        QLabel* brushValue;
        RangeSlider* brush;
        SymbolChip *undo, *redo;
        MorvGlassChip* clearAll;
        HoldCapsule* holdBefore;
        MorvGlassChip* dustDone;
        CheckRow *frameEdge, *keepFilmEdge;
        QLabel *keepFilmEdgeHelp, *keepFilmEdgeNote;
    };
    const Parts& parts() const { return parts_; }

private:
    QWidget* buildOrientation();
    QWidget* buildCrop();
    QWidget* buildDust();
    QWidget* buildSuspects(QWidget* parent);
    QWidget* buildEdges();
    void retranslate();
    void defaultKeys();

    InspectorContext& context_;
    FinishingController controller_;
    Parts parts_{};
    std::optional<LanguageManager::AppLocale> shownLocale_;
    // Texts set again with each language change.
    QLabel *orientationTitle_ = nullptr, *orientationHint_ = nullptr, *cropTitle_ = nullptr, *aspectLabel_ = nullptr,
           *straightenLabel_ = nullptr, *cropHint_ = nullptr, *dustTitle_ = nullptr, *brushLabel_ = nullptr,
           *sensitivityLabel_ = nullptr, *legend_ = nullptr, *frameEdgeHelp_ = nullptr;
};

class InversionBlock : public QWidget {
    Q_OBJECT
public:
    explicit InversionBlock(InspectorContext& context, QWidget* parent = nullptr);
    void refresh();
    MorvSegmented* modes() const { return modes_; }

private:
    InspectorContext& context_;
    FinishingController controller_;
    QLabel *label_ = nullptr, *help_ = nullptr, *explanation_ = nullptr;
    MorvSegmented* modes_ = nullptr;
};

} // namespace morv
