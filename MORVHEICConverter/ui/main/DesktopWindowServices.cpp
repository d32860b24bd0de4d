#include "ui/main/DesktopWindowServices.hpp"

#include "app/FolderNotOpened.hpp"
#include "platform/Workspace.hpp"

#include <QFileDialog>
#include <QFileInfo>

namespace morv {
namespace {

std::optional<QStringList> runQtDialog(QWidget* parent, const OpenPanelRequest& request) {
    QFileDialog dialog(parent, request.message);
    dialog.setOption(QFileDialog::DontUseNativeDialog, false);
    if (request.kind == OpenPanelRequest::Kind::folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!request.nameFilters.isEmpty()) dialog.setNameFilters(request.nameFilters);
    }
    if (!request.prompt.isEmpty()) dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selectedFiles();
}

} // namespace

WindowServices desktopWindowServices() {
    return {
        .runOpenPanel = &runQtDialog,
        .openURL =
            [](const QUrl& url) {
                // A local address is always one of our folders: a refusal must not go unseen.
                if (!Workspace::open(url) && url.isLocalFile()) tellFolderNotOpened(url.toLocalFile());
            },
        .revealFiles =
            [](const QStringList& paths) {
                if (!Workspace::activateFileViewerSelecting(paths)) tellFolderNotOpened(QFileInfo(paths.first()).absolutePath());
            },
    };
}

} // namespace morv
