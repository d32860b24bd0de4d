#include "platform/PortalFileChooser.hpp"

#include "platform/PathCodec.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QRegularExpression>
#include <QUrl>

#include <unistd.h>

#include <atomic>
#include <tuple>

namespace morv::portal {
// The wire form of a filter: a name and its (kind, pattern) pairs, kind 0 being a glob. Each is a D-Bus structure
// of its fields in order, which `fields` names once for both directions.
struct Pattern {
    uint kind = 0;
    QString pattern;
    static auto fields(auto& self) { return std::tie(self.kind, self.pattern); }
};
struct Filter {
    QString name;
    QList<Pattern> patterns;
    static auto fields(auto& self) { return std::tie(self.name, self.patterns); }
};
} // namespace morv::portal

Q_DECLARE_METATYPE(morv::portal::Pattern)
Q_DECLARE_METATYPE(morv::portal::Filter)

namespace morv::portal {
template <typename T>
concept WireStructure = requires(T& value) { T::fields(value); };

template <WireStructure T>
QDBusArgument& operator<<(QDBusArgument& out, const T& value) {
    out.beginStructure();
    std::apply([&](const auto&... field) { (out << ... << field); }, T::fields(value));
    out.endStructure();
    return out;
}
template <WireStructure T>
const QDBusArgument& operator>>(const QDBusArgument& in, T& value) {
    in.beginStructure();
    std::apply([&](auto&... field) { (in >> ... >> field); }, T::fields(value));
    in.endStructure();
    return in;
}
} // namespace morv::portal

namespace morv {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
// The requests of this process, counted for their tokens.
std::atomic<quint64> requestsAsked{0};

void registerPortalTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<portal::Pattern>();
        qDBusRegisterMetaType<QList<portal::Pattern>>();
        qDBusRegisterMetaType<portal::Filter>();
        qDBusRegisterMetaType<QList<portal::Filter>>();
        return true;
    }();
    (void)once;
}

} // namespace

PortalFileChooser::PortalFileChooser(QObject* parent, std::chrono::milliseconds showBound) : QObject(parent), showBound_(showBound) {
    registerPortalTypes();
}

PortalFileChooser::~PortalFileChooser() { close(); }

QString PortalFileChooser::requestPath(const QString& uniqueName, const QString& token) {
    QString sender = uniqueName.startsWith(u':') ? uniqueName.mid(1) : uniqueName;
    sender.replace(u'.', u'_');
    return kPortalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

QList<PortalFileChooser::Filter> PortalFileChooser::portalFilters(const QStringList& nameFilters) {
    static const QRegularExpression form(QStringLiteral("^(.*)\\(([^()]*)\\)\\s*$"));
    QList<Filter> filters;
    for (const QString& text : nameFilters) {
        const QRegularExpressionMatch m = form.match(text);
        Filter f;
        f.name = (m.hasMatch() ? m.captured(1) : text).trimmed();
        f.globs = (m.hasMatch() ? m.captured(2) : text).split(u' ', Qt::SkipEmptyParts);
        if (f.globs.isEmpty()) continue;
        if (f.name.isEmpty()) f.name = f.globs.join(u' ');
        filters.append(f);
    }
    return filters;
}

void PortalFileChooser::ask(const FileChooserRequest& request, const QString& parentWindow) {
    close();
    const quint64 asked = ++asked_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(this, [this] { emit unavailable(QStringLiteral("no session bus")); }, Qt::QueuedConnection);
        return;
    }
    const QString token = QStringLiteral("morv_%1_%2").arg(::getpid()).arg(++requestsAsked);
    // Listened for before the call: the portal may answer before its reply to the call is read.
    listenAt(requestPath(bus.baseService(), token));
    // A portal that leaves the bus (its process died) answers nothing more: the user is given another chooser.
    if (!portalWatch_) {
        portalWatch_ = new QDBusServiceWatcher(kPortalService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(portalWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString&) { portalOwnerChanged(oldOwner); });
    }

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("multiple"), request.multiple);
    options.insert(QStringLiteral("directory"), request.kind == FileChooserRequest::Kind::folder);
    if (const QString prompt = request.prompt(); !prompt.isEmpty()) options.insert(QStringLiteral("accept_label"), prompt);
    if (request.kind == FileChooserRequest::Kind::files) {
        QList<portal::Filter> wire;
        for (const Filter& f : portalFilters(request.nameFilters())) {
            portal::Filter w{f.name, {}};
            for (const QString& glob : f.globs) w.patterns.append({0, glob});
            wire.append(w);
        }
        if (!wire.isEmpty()) options.insert(QStringLiteral("filters"), QVariant::fromValue(wire));
    }
    const QString title = !request.message().isEmpty() ? request.message() : request.prompt();

    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    call << parentWindow << title << options;
    // The call is answered once the portal has taken the request; the user's choice then takes what it takes.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(showBound_.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked] {
        watcher->deleteLater();
        if (asked != asked_ || handle_.isEmpty()) return;  // closed, or answered already
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            // The portal may have taken the request all the same (a reply lost, too late): its chooser goes.
            close();
            emit unavailable(reply.error().message());
            return;
        }
        // A portal older than handle_token names a request path of its own.
        if (const QString handle = reply.value().path(); handle != handle_) listenAt(handle);
    });
}

void PortalFileChooser::close() {
    if (handle_.isEmpty()) return;
    const QString handle = handle_;
    stopListening();
    ++asked_;
    QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(kPortalService, handle, kPortalRequest, QStringLiteral("Close")));
}

void PortalFileChooser::portalOwnerChanged(const QString& oldOwner) {
    // A portal started by the call itself comes with no old owner; only one that goes ends the request.
    if (oldOwner.isEmpty() || handle_.isEmpty()) return;
    stopListening();
    ++asked_;
    emit unavailable(QStringLiteral("the portal left the session bus"));
}

void PortalFileChooser::listenAt(const QString& handle) {
    stopListening();
    handle_ = handle;
    QDBusConnection::sessionBus().connect(kPortalService, handle_, kPortalRequest, QStringLiteral("Response"), this,
                                          SLOT(onResponse(uint, QVariantMap)));
}

void PortalFileChooser::stopListening() {
    if (handle_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(kPortalService, handle_, kPortalRequest, QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    handle_.clear();
}

void PortalFileChooser::onResponse(uint response, const QVariantMap& results) {
    if (handle_.isEmpty()) return;
    stopListening();
    ++asked_;
    if (response == 1) {
        emit cancelled();
        return;
    }
    if (response != 0) {
        emit unavailable(QStringLiteral("the portal ended the request (%1)").arg(response));
        return;
    }
    QStringList paths;
    int notFiles = 0;
    for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
        if (const QUrl url(uri); url.isLocalFile()) paths.append(localPathOf(url));
        else ++notFiles;
    }
    if (paths.isEmpty() && notFiles == 0) emit cancelled();
    else emit chosen(paths, notFiles);
}

} // namespace morv
