#pragma once
// Every open panel of the application: the desktop's own chooser through the XDG desktop portal where the session
// has one (it runs in the desktop's process, so no drive it looks at holds ours), else a chooser of our own whose
// listing is read on the drives' own threads (FileChooserController): a drive that doesn't answer shows as such,
// and never holds the window's thread.
#include "platform/OpenPanelRequest.hpp"

#include <QDialog>
#include <QIcon>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace morv {

class FileChooserController;

// Runs a panel for `request` over `parent`'s window and returns what the user chose, or nothing when cancelled.
// The window takes no input until then; its thread goes on with its events.
std::optional<QStringList> runOpenPanel(QWidget* parent, const OpenPanelRequest& request);

// Our own chooser: a thin view of a FileChooserController, starting at `folder`.
class FileChooserDialog : public QDialog {
    Q_OBJECT
public:
    FileChooserDialog(const OpenPanelRequest& request, const QString& folder, QWidget* parent = nullptr);
    ~FileChooserDialog() override;

    FileChooserController& controller() { return *controller_; }
    QStringList chosen() const;

private:
    void sync();

    FileChooserController* controller_;
    QLineEdit* path_;
    QListWidget* list_;
    QLabel* note_;
    QPushButton* choose_;
    QIcon folderIcon_, fileIcon_;
};

} // namespace morv
