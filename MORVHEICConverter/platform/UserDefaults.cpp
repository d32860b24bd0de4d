#include "platform/UserDefaults.hpp"

#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cmath>
#include <limits>

namespace morv {
namespace {

// Each value is stored as text with a one-letter kind tag ("d:0.5"). Untagged text, as a person might write
// into the file by hand, reads as a string.
constexpr QChar kSep = u':';

QString encodeDouble(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(v, 'g', 17);
}

std::optional<double> parseDouble(const QString& text) {
    const QString t = text.trimmed();
    if (t == u"nan") return std::numeric_limits<double>::quiet_NaN();
    if (t == u"inf") return std::numeric_limits<double>::infinity();
    if (t == u"-inf") return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

struct Tagged {
    QChar tag;  // 'b', 'd', 'i', 's', 'x' or 0 for untagged text
    QString body;
};

Tagged split(const QString& raw) {
    if (raw.size() >= 2 && raw.at(1) == kSep) {
        const QChar t = raw.at(0);
        if (t == u'b' || t == u'd' || t == u'i' || t == u's' || t == u'x') return {t, raw.mid(2)};
    }
    return {QChar(), raw};
}

// The settings we write stay within a few kilobytes. A file far larger is none of ours, and parsing it would hold
// the window back for seconds at every start.
constexpr std::size_t kLargestSettingsFile = std::size_t(4) << 20;

// QSettings opens the file, and its lock file, with a blocking open and reads all of it: anything there that can
// never be read goes aside before it looks. The settings file's own path, when it had to be moved.
std::optional<QString> clearTheWay(const QString& filePath) {
    std::optional<QString> aside;
    for (const QString& path : {filePath, filePath + QStringLiteral(".lock")}) {
        // A folder in the way blocks nothing: the store reports its failed writes.
        if (QFileInfo(path).isDir() || !isUnusableDataFile(dataFileError(path, kLargestSettingsFile))) continue;
        const QString moved = setDataFileAside(path);
        if (moved.isEmpty()) qWarning("cannot move the unreadable settings file %s aside", qPrintable(path));
        else if (path == filePath) aside = moved;
    }
    return aside;
}

} // namespace

UserDefaults::UserDefaults(const QString& filePath) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    setAside_ = clearTheWay(filePath);
    settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // A file that doesn't parse (another encoding, binary, a broken line) would be written over, its values
    // gone, at the first write: it goes aside and the store starts from the defaults. The file is parsed at the
    // first read, of any key.
    settings_->contains(QString());
    if (settings_->status() == QSettings::FormatError) {
        settings_.reset();
        const QString moved = setDataFileAside(filePath);
        if (moved.isEmpty()) qWarning("cannot move the unreadable settings file %s aside", qPrintable(filePath));
        else setAside_ = moved;
        settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    }
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    static UserDefaults instance([] {
        const QByteArray env = qgetenv("MORV_SETTINGS_FILE");
        if (!env.isEmpty()) return QString::fromLocal8Bit(env);
        return Paths::configFolder() + QStringLiteral("/defaults.conf");
    }());
    return instance;
}

QString UserDefaults::filePath() const { return settings_->fileName(); }

std::optional<QString> UserDefaults::raw(const QString& key) const {
    const QVariant v = settings_->value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

bool UserDefaults::contains(const QString& key) const { return settings_->contains(key); }

QStringList UserDefaults::keys() const { return settings_->allKeys(); }

UserDefaults::Kind UserDefaults::kind(const QString& key) const {
    const auto r = raw(key);
    if (!r) return Kind::absent;
    switch (split(*r).tag.unicode()) {
    case 'b': return Kind::boolean;
    case 'd': return Kind::real;
    case 'i': return Kind::integer;
    case 'x': return Kind::data;
    default: return Kind::string;
    }
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const auto r = raw(key);
    if (!r) return std::nullopt;
    const Tagged t = split(*r);
    if (t.tag == u'b') return t.body == u"true";
    if (t.tag == u'x') return std::nullopt;
    const QString s = t.body.trimmed().toLower();
    if (s == u"true" || s == u"yes") return true;
    if (s == u"false" || s == u"no") return false;
    if (const auto d = parseDouble(s)) return *d != 0.0;
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    const auto r = raw(key);
    if (!r) return std::nullopt;
    const Tagged t = split(*r);
    if (t.tag == u'b') return t.body == u"true" ? 1.0 : 0.0;
    if (t.tag == u'x') return std::nullopt;
    return parseDouble(t.body);
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const {
    const auto r = raw(key);
    if (!r) return std::nullopt;
    const Tagged t = split(*r);
    if (t.tag == u'b') return t.body == u"true" ? 1 : 0;
    if (t.tag == u'x') return std::nullopt;
    bool ok = false;
    const qint64 i = t.body.trimmed().toLongLong(&ok);
    if (ok) return i;
    const auto d = parseDouble(t.body);
    if (!d || !std::isfinite(*d) || std::fabs(*d) > 9.2e18) return std::nullopt;
    return static_cast<qint64>(*d);  // truncates toward zero, as the platform does
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const auto r = raw(key);
    if (!r) return std::nullopt;
    const Tagged t = split(*r);
    if (t.tag == u'x') return std::nullopt;
    if (t.tag == u'b') return t.body == u"true" ? QStringLiteral("1") : QStringLiteral("0");
    return t.body;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
    const auto r = raw(key);
    if (!r) return std::nullopt;
    const Tagged t = split(*r);
    if (t.tag != u'x') return std::nullopt;
    return QByteArray::fromBase64(t.body.toLatin1());
}

void UserDefaults::write(const QString& key, const QString& encoded) {
    settings_->setValue(key, encoded);
    settings_->sync();
    checkWritten();
}

// A format error is the reading's (see the constructor), never a write that was lost.
bool UserDefaults::writeFailed() const { return settings_->status() == QSettings::AccessError; }

// A write lost before anyone listened (the interface language's own first write) is told to the first listener.
void UserDefaults::setWriteFailureReporter(std::function<void(const QString&)> reporter) {
    reporter_ = std::move(reporter);
    if (reporter_ && writeFailed() && !reported_.exchange(true)) reporter_(writeFailureText());
}

QString UserDefaults::writeFailureText() {
    return localized("设置没能保存(磁盘已满或不可写),这次的更改在下次启动时会丢失",
                     "Settings couldn't be saved (the disk is full or read-only); changes will be lost at the next start",
                     "設定沒能儲存(磁碟已滿或無法寫入),這次的變更在下次啟動時會遺失",
                     "設定を保存できませんでした(ディスクがいっぱいか書き込み禁止です)。変更は次回の起動時に失われます");
}

QString UserDefaults::setAsideText(const QString& asidePath) {
    return localized("设置文件无法读取,已移到 %1;设置从默认值重新开始",
                     "The settings file couldn't be read and was moved to %1; settings start again from their defaults",
                     "設定檔無法讀取,已移到 %1;設定從預設值重新開始",
                     "設定ファイルを読み込めなかったため %1 に移しました。設定は初期値から始まります")
        .arg(asidePath);
}

// The store keeps its error once it has one: the first failed write is told, the later ones are not.
void UserDefaults::checkWritten() {
    if (!writeFailed()) return;
    // Without a listener the log gets it in English: no text lookup, which may be what is writing.
    if (!reporter_) {
        qWarning("settings couldn't be saved (%s)", qPrintable(settings_->fileName()));
        return;
    }
    if (!reported_.exchange(true)) reporter_(writeFailureText());
}

void UserDefaults::setBool(const QString& key, bool value) {
    write(key, value ? QStringLiteral("b:true") : QStringLiteral("b:false"));
}
void UserDefaults::setDouble(const QString& key, double value) { write(key, QStringLiteral("d:") + encodeDouble(value)); }
void UserDefaults::setInteger(const QString& key, qint64 value) { write(key, QStringLiteral("i:") + QString::number(value)); }
void UserDefaults::setString(const QString& key, const QString& value) { write(key, QStringLiteral("s:") + value); }
void UserDefaults::setData(const QString& key, const QByteArray& value) {
    write(key, QStringLiteral("x:") + QString::fromLatin1(value.toBase64()));
}
void UserDefaults::remove(const QString& key) {
    settings_->remove(key);
    settings_->sync();
    checkWritten();
}
void UserDefaults::sync() {
    settings_->sync();
    checkWritten();
}

} // namespace morv
