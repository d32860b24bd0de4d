#include "platform/FileChooserController.hpp"

#include "platform/DriveQuestion.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/PortalFileChooser.hpp"
#include "platform/UserDefaults.hpp"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace morv {
namespace {

QString entryPath(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? folder + name : folder + u'/' + name;
}

bool before(const FileChooserController::Entry& a, const FileChooserController::Entry& b) {
    using Kind = FileChooserController::Entry::Kind;
    const bool aFile = a.kind == Kind::file, bFile = b.kind == Kind::file;
    if (aFile != bFile) return bFile;
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
}

QString lastFolderKey(FileChooserRequest::Kind kind) {
    return kind == FileChooserRequest::Kind::folder ? QStringLiteral("FileChooserLastFolder") : QStringLiteral("FileChooserLastFilesFolder");
}

} // namespace

FileChooserController::FileChooserController(FileChooserRequest request, QObject* parent)
    : QAbstractListModel(parent), request_(std::move(request)), selection_(new QItemSelectionModel(this, this)) {
    if (!choosesFolders())
        for (const PortalFileChooser::Filter& filter : PortalFileChooser::portalFilters(request_.nameFilters()))
            for (const QString& glob : filter.globs)
                filters_.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob),
                                                   QRegularExpression::CaseInsensitiveOption));
    // The notes ("Not answering", the folder's note) are read in the language of the moment they are shown.
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, [this] {
        if (!entries_.isEmpty()) emit dataChanged(index(0), index(int(entries_.size()) - 1), {Qt::DisplayRole});
        emit changed();
    });
}

FileChooserController::~FileChooserController() = default;

void FileChooserController::open(const QString& typed) {
    QString path = typed.trimmed();
    if (path == u'~' || path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    if (!path.startsWith(u'/')) return;
    beginResetModel();
    folder_ = QDir::cleanPath(path);
    listing_ = Listing::listing;
    lateDrive_.clear();
    entries_.clear();
    looks_.clear();
    endResetModel();
    listingQuestion_ = std::make_unique<DriveQuestion>();
    listingQuestion_->setOnSlow(kDriveNotAnswering, [this] {
        listing_ = Listing::notAnswering;
        lateDrive_ = listingQuestion_->drive();
        emit changed();
    });
    const QString folder = folder_;
    const bool hidden = showsHidden_;
    listingQuestion_->askAbout({folder}, [this, folder, hidden]() -> DriveQuestion::Answer {
        QList<Found> found;
        const QByteArray encoded = encodePath(folder);
        DIR* dir = ::opendir(encoded.constData());
        if (!dir) {
            const int error = errno;
            // A typed file: its folder is shown with it selected.
            struct stat st {};
            if (error == ENOTDIR && ::stat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode))
                return [this, folder] {
                    if (folder != folder_) return;
                    const qsizetype slash = folder.lastIndexOf(u'/');
                    const QString name = folder.mid(slash + 1);
                    open(slash == 0 ? QStringLiteral("/") : folder.left(slash));
                    typedFile_ = name;
                };
            return [this, folder, error] { heard(folder, error, {}); };
        }
        // Read once for the whole folder; /proc itself always answers.
        const QStringList points = mountPointsOf(ownMountTable());
        const QSet<QString> mounts(points.begin(), points.end());
        while (const dirent* d = ::readdir(dir)) {
            const QByteArray bytes(d->d_name);
            if (bytes == "." || bytes == "..") continue;
            if (!hidden && bytes.startsWith('.')) continue;
            const QString name = decodePath(bytes);
            const QString path = entryPath(folder, name);
            const bool mountPoint = mounts.contains(path);
            const Entry::Kind kind = d->d_type == DT_DIR ? Entry::Kind::folder : d->d_type == DT_REG ? Entry::Kind::file : Entry::Kind::unknown;
            found.append({name, kind, mountPoint || kind == Entry::Kind::unknown});
        }
        ::closedir(dir);
        // Sorted here, off the window's thread: the window only takes the rows.
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            return before({a.name, a.kind}, {b.name, b.kind});
        });
        return [this, folder, found = std::move(found)]() mutable { heard(folder, 0, std::move(found)); };
    });
    typedFile_.clear();
    emit changed();
}

void FileChooserController::openTyped(const QString& text) {
    open(text == shownFolder() ? folder_ : text);
}

QString FileChooserController::shownFolder() const { return withRawBytesAs(folder_); }

void FileChooserController::openEntry(const QString& name) {
    const int r = row(name);
    if (r < 0) return;
    const Entry& e = entries_[r];
    if (e.kind == Entry::Kind::folder && e.state == Entry::State::ready) open(entryPath(folder_, name));
}

bool FileChooserController::activate(int r) {
    if (r < 0 || r >= entries_.size()) return false;
    const Entry& e = entries_[r];
    if (e.kind == Entry::Kind::folder) {
        openEntry(e.name);
        return false;
    }
    return selectable(e) && canChoose();
}

void FileChooserController::up() {
    if (!folder_.isEmpty() && folder_ != QLatin1String("/")) open(folder_ + QStringLiteral("/.."));
}

void FileChooserController::setShowsHidden(bool shows) {
    if (shows == showsHidden_) return;
    showsHidden_ = shows;
    if (!folder_.isEmpty()) open(folder_);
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
    switch (entry.state) {
    case Entry::State::notAnswering: return localized("没有响应", "Not answering", "沒有回應", "応答なし");
    case Entry::State::loop: return localized("链接指向自身", "Link leads back to itself", "連結指向自身", "リンクが自分自身を指しています");
    case Entry::State::ready:
    case Entry::State::checking: break;
    }
    return {};
}

void FileChooserController::heard(const QString& folder, int error, QList<Found> found) {
    if (folder != folder_) return;
    if (error != 0) {
        listing_ = Listing::unreadable;
        emit changed();
        return;
    }
    listing_ = Listing::ready;
    QList<Entry> shown;
    shown.reserve(found.size());
    QStringList looks;
    for (Found& f : found) {
        if (f.look) {
            shown.append({f.name, Entry::Kind::unknown, Entry::State::checking});
            looks.append(f.name);
        } else if (shows(f.kind, f.name)) {
            shown.append({std::move(f.name), f.kind, Entry::State::ready});
        }
    }
    // Already in order (unknown kinds sort with the folders): one insertion for the whole folder.
    if (!shown.isEmpty()) {
        beginInsertRows({}, 0, int(shown.size()) - 1);
        entries_ = std::move(shown);
        endInsertRows();
    }
    for (const QString& name : looks) look(name);
    if (!typedFile_.isEmpty()) {
        const QString typed = std::exchange(typedFile_, {});
        select({typed});
        if (canChoose() && !choosesFolders() && row(typed) >= 0 && selection_->isRowSelected(row(typed))) emit typedFileChosen();
    }
    emit changed();
}

void FileChooserController::look(const QString& name) {
    auto question = std::make_unique<DriveQuestion>();
    question->setOnSlow(kDriveNotAnswering, [this, name] {
        if (const int r = row(name); r >= 0) {
            entries_[r].state = Entry::State::notAnswering;
            emit dataChanged(index(r), index(r));
        }
    });
    const QString path = entryPath(folder_, name);
    const QByteArray encoded = encodePath(path);
    question->askAbout({path}, [this, encoded, name]() -> DriveQuestion::Answer {
        // Asked of the drive itself, not of what the kernel kept of it: a card that stopped answering is told.
        struct statx st {};
        const bool there = ::statx(AT_FDCWD, encoded.constData(), AT_STATX_FORCE_SYNC, STATX_TYPE, &st) == 0;
        const bool loop = !there && errno == ELOOP;
        const Entry::Kind kind = !there ? Entry::Kind::unknown : S_ISDIR(st.stx_mode) ? Entry::Kind::folder : Entry::Kind::file;
        return [this, name, there, loop, kind] {
            if (const int r = row(name); r >= 0) remove(r);
            if (loop) place({name, Entry::Kind::unknown, Entry::State::loop});
            else if (there && shows(kind, name)) place({name, kind, Entry::State::ready});
        };
    });
    looks_[name] = std::move(question);
}

void FileChooserController::place(const Entry& e) {
    const int r = int(std::upper_bound(entries_.begin(), entries_.end(), e, before) - entries_.begin());
    beginInsertRows({}, r, r);
    entries_.insert(r, e);
    endInsertRows();
}

void FileChooserController::remove(int r) {
    beginRemoveRows({}, r, r);
    entries_.removeAt(r);
    endRemoveRows();
}

bool FileChooserController::filterTakes(const QString& name) const {
    // A regular expression takes no lone surrogate: a byte of the name that isn't UTF-8 is matched as U+FFFD.
    const QString text = withRawBytesAs(name);
    return filters_.isEmpty() || std::any_of(filters_.begin(), filters_.end(), [&](const QRegularExpression& f) { return f.match(text).hasMatch(); });
}

bool FileChooserController::shows(Entry::Kind kind, const QString& name) const {
    if (kind != Entry::Kind::file) return true;
    return !choosesFolders() && filterTakes(name);
}

int FileChooserController::row(const QString& name) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    return it == entries_.end() ? -1 : int(it - entries_.begin());
}

QString FileChooserController::pathOf(const Entry& e) const { return entryPath(folder_, e.name); }

bool FileChooserController::selectable(const Entry& e) const {
    return e.state == Entry::State::ready && e.kind == (choosesFolders() ? Entry::Kind::folder : Entry::Kind::file);
}

void FileChooserController::select(const QStringList& names) {
    QItemSelection chosen;
    for (const QString& name : names) {
        const int r = row(name);
        if (r < 0 || !selectable(entries_[r])) continue;
        chosen.select(index(r), index(r));
        if (!request_.multiple) break;
    }
    selection_->select(chosen, QItemSelectionModel::ClearAndSelect);
    if (!chosen.isEmpty()) selection_->setCurrentIndex(chosen.first().topLeft(), QItemSelectionModel::NoUpdate);
}

bool FileChooserController::canChoose() const {
    // Stops at the first: Ctrl+A over a large folder asks this once and must cost nothing per entry.
    for (const QItemSelectionRange& range : selection_->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            if (r < entries_.size() && selectable(entries_[r])) return true;
    return choosesFolders() && listing_ == Listing::ready;
}

QStringList FileChooserController::chosen() const {
    QList<int> rows;
    for (const QItemSelectionRange& range : selection_->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            if (r < entries_.size() && selectable(entries_[r])) rows.append(r);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (!request_.multiple && rows.size() > 1) rows.resize(1);
    QStringList paths;
    paths.reserve(rows.size());
    for (const int r : rows) paths.append(pathOf(entries_[r]));
    if (paths.isEmpty() && choosesFolders() && listing_ == Listing::ready) paths.append(folder_);
    return paths;
}

QString FileChooserController::lastFolder(const UserDefaults& defaults, FileChooserRequest::Kind kind) {
    if (const std::optional<QByteArray> bytes = defaults.dataValue(lastFolderKey(kind))) return decodePath(*bytes);
    return defaults.stringValue(lastFolderKey(kind)).value_or(QString());
}

void FileChooserController::rememberFolder(UserDefaults& defaults) const {
    if (folder_.isEmpty()) return;
    // A folder whose path isn't text is kept by its bytes: as text it would be another folder at the next start.
    if (hasRawBytes(folder_)) defaults.setData(lastFolderKey(request_.kind), encodePath(folder_));
    else defaults.setString(lastFolderKey(request_.kind), folder_);
}

QStringList FileChooserController::places(const QString& home, const QByteArray& mountTable, const QString& last) {
    QStringList places{QDir::cleanPath(home)};
    for (const QString& point : mountPointsOf(mountTable))
        if ((point.startsWith(QLatin1String("/media/")) || point.startsWith(QLatin1String("/run/media/"))) && !places.contains(point))
            places.append(point);
    if (!last.isEmpty() && !places.contains(QDir::cleanPath(last))) places.append(QDir::cleanPath(last));
    return places;
}

int FileChooserController::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant FileChooserController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= entries_.size()) return {};
    const Entry& e = entries_[index.row()];
    switch (role) {
    case Qt::DisplayRole: {
        const QString note = entryNote(e);
        const QString name = withRawBytesAs(e.name);
        return note.isEmpty() ? name : name + QStringLiteral(" — ") + note;
    }
    case Qt::DecorationRole: return e.kind == Entry::Kind::file ? fileIcon_ : folderIcon_;
    case NameRole: return e.name;
    default: return {};
    }
}

Qt::ItemFlags FileChooserController::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= entries_.size()) return Qt::NoItemFlags;
    const Entry& e = entries_[index.row()];
    // An entry whose drive hasn't answered can be neither opened nor chosen.
    if (e.state != Entry::State::ready) return Qt::NoItemFlags;
    return selectable(e) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

void FileChooserController::setKindIcons(const QIcon& folder, const QIcon& file) {
    folderIcon_ = folder;
    fileIcon_ = file;
}

} // namespace morv
