#pragma once
// Every file chooser of the application: the desktop's own chooser through the XDG desktop portal where the session
// has one (it runs in the desktop's process, so no drive it looks at holds ours), else a chooser of our own whose
// listing is read on the drives' own threads (FileChooserController): a drive that doesn't answer shows as such,
// and never holds the window's thread.
#include "platform/FileChooserRequest.hpp"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;

namespace morv {

class FileChooserController;

// Runs a chooser for `request` over `parent`'s window and returns what the user chose, or nothing when cancelled.
// Of the desktop's chooser's answer only the local files that are there are taken; how many weren't (gone since,
// or addresses that aren't files) is said beside the window (leftOutText).
// The window takes no input until then; its thread goes on with its events. Ours opens where the last one of the
// request's kind was left.
std::optional<QStringList> runFileChooser(QWidget* parent, const FileChooserRequest& request);

// "N of the files chosen no longer exist …", "N of the items chosen aren't local files …", in the interface
// language; empty when both are 0.
QString leftOutText(int missing, int notFiles);

// Ends the wait for the desktop's chooser where one runs, as a Cancel: the portal's request is closed, and the wait's
// loop returns once the event under way is over. Whether one ran. A quit or a close of the window answers it so
// before it closes anything.
bool cancelThePortalWait();

// Our own chooser: a thin view of a FileChooserController, starting at `folder`.
class FileChooserDialog : public QDialog {
    Q_OBJECT
public:
    FileChooserDialog(const FileChooserRequest& request, const QString& folder, QWidget* parent = nullptr);
    ~FileChooserDialog() override;

    FileChooserController& controller() { return *controller_; }
    QStringList chosen() const;

private:
    void sync();

    FileChooserController* controller_;
    QLineEdit* path_;
    QListWidget* places_;
    QListView* list_;
    QCheckBox* hidden_;
    QLabel* note_;
    QPushButton* choose_;
};

} // namespace morv
