#pragma once
// A drive that is in and keeps answering a drive's error for one photo (its card, or the output folder's drive):
// the photo is tried a counted few times, spaced out, then fails with what the drive said.
#include <QHash>
#include <QString>
#include <QUuid>

#include <chrono>

namespace morv {

// Tries of one photo that may meet a drive's error with the drive in before it fails.
inline constexpr int kDriveErrorTries = 4;

// The wait before the next try after `tries` such tries in a row: 1 s, then twice as long each time.
std::chrono::milliseconds waitAfterDriveErrors(int tries);

// What a photo's row says once its drive kept answering `error`: the error's own words within our frame.
QString driveKeptFailing(int error, bool outputFolder);

// The tries in a row of each photo that met a drive's error with the drive in. Only tries spaced out count: one
// that came sooner than its wait after the last counted one (a mount, or another photo's wait, brought it) is not
// a try of its own. Confined to the queue's thread.
class DriveErrorTries {
public:
    using Clock = std::chrono::steady_clock;
    // The counted tries that a try at `at` follows (what the rule takes): the one before the last where it is early.
    int before(const QUuid& photo, Clock::time_point at) const;
    // One more at `at`, counted where it is due; returns how many in a row count.
    int count(const QUuid& photo, Clock::time_point at);
    // Written, failed, removed or waiting for a drive that is out: its next drive error starts the count again.
    void forget(const QUuid& photo) { tries_.remove(photo); }

private:
    struct Tries {
        int count = 0;
        Clock::time_point last;
    };
    bool due(const Tries& tries, Clock::time_point at) const;
    QHash<QUuid, Tries> tries_;
};

} // namespace morv
