/*
 * Counts a photo's drive errors in a row, where a try counts only once the wait set by the count
 * so far has nearly passed, and words the final failure.
 */
#include "converter/DriveErrorTries.hpp"

#include "platform/LanguageManager.hpp"

#include <algorithm>
#include <cstring>

namespace morv {

// The clamp holds the wait at 32 s from the sixth try on, and keeps the shift from going negative
// for 0.
std::chrono::milliseconds waitAfterDriveErrors(int tries) {
    return std::chrono::milliseconds(1000) * (1 << std::clamp(tries - 1, 0, 5));
}

bool DriveErrorTries::due(const Tries& tries, Clock::time_point at) const {
    // Qt's coarse timers, which space the tries, may fire up to 5 % early.
    return tries.count == 0 || at - tries.last >= waitAfterDriveErrors(tries.count) * 9 / 10;
}

int DriveErrorTries::before(const QUuid& photo, Clock::time_point at) const {
    const Tries tries = tries_.value(photo);
    // Never below 0, as a try can be early only after a counted one: with 2 counted, a try 1 s
    // later is short of 1.8 s and gives 1.
    return due(tries, at) ? tries.count : tries.count - 1;
}

int DriveErrorTries::count(const QUuid& photo, Clock::time_point at) {
    Tries& tries = tries_[photo];
    if (due(tries, at)) {
        ++tries.count;
        // Moved only by a counted try; if early ones moved it too, frequent mounts could keep the
        // next count from ever falling due.
        tries.last = at;
    }
    return tries.count;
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

} // namespace morv
