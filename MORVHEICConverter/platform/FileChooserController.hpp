#pragma once
// The rules of the file chooser our process draws where the desktop has no chooser of its own: which folder it
// shows, what is in it, what may be chosen. It is the list model of the chooser's view, and owns the selection
// model the view selects through, so that a selection survives the entries' updates. The window's thread never
// asks the drive: a folder is listed, its links that stay on its drive looked at with it, and an entry that leads
// onto another drive (a mount point, a link) is looked at, by questions asked on each drive's own thread
// (DriveQuestion), one for all the entries that lead onto the same drive, so that a drive that doesn't answer holds
// only its own entries, shown as not answering, and the entries of a card beside it answer as they come. Used on one
// thread with an event loop.
#include "platform/FileChooserRequest.hpp"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QItemSelectionModel;

namespace morv {

class DriveQuestion;
class UserDefaults;

class FileChooserController : public QAbstractListModel {
    Q_OBJECT
public:
    struct Entry {
        QString name;  // as the drive has it (a byte that isn't UTF-8 kept, PathCodec); shown with U+FFFD there
        enum class Kind { folder, file, unknown } kind = Kind::unknown;  // unknown until its look answers
        // loop: a link that leads back into itself, shown so that it isn't mistaken for nothing.
        enum class State { ready, checking, notAnswering, loop } state = State::ready;
        bool operator==(const Entry&) const = default;
    };
    // Where the shown folder's listing is.
    enum class Listing { listing, notAnswering, ready, unreadable, missing };
    // The entry's name (QString) for a view's index.
    static constexpr int NameRole = Qt::UserRole;

    explicit FileChooserController(FileChooserRequest request, QObject* parent = nullptr);
    ~FileChooserController() override;

    const FileChooserRequest& request() const { return request_; }
    bool choosesFolders() const { return request_.kind == FileChooserRequest::Kind::folder; }

    // Shows the folder at `path` as typed (absolute, starting with "~", or relative to the folder shown): cleaned,
    // never looked at here. A path that turns out to be a file shows its folder with the file selected, and
    // `typedFileChosen` follows where the file may be chosen. An empty path is ignored.
    void open(const QString& path);
    // What the path field holds, entered: the folder as shownFolder() gives it, unchanged, is this folder by its
    // bytes (U+FFFD can't name them); anything else is a typed path for open().
    void openTyped(const QString& text);
    // Shows an entry's folder: one that answered as a folder.
    void openEntry(const QString& name);
    // Shows the folder above.
    void up();
    // An entry activated (double-clicked, or Enter on it): a folder opens; true where a file that may be chosen
    // ends the chooser with what is selected.
    bool activate(int row);
    // Enter in the list, its current row `row`: where several entries are selected, or the current one isn't among
    // those selected (Ctrl+A leaves it on a folder), the selection is what Enter chooses; true where it may be chosen.
    // Otherwise the current entry is activated.
    bool enter(int row);
    // Hidden entries (names starting with a dot) are shown or not; the folder is read again.
    void setShowsHidden(bool shows);
    bool showsHidden() const { return showsHidden_; }

    const QString& folder() const { return folder_; }
    // The folder as the path field shows it: bytes that aren't text as U+FFFD.
    QString shownFolder() const;
    Listing listing() const { return listing_; }
    // What the folder's place in the chooser says instead of its entries; empty while ready or still being read.
    QString listingNote() const;
    // The folder's entries that the chooser shows: hidden ones left out unless asked for, files only where files
    // are chosen and then those the filters take (without regard to case); folders first, each group by name.
    const QList<Entry>& entries() const { return entries_; }
    // What an entry says beside its name: "Not answering" for one whose drive hasn't answered in time.
    static QString entryNote(const Entry& entry);
    // Whether a file's name is taken by the request's filters.
    bool filterTakes(const QString& name) const;

    // The selection's one owner; the view selects through it.
    QItemSelectionModel* selectionModel() const { return selection_; }
    // Selects the entries of `names` that may be chosen (answered, of the kind the chooser chooses), one at most
    // unless the request takes several.
    void select(const QStringList& names);
    bool selectable(const Entry& entry) const;
    // Whether Choose takes something now, and what: the selected entries, or for folders with none selected the
    // folder shown once it answered.
    bool canChoose() const;
    QStringList chosen() const;

    // Where the last chooser of `kind` was left, kept in `defaults`; empty when none was.
    static QString lastFolder(const UserDefaults& defaults, FileChooserRequest::Kind kind);
    // Keeps the folder shown as where this chooser's kind was left.
    void rememberFolder(UserDefaults& defaults) const;
    // The places a chooser offers: home, the drives mounted under /media and /run/media in `mountTable`
    // (/proc/self/mountinfo), and the folder last used; each once, in that order.
    static QStringList places(const QString& home, const QByteArray& mountTable, const QString& last);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The icons the view shows beside folders and files.
    void setKindIcons(const QIcon& folder, const QIcon& file);

signals:
    // The folder shown, its listing or its note changed.
    void changed();
    // A typed path named a file the chooser may choose; it is selected.
    void typedFileChosen();

private:
    // The entries that lead onto one other drive, asked about together: their names and where they lead.
    struct Looks {
        QStringList names, paths;
    };
    // A folder as read on its drive's thread: its entries in the list's order and their rows, and what is still to
    // be looked at on other drives, by drive.
    struct Listed {
        QList<Entry> entries;
        QHash<QString, int> rows;
        std::map<QString, Looks> looks;
    };
    // A look's answer; `shown` false where the entry goes (nothing there, a file the chooser doesn't show).
    struct Looked {
        Entry entry;
        bool shown;
    };
    // What `path`, where entry `name` leads, is, asked of the drive that holds it; on that drive's thread.
    static Looked lookAt(const QString& name, const QString& path, bool folders, const QList<QRegularExpression>& filters);
    void heard(const QString& folder, int error, Listed listed);
    void look(const QString& drive, Looks looks);
    void answered(const QList<Looked>& looked);
    void reindex();
    // How many selectable entries are selected, counted up to `most`.
    int selectedUpTo(int most) const;
    int row(const QString& name) const;
    QString pathOf(const Entry& entry) const;

    const FileChooserRequest request_;
    QList<QRegularExpression> filters_;
    QStringList globs_;  // the filters' patterns, compiled again on a drive's thread
    QString folder_;
    Listing listing_ = Listing::listing;
    bool showsHidden_ = false;
    QString lateDrive_;
    QString typedFile_;  // a typed file's name, selected once its folder is listed
    QList<Entry> entries_;
    QHash<QString, int> rows_;  // each entry's row, by name
    QItemSelectionModel* selection_;
    QIcon folderIcon_, fileIcon_;
    std::unique_ptr<DriveQuestion> listingQuestion_;
    std::map<QString, std::unique_ptr<DriveQuestion>> looks_;  // by the drive the entries lead onto
};

} // namespace morv
