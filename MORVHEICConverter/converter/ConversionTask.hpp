#pragma once
// One file in the converter's queue.
#include "converter/PhotoRecord.hpp"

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
    // What became of its photo, watched or added: the queue shows it here from the photo's record (PhotoRecords),
    // which alone is written, with its failure and whether it may mend.
    Status status = Status::pending;
    double progress = 0;
    std::int64_t originalSize = 0;
    std::optional<std::int64_t> convertedSize;
    std::optional<QString> errorMessage;
    // The file that held the name this output was to have, and was kept: the output took `outputURL` instead.
    std::optional<QString> keptFileURL;
    // Failed for a reason that may mend (FailureVerdict::failsUntilConverted): Convert takes it again.
    bool mayMend = false;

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
