#pragma once
// The per-frame menu of a light-table tile (seven entries) and of a filmstrip cell (the three settings
// entries). Which entries are open is the screen controller's frame-menu rule; an entry that acts on the
// selected frame selects its frame first.
#include <QStringList>
#include <QUuid>

#include <functional>

class QMenu;
class QWidget;

namespace morv {

class DarkroomViewModel;

enum class FrameMenuPlace { lightTable, filmstrip };

// The menu for the frame with this id, as the roll stands now; null when the id names no frame.
// `revealFiles` shows the frame's source in the file manager (light table only).
QMenu* makeFrameMenu(DarkroomViewModel& vm, const QUuid& id, FrameMenuPlace place,
                     std::function<void(const QStringList&)> revealFiles, QWidget* parent);

} // namespace morv
