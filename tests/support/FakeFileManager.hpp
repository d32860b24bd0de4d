#pragma once
// A file manager of the tests' own, registered as org.freedesktop.FileManager1 on the session bus through a
// connection of its own, so calls from the code under test really cross the bus. It notes every call and
// answers it, or refuses it with an error as a file manager that can't show the items would, or stays silent as one
// still starting past the caller's patience does.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <utility>

namespace morv::test {

class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    enum class Answer { shows, refuses, silent };
    explicit FakeFileManager(bool refuses = false) : FakeFileManager(refuses ? Answer::refuses : Answer::shows) {}
    explicit FakeFileManager(Answer answer);
    ~FakeFileManager() override;

    // False when no session bus is available or the name is taken.
    bool registered() const { return registered_; }
    // "Member uri uri…" for every call since the last look, oldest first.
    QStringList takeCalls() { return std::exchange(calls_, {}); }

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);
    void ShowFolders(const QStringList& uris, const QString& startupId);

private:
    void take(const QString& member, const QStringList& uris);

    QDBusConnection connection_;
    Answer answer_;
    bool registered_ = false;
    QStringList calls_;
};

} // namespace morv::test
