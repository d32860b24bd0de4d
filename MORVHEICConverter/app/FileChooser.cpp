#include "app/FileChooser.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"

#include "platform/FileChooserController.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PortalFileChooser.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace morv {
namespace {

// The portal's name of the window a chooser belongs to, so that the desktop keeps the chooser above it.
QString portalWindowName(QWidget* window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
}

enum class PortalOutcome { answered, unavailable };

PortalOutcome askThePortal(QWidget* window, const OpenPanelRequest& request, std::optional<QStringList>& result) {
    PortalFileChooser portal;
    QEventLoop loop;
    PortalOutcome outcome = PortalOutcome::answered;
    QObject::connect(&portal, &PortalFileChooser::chosen, &loop, [&](const QStringList& paths) {
        result = paths;
        loop.quit();
    });
    QObject::connect(&portal, &PortalFileChooser::cancelled, &loop, &QEventLoop::quit);
    QObject::connect(&portal, &PortalFileChooser::unavailable, &loop, [&] {
        outcome = PortalOutcome::unavailable;
        loop.quit();
    });
    // While the desktop's chooser is up the window takes no input, as under a modal panel of ours.
    QPointer<QWidget> held = window && window->isEnabled() ? window : nullptr;
    if (held) held->setEnabled(false);
    portal.ask(request, portalWindowName(window));
    loop.exec();
    if (held) held->setEnabled(true);
    return outcome;
}

} // namespace

std::optional<QStringList> runOpenPanel(QWidget* parent, const OpenPanelRequest& request) {
    QWidget* window = parent ? parent->window() : QApplication::activeWindow();
    std::optional<QStringList> result;
    if (askThePortal(window, request, result) == PortalOutcome::answered) return result;
    FileChooserDialog dialog(request, QDir::homePath(), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosen();
}

FileChooserDialog::FileChooserDialog(const OpenPanelRequest& request, const QString& folder, QWidget* parent)
    : QDialog(parent), controller_(new FileChooserController(request, this)), path_(new QLineEdit(this)),
      list_(new QListWidget(this)), note_(new QLabel(this)), choose_(nullptr) {
    setWindowTitle(!request.message.isEmpty() ? request.message : request.prompt);
    setObjectName(QStringLiteral("fileChooser"));
    path_->setObjectName(QStringLiteral("chooserPath"));
    list_->setObjectName(QStringLiteral("chooserList"));
    note_->setObjectName(QStringLiteral("chooserNote"));
    note_->setWordWrap(true);
    list_->setSelectionMode(request.multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);

    auto* up = new QToolButton(this);
    up->setObjectName(QStringLiteral("chooserUp"));
    const qreal dpr = devicePixelRatioF();
    up->setIcon(QIcon(Symbols::pixmap(QStringLiteral("chevron.up"), 16, Theme::textSecondary(), dpr)));
    folderIcon_ = QIcon(Symbols::pixmap(QStringLiteral("folder"), 16, Theme::textSecondary(), dpr));
    fileIcon_ = QIcon(Symbols::pixmap(QStringLiteral("doc.text"), 16, Theme::textSecondary(), dpr));
    up->setToolTip(localized("上一级文件夹", "Enclosing folder", "上一層資料夾", "上のフォルダ"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(localized("取消", "Cancel", "取消", "キャンセル"), QDialogButtonBox::RejectRole);
    choose_ = buttons->addButton(request.prompt.isEmpty() ? localized("选择", "Choose", "選擇", "選択") : request.prompt,
                                 QDialogButtonBox::AcceptRole);
    choose_->setObjectName(QStringLiteral("chooserChoose"));

    auto* top = new QHBoxLayout;
    top->addWidget(up);
    top->addWidget(path_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_, 1);
    layout->addWidget(note_);
    layout->addWidget(buttons);
    resize(560, 420);

    connect(controller_, &FileChooserController::changed, this, &FileChooserDialog::sync);
    connect(up, &QToolButton::clicked, controller_, &FileChooserController::up);
    connect(path_, &QLineEdit::returnPressed, this, [this] {
        path_->setModified(false);
        controller_->open(path_->text());
    });
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        controller_->openEntry(item->data(Qt::UserRole).toString());
    });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        QStringList names;
        for (const QListWidgetItem* item : list_->selectedItems()) names.append(item->data(Qt::UserRole).toString());
        controller_->select(names);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (controller_->canChoose()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    controller_->open(folder);
}

FileChooserDialog::~FileChooserDialog() = default;

QStringList FileChooserDialog::chosen() const { return controller_->chosen(); }

void FileChooserDialog::sync() {
    if (!path_->isModified()) path_->setText(controller_->folder());
    const QSignalBlocker block(list_);
    // Entries answer one by one: the list is built again each time, where the user had scrolled it.
    const int scrolled = list_->verticalScrollBar()->value();
    list_->clear();
    for (const FileChooserController::Entry& e : controller_->entries()) {
        const QString note = FileChooserController::entryNote(e);
        auto* item = new QListWidgetItem(e.kind == FileChooserController::Entry::Kind::file ? fileIcon_ : folderIcon_,
                                         note.isEmpty() ? e.name : e.name + QStringLiteral(" — ") + note, list_);
        item->setData(Qt::UserRole, e.name);
        // An entry whose drive hasn't answered can be neither opened nor chosen.
        if (e.state != FileChooserController::Entry::State::ready) item->setFlags(Qt::NoItemFlags);
        item->setSelected(controller_->selection().contains(e.name));
    }
    list_->verticalScrollBar()->setValue(scrolled);
    note_->setText(controller_->listingNote());
    note_->setVisible(!note_->text().isEmpty());
    choose_->setEnabled(controller_->canChoose());
}

} // namespace morv
