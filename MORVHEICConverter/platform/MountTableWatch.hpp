#pragma once
// Tells when a file system is mounted or unmounted anywhere (the process's table of mounts changed), so that what
// was found on a drive can be looked for again while the program runs. The kernel marks the table's file as
// exceptional on each change; its notifier is heard on the thread that made the watch, and no thread is started.
#include <QObject>

class QSocketNotifier;

namespace morv {

class MountTableWatch : public QObject {
    Q_OBJECT
public:
    explicit MountTableWatch(QObject* parent = nullptr);
    ~MountTableWatch() override;

signals:
    // Once for each change seen (several close together may be told once).
    void changed();

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace morv
