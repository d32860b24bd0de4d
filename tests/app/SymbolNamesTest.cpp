// Every symbol name the window asks for draws something. The names come from the symbol map itself and from
// the sources: every dotted symbol-style literal, and every literal on a line that hands one to a symbol
// drawer, so a name added anywhere later is checked without touching this test.
#include "app/Controls.hpp"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace morv {
namespace {

bool isFileName(const QString& literal) {
    static const QSet<QString> suffixes{"png", "jpg", "jpeg", "heic", "tif", "tiff", "json", "txt", "svg", "mp4", "mov", "dng"};
    return suffixes.contains(literal.section(QLatin1Char('.'), -1));
}

QSet<QString> namesInSources() {
    static const QRegularExpression dotted(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re"));
    static const QRegularExpression any(QStringLiteral(R"re("([a-z][a-z0-9.]*)")re"));
    static const QRegularExpression symbolSink(QStringLiteral("symbol"), QRegularExpression::CaseInsensitiveOption);
    QSet<QString> names;
    for (const char* folder : {"ui", "app"}) {
        QDirIterator it(QStringLiteral(MORV_SOURCE_DIR "/MORVHEICConverter/") + QLatin1String(folder), {"*.cpp", "*.hpp"},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) continue;
            for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                if (const qsizetype comment = line.indexOf(QLatin1String("//")); comment >= 0) line.truncate(comment);
                for (const auto& m : dotted.globalMatch(line)) {
                    const QString name = m.captured(1);
                    // Settings keys and file names share the shape.
                    if (!name.startsWith(QLatin1String("morv.")) && !isFileName(name)) names.insert(name);
                }
                if (line.contains(symbolSink))
                    for (const auto& m : any.globalMatch(line)) names.insert(m.captured(1));
            }
        }
    }
    return names;
}

int inkedPixels(const QString& name) {
    const QImage image = Symbols::pixmap(name, 24, Qt::white).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
    return inked;
}

TEST(SymbolNames, EveryNameTheWindowAsksForDraws) {
    QSet<QString> names = namesInSources();
    // The scan finds call sites of each form: a painted symbol, a symbol view, a chip's look.
    for (const char* used : {"questionmark.circle", "slider.horizontal.3", "tray", "bolt.fill"})
        EXPECT_TRUE(names.contains(QLatin1String(used))) << used;
    for (const QString& known : Symbols::knownNames()) names.insert(known);
    for (const QString& name : names) EXPECT_GT(inkedPixels(name), 4) << name.toStdString() << " draws nothing";
}

TEST(SymbolNames, AnUnknownNameDrawsNothing) {
    // So the check above can fail: a name nobody maps leaves the box empty.
    EXPECT_EQ(inkedPixels(QStringLiteral("no.such.symbol")), 0);
}

} // namespace
} // namespace morv
