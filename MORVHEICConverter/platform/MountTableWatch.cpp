#include "platform/MountTableWatch.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace morv {

MountTableWatch::MountTableWatch(QObject* parent) : QObject(parent) {
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    // The event loop's poll that sees a change also clears it: the notifier stays quiet until the next one.
    connect(notifier_, &QSocketNotifier::activated, this, &MountTableWatch::changed);
}

MountTableWatch::~MountTableWatch() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

} // namespace morv

#include "moc_MountTableWatch.cpp"
