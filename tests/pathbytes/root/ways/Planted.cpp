// Planted for the path-bytes check: each line marked "found" must be reported, no other.
void found(int argc, char** argv, const QUrl& url, const QString& path, const QString& folder) {
    const QFileInfo info(path);                                          // found
    QDirIterator it(folder, QDir::Files);                                // found
    const auto entries = QDir(folder).entryInfoList();                   // found (twice: a QDir, a listing)
    QFile file(path);                                                    // found
    const QByteArray name = QFile::encodeName(path);                     // found
    const QString dropped = url.toLocalFile();                           // found
    const QString given = QString::fromLocal8Bit(argv[1]);               // found
    const std::string key = path.toStdString();                          // found
    const QByteArray sent = absolutePathOf(folder).toUtf8();             // found
    const QString read = QString::fromUtf8(folderBytes);                 // found
}

// Not paths, or by their bytes: none of these is reported.
void fine(const QString& path, const QString& digest, int error) {
    const QString clean = QDir::cleanPath(path);
    const QString home = QDir::homePath();
    const std::string hash = digest.toStdString();
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    const QByteArray bytes = encodePath(path);
    const QUrl url = localFileUrl(path);  // not url.toLocalFile(), nor a QFileInfo
    QFile opened;
    const auto text = QStringLiteral("file://QFileInfo");
}
