/*
 * Builds the context menu for one frame from a snapshot of the roll. The frame's state, the roll
 * size, the copied settings and the export state go into a FrameMenuInput, and the screen
 * controller's rule turns that into one enabled flag per entry. Each entry's action runs later,
 * against the model as it stands at the click, so it carries the frame's id rather than a pointer
 * into the queue.
 */
#include "ui/darkroom/FrameMenu.hpp"

#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"

#include <QMenu>
#include <QPointer>

namespace morv {

namespace C = DarkroomScreenController;

// The order of the add calls is the order on screen. The caller must handle a null result, and the
// parent owns the menu unless it is deleted sooner.
QMenu* makeFrameMenu(DarkroomViewModel& vm, const QUuid& id, FrameMenuPlace place,
                     std::function<void(const QStringList&)> revealFiles, QWidget* parent) {
    const auto& items = vm.queue().items;
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
    if (it == items.end()) return nullptr;
    // A copy, because the queue can change while the menu is open.
    const NegativeBatchItem frame = *it;
    C::FrameMenuInput in;
    in.frameDone = frame.isDone();
    in.rollCount = int(items.size());
    if (const auto& copied = vm.history().copiedSettings()) in.copiedSourceID = copied->sourceID;
    in.frameID = id;
    in.canApplyPrevious = vm.canApplyPreviousFrameSettings(id);
    in.exportRunning = vm.exportRuns().exportProgress().has_value();
    // Worked out once: an export that starts while the menu is open does not grey out its entries.
    const C::FrameMenu open = C::frameMenu(in);

    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("frameMenu"));
    // The menu can outlive the model; the pointer then reads null and a click does nothing.
    QPointer<DarkroomViewModel> model(&vm);
    const auto add = [&](const char* name, const QString& text, bool enabled, std::function<void(DarkroomViewModel&)> action) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, menu, [model, action = std::move(action)] {
            if (model) action(*model);
        });
    };
    // The settings entries act on the selected frame: this one, selected first.
    const auto selected = [id](void (DarkroomViewModel::*operation)()) {
        // The id is captured by value, since the parameter is a reference that may be gone by the
        // time of the click. Selecting has to come first, as the operation takes no frame
        // argument.
        return [id, operation](DarkroomViewModel& m) {
            m.select(id);
            (m.*operation)();
        };
    };
    const bool table = place == FrameMenuPlace::lightTable;
    if (table)
        add("applyToRollEntry",
            localized(QStringLiteral("设为全卷基准"), QStringLiteral("Apply to whole roll"), QStringLiteral("設為全卷基準"),
                      QStringLiteral("ロール全体に適用")),
            open.applyToRoll, selected(&DarkroomViewModel::applyToAll));
    add("copySettingsEntry",
        localized(QStringLiteral("拷贝调整参数"), QStringLiteral("Copy settings"), QStringLiteral("拷貝調整參數"), QStringLiteral("設定をコピー")),
        open.copy, selected(&DarkroomViewModel::copySettings));
    add("pasteSettingsEntry",
        localized(QStringLiteral("粘贴调整参数"), QStringLiteral("Paste settings"), QStringLiteral("貼上調整參數"), QStringLiteral("設定をペースト")),
        open.paste, selected(&DarkroomViewModel::pasteSettings));
    add("sameAsPreviousEntry",
        localized(QStringLiteral("同上一张"), QStringLiteral("Same as previous"), QStringLiteral("同上一張"), QStringLiteral("前のコマと同じ")),
        open.sameAsPrevious, selected(&DarkroomViewModel::applyPreviousFrameSettings));
    if (!table) return menu;
    add("reanalyzeEntry",
        localized(QStringLiteral("重新分析"), QStringLiteral("Re-analyze"), QStringLiteral("重新分析"), QStringLiteral("再解析")),
        open.reanalyze, [id](DarkroomViewModel& m) { m.reanalyze(id); });
    menu->addSeparator();
    add("revealSourceEntry",
        Workspace::showInFilesTitle(),
        open.reveal, [sourceIndex = frame.sourceIndex, revealFiles](DarkroomViewModel& m) {
            // The source list is read at the click but the index dates from the menu's creation,
            // so it is checked against the current length.
            const QStringList& sources = m.sourceURLs();
            if (sourceIndex >= 0 && sourceIndex < sources.size() && revealFiles) revealFiles({sources[qsizetype(sourceIndex)]});
        });
    add("removeFrameEntry",
        localized(QStringLiteral("从队列移除"), QStringLiteral("Remove from queue"), QStringLiteral("從佇列移除"),
                  QStringLiteral("キューから削除")),
        open.remove, [id](DarkroomViewModel& m) { m.removeFrame(id); });
    return menu;
}

} // namespace morv
