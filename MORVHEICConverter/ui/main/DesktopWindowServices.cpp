#include "ui/main/DesktopWindowServices.hpp"

#include "app/FolderNotOpened.hpp"

#include <QFileDialog>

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
        .openURL = [](const QUrl& url) { openAddressOrTell(url); },
        .revealFiles = [](const QStringList& paths) { showInFilesOrTell(paths); },
        .tellFolderNotOpened = [](const QString& folder, const QString& why) { tellFolderNotOpened(folder, nullptr, why); },
    };
}

} // namespace morv
