#pragma once
// Every photo that waits on a drive, added or watched, for its own card or for the output folder's drive: why it
// waits, the tries counted while that drive is in and keeps answering a drive's error, and when it is next tried or
// that only a drive coming back wakes it. The one place such tries are timed: the queue and the watcher are woken
// by it, and keep no timer or count of their own for them.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace morv {

// Tries of one photo that may meet a drive's error with the drive in before it fails.
inline constexpr int kDriveErrorTries = 4;

// The wait before the next try after `tries` such tries in a row: 1 s, then twice as long each time.
std::chrono::milliseconds waitAfterDriveErrors(int tries);

// The wait before the next look for a drive that is out (or answers as a drive does while it comes or goes), after
// `looks` such looks: kDriveNotAnswering, twice as long each time, at most 32 s.
std::chrono::milliseconds waitForADriveOut(int looks);

// What a photo's row says once its drive kept answering `error`: the error's own words within our frame.
QString driveKeptFailing(int error, bool outputFolder);

// What a photo's row says between its counted tries (`counted` of them met the error): its drive (the output
// folder's, where `outputFolder`) is in and answered with an error, and the photo is tried again, the next try's
// number of kDriveErrorTries. Once the drive is out its wait counts no try, and the row says what it waits for.
QString driveErrorTryNote(int counted, bool outputFolder);

// Main thread only. The time is the injected clock's; the one timer wakes whoever serves what is due.
class DriveWaits : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // Who tries a waiting photo again: the queue at the drive an added file was added from, the watcher by a look
    // on the watched photo's card, the queue at the output folder's drive.
    enum class Lane { itsDrive, itsCard, outputDrive };
    Q_ENUM(Lane)
    struct Wait {
        Lane lane = Lane::itsDrive;
        // Tries in a row that met a drive's error with the drive in; 0 while it waits for a drive that is out.
        int counted = 0;
        // When it is next tried; none: it waits for a drive to come back (or for its server, which has it).
        std::optional<Clock::time_point> next;
    };

    explicit DriveWaits(Now now = &Clock::now, QObject* parent = nullptr);

    // The counted tries that a try ending now follows (what the rule takes): the one before the last where it came
    // sooner than its wait (a mount, or another photo's run, brought it), as such a try is none of its own.
    int before(const QUuid& photo) const;
    // A try begun at `triedAt` ended now waiting, to be served by `lane`; `countsATry`: its drive is in and answered
    // a drive's error. Returns the counted tries in a row (0 where the wait doesn't count). A drive that came or went
    // while the try was under way is not missed: the photo is then tried soon.
    int waits(const QUuid& photo, Lane lane, bool countsATry, Clock::time_point triedAt);
    // Written, failed or removed: it waits no more, and a later drive's error starts the count again.
    void forget(const QUuid& photo);
    // A drive was mounted or unmounted, or the output folder's drive is back: what waits for a drive that is out is
    // tried within kDriveNotAnswering (a drive's links may come a moment after its mount); counted tries keep their
    // spacing, as their drive is in.
    void driveCameOrWent();
    // Due, but its server could not try it (a run converts, its drive was not found yet): tried after the next wait
    // for a drive that is out.
    void putOff(const QSet<QUuid>& photos);

    Clock::time_point now() const { return now_(); }
    std::optional<Wait> wait(const QUuid& photo) const;
    qsizetype waiting(Lane lane) const;
    // The earliest next try; none when nothing is timed.
    std::optional<Clock::time_point> nextTry() const;
    // Takes the photos whose time has come, by lane, and with them every other photo of that lane that waits for a
    // drive that is out or whose try would count now: no longer timed from then on (their server tries them, and a
    // try that ends waiting times them anew).
    QHash<Lane, QSet<QUuid>> takeDue();

signals:
    // `photos` of `lane` are due now: their server tries them, or puts them off.
    void due(morv::DriveWaits::Lane lane, const QSet<QUuid>& photos);

private:
    struct Waiter {
        Wait wait;
        Clock::time_point lastCounted;
        int looks = 0;  // looks for a drive that is out since it began waiting or a drive came or went
    };
    bool countDue(const Waiter& waiter, Clock::time_point at) const;
    void lookLater(Waiter& waiter, Clock::time_point now);
    void arm();
    void wake();

    Now now_;
    QHash<QUuid, Waiter> waiters_;
    std::optional<Clock::time_point> lastCameOrWent_;
    QTimer timer_;
};

// What a photo's row says of `wait` where it says more than what the photo waits for: between counted tries
// (driveErrorTryNote). None otherwise: no wait, or one for a drive that is out.
std::optional<QString> driveTryNote(const std::optional<DriveWaits::Wait>& wait);

} // namespace morv
