#include "platform/FileChooserController.hpp"

#include "platform/DriveQuestion.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/PortalFileChooser.hpp"
#include "platform/UserDefaults.hpp"

#include <QDir>
#include <QItemSelectionModel>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <vector>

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

QList<QRegularExpression> compiled(const QStringList& globs) {
    QList<QRegularExpression> filters;
    for (const QString& glob : globs)
        filters.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob), QRegularExpression::CaseInsensitiveOption));
    return filters;
}

bool filtersTake(const QList<QRegularExpression>& filters, const QString& name) {
    if (filters.isEmpty()) return true;
    // A regular expression takes no lone surrogate: a byte of the name that isn't UTF-8 is matched as U+FFFD.
    const QString text = withRawBytesAs(name);
    return std::any_of(filters.begin(), filters.end(), [&](const QRegularExpression& f) { return f.match(text).hasMatch(); });
}

// Whether a chooser shows an entry of `kind`: folders always, files where files are chosen and the filters take them.
bool showsEntry(FileChooserController::Entry::Kind kind, const QString& name, bool folders, const QList<QRegularExpression>& filters) {
    if (kind != FileChooserController::Entry::Kind::file) return true;
    return !folders && filtersTake(filters, name);
}

QString lastFolderKey(FileChooserRequest::Kind kind) {
    return kind == FileChooserRequest::Kind::folder ? QStringLiteral("FileChooserLastFolder") : QStringLiteral("FileChooserLastFilesFolder");
}

} // namespace

FileChooserController::FileChooserController(FileChooserRequest request, QObject* parent)
    : QAbstractListModel(parent), request_(std::move(request)), selection_(new QItemSelectionModel(this, this)) {
    if (!choosesFolders())
        for (const PortalFileChooser::Filter& filter : PortalFileChooser::portalFilters(request_.nameFilters()))
            globs_ += filter.globs;
    filters_ = compiled(globs_);
    // The notes ("Not answering", the folder's note) are read in the language of the moment they are shown.
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, [this] {
        if (!entries_.isEmpty()) emit dataChanged(index(0), index(int(entries_.size()) - 1), {Qt::DisplayRole});
        emit changed();
    });
}

FileChooserController::~FileChooserController() = default;

void FileChooserController::open(const QString& typed) {
    QString path = typed.trimmed();
    if (path.isEmpty()) return;
    if (path == u'~' || path.startsWith(QLatin1String("~/"))) path = homeFolder() + path.mid(1);
    // Typed as a shell takes it: from the folder shown.
    else if (!path.startsWith(u'/')) path = entryPath(folder_.isEmpty() ? QStringLiteral("/") : folder_, path);
    beginResetModel();
    folder_ = QDir::cleanPath(path);
    listing_ = Listing::listing;
    lateDrive_.clear();
    entries_.clear();
    rows_.clear();
    looks_.clear();
    endResetModel();
    listingQuestion_ = std::make_unique<DriveQuestion>();
    listingQuestion_->setOnSlow(kDriveNotAnswering, [this] {
        listing_ = Listing::notAnswering;
        lateDrive_ = listingQuestion_->drive();
        emit changed();
    });
    const QString folder = folder_;
    const bool hidden = showsHidden_, folders = choosesFolders();
    listingQuestion_->askAbout({folder}, [this, folder, hidden, folders, globs = globs_]() -> DriveQuestion::Answer {
        const QByteArray encoded = encodePath(folder);
        DIR* dir = ::opendir(encoded.constData());
        if (!dir) {
            const int error = errno;
            // A typed file: its folder is shown with it selected.
            struct stat st {};
            const bool there = ::stat(encoded.constData(), &st) == 0;
            if (error == ENOTDIR && there && S_ISREG(st.st_mode))
                return [this, folder] {
                    if (folder != folder_) return;
                    const qsizetype slash = folder.lastIndexOf(u'/');
                    const QString name = folder.mid(slash + 1);
                    open(slash == 0 ? QStringLiteral("/") : folder.left(slash));
                    typedFile_ = name;
                };
            // Nothing at that path (or a file where a folder of it should be): missing, not unreadable.
            const int said = error == ENOENT || (error == ENOTDIR && !there) ? ENOENT : error;
            return [this, folder, said] { heard(folder, said, {}); };
        }
        // Read once for the whole folder; /proc itself always answers.
        const QByteArray table = ownMountTable();
        const QStringList points = mountPointsOf(table);
        const QSet<QString> mounts(points.begin(), points.end());
        const QList<QRegularExpression> filters = compiled(globs);
        Listed listed;
        QList<qsizetype> looking;  // the entries that lead elsewhere,
        QStringList looks;         // and their paths
        while (const dirent* d = ::readdir(dir)) {
            const QByteArray bytes(d->d_name);
            if (bytes == "." || bytes == "..") continue;
            if (!hidden && bytes.startsWith('.')) continue;
            const QString name = decodePath(bytes);
            const QString path = entryPath(folder, name);
            const bool mountPoint = mounts.contains(path);
            const Entry::Kind kind = d->d_type == DT_DIR ? Entry::Kind::folder : d->d_type == DT_REG ? Entry::Kind::file : Entry::Kind::unknown;
            const bool look = mountPoint || kind == Entry::Kind::unknown;
            if (!look && !showsEntry(kind, name, folders, filters)) continue;
            if (look) {
                looking.append(listed.entries.size());
                looks.append(path);
            }
            // A look waits unknown among the folders until it answers.
            listed.entries.append({name, look ? Entry::Kind::unknown : kind, look ? Entry::State::checking : Entry::State::ready});
        }
        ::closedir(dir);
        // Where each look leads is read here too. Those that stay on this folder's drive are looked at here and now,
        // as its plain entries were: a folder of links comes whole, as a folder of files does. The others wait for
        // their own drives' answers, grouped here by drive: the window only puts the questions.
        const QString here = whereEachLeads(table, {folder}).value(0).drive;
        const QList<LedTo> led = whereEachLeads(table, looks);
        std::vector<bool> goes(std::size_t(listed.entries.size()), false);
        for (qsizetype l = 0; l < led.size(); ++l) {
            const qsizetype i = looking[l];
            if (led[l].drive == here) {
                Looked looked = lookAt(listed.entries[i].name, led[l].path, folders, filters);
                goes[std::size_t(i)] = !looked.shown;
                listed.entries[i] = std::move(looked.entry);
                continue;
            }
            Looks& onThatDrive = listed.looks[led[l].drive];
            onThatDrive.names.append(listed.entries[i].name);
            onThatDrive.paths.append(led[l].path);
        }
        qsizetype kept = 0;
        for (qsizetype i = 0; i < listed.entries.size(); ++i) {
            if (goes[std::size_t(i)]) continue;
            if (kept != i) listed.entries[kept] = std::move(listed.entries[i]);
            ++kept;
        }
        listed.entries.resize(kept);
        // Sorted and indexed here, off the window's thread: the window only takes the rows.
        std::sort(listed.entries.begin(), listed.entries.end(), before);
        listed.rows.reserve(listed.entries.size());
        for (int r = 0; r < int(listed.entries.size()); ++r) listed.rows.insert(listed.entries[r].name, r);
        return [this, folder, listed = std::move(listed)]() mutable { heard(folder, 0, std::move(listed)); };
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

bool FileChooserController::enter(int r) {
    if (r >= 0 && r < entries_.size()) {
        if (const int selected = selectedUpTo(2); selected == 0 || (selected == 1 && selection_->isRowSelected(r))) return activate(r);
    }
    return selectedUpTo(1) > 0;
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
    case Listing::missing:
        return localized("这个文件夹不存在", "This folder doesn't exist", "這個資料夾不存在", "このフォルダは存在しません");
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

void FileChooserController::heard(const QString& folder, int error, Listed listed) {
    if (folder != folder_) return;
    if (error != 0) {
        listing_ = error == ENOENT ? Listing::missing : Listing::unreadable;
        emit changed();
        return;
    }
    listing_ = Listing::ready;
    // Already in order (unknown kinds sort with the folders) and indexed: one insertion for the whole folder.
    if (!listed.entries.isEmpty()) {
        beginInsertRows({}, 0, int(listed.entries.size()) - 1);
        entries_ = std::move(listed.entries);
        rows_ = std::move(listed.rows);
        endInsertRows();
    }
    // One question to each drive the rest lead onto, whatever the number of entries.
    for (auto& [drive, looks] : listed.looks) look(drive, std::move(looks));
    if (!typedFile_.isEmpty()) {
        const QString typed = std::exchange(typedFile_, {});
        select({typed});
        if (canChoose() && !choosesFolders() && row(typed) >= 0 && selection_->isRowSelected(row(typed))) emit typedFileChosen();
    }
    emit changed();
}

FileChooserController::Looked FileChooserController::lookAt(const QString& name, const QString& path, bool folders,
                                                            const QList<QRegularExpression>& filters) {
    // Asked of the drive itself, not of what the kernel kept of it: a card that stopped answering is told.
    struct statx st {};
    const bool there = ::statx(AT_FDCWD, encodePath(path).constData(), AT_STATX_FORCE_SYNC, STATX_TYPE, &st) == 0;
    if (!there && errno == ELOOP) return {{name, Entry::Kind::unknown, Entry::State::loop}, true};
    const Entry::Kind kind = !there ? Entry::Kind::unknown : S_ISDIR(st.stx_mode) ? Entry::Kind::folder : Entry::Kind::file;
    return {{name, kind, Entry::State::ready}, there && showsEntry(kind, name, folders, filters)};
}

void FileChooserController::look(const QString& drive, Looks looks) {
    auto question = std::make_unique<DriveQuestion>();
    question->setOnSlow(kDriveNotAnswering, [this, names = looks.names] {
        int first = int(entries_.size()), last = -1;
        for (const QString& name : names)
            if (const int r = row(name); r >= 0 && entries_[r].state == Entry::State::checking) {
                entries_[r].state = Entry::State::notAnswering;
                first = std::min(first, r);
                last = std::max(last, r);
            }
        if (last >= 0) emit dataChanged(index(first), index(last));
    });
    const QStringList asked = looks.paths;
    question->askAbout(drive, asked, [this, looks = std::move(looks), folders = choosesFolders(), globs = globs_]() -> DriveQuestion::Answer {
        const QList<QRegularExpression> filters = compiled(globs);
        QList<Looked> looked;
        looked.reserve(looks.names.size());
        for (qsizetype i = 0; i < looks.names.size(); ++i) looked.append(lookAt(looks.names[i], looks.paths[i], folders, filters));
        // In the list's order here, off the window's thread: the window only merges them in.
        std::sort(looked.begin(), looked.end(), [](const Looked& a, const Looked& b) { return before(a.entry, b.entry); });
        return [this, looked = std::move(looked)] { answered(looked); };
    });
    looks_[drive] = std::move(question);
}

void FileChooserController::answered(const QList<Looked>& looked) {
    // What stays keeps its place among the folders (a look waits unknown among them, by name); what turned out a
    // file is merged into the files, and what goes is moved to the end and removed there: one change of the layout
    // and one removal for the whole answer, the selection kept through both.
    const int count = int(entries_.size());
    std::vector<bool> leaving(std::size_t(count), false);
    QList<std::pair<Entry, int>> files;  // in the list's order (the answer's), each with its row until now
    files.reserve(looked.size());
    int first = count, last = -1, gone = 0;
    for (const Looked& l : looked) {
        const int r = row(l.entry.name);
        if (r < 0) continue;
        if (!l.shown || l.entry.kind == Entry::Kind::file) {
            leaving[std::size_t(r)] = true;
            if (l.shown) files.append({l.entry, r});
            else ++gone;
        } else {
            entries_[r] = l.entry;
            first = std::min(first, r);
            last = std::max(last, r);
        }
    }
    if (last >= 0) emit dataChanged(index(first), index(last));
    if (files.isEmpty() && gone == 0) return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> moved(std::size_t(count), -1);  // each row's new one
    QList<Entry> next;
    next.reserve(count);
    qsizetype f = 0;
    const auto takeFile = [&] {
        moved[std::size_t(files[f].second)] = int(next.size());
        next.append(std::move(files[f++].first));
    };
    for (int r = 0; r < count; ++r) {
        if (leaving[std::size_t(r)]) continue;
        while (f < files.size() && before(files[f].first, entries_[r])) takeFile();
        moved[std::size_t(r)] = int(next.size());
        next.append(std::move(entries_[r]));
    }
    while (f < files.size()) takeFile();
    for (int r = 0; r < count; ++r)
        if (moved[std::size_t(r)] < 0) {
            moved[std::size_t(r)] = int(next.size());
            next.append(std::move(entries_[r]));
        }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int r = i.row() < count ? moved[std::size_t(i.row())] : -1;
        // A row that goes takes its persistent indexes (the selection's) with it.
        to.append(r >= 0 && r < count - gone ? index(r) : QModelIndex());
    }
    entries_ = std::move(next);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (gone > 0) {
        beginRemoveRows({}, count - gone, count - 1);
        entries_.resize(count - gone);
        endRemoveRows();
    }
    reindex();
}

void FileChooserController::reindex() {
    rows_.clear();
    rows_.reserve(entries_.size());
    for (int r = 0; r < int(entries_.size()); ++r) rows_.insert(entries_[r].name, r);
}

bool FileChooserController::filterTakes(const QString& name) const { return filtersTake(filters_, name); }

int FileChooserController::row(const QString& name) const { return rows_.value(name, -1); }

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

int FileChooserController::selectedUpTo(int most) const {
    // Stops at `most`: Ctrl+A over a large folder asks this once and must cost next to nothing per entry. A range
    // holds the folders a chooser of files doesn't select.
    int selected = 0;
    for (const QItemSelectionRange& range : selection_->selection())
        for (int r = range.top(); r <= range.bottom() && r < entries_.size(); ++r)
            if (selectable(entries_[r]) && ++selected >= most) return selected;
    return selected;
}

bool FileChooserController::canChoose() const {
    return selectedUpTo(1) > 0 || (choosesFolders() && listing_ == Listing::ready);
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
