#pragma once
// How a failed check prints Qt's strings and byte arrays: the text, quoted, with line breaks and other control
// characters escaped, rather than the bytes of each character; points, sizes and rectangles as their numbers. Every test program's precompiled header takes
// this in, so every check finds it (gtest looks PrintTo up beside the type, in the global namespace).
#include <QByteArray>
#include <QRect>
#include <QString>

#include <ostream>

namespace morv::test::printing {

inline void appendEscaped(QString& shown, QChar c) {
    switch (c.unicode()) {
    case u'"': shown += QStringLiteral("\\\""); break;
    case u'\\': shown += QStringLiteral("\\\\"); break;
    case u'\n': shown += QStringLiteral("\\n"); break;
    case u'\r': shown += QStringLiteral("\\r"); break;
    case u'\t': shown += QStringLiteral("\\t"); break;
    default:
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
}

} // namespace morv::test::printing

inline void PrintTo(const QString& text, std::ostream* os) {
    QString shown;
    shown.reserve(text.size() + 2);
    for (const QChar c : text) morv::test::printing::appendEscaped(shown, c);
    *os << '"' << shown.toStdString() << '"';
}

// Bytes as UTF-8 text (file contents, names on disk); a byte that starts no well-formed sequence as \xNN.
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    QString shown;
    shown.reserve(bytes.size() + 2);
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = uchar(bytes[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
        const QByteArray piece = bytes.mid(i, length);
        // A malformed sequence decodes to U+FFFD, which doesn't encode back to it.
        const QString text = length ? QString::fromUtf8(piece) : QString();
        if (length && piece.size() == length && text.toUtf8() == piece) {
            for (const QChar c : text) morv::test::printing::appendEscaped(shown, c);
            i += length;
        } else {
            shown += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    *os << '"' << shown.toStdString() << '"';
}

inline void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "×" << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os) { *os << r.width() << "×" << r.height() << " at (" << r.x() << ", " << r.y() << ')'; }
