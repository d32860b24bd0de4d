// Compares two folders of screenshots picture by picture: the decoded pixels, not the files' bytes (the same
// picture may be written with other compression or chunks). Reports pictures only in one folder, pictures of
// another size and pictures whose pixels differ, with the number of differing pixels; exits 0 only when both
// folders hold the same pictures, all identical.
//   screenshot_diff DIR_A DIR_B
#include <QDir>
#include <QCoreApplication>
#include <QImage>
#include <QTextStream>


namespace {

// Differing pixels between two pictures of one size, compared at 16 bits a channel so that no depth is lost.
qint64 differingPixels(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA64);
    const QImage y = b.convertToFormat(QImage::Format_RGBA64);
    qint64 count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const quint64*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const quint64*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) count += p[col] != q[col];
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc != 3) {
        QTextStream(stderr) << "usage: screenshot_diff DIR_A DIR_B\n";
        return 2;
    }
    const QDir dirA(QString::fromLocal8Bit(argv[1])), dirB(QString::fromLocal8Bit(argv[2]));
    for (const QDir& d : {dirA, dirB})
        if (!d.exists()) {
            QTextStream(stderr) << "no such folder: " << d.path() << '\n';
            return 2;
        }
    const QStringList filter{QStringLiteral("*.png")};
    const QStringList namesA = dirA.entryList(filter, QDir::Files, QDir::Name);
    const QStringList namesB = dirB.entryList(filter, QDir::Files, QDir::Name);

    int compared = 0, problems = 0;
    for (const QString& name : namesA)
        if (!namesB.contains(name)) {
            out << "missing in " << dirB.path() << ": " << name << '\n';
            ++problems;
        }
    for (const QString& name : namesB)
        if (!namesA.contains(name)) {
            out << "extra in " << dirB.path() << ": " << name << '\n';
            ++problems;
        }
    for (const QString& name : namesA) {
        if (!namesB.contains(name)) continue;
        const QImage a(dirA.filePath(name)), b(dirB.filePath(name));
        ++compared;
        if (a.isNull() || b.isNull()) {
            out << "unreadable: " << name << '\n';
            ++problems;
        } else if (a.size() != b.size()) {
            out << "differs: " << name << " (size " << a.width() << 'x' << a.height() << " against " << b.width() << 'x'
                << b.height() << ")\n";
            ++problems;
        } else if (const qint64 n = differingPixels(a, b); n > 0) {
            out << "differs: " << name << " (" << n << " pixels)\n";
            ++problems;
        }
    }
    out << compared << " compared, " << problems << (problems == 1 ? " difference\n" : " differences\n");
    return problems == 0 ? 0 : 1;
}
