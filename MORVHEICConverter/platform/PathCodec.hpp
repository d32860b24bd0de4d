#pragma once
// File names on Linux are bytes, not text. Qt reads them as UTF-8 and turns every byte that isn't UTF-8 into
// U+FFFD, so a file named so can't be reached again from its QString. Our paths keep such bytes instead: each
// byte 0x80–0xFF that isn't part of valid UTF-8 is held as the lone low surrogate U+DC80–U+DCFF (valid UTF-8
// is unchanged), and turned back into that byte when the path goes to the system. Every path that may be a
// user's file crosses between the system and the program through these two, never QFile::encodeName/decodeName
// nor a Qt file class, which would re-encode it lossily.
#include <QByteArray>
#include <QString>

class QFile;
class QUrl;

namespace morv {

// The bytes the system knows `path` by.
QByteArray encodePath(const QString& path);
// The program's form of the bytes the system gave: encodePath gives them back exactly.
QString decodePath(const QByteArray& bytes);
QString decodePath(const char* bytes);

// The path of a local file's URL (a portal's answer, a drop) by its bytes: a %XX that isn't UTF-8 is kept, where
// QUrl::toLocalFile makes it U+FFFD.
QString localPathOf(const QUrl& url);
// The file URL of `path` by its bytes (a byte that isn't UTF-8 as its %XX): localPathOf gives `path` back, where
// QUrl::fromLocalFile would spell such a byte U+FFFD.
QUrl localFileUrl(const QString& path);

// The user's home folder by its bytes ($HOME, cleaned; "/" where it is unset), where QDir::homePath spells a byte
// that isn't UTF-8 U+FFFD.
QString homeFolder();

// Whether `path` holds a byte that isn't UTF-8.
bool hasRawBytes(const QString& path);
// `path` with each byte that isn't UTF-8 as `replacement`: U+FFFD to show it, a plain character where a new
// file is named from it (an output's name is valid UTF-8).
QString withRawBytesAs(const QString& path, QChar replacement = QChar(QChar::ReplacementCharacter));

// What QFileInfo answers, asked by the bytes: whether something is at `path` (links followed), a file there, a
// folder there; the path with every link resolved, empty where nothing is there (canonicalFilePath).
bool pathExists(const QString& path);
bool isFileAt(const QString& path);
bool isFolderAt(const QString& path);
QString canonicalPathOf(const QString& path);
// Whether this process may read what is at `path` (its effective user, as QFileInfo::isReadable).
bool isReadableAt(const QString& path);
// Makes the folder `path` and those above it that are missing (0777 less the umask); whether it is a folder now.
bool makeFolders(const QString& path);

// What QFileInfo says of the path's text alone, with no look at the drive: the last component; the path before it
// ("." for a bare name, "/" at the root); the name up to its last dot; the name after its last dot.
QString fileNameOf(const QString& path);
QString folderOf(const QString& path);
QString completeBaseNameOf(const QString& path);
QString suffixOf(const QString& path);

// Opens `file` for reading the file at `path` by its bytes (QFile::open(path) would take its name through
// QFile::encodeName). False where it can't be opened.
bool openForReading(QFile& file, const QString& path);

} // namespace morv
