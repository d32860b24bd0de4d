#include "platform/UserDefaults.hpp"

#include "platform/WorkPools.hpp"

#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QEvent>
#include <QSettings>
#include <QStringDecoder>

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include <QSysInfo>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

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

std::optional<QString> moveAside(const QString& filePath) {
    const QString moved = setDataFileAside(filePath);
    if (moved.isEmpty()) {
        qWarning("cannot move the unreadable settings file %s aside", qPrintable(filePath));
        return std::nullopt;
    }
    return moved;
}

// QSettings opens the file, and its lock file, with a blocking open and reads all of it: anything there that can
// never be read goes aside before it looks. The settings file's own path, when it had to be moved.
std::optional<QString> clearTheWay(const QString& filePath) {
    std::optional<QString> aside;
    for (const QString& path : {filePath, filePath + QStringLiteral(".lock")}) {
        // A folder in the way blocks nothing: the store reports its failed writes.
        if (QFileInfo(path).isDir() || !isUnusableDataFile(dataFileError(path, kLargestSettingsFile))) continue;
        const std::optional<QString> moved = moveAside(path);
        if (path == filePath) aside = moved;
    }
    return aside;
}

// Whether the file holds text a person could have written: UTF-8 (a byte-order mark allowed) without NUL bytes.
// Qt's reader drops or mangles anything else, silently, and the first write would keep only what it made of it.
// No file, or one that can't be opened, is nothing to set aside.
bool isSettingsText(const QString& filePath) {
    std::string bytes;
    try {
        bytes = readWholeFile(filePath, kLargestSettingsFile);
    } catch (const std::filesystem::filesystem_error&) {
        return true;
    }
    if (bytes.find('\0') != std::string::npos) return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !utf8.hasError();
}

// The longest line kept of a settings file grown past its bound: a value that long (a record run away) goes
// alone, and the other keys stay. Files far past the bound are not looked into.
constexpr qint64 kLongestKeptLine = qint64(1) << 20;
constexpr qint64 kLargestTrimmedFile = qint64(64) << 20;

// A regular settings file past kLargestSettingsFile whose lines longer than kLongestKeptLine are all that
// makes it so: the file as it was goes aside, and its other lines take its place. Where it went, when it did;
// `keptLines` says whether any line was kept.
std::optional<QString> dropOverlongLines(const QString& filePath, bool* keptLines) {
    struct stat st {};
    if (::lstat(encodePath(filePath).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= qint64(kLargestSettingsFile) || st.st_size > kLargestTrimmedFile)
        return std::nullopt;
    QFile in(filePath);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray kept, line;
    bool overlong = false;
    while (!in.atEnd()) {
        const QByteArray piece = in.readLine(64 * 1024);
        if (piece.isEmpty()) break;
        if (!overlong) {
            line += piece;
            overlong = line.size() > kLongestKeptLine;
        }
        if (piece.endsWith('\n') || in.atEnd()) {
            if (!overlong) kept += line;
            line.clear();
            overlong = false;
        }
        if (kept.size() > qsizetype(kLargestSettingsFile)) return std::nullopt;
    }
    in.close();
    const std::optional<QString> moved = moveAside(filePath);
    if (!moved) return std::nullopt;
    QSaveFile out(filePath);
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit())
        qWarning("cannot write the settings file %s again", qPrintable(filePath));
    *keptLines = !kept.trimmed().isEmpty();
    return moved;
}

// How long a save waits for another copy of ours to finish saving the same file.
constexpr int kLockWaitMs = 100;

// A key as QSettings keeps it ("a//b/" is "a/b"), so that reads from memory find what a save gave it.
QString normalizedKey(const QString& key) {
    QString normal;
    normal.reserve(key.size());
    for (const QChar c : key) {
        if (c == u'/' && (normal.isEmpty() || normal.back() == u'/')) continue;
        normal += c;
    }
    if (normal.endsWith(u'/')) normal.chop(1);
    return normal;
}

// QSettings asks its own thread (the one that made the store) to save again after each change, by an event: saves
// are the store's thread's alone, and that thread may be the window's.
class SavedOnlyWhenAsked : public QSettings {
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) return true;
        return QSettings::event(event);
    }
};

} // namespace

UserDefaults::UserDefaults(const QString& filePath)
    : savePool_(std::make_unique<WorkPool>(1)),
      saves_(std::make_shared<Saves>()),
      lastSave_(std::make_unique<QuitDuty>(
          [this] {
              if (savingHere_) {
                  const std::lock_guard<std::mutex> disk(diskMutex_);
                  save(kLockWaitMs);
                  return;
              }
              lastSaveHanded_ = true;
              queueSave(true);
          },
          savePool_.get())) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    bool keptLines = false;
    setAside_ = dropOverlongLines(filePath, &keptLines);
    keptReadableKeys_ = setAside_ && keptLines;
    if (const std::optional<QString> moved = clearTheWay(filePath)) {
        setAside_ = moved;
        keptReadableKeys_ = false;
    } else if (!isSettingsText(filePath)) {
        if (const std::optional<QString> moved = moveAside(filePath)) setAside_ = moved;
        keptReadableKeys_ = false;
    }
    const std::lock_guard<std::mutex> disk(diskMutex_);
    settings_ = std::make_unique<SavedOnlyWhenAsked>(filePath, QSettings::IniFormat);
    filePath_ = settings_->fileName();
    // Every section is parsed now: Qt reads the others only when a key of theirs is asked for, and an error found
    // then would stay with the store and hide the failure of a later write.
    const QStringList keys = settings_->allKeys();
    if (settings_->status() == QSettings::FormatError) {
        // Lines the reader skipped (a broken section line, a line without "=") would be gone at the first write, and
        // the reader's error would stay with the store. The file as it was goes aside, and a new one takes the keys
        // that read; a file that yields none starts from the defaults.
        std::vector<std::pair<QString, QVariant>> readable;
        for (const QString& key : keys) readable.emplace_back(key, settings_->value(key));
        settings_.reset();
        if (const std::optional<QString> moved = moveAside(filePath)) setAside_ = moved;
        settings_ = std::make_unique<SavedOnlyWhenAsked>(filePath, QSettings::IniFormat);
        if (setAside_ && !readable.empty()) {
            keptReadableKeys_ = true;
            {
                const std::lock_guard<std::mutex> hold(memoryMutex_);
                for (const auto& [key, value] : readable) unsaved_[key] = value;
            }
            save(kLockWaitMs);
        }
    }
    refreshView();
}

UserDefaults::~UserDefaults() {
    bool running = false;
    bool queued = false;
    {
        const std::lock_guard<std::mutex> hold(saves_->mutex);
        running = saves_->running;
        queued = saves_->queued > 0;
        saves_->takenBack = true;
    }
    // A save under way uses the members: they stay until it ends (those queued behind it then end at once).
    if (running) savePool_->waitForDone();
    // What no save of that thread took is saved here. A thread the pool could never start (no memory for it) would
    // leave its wait without end, so a pool holding saves taken back, never begun, is let go unwaited.
    savingHere_ = true;
    lastSave_->run();
    if (lastSaveHanded_) {
        const std::lock_guard<std::mutex> disk(diskMutex_);
        save(kLockWaitMs);
    }
    if (queued && !running) (void)savePool_.release();
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults instance([] {
        const QByteArray env = qgetenv("MORV_SETTINGS_FILE");
        if (!env.isEmpty()) return QString::fromLocal8Bit(env);
        return Paths::configFolder() + QStringLiteral("/defaults.conf");
    }());
    return instance;
}

QString UserDefaults::filePath() const { return filePath_; }

std::optional<QString> UserDefaults::raw(const QString& key) const {
    QVariant v;
    {
        const std::lock_guard<std::mutex> hold(memoryMutex_);
        const auto value = values_.find(normalizedKey(key));
        if (value == values_.end()) return std::nullopt;
        v = value->second;
    }
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

bool UserDefaults::contains(const QString& key) const { return raw(key).has_value(); }

QStringList UserDefaults::keys() const {
    const std::lock_guard<std::mutex> hold(memoryMutex_);
    QStringList all;
    all.reserve(qsizetype(values_.size()));
    for (const auto& entry : values_) all.append(entry.first);
    return all;
}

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

void UserDefaults::write(const QString& givenKey, const QVariant& value) {
    const QString key = normalizedKey(givenKey);
    {
        const std::lock_guard<std::mutex> hold(memoryMutex_);
        unsaved_[key] = value;
        untried_ = true;
        if (value.isValid()) values_[key] = value;
        else values_.erase(key);
    }
    queueSave(false);
}

void UserDefaults::queueSave(bool last) {
    {
        const std::lock_guard<std::mutex> hold(saves_->mutex);
        if (saves_->takenBack) return;
        if (!last) {
            if (saves_->saveQueued) return;
            saves_->saveQueued = true;
        }
        ++saves_->queued;
    }
    runOn(*savePool_, [this, saves = saves_, last] {
        {
            const std::lock_guard<std::mutex> begin(saves->mutex);
            --saves->queued;
            if (saves->takenBack) return;
            saves->running = true;
            // From here a change needs a save of its own: this one may have read the changes already.
            if (!last) saves->saveQueued = false;
        }
        {
            const std::lock_guard<std::mutex> disk(diskMutex_);
            if (last) {
                // Not told: what it would tell goes with the end.
                save(kLockWaitMs);
            } else if (untried()) {
                // A sync may have saved this change already; a refusal is tried again with the next change.
                save(lockWait());
                // Told under the file's mutex, so that a sync after this save finds it told.
                checkWritten();
            }
        }
        const std::lock_guard<std::mutex> end(saves->mutex);
        saves->running = false;
    });
}

bool UserDefaults::untried() const {
    const std::lock_guard<std::mutex> hold(memoryMutex_);
    return untried_;
}

int UserDefaults::lockWait() const {
    const std::lock_guard<std::mutex> hold(memoryMutex_);
    return heldBack_ ? 0 : kLockWaitMs;
}

void UserDefaults::save(int lockWaitMs, bool reread) {
    std::map<QString, QVariant> saving;
    {
        const std::lock_guard<std::mutex> hold(memoryMutex_);
        saving = unsaved_;
        untried_ = false;
    }
    // What a write the file refused (a full disk, a folder in its place) left, QSettings keeps, and writes again at
    // its next sync.
    const bool refused = settings_->status() == QSettings::AccessError;
    if (saving.empty() && !refused) {
        if (!reread) return;
    } else if (!lockIsFree(lockWaitMs)) {
        const std::lock_guard<std::mutex> hold(memoryMutex_);
        heldBack_ = !saving.empty();
        return;
    }
    for (const auto& [key, value] : saving) {
        if (value.isValid()) settings_->setValue(key, value);
        else settings_->remove(key);
    }
    settings_->sync();
    {
        const std::lock_guard<std::mutex> hold(memoryMutex_);
        // A change made since is left for the next save.
        for (const auto& [key, value] : saving) {
            const auto still = unsaved_.find(key);
            if (still != unsaved_.end() && still->second == value) unsaved_.erase(still);
        }
        heldBack_ = false;
    }
    refreshView();
}

void UserDefaults::refreshView() {
    std::map<QString, QVariant> view;
    for (const QString& key : settings_->allKeys()) view[key] = settings_->value(key);
    const bool refused = settings_->status() == QSettings::AccessError;
    const std::lock_guard<std::mutex> hold(memoryMutex_);
    for (const auto& [key, value] : unsaved_) {
        if (value.isValid()) view[key] = value;
        else view.erase(key);
    }
    values_ = std::move(view);
    refused_ = refused;
}

// QSettings waits for its lock file without end, and clearing one left by a save that was cut short takes a
// second file, which a full or read-only drive refuses: its save would never return. It saves only once the lock
// is seen free (the moment between is another copy's to race for).
bool UserDefaults::lockIsFree(int waitMs) const {
    QLockFile lock(filePath_ + QStringLiteral(".lock"));
    if (!lock.tryLock(waitMs)) {
        // A lock whose process is gone is one that couldn't be cleared (a full or read-only disk); one whose process
        // runs on this machine is another copy's.
        qint64 pid = 0;
        QString host, app;
        const bool named = lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &app);
        const bool running = named && pid > 0 && pid != qint64(::getpid()) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
        heldByAnotherCopy_ = running && (host.isEmpty() || host == QSysInfo::machineHostName());
        return false;
    }
    heldByAnotherCopy_ = false;
    lock.unlock();
    return true;
}

// A format error is the reading's (see the constructor), never a write that was lost.
bool UserDefaults::writeFailed() const {
    const std::lock_guard<std::mutex> hold(memoryMutex_);
    return refused_ || heldBack_;
}

// A write lost before anyone listened (the interface language's own first write) is told to the first listener.
void UserDefaults::setWriteFailureReporter(std::function<void(const QString&)> reporter) {
    const std::lock_guard<std::mutex> hold(reporterMutex_);
    reporter_ = std::move(reporter);
    if (reporter_ && writeFailed() && !reported_.exchange(true)) reporter_(failureMessage());
}

QString UserDefaults::writeFailureText() {
    return localized("设置没能保存(磁盘已满或不可写),这次的更改在下次启动时会丢失",
                     "Settings couldn't be saved (the disk is full or read-only); changes will be lost at the next start",
                     "設定沒能儲存(磁碟已滿或無法寫入),這次的變更在下次啟動時會遺失",
                     "設定を保存できませんでした(ディスクがいっぱいか書き込み禁止です)。変更は次回の起動時に失われます");
}

QString UserDefaults::heldByAnotherCopyText() {
    return localized("设置没能保存:另一个正在运行的本应用占用着设置。它放开后会再保存;若先退出,这次的更改会丢失",
                     "Settings couldn't be saved: another running copy of this app is holding them. They're saved once it lets go; "
                     "quitting first loses the changes",
                     "設定沒能儲存:另一個正在執行的本應用程式佔用著設定。它放開後會再儲存;若先結束,這次的變更會遺失",
                     "設定を保存できませんでした。実行中の別のこのアプリが設定を使っています。解放されたら保存します。先に終了すると変更は失われます");
}

QString UserDefaults::failureMessage() const {
    bool heldElsewhere = false;
    {
        const std::lock_guard<std::mutex> hold(memoryMutex_);
        heldElsewhere = heldBack_ && heldByAnotherCopy_;
    }
    // The texts read the interface language from these settings: not under their lock.
    return heldElsewhere ? heldByAnotherCopyText() : writeFailureText();
}

QString UserDefaults::setAsideText(const QString& asidePath) {
    return localized("设置文件无法读取,已移到 %1;设置从默认值重新开始",
                     "The settings file couldn't be read and was moved to %1; settings start again from their defaults",
                     "設定檔無法讀取,已移到 %1;設定從預設值重新開始",
                     "設定ファイルを読み込めなかったため %1 に移しました。設定は初期値から始まります")
        .arg(asidePath);
}

QString UserDefaults::partlyReadText(const QString& asidePath) {
    return localized("设置文件有几行无法读取,原来的文件已移到 %1;能读取的设置都保留了",
                     "Some lines of the settings file couldn't be read; the file as it was is kept as %1, and every setting that could be read stays",
                     "設定檔有幾行無法讀取,原來的檔案已移到 %1;能讀取的設定都保留了",
                     "設定ファイルの一部の行を読み込めませんでした。元のファイルは %1 に移しました。読み込めた設定はそのまま残っています")
        .arg(asidePath);
}

QString UserDefaults::setAsideMessage() const {
    if (!setAside_) return {};
    return keptReadableKeys_ ? partlyReadText(*setAside_) : setAsideText(*setAside_);
}

// The store keeps its error once it has one: the first failed write is told, the later ones are not.
void UserDefaults::checkWritten() {
    if (!writeFailed()) return;
    const std::lock_guard<std::mutex> hold(reporterMutex_);
    // Without a listener the log gets it in English: no text lookup, which may be what is writing.
    if (!reporter_) {
        qWarning("settings couldn't be saved (%s)", qPrintable(filePath_));
        return;
    }
    if (!reported_.exchange(true)) reporter_(failureMessage());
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
void UserDefaults::remove(const QString& key) { write(key, QVariant()); }
void UserDefaults::sync() {
    const std::lock_guard<std::mutex> disk(diskMutex_);
    save(lockWait(), true);
    checkWritten();
}

} // namespace morv
