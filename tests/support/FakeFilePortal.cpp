/*
 * Plays the portal's side of an open-file request. OpenFile() records the call and returns a
 * handle, and respond() sends the Response signal from that handle: by itself when answer_ is set,
 * or when the test calls answerHeld() or answerAt(). Close calls come in by another way, through a
 * virtual object that covers the whole request subtree, because handles are made up per call.
 */
#include "support/FakeFilePortal.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTimer>

namespace morv::test {

namespace {
const QString busName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestsPath = QStringLiteral("/org/freedesktop/portal/desktop/request");
const QString connectionName = QStringLiteral("morv-fake-file-portal");

// Every request object under requestsPath: notes a Close and answers it.
class Requests : public QDBusVirtualObject {
public:
    int closes = 0;
    QStringList closed;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Request") || message.member() != QLatin1String("Close")) return false;
        ++closes;
        closed << message.path();
        connection.send(message.createReply());
        return true;
    }
};

// a(sa(us)) read by hand, so that the test sees what crossed the bus.
QList<PortalFileChooser::Filter> readFilters(const QVariant& value) {
    QList<PortalFileChooser::Filter> filters;
    if (!value.canConvert<QDBusArgument>()) return filters;
    const QDBusArgument arg = value.value<QDBusArgument>();
    // An unexpected signature comes back as a filter's name, so a comparison in a test shows what
    // was sent: a plain string list gives one filter named "signature as".
    if (arg.currentSignature() != QLatin1String("a(sa(us))")) return {{QStringLiteral("signature ") + arg.currentSignature(), {}}};
    // The argument is read as a stream, so every begin needs its matching end, in the order the
    // signature nests them.
    arg.beginArray();
    while (!arg.atEnd()) {
        PortalFileChooser::Filter f;
        arg.beginStructure();
        arg >> f.name;
        arg.beginArray();
        while (!arg.atEnd()) {
            uint kind = 0;
            QString pattern;
            arg.beginStructure();
            arg >> kind >> pattern;
            arg.endStructure();
            // Kind 0 is kept as it stands, while kind 1 with image/png becomes mime:image/png.
            f.globs << (kind == 0 ? pattern : QStringLiteral("mime:") + pattern);
        }
        arg.endArray();
        arg.endStructure();
        filters << f;
    }
    arg.endArray();
    return filters;
}
} // namespace

FakeFilePortal::FakeFilePortal()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)), requests_(std::make_unique<Requests>()) {
    if (!connection_.isConnected()) return;
    registered_ = connection_.registerObject(objectPath, this, QDBusConnection::ExportAllSlots) &&
                  connection_.registerVirtualObject(requestsPath, requests_.get(), QDBusConnection::SubPath) &&
                  connection_.registerService(busName);
}

FakeFilePortal::~FakeFilePortal() {
    if (registered_) {
        // The name goes first so that no new caller finds a half-dismantled portal, and the
        // request tree goes before requests_, which the connection holds only as a raw pointer, is
        // destroyed.
        connection_.unregisterService(busName);
        connection_.unregisterObject(requestsPath, QDBusConnection::UnregisterTree);
        connection_.unregisterObject(objectPath);
    }
    QDBusConnection::disconnectFromBus(connectionName);
}

int FakeFilePortal::closes() const { return static_cast<const Requests&>(*requests_).closes; }

QStringList FakeFilePortal::closedHandles() const { return static_cast<const Requests&>(*requests_).closed; }

void FakeFilePortal::leave() {
    if (registered_) connection_.unregisterService(busName);
}

QDBusObjectPath FakeFilePortal::OpenFile(const QString& parent_window, const QString& title, const QVariantMap& options) {
    // For a received call, service() is the caller's unique bus name.
    const QString handle = PortalFileChooser::requestPath(message().service(), options.value(QStringLiteral("handle_token")).toString());
    Call call{parent_window, title, handle, options, readFilters(options.value(QStringLiteral("filters")))};
    call.options.remove(QStringLiteral("filters"));
    calls_ << call;
    if (reply_ == Reply::error) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("the portal failed"));
        return {};
    }
    if (reply_ == Reply::never) {
        setDelayedReply(true);
        unanswered_ << message();
        return {};
    }
    // The zero timer fires from the event loop, once this slot has returned its handle. The answer
    // is copied into the lambda, so a later answerWith() doesn't change it.
    if (answer_) {
        // After the reply, as the portal's dialog answers once the call has returned.
        QTimer::singleShot(0, this, [this, handle, answer = *answer_] { respond(handle, answer); });
    } else {
        // Only one handle is held: a second open request replaces the first, which answerAt() can
        // still reach.
        held_ = handle;
    }
    return QDBusObjectPath(handle);
}

bool FakeFilePortal::answerHeld(const Answer& answer) {
    if (held_.isEmpty()) return false;
    // The handle is cleared before the signal is sent, so each held request is answered once here.
    respond(std::exchange(held_, {}), answer);
    return true;
}

void FakeFilePortal::respond(const QString& handle, const Answer& answer) {
    QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    QVariantMap results;
    if (answer.response == 0) results.insert(QStringLiteral("uris"), answer.uris);
    response << answer.response << results;
    connection_.send(response);
}

} // namespace morv::test
