#pragma once
// The rules of the file chooser our process draws where the desktop has no chooser of its own: which folder it
// shows, what is in it, what may be chosen. The window's thread never asks the drive: a folder is listed, and an
// entry that leads onto another drive (a mount point, a link) is looked at, by questions asked on each drive's own
// thread (DriveQuestion), so that a drive that doesn't answer holds only its own entry, shown as not answering,
// and the entries of a card beside it answer as they come. Used on one thread with an event loop.
#include "platform/OpenPanelRequest.hpp"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace morv {

class DriveQuestion;

class FileChooserController : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString name;
        enum class Kind { folder, file, unknown } kind = Kind::unknown;  // unknown until its look answers
        enum class State { ready, checking, notAnswering } state = State::ready;
        bool operator==(const Entry&) const = default;
    };
    // Where the shown folder's listing is.
    enum class Listing { listing, notAnswering, ready, unreadable };

    explicit FileChooserController(OpenPanelRequest request, QObject* parent = nullptr);
    ~FileChooserController() override;

    const OpenPanelRequest& request() const { return request_; }
    bool choosesFolders() const { return request_.kind == OpenPanelRequest::Kind::folder; }

    // Shows the folder at `path` (absolute, or starting with "~"), as typed: cleaned, never looked at here. Anything
    // else is ignored.
    void open(const QString& path);
    // Shows an entry's folder: one that answered as a folder.
    void openEntry(const QString& name);
    // Shows the folder above.
    void up();

    const QString& folder() const { return folder_; }
    Listing listing() const { return listing_; }
    // What the folder's place in the chooser says instead of its entries; empty while ready or still being read.
    QString listingNote() const;
    // The folder's entries that the panel shows: hidden ones left out, files only where files are chosen and then
    // those the filters take; folders first, each group by name.
    const QList<Entry>& entries() const { return entries_; }
    // What an entry says beside its name: "Not answering" for one whose drive hasn't answered in time.
    static QString entryNote(const Entry& entry);

    // Selects the entries of `names` that may be chosen (answered, of the kind the panel chooses), one at most
    // unless the request takes several.
    void select(const QStringList& names);
    const QStringList& selection() const { return selection_; }
    bool selectable(const Entry& entry) const;
    // Whether Choose takes something now, and what: the selected entries, or for folders with none selected the
    // folder shown once it answered.
    bool canChoose() const;
    QStringList chosen() const;

signals:
    void changed();

private:
    struct Found {
        QString name;
        Entry::Kind kind;
        bool look;  // leads elsewhere (a mount point, a link) or its type is unknown: looked at on its own
    };
    void heard(const QString& folder, int error, const QList<Found>& found);
    void look(const QString& name);
    void place(const Entry& entry);
    bool shows(Entry::Kind kind, const QString& name) const;
    Entry* entry(const QString& name);

    const OpenPanelRequest request_;
    QList<QRegularExpression> filters_;
    QString folder_;
    Listing listing_ = Listing::listing;
    QString lateDrive_;
    QList<Entry> entries_;
    QStringList selection_;
    std::unique_ptr<DriveQuestion> listingQuestion_;
    std::map<QString, std::unique_ptr<DriveQuestion>> looks_;  // by entry name
};

} // namespace morv
