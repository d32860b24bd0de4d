/*
 * Carries file paths between the file system's bytes and QString without loss, and wraps the file
 * calls that need those bytes. Decoding keeps each byte that isn't part of valid UTF-8 as a lone
 * low surrogate, and encoding turns it back into that byte. The helpers that touch the disk encode
 * the path right at the system call, while those that split a path work on the text alone.
 */
#include "platform/PathCodec.hpp"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cstring>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {
namespace {

// Added to a stray byte, so 0xFF is kept as U+DCFF. Bytes below 0x80 are valid by themselves,
// which is why only 0xDC80 to 0xDCFF occur.
constexpr char16_t kEscapeBase = 0xDC00;

// A low surrogate that pairs with nothing before it: a byte decodePath kept (a UTF-8 sequence never decodes to
// one, and a high surrogate is always followed by its own low one).
bool isRawByte(const QString& s, qsizetype i) {
    const char16_t c = s[i].unicode();
    return c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !s[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at `p` (shortest form, no surrogate, at most U+10FFFF), 0 if none.
int sequenceAt(const unsigned char* p, const unsigned char* end) {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    int n;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b == 0xE0) n = 3, lo = 0xA0;
    else if (b == 0xED) n = 3, hi = 0x9F;  // no surrogates
    else if (b >= 0xE1 && b <= 0xEF) n = 3;
    else if (b == 0xF0) n = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) n = 4;
    else if (b == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    // The length is tested first, so that a sequence cut off by the end is refused before its
    // missing bytes are read.
    if (end - p < n || p[1] < lo || p[1] > hi) return 0;
    for (int k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return n;
}

} // namespace

QByteArray encodePath(const QString& path) {
    QByteArray out;
    out.reserve(path.size());
    qsizetype run = 0;  // start of the text not yet written
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!isRawByte(path, i)) continue;
        if (i > run) out += QStringView(path).mid(run, i - run).toUtf8();
        out += char(path[i].unicode() - kEscapeBase);
        run = i + 1;
    }
    // A raw byte sets the run to at least 1, so 0 means there was none and the whole text converts
    // at once.
    if (run == 0) return path.toUtf8();
    if (run < path.size()) out += QStringView(path).mid(run).toUtf8();
    return out;
}

QString decodePath(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    QString out;
    const unsigned char* run = p;  // start of the valid bytes not yet decoded
    while (p < end) {
        const int n = sequenceAt(p, end);
        if (n > 0) {
            p += n;
            continue;
        }
        if (p > run) out += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
        out += QChar(char16_t(kEscapeBase + *p));
        // Just one byte is kept before the scan resumes: E2 82 41 gives U+DCE2, U+DC82 and "A".
        run = ++p;
    }
    if (run == reinterpret_cast<const unsigned char*>(bytes.constData())) return QString::fromUtf8(bytes);
    if (run < end) out += QString::fromUtf8(reinterpret_cast<const char*>(run), end - run);
    return out;
}

QString decodePath(const char* bytes) { return decodePath(QByteArray::fromRawData(bytes, qsizetype(std::strlen(bytes)))); }

QString localPathOf(const QUrl& url) {
    // Percent escapes are undone to bytes, not to text, so that %FF reaches decodePath as the byte
    // 0xFF.
    return decodePath(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QUrl localFileUrl(const QString& path) {
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // Slashes stay as separators; a percent sign in a name becomes %25, so localPathOf gets the
    // same name back.
    url.setPath(QString::fromLatin1(encodePath(path).toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QString homeFolder() {
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(decodePath(home));
}

bool hasRawBytes(const QString& path) {
    for (qsizetype i = 0; i < path.size(); ++i)
        if (isRawByte(path, i)) return true;
    return false;
}

QString withRawBytesAs(const QString& path, QChar replacement) {
    QString out = path;
    // The test reads the untouched path, so replacements already made can't change how a later
    // character is judged.
    for (qsizetype i = 0; i < out.size(); ++i)
        if (isRawByte(path, i)) out[i] = replacement;
    return out;
}

bool pathExists(const QString& path) {
    struct stat st {};
    // Links are followed, so one whose target is gone counts as absent.
    return !path.isEmpty() && ::stat(encodePath(path).constData(), &st) == 0;
}

bool isFileAt(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(encodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolderAt(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(encodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString canonicalPathOf(const QString& path) {
    if (path.isEmpty()) return {};
    // Given a null buffer, realpath allocates the result, which must be freed here. It fails for a
    // path that doesn't exist, and the answer is then empty.
    char* resolved = ::realpath(encodePath(path).constData(), nullptr);
    if (!resolved) return {};
    const QString out = decodePath(resolved);
    std::free(resolved);
    return out;
}

bool isReadableAt(const QString& path) {
    // AT_EACCESS asks for the effective user, the one an open would be judged by.
    return !path.isEmpty() && ::faccessat(AT_FDCWD, encodePath(path).constData(), R_OK, AT_EACCESS) == 0;
}

bool makeFolders(const QString& path) {
    if (path.isEmpty()) return false;
    if (isFolderAt(path)) return true;
    const QString parent = folderOf(path);
    // The recursion ends at an existing folder, at "/" (its own parent) or at "." for a relative
    // path. A parent's failure needs no check, as the last test then fails too.
    if (parent != path && parent != QLatin1String(".")) makeFolders(parent);
    // Another may have made it meanwhile: what counts is that a folder is there.
    ::mkdir(encodePath(path).constData(), 0777);
    return isFolderAt(path);
}

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString completeBaseNameOf(const QString& path) {
    const QString name = fileNameOf(path);
    // The last dot counts: "a.tar.gz" gives "a.tar", and ".hidden" gives an empty name.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString suffixOf(const QString& path) {
    const QString name = fileNameOf(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool openForReading(QFile& file, const QString& path) {
    const int fd = ::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Once opened, the QFile owns the descriptor and closes it.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    ::close(fd);
    return false;
}

} // namespace morv
