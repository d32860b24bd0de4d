#include "platform/FileChooserController.hpp"

#include "platform/DriveQuestion.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PortalFileChooser.hpp"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace morv {
namespace {

// Read on the drive's thread; /proc itself always answers.
QByteArray chooserMountTable() {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    return table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
}

QString entryPath(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? folder + name : folder + u'/' + name;
}

} // namespace

FileChooserController::FileChooserController(OpenPanelRequest request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {
    if (!choosesFolders())
        for (const PortalFileChooser::Filter& filter : PortalFileChooser::portalFilters(request_.nameFilters))
            for (const QString& glob : filter.globs)
                filters_.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob)));
}

FileChooserController::~FileChooserController() = default;

void FileChooserController::open(const QString& typed) {
    QString path = typed.trimmed();
    if (path == u'~' || path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    if (!path.startsWith(u'/')) return;
    folder_ = QDir::cleanPath(path);
    listing_ = Listing::listing;
    lateDrive_.clear();
    entries_.clear();
    selection_.clear();
    looks_.clear();
    listingQuestion_ = std::make_unique<DriveQuestion>();
    listingQuestion_->setOnSlow(kDriveNotAnswering, [this] {
        listing_ = Listing::notAnswering;
        lateDrive_ = listingQuestion_->drive();
        emit changed();
    });
    const QString folder = folder_;
    listingQuestion_->askAbout({folder}, [this, folder]() -> DriveQuestion::Answer {
        QList<Found> found;
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir) return [this, folder, error = errno] { heard(folder, error, {}); };
        const QByteArray table = chooserMountTable();
        while (const dirent* d = ::readdir(dir)) {
            const QString name = QFile::decodeName(d->d_name);
            if (name.startsWith(u'.')) continue;
            const QString path = entryPath(folder, name);
            const bool mountPoint = driveHolding(table, path) == path;
            const Entry::Kind kind = d->d_type == DT_DIR ? Entry::Kind::folder : d->d_type == DT_REG ? Entry::Kind::file : Entry::Kind::unknown;
            found.append({name, kind, mountPoint || kind == Entry::Kind::unknown});
        }
        ::closedir(dir);
        return [this, folder, found = std::move(found)] { heard(folder, 0, found); };
    });
    emit changed();
}

void FileChooserController::openEntry(const QString& name) {
    const Entry* e = entry(name);
    if (e && e->kind == Entry::Kind::folder && e->state == Entry::State::ready) open(entryPath(folder_, name));
}

void FileChooserController::up() {
    if (!folder_.isEmpty() && folder_ != QLatin1String("/")) open(folder_ + QStringLiteral("/.."));
}

QString FileChooserController::listingNote() const {
    switch (listing_) {
    case Listing::notAnswering: return driveNotAnsweringText(lateDrive_);
    case Listing::unreadable:
        return localized("无法读取这个文件夹", "This folder can't be read", "無法讀取這個資料夾", "このフォルダは読み込めません");
    case Listing::listing:
    case Listing::ready: break;
    }
    return {};
}

QString FileChooserController::entryNote(const Entry& entry) {
    if (entry.state != Entry::State::notAnswering) return {};
    return localized("没有响应", "Not answering", "沒有回應", "応答なし");
}

void FileChooserController::heard(const QString& folder, int error, const QList<Found>& found) {
    if (folder != folder_) return;
    if (error != 0) {
        listing_ = Listing::unreadable;
        emit changed();
        return;
    }
    listing_ = Listing::ready;
    for (const Found& f : found) {
        if (!f.look) {
            if (shows(f.kind, f.name)) place({f.name, f.kind, Entry::State::ready});
            continue;
        }
        place({f.name, Entry::Kind::unknown, Entry::State::checking});
        look(f.name);
    }
    emit changed();
}

void FileChooserController::look(const QString& name) {
    auto question = std::make_unique<DriveQuestion>();
    question->setOnSlow(kDriveNotAnswering, [this, name] {
        if (Entry* e = entry(name)) e->state = Entry::State::notAnswering;
        emit changed();
    });
    const QString path = entryPath(folder_, name);
    question->askAbout({path}, [this, path, name]() -> DriveQuestion::Answer {
        // Asked of the drive itself, not of what the kernel kept of it: a card that stopped answering is told.
        struct statx st {};
        const bool there = ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_FORCE_SYNC, STATX_TYPE, &st) == 0;
        const Entry::Kind kind = !there ? Entry::Kind::unknown : S_ISDIR(st.stx_mode) ? Entry::Kind::folder : Entry::Kind::file;
        return [this, name, there, kind] {
            entries_.removeIf([&](const Entry& e) { return e.name == name; });
            if (there && shows(kind, name)) place({name, kind, Entry::State::ready});
            emit changed();
        };
    });
    looks_[name] = std::move(question);
}

void FileChooserController::place(const Entry& e) {
    const auto before = [](const Entry& a, const Entry& b) {
        const bool aFile = a.kind == Entry::Kind::file, bFile = b.kind == Entry::Kind::file;
        if (aFile != bFile) return bFile;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    };
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), e, before), e);
}

bool FileChooserController::shows(Entry::Kind kind, const QString& name) const {
    if (kind != Entry::Kind::file) return true;
    if (choosesFolders()) return false;
    return filters_.isEmpty() || std::any_of(filters_.begin(), filters_.end(), [&](const QRegularExpression& f) { return f.match(name).hasMatch(); });
}

FileChooserController::Entry* FileChooserController::entry(const QString& name) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

bool FileChooserController::selectable(const Entry& e) const {
    return e.state == Entry::State::ready && e.kind == (choosesFolders() ? Entry::Kind::folder : Entry::Kind::file);
}

void FileChooserController::select(const QStringList& names) {
    QStringList kept;
    for (const QString& name : names)
        if (const Entry* e = entry(name); e && selectable(*e) && !kept.contains(name)) kept.append(name);
    if (!request_.multiple && kept.size() > 1) kept.resize(1);
    if (kept == selection_) return;
    selection_ = kept;
    emit changed();
}

bool FileChooserController::canChoose() const { return !chosen().isEmpty(); }

QStringList FileChooserController::chosen() const {
    QStringList paths;
    for (const QString& name : selection_)
        if (const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
            it != entries_.end() && selectable(*it))
            paths.append(entryPath(folder_, name));
    if (paths.isEmpty() && choosesFolders() && listing_ == Listing::ready) paths.append(folder_);
    return paths;
}

} // namespace morv
