#include "app/FileChooser.hpp"

#include "app/Controls.hpp"
#include "app/LiveTexts.hpp"
#include "app/Theme.hpp"

#include "platform/DriveQuestion.hpp"
#include "platform/FileChooserController.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/PortalFileChooser.hpp"
#include "platform/UserDefaults.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <utility>

namespace morv {
namespace {

// The portal's name of the window a chooser belongs to, so that the desktop keeps the chooser above it.
QString portalWindowName(QWidget* window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
}

enum class PortalOutcome { answered, unavailable };

// The wait under way for the desktop's chooser, ended as a Cancel; empty while none runs.
std::function<void()> endPortalWait;

// What the desktop's chooser answered that can't be added: files that aren't there, addresses that aren't files.
struct LeftOut {
    int missing = 0;
    int notFiles = 0;
};

// Which of `paths` are there, asked of their drives off the window's thread while `loop` runs; all of them where
// a drive hasn't answered within kDriveNotAnswering (the adding then waits for that drive, and says so).
QStringList thoseThere(const QStringList& paths, QEventLoop& loop) {
    auto found = std::make_shared<std::optional<QStringList>>();
    DriveQuestion question;
    question.askAbout(paths, [paths, found, waiting = QPointer<QEventLoop>(&loop)]() -> DriveQuestion::Answer {
        QStringList there;
        for (const QString& path : paths)
            if (pathExists(path)) there.append(path);
        return [found, there = std::move(there), waiting] {
            *found = there;
            if (waiting) waiting->quit();
        };
    });
    if (!question.isOpen()) return paths;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(kDriveNotAnswering);
    if (!found->has_value()) loop.exec();
    return found->value_or(paths);
}

PortalOutcome askThePortal(QWidget* window, const FileChooserRequest& request, std::optional<QStringList>& result, LeftOut& leftOut) {
    PortalFileChooser portal;
    QEventLoop loop;
    PortalOutcome outcome = PortalOutcome::answered;
    QObject::connect(&portal, &PortalFileChooser::chosen, &loop, [&](const QStringList& paths, int notFiles) {
        result = paths;
        leftOut.notFiles = notFiles;
        loop.quit();
    });
    QObject::connect(&portal, &PortalFileChooser::cancelled, &loop, &QEventLoop::quit);
    QObject::connect(&portal, &PortalFileChooser::unavailable, &loop, [&] {
        outcome = PortalOutcome::unavailable;
        loop.quit();
    });
    // While the desktop's chooser is up the window takes no input, as under a modal chooser of ours.
    QPointer<QWidget> held = window && window->isEnabled() ? window : nullptr;
    if (held) held->setEnabled(false);
    portal.ask(request, portalWindowName(window));
    bool ended = false;
    endPortalWait = [&] {
        portal.close();
        outcome = PortalOutcome::answered;
        ended = true;
        loop.quit();
    };
    loop.exec();
    // Only what is there is added: a name the desktop handed on for a file gone since would be a row of nothing.
    if (!ended && result && !result->isEmpty()) {
        const QStringList there = thoseThere(*result, loop);
        leftOut.missing = int(result->size() - there.size());
        result = there;
    }
    endPortalWait = nullptr;
    if (ended) result.reset();
    if (result && result->isEmpty()) result.reset();
    if (held) held->setEnabled(true);
    return outcome;
}

} // namespace

bool cancelThePortalWait() {
    if (!endPortalWait) return false;
    std::exchange(endPortalWait, nullptr)();
    return true;
}

QString leftOutText(int missing, int notFiles) {
    QStringList said;
    if (missing > 0)
        said.append(localized("%1 个选中的文件已不存在,没有添加", "%1 of the files chosen no longer exist and were left out",
                              "%1 個選取的檔案已不存在,沒有加入", "選んだファイルのうち %1 個は存在しないため追加しませんでした")
                        .arg(missing));
    if (notFiles > 0)
        said.append(localized("%1 个选中的项目不是本机文件,没有添加", "%1 of the items chosen aren't local files and were left out",
                              "%1 個選取的項目不是本機檔案,沒有加入", "選んだ項目のうち %1 個はローカルのファイルではないため追加しませんでした")
                        .arg(notFiles));
    return said.join(localized("。", ". ", "。", "。"));
}

std::optional<QStringList> runFileChooser(QWidget* parent, const FileChooserRequest& request) {
    QWidget* window = parent ? parent->window() : QApplication::activeWindow();
    std::optional<QStringList> result;
    LeftOut leftOut;
    if (askThePortal(window, request, result, leftOut) == PortalOutcome::answered) {
        // Said beside the window, which goes on with what was added.
        if (const QString said = leftOutText(leftOut.missing, leftOut.notFiles); !said.isEmpty()) {
            auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("MORV HEIC Converter"), said, QMessageBox::Ok, window);
            box->setObjectName(QStringLiteral("chooserLeftOut"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            box->show();
        }
        return result;
    }
    UserDefaults& defaults = UserDefaults::standard();
    const QString last = FileChooserController::lastFolder(defaults, request.kind);
    FileChooserDialog dialog(request, last.isEmpty() ? homeFolder() : last, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    dialog.controller().rememberFolder(defaults);
    return dialog.chosen();
}

namespace {

// Enter does what the controller says (opens the current folder, chooses the selection) and goes no further: the
// dialog's own Enter would press a button as well. Backspace goes up a folder, as in the desktop's choosers.
class ChooserListView : public QListView {
public:
    ChooserListView(FileChooserController* controller, QDialog* dialog, QWidget* parent)
        : QListView(parent), controller_(controller), dialog_(dialog) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            if (controller_->enter(currentIndex().row())) dialog_->accept();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
            controller_->up();
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    FileChooserController* controller_;
    QDialog* dialog_;
};

} // namespace

FileChooserDialog::FileChooserDialog(const FileChooserRequest& request, const QString& folder, QWidget* parent)
    : QDialog(parent), controller_(new FileChooserController(request, this)), path_(new QLineEdit(this)),
      places_(new QListWidget(this)), list_(new ChooserListView(controller_, this, this)), hidden_(new QCheckBox(this)), note_(new QLabel(this)),
      choose_(nullptr) {
    // Every text is read again when the interface language changes while the chooser is up.
    LiveTexts texts(this);
    texts.bind(this, [this](const QString& t) { setWindowTitle(t); }, [request] {
        const QString message = request.message();
        return !message.isEmpty() ? message : request.prompt();
    });
    setObjectName(QStringLiteral("fileChooser"));
    path_->setObjectName(QStringLiteral("chooserPath"));
    places_->setObjectName(QStringLiteral("chooserPlaces"));
    list_->setObjectName(QStringLiteral("chooserList"));
    hidden_->setObjectName(QStringLiteral("chooserHidden"));
    note_->setObjectName(QStringLiteral("chooserNote"));
    note_->setWordWrap(true);
    texts.button(hidden_, [] { return localized("显示隐藏文件", "Show hidden files", "顯示隱藏檔案", "隠しファイルを表示"); });

    const qreal dpr = devicePixelRatioF();
    controller_->setKindIcons(QIcon(Symbols::pixmap(QStringLiteral("folder"), 16, Theme::textSecondary(), dpr)),
                              QIcon(Symbols::pixmap(QStringLiteral("doc.text"), 16, Theme::textSecondary(), dpr)));
    list_->setModel(controller_);
    list_->setSelectionModel(controller_->selectionModel());
    list_->setSelectionMode(request.multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    // Rows of one height: a folder of thousands is laid out without measuring each.
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Places: home, the drives mounted under /media and /run/media, the folder last used. The mount table is
    // the kernel's own (/proc), which answers whatever a drive does.
    const QString last = FileChooserController::lastFolder(UserDefaults::standard(), request.kind);
    const QString home = homeFolder();
    for (const QString& place : FileChooserController::places(home, ownMountTable(), last)) {
        auto* item = new QListWidgetItem(places_);
        if (place == home)
            texts.bind(places_, [item](const QString& t) { item->setText(t); }, [] { return localized("主文件夹", "Home", "個人資料夾", "ホーム"); });
        else
            item->setText(withRawBytesAs(fileNameOf(place)));
        item->setData(Qt::UserRole, place);
        item->setToolTip(withRawBytesAs(place));
    }
    places_->setMaximumWidth(160);

    auto* up = new QToolButton(this);
    up->setObjectName(QStringLiteral("chooserUp"));
    up->setIcon(QIcon(Symbols::pixmap(QStringLiteral("chevron.up"), 16, Theme::textSecondary(), dpr)));
    texts.bind(up, [up](const QString& t) { up->setToolTip(t); }, [] { return localized("上一级文件夹", "Enclosing folder", "上一層資料夾", "上のフォルダ"); });
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("chooserCancel"));
    texts.button(cancel, [] { return localized("取消", "Cancel", "取消", "キャンセル"); });
    choose_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    texts.button(choose_, [request] {
        const QString prompt = request.prompt();
        return prompt.isEmpty() ? localized("选择", "Choose", "選擇", "選択") : prompt;
    });
    // Which files the list shows, so that a file left out isn't taken for missing.
    auto* filter = new QLabel(this);
    filter->setObjectName(QStringLiteral("chooserFilter"));
    texts.bind(filter, [filter](const QString& t) {
        filter->setText(t);
        filter->setVisible(!t.isEmpty());
    }, [request] {
        if (request.kind != FileChooserRequest::Kind::files) return QString();
        QStringList names;
        for (const PortalFileChooser::Filter& f : PortalFileChooser::portalFilters(request.nameFilters())) names << f.name;
        return names.join(QStringLiteral(", "));
    });
    choose_->setObjectName(QStringLiteral("chooserChoose"));
    // Enter belongs to the list and the path: no button is pressed by it behind their backs.
    for (QPushButton* b : {cancel, choose_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    auto* top = new QHBoxLayout;
    top->addWidget(up);
    top->addWidget(path_, 1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(places_);
    middle->addWidget(list_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(hidden_);
    bottom->addSpacing(12);
    bottom->addWidget(filter);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addWidget(note_);
    layout->addLayout(bottom);
    // On a small screen at a large display scale the chooser takes no more than the screen's free area, room for the
    // window manager's frame left, so that its buttons stay on the screen.
    const QWidget* over = parent ? parent->window() : nullptr;
    const QScreen* screen = over && over->screen() ? over->screen() : QGuiApplication::primaryScreen();
    resize(screen ? QSize(640, 440).boundedTo(screen->availableGeometry().size() - QSize(24, 56)) : QSize(640, 440));

    connect(controller_, &FileChooserController::changed, this, &FileChooserDialog::sync);
    connect(controller_, &FileChooserController::typedFileChosen, this, &QDialog::accept);
    connect(controller_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { choose_->setEnabled(controller_->canChoose()); });
    connect(up, &QToolButton::clicked, controller_, &FileChooserController::up);
    connect(path_, &QLineEdit::returnPressed, this, [this] {
        path_->setModified(false);
        controller_->openTyped(path_->text());
    });
    const auto goToPlace = [this](QListWidgetItem* item) {
        if (const QString place = item->data(Qt::UserRole).toString(); place != controller_->folder()) controller_->open(place);
    };
    connect(places_, &QListWidget::itemClicked, this, goToPlace);
    connect(places_, &QListWidget::itemActivated, this, goToPlace);
    connect(hidden_, &QCheckBox::toggled, controller_, &FileChooserController::setShowsHidden);
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        if (controller_->activate(index.row())) accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (controller_->canChoose()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The desktop's keys, wherever the focus is in the chooser: Alt+Up the folder above, Ctrl+L the path field,
    // Ctrl+H the hidden files.
    const auto key = [this](QKeyCombination keys, auto act) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, act);
    };
    key(Qt::ALT | Qt::Key_Up, [this] { controller_->up(); });
    key(Qt::CTRL | Qt::Key_L, [this] {
        path_->setFocus(Qt::ShortcutFocusReason);
        path_->selectAll();
    });
    key(Qt::CTRL | Qt::Key_H, [this] { hidden_->toggle(); });
    controller_->open(folder);
    list_->setFocus();
}

FileChooserDialog::~FileChooserDialog() = default;

QStringList FileChooserDialog::chosen() const { return controller_->chosen(); }

void FileChooserDialog::sync() {
    if (!path_->isModified()) path_->setText(controller_->shownFolder());
    note_->setText(controller_->listingNote());
    note_->setVisible(!note_->text().isEmpty());
    choose_->setEnabled(controller_->canChoose());
}

} // namespace morv
