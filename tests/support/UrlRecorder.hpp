#pragma once
// A stand-in for the desktop's handler of an address scheme (QDesktopServices::setUrlHandler): it takes every
// address it is given and records it.
#include <QList>
#include <QObject>
#include <QUrl>

namespace morv::test {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace morv::test
