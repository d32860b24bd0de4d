#pragma once
// While a QtMessageLog lives, the messages that reach Qt's handler (ours and Qt's own warnings, from any
// thread) are kept in it instead of printed; the handler before it comes back when it goes.
#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace morv::test {

class QtMessageLog {
public:
    QtMessageLog() : outer_(current_) {
        current_ = this;
        previous_ = qInstallMessageHandler(&record);
    }
    ~QtMessageLog() {
        qInstallMessageHandler(previous_);
        current_ = outer_;
    }
    QtMessageLog(const QtMessageLog&) = delete;
    QtMessageLog& operator=(const QtMessageLog&) = delete;

    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& message) {
        QMutexLocker lock(&current_->mutex_);
        current_->lines_ << message;
    }

    static inline QtMessageLog* current_ = nullptr;
    QtMessageLog* outer_;
    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;
};

} // namespace morv::test
