#pragma once
// The desktop's own file chooser, asked through the XDG desktop portal (org.freedesktop.portal.FileChooser on the
// session bus): the chooser runs in the desktop's process, so whatever it looks at on a drive that doesn't answer
// holds none of our threads. The call and its answer (the Request's Response signal) are heard on this object's
// thread, which never waits for either. A portal that doesn't take the request within a bound, fails the call or
// leaves the bus while the request is open is unavailable: the request is closed and nothing more of it is heard.
// Each request of the process has a token of its own, so that a late answer to an earlier one is never this one's.
// Created, used and destroyed on one thread with an event loop.
#include "platform/FileChooserRequest.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

class QDBusServiceWatcher;

namespace morv {

// How long the window waits for the portal to take a request (and show its chooser) before it is unavailable.
inline constexpr std::chrono::milliseconds kPortalShowBound{8000};

class PortalFileChooser : public QObject {
    Q_OBJECT
public:
    explicit PortalFileChooser(QObject* parent = nullptr, std::chrono::milliseconds showBound = kPortalShowBound);
    // A request still open is closed: its chooser goes away.
    ~PortalFileChooser() override;

    // Asks the portal for what `request` wants. `parentWindow` is the portal's name of the window the chooser
    // belongs to ("x11:<id in hex>"), or empty. One of chosen, cancelled or unavailable follows, once.
    void ask(const FileChooserRequest& request, const QString& parentWindow);
    // The user's chooser goes away without an answer; nothing more is heard of this request.
    void close();

    // The portal's name of a request this connection asks with `token`, where the portal will answer it.
    static QString requestPath(const QString& uniqueName, const QString& token);
    // The portal's filters (a(sa(us))) of "Name (*.a *.b)" filters, as plain pairs for checking.
    struct Filter {
        QString name;
        QStringList globs;
        bool operator==(const Filter&) const = default;
    };
    static QList<Filter> portalFilters(const QStringList& nameFilters);

signals:
    // The local files chosen, and how many of the chosen weren't local files (another scheme's addresses).
    void chosen(const QStringList& paths, int notFiles);
    void cancelled();
    // No portal serves a file chooser on this session, or it gave up without the user: our own chooser is due.
    void unavailable(const QString& why);

private slots:
    void onResponse(uint response, const QVariantMap& results);

private:
    void listenAt(const QString& handle);
    void stopListening();
    void portalOwnerChanged(const QString& oldOwner);

    const std::chrono::milliseconds showBound_;
    QDBusServiceWatcher* portalWatch_ = nullptr;
    QString handle_;  // the open request's object path; empty when none is open
    quint64 asked_ = 0;
};

} // namespace morv
