// Every two-text call site (Simplified Chinese and English only) needs Traditional Chinese and Japanese
// texts in the "Localizations" resource; this reads the sources and the resource and names any gap.
#include "platform/LanguageManager.hpp"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Turns the text between a literal's quotes, as it stands in the source, into the string the
// program holds at run time, since that is what the table's keys are compared with. A backslash
// followed by n becomes a line break, one followed by t a tab, and otherwise the backslash is
// dropped: \" gives a plain quote.
QString unescape(const QString& literal) {
    QString out;
    for (int i = 0; i < literal.size(); ++i) {
        // The bounds check keeps a lone backslash at the end as it is instead of reading past the
        // literal.
        if (literal[i] == u'\\' && i + 1 < literal.size()) {
            const QChar n = literal[++i];
            out += n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n;
        } else {
            out += literal[i];
        }
    }
    return out;
}

} // namespace

TEST(Localizations, EveryTwoTextCallSiteHasAnEntry) {
    const QString root = QStringLiteral(MORV_SOURCE_DIR "/MORVHEICConverter");
    const QString resource = root + QStringLiteral("/resources/Localizations.json");
    const auto table = morv::LanguageManager::loadTable(resource);
    ASSERT_FALSE(table.empty()) << "resource missing or malformed: " << resource.toStdString();

    // An escaped character is consumed as a pair, so \" doesn't end the literal. Each use of the
    // pattern adds one capture group: 1 is the Chinese text, 2 the English.
    static const QString lit = QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re");
    // localized("zh", "en") with nothing after the English text.
    const QRegularExpression twoText(QStringLiteral(R"re(\blocalized\s*\(\s*)re") + lit + QStringLiteral(R"re(\s*,\s*)re") + lit +
                                     QStringLiteral(R"re(\s*\))re"));
    QStringList missing;
    int found = 0;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.hpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        // The raw text is scanned, so a matching call inside a comment counts too. Whitespace in
        // the pattern includes line breaks, which lets a call span lines.
        for (auto m = twoText.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            ++found;
            const QString zh = unescape(match.captured(1));
            const auto entry = table.find(zh);
            // An entry with only one of the two translations is a gap as well. The end check comes
            // first because the later operands dereference the iterator.
            if (entry == table.end() || entry->second.zhHant.isEmpty() || entry->second.ja.isEmpty())
                missing << QStringLiteral("%1: \"%2\"").arg(QFileInfo(path).fileName(), zh);
        }
    }
    EXPECT_GT(found, 0) << "the scan found no call sites; has the lookup been renamed?";
    EXPECT_TRUE(missing.isEmpty()) << "no Traditional Chinese/Japanese entry for:\n" << missing.join('\n').toStdString();
}
