#include "converter/DriveWaits.hpp"

#include "platform/DriveQuestion.hpp"
#include "platform/LanguageManager.hpp"

#include <algorithm>
#include <cstring>

namespace morv {

std::chrono::milliseconds waitAfterDriveErrors(int tries) {
    return std::chrono::milliseconds(1000) * (1 << std::clamp(tries - 1, 0, 5));
}

std::chrono::milliseconds waitForADriveOut(int looks) {
    return std::min<std::chrono::milliseconds>(kDriveNotAnswering * (1 << std::clamp(looks, 0, 5)), std::chrono::milliseconds(32000));
}

QString driveKeptFailing(int error, bool outputFolder) {
    const QString said = QString::fromLocal8Bit(std::strerror(error));
    if (outputFolder)
        return localized("输出文件夹所在的磁盘多次出错:%1", "The output folder's drive kept failing: %1", "輸出資料夾所在的磁碟多次出錯:%1",
                         "出力フォルダのドライブでエラーが続きました:%1")
            .arg(said);
    return localized("所在的磁盘多次读取出错:%1", "Its drive kept failing to read it: %1", "所在的磁碟多次讀取出錯:%1",
                     "ドライブからの読み込みでエラーが続きました:%1")
        .arg(said);
}

QString driveErrorTryNote(int counted, bool outputFolder) {
    const QString next = QString::number(std::clamp(counted + 1, 1, kDriveErrorTries));
    const QString total = QString::number(kDriveErrorTries);
    if (outputFolder)
        return localized("输出文件夹所在的磁盘已接上,但出错了:会再试一次(第 %1 次,共 %2 次)",
                         "The output folder's drive is in but answered with an error: it is tried again (try %1 of %2)",
                         "輸出資料夾所在的磁碟已接上,但出錯了:會再試一次(第 %1 次,共 %2 次)",
                         "出力フォルダのドライブは接続されていますがエラーを返しました:もう一度試します(%2 回中 %1 回目)")
            .arg(next, total);
    return localized("所在的磁盘已接上,但读取出错:会再试一次(第 %1 次,共 %2 次)",
                     "Its drive is in but answered with an error: it is tried again (try %1 of %2)",
                     "所在的磁碟已接上,但讀取出錯:會再試一次(第 %1 次,共 %2 次)",
                     "ドライブは接続されていますがエラーを返しました:もう一度試します(%2 回中 %1 回目)")
        .arg(next, total);
}

std::optional<QString> driveTryNote(const std::optional<DriveWaits::Wait>& wait) {
    if (!wait || wait->counted == 0) return std::nullopt;
    return driveErrorTryNote(wait->counted, wait->lane == DriveWaits::Lane::outputDrive);
}

DriveWaits::DriveWaits(Now now, QObject* parent) : QObject(parent), now_(std::move(now)) {
    timer_.setSingleShot(true);
    // The counted tries are spaced by these waits: a coarse timer could bring one before its count is due.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DriveWaits::wake);
}

bool DriveWaits::countDue(const Waiter& waiter, Clock::time_point at) const {
    const int counted = waiter.wait.counted;
    // Qt's coarse timers, which may bring a try with another photo's, may fire up to 5 % early.
    return counted == 0 || at - waiter.lastCounted >= waitAfterDriveErrors(counted) * 9 / 10;
}

int DriveWaits::before(const QUuid& photo) const {
    const auto it = waiters_.constFind(photo);
    if (it == waiters_.cend()) return 0;
    return countDue(*it, now_()) ? it->wait.counted : it->wait.counted - 1;
}

void DriveWaits::lookLater(Waiter& waiter, Clock::time_point now) {
    waiter.wait.next = now + waitForADriveOut(waiter.looks);
    ++waiter.looks;
}

int DriveWaits::waits(const QUuid& photo, Lane lane, bool countsATry, Clock::time_point triedAt) {
    const Clock::time_point now = now_();
    Waiter& waiter = waiters_[photo];
    waiter.wait.lane = lane;
    if (countsATry) {
        if (countDue(waiter, now)) {
            ++waiter.wait.counted;
            waiter.lastCounted = now;
        }
        waiter.wait.next = waiter.lastCounted + waitAfterDriveErrors(waiter.wait.counted);
    } else {
        // Only tries in a row count: a drive that is out starts the count again.
        waiter.wait.counted = 0;
        if (lane == Lane::itsCard) {
            // Looked for at once: its card may be at the watched folder already.
            waiter.wait.next = now;
        } else if (lastCameOrWent_ && *lastCameOrWent_ >= triedAt) {
            // A drive came or went while it was tried: its drive may be the one back.
            waiter.looks = 0;
            lookLater(waiter, now);
        } else {
            lookLater(waiter, now);
        }
    }
    arm();
    return waiter.wait.counted;
}

void DriveWaits::forget(const QUuid& photo) {
    if (waiters_.remove(photo) > 0) arm();
}

void DriveWaits::driveCameOrWent() {
    const Clock::time_point now = now_();
    lastCameOrWent_ = now;
    // Never put off: mounts that come and go faster than that (other cards, a desktop's automounts) would
    // otherwise hold the waiting photos for good.
    const Clock::time_point soon = now + kDriveNotAnswering;
    for (Waiter& waiter : waiters_) {
        if (waiter.wait.counted > 0) continue;
        waiter.looks = 0;
        if (!waiter.wait.next || *waiter.wait.next > soon) waiter.wait.next = soon;
    }
    arm();
}

void DriveWaits::putOff(const QSet<QUuid>& photos) {
    const Clock::time_point now = now_();
    for (const QUuid& photo : photos) {
        const auto it = waiters_.find(photo);
        if (it != waiters_.end()) lookLater(*it, now);
    }
    arm();
}

std::optional<DriveWaits::Wait> DriveWaits::wait(const QUuid& photo) const {
    const auto it = waiters_.constFind(photo);
    if (it == waiters_.cend()) return std::nullopt;
    return it->wait;
}

qsizetype DriveWaits::waiting(Lane lane) const {
    return std::count_if(waiters_.cbegin(), waiters_.cend(), [lane](const Waiter& w) { return w.wait.lane == lane; });
}

std::optional<DriveWaits::Clock::time_point> DriveWaits::nextTry() const {
    std::optional<Clock::time_point> first;
    for (const Waiter& waiter : waiters_)
        if (waiter.wait.next && (!first || *waiter.wait.next < *first)) first = waiter.wait.next;
    return first;
}

QHash<DriveWaits::Lane, QSet<QUuid>> DriveWaits::takeDue() {
    const Clock::time_point now = now_();
    QHash<Lane, QSet<QUuid>> due;
    // Photos that went out, or failed, together are tried together: with a lane's due ones come every photo of it
    // that waits for a drive that is out (a look for a drive is the drive's, not one photo's), and those whose try
    // now would count.
    QSet<Lane> woken;
    for (const Waiter& waiter : std::as_const(waiters_))
        if (waiter.wait.next && *waiter.wait.next <= now) woken.insert(waiter.wait.lane);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (!woken.contains(it->wait.lane)) continue;
        const bool timeHasCome = it->wait.next && *it->wait.next <= now;
        if (!timeHasCome && it->wait.counted > 0 && !(it->wait.next && countDue(*it, now))) continue;
        it->wait.next.reset();
        due[it->wait.lane].insert(it.key());
    }
    return due;
}

void DriveWaits::arm() {
    const auto next = nextTry();
    if (!next) {
        timer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now_());
    timer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void DriveWaits::wake() {
    const QHash<Lane, QSet<QUuid>> due = takeDue();
    arm();
    // Each server in a fixed order: what it does may time new waits, which arm() then takes in.
    for (const Lane lane : {Lane::itsCard, Lane::itsDrive, Lane::outputDrive})
        if (const auto it = due.constFind(lane); it != due.cend()) emit this->due(lane, *it);
}

} // namespace morv

#include "moc_DriveWaits.cpp"
