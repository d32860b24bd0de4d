#pragma once
// One file in the converter's queue.
#include "converter/WatchedPhoto.hpp"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace morv {

struct ConversionTask {
    enum class Status { pending, converting, completed, failed };

    QUuid id = QUuid::createUuid();
    QString sourceURL;
    QString outputURL;
    // A watched photo's entry shows its record's state here, with its failure and whether it may mend: the queue
    // puts them in from the record, which alone is written.
    Status status = Status::pending;
    double progress = 0;
    std::int64_t originalSize = 0;
    std::optional<std::int64_t> convertedSize;
    std::optional<QString> errorMessage;
    // The file that held the name this output was to have, and was kept: the output took `outputURL` instead.
    std::optional<QString> keptFileURL;
    // What its photo waits for where its record doesn't say it: an added file's wait (its drive, the output folder's
    // drive), tried again once that drive is back; a watched photo's refusal by the output folder's drive; any entry's
    // turn behind a stopped conversion, which a Stop ends where a watched photo's own wait lasts. Any state the queue
    // gives its photo next ends it.
    std::optional<PhotoWait> wait;
    // Failed for a reason that may mend (FailureVerdict::failsUntilConverted): Convert takes it again.
    bool mayMend = false;

    // Whether it waits its turn behind a stopped conversion (its wait says so).
    bool behindStoppedConversion() const { return wait && wait->behindStoppedConversion(); }
    // Whether Convert takes it: pending, or failed for a reason that may mend.
    bool convertible() const { return status == Status::pending || (status == Status::failed && mayMend); }

    // The source's file name as the list shows it: a byte that isn't UTF-8 as U+FFFD.
    QString shownFileName() const;
    // The written size as a whole percentage of the source ("75%"); absent until written or for an empty source.
    std::optional<QString> sizeRatioText() const;
    // For an output that took another name, what the entry says of it ("Saved as photo_2.tif — photo.tif was
    // already there"), in the interface language; each file's name as `shown` gives it (a view shortens them).
    std::optional<QString> keptFileNote(const std::function<QString(const QString& name)>& shown = {}) const;
    // What a completed entry says of its output under its name: the kept file's note, else, where the output took
    // another name than its source's plain one (another output of ours held that, as a replaced photo's earlier
    // one does), the name it was written under ("Saved as photo_2.heic"), so that two entries of one name each
    // name their own.
    std::optional<QString> outputNote(const std::function<QString(const QString& name)>& shown = {}) const;
};

} // namespace morv
