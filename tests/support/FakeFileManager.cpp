/*
 * Answers the two D-Bus calls ShowItems and ShowFolders through one helper, take(), which notes
 * the call before the configured answer decides what the caller gets back.
 */
#include "support/FakeFileManager.hpp"

#include <QDBusMessage>

namespace morv::test {

namespace {
const QString busName = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString connectionName = QStringLiteral("morv-fake-file-manager");
} // namespace

FakeFileManager::FakeFileManager(Answer answer)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)), answer_(answer) {
    if (!connection_.isConnected()) return;
    // The name is claimed last, so a caller that sees it on the bus finds the object already in
    // place.
    registered_ = connection_.registerObject(objectPath, this, QDBusConnection::ExportAllSlots) && connection_.registerService(busName);
}

FakeFileManager::~FakeFileManager() {
    if (registered_) {
        connection_.unregisterService(busName);
        connection_.unregisterObject(objectPath);
    }
    QDBusConnection::disconnectFromBus(connectionName);
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString&) { take(QStringLiteral("ShowItems"), uris); }

void FakeFileManager::ShowFolders(const QStringList& uris, const QString&) { take(QStringLiteral("ShowFolders"), uris); }

void FakeFileManager::take(const QString& member, const QStringList& uris) {
    calls_ << (QStringList{member} + uris).join(QLatin1Char(' '));
    // Both replies act on the D-Bus message being handled, so take() relies on the slot having
    // been called over the bus. With Answer::shows neither branch runs and QtDBus sends the empty
    // reply itself.
    if (answer_ == Answer::refuses) sendErrorReply(QDBusError::Failed, QStringLiteral("the test's file manager shows nothing"));
    // Never answered: the caller's call times out.
    if (answer_ == Answer::silent) setDelayedReply(true);
}

} // namespace morv::test
