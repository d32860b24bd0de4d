#pragma once
// How a failed check prints Qt's strings: the text, quoted, with line breaks and other control characters
// escaped, rather than the bytes of each character. Every test program's precompiled header takes this in, so
// every check finds it (gtest looks PrintTo up beside the type, in the global namespace).
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    QString shown;
    shown.reserve(text.size() + 2);
    for (const QChar c : text) {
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
    *os << '"' << shown.toStdString() << '"';
}
