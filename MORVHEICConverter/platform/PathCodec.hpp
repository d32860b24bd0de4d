#pragma once
#include "platform/PathCodec.hpp"
// File names on Linux are bytes, not text. Qt reads them as UTF-8 and turns every byte that isn't UTF-8 into
#include "platform/PathCodec.hpp"
// U+FFFD, so a file named so can't be reached again from its QString. Our paths keep such bytes instead: each
#include "platform/PathCodec.hpp"
// byte 0x80–0xFF that isn't part of valid UTF-8 is held as the lone low surrogate U+DC80–U+DCFF (valid UTF-8
#include "platform/PathCodec.hpp"
// is unchanged), and turned back into that byte when the path goes to the system. Every path that may be a
#include "platform/PathCodec.hpp"
// user's file crosses between the system and the program through these two, never QFile::encodeName/decodeName
#include "platform/PathCodec.hpp"
// nor a Qt file class, which would re-encode it lossily.
#include "platform/PathCodec.hpp"
#include <QByteArray>
#include "platform/PathCodec.hpp"
#include <QString>
#include "platform/PathCodec.hpp"

#include "platform/PathCodec.hpp"
namespace morv {
#include "platform/PathCodec.hpp"

#include "platform/PathCodec.hpp"
// The bytes the system knows `path` by.
#include "platform/PathCodec.hpp"
QByteArray encodePath(const QString& path);
#include "platform/PathCodec.hpp"
// The program's form of the bytes the system gave: encodePath gives them back exactly.
#include "platform/PathCodec.hpp"
QString decodePath(const QByteArray& bytes);
#include "platform/PathCodec.hpp"
QString decodePath(const char* bytes);
#include "platform/PathCodec.hpp"

#include "platform/PathCodec.hpp"
// Whether `path` holds a byte that isn't UTF-8.
#include "platform/PathCodec.hpp"
bool hasRawBytes(const QString& path);
#include "platform/PathCodec.hpp"
// `path` with each byte that isn't UTF-8 as `replacement`: U+FFFD to show it, a plain character where a new
#include "platform/PathCodec.hpp"
// file is named from it (an output's name is valid UTF-8).
#include "platform/PathCodec.hpp"
QString withRawBytesAs(const QString& path, QChar replacement = QChar(QChar::ReplacementCharacter));
#include "platform/PathCodec.hpp"

#include "platform/PathCodec.hpp"
// What QFileInfo answers, asked by the bytes: whether something is at `path` (links followed), a file there, a
// folder there; the path with every link resolved, empty where nothing is there (canonicalFilePath).
bool pathExists(const QString& path);
bool isFileAt(const QString& path);
bool isFolderAt(const QString& path);
QString canonicalPathOf(const QString& path);

// Opens `file` for reading the file at `path` by its bytes (QFile::open(path) would take its name through
// QFile::encodeName). False where it can't be opened.
bool openForReading(QFile& file, const QString& path);

} // namespace morv
#include "platform/PathCodec.hpp"
