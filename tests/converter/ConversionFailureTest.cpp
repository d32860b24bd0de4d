/*
 * Pins down how a failed conversion is sorted into what happens to its photo next: it fails for
 * good, fails until the next Convert, or waits for its card, its own photo or the output drive.
 * Control runs in two steps: causeOf turns an exception and its job into a FailureCause, and
 * whatBecomesOf turns that cause into a FailureVerdict. The first two tests feed hand-built causes
 * to the second step, and the last one runs both steps on a real file. Between them, meaningOf
 * sorts error numbers and absenceBelow tells a missing name from a folder that can't be read.
 */
#include "converter/ConversionFailure.hpp"
#include "converter/ConversionQueue.hpp"
#include "converter/DriveWaits.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "writer/HEICConverter.hpp"
#include "support/ImageFixtures.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace morv;
using namespace std::chrono_literals;

namespace {

using Kind = FailureCause::Kind;
using Then = FailureVerdict::Then;

// A row names only the cause's fields that matter to it; the rest keep FailureCause's defaults, so
// "watched" left out means an added photo.
struct Case {
    const char* what;
    FailureCause cause;
    // Only the outcome is compared here, not whether a try is counted: the watched EIO row also
    // counts one, which the next test checks.
    Then then;
};

// A photo fails for good only for what is wrong with it; whatever a drive causes waits for that drive, for added
// and watched photos alike; what may mend otherwise is left to the next Convert.
TEST(ConversionFailure, APhotoFailsOnlyForItsOwnFaultAndWaitsForWhatADriveCauses) {
    // Many rows differ from a neighbour in one field, to show which field decides. ENOENT on the
    // output waits with outputOnADrive and fails until the next Convert without it; another file
    // at the photo's place waits for the photo if it is watched and for the card if it was added.
    // The error number counts only together with the kind: EIO waits as sourceUnreadable but fails
    // for good as other. An undecodable photo fails even with its card out, because a source that
    // changed under the decode is expected to have been given another kind by causeOf already.
    const Case cases[] = {
        {"undecodable", {.kind = Kind::cannotDecode, .watched = true}, Then::fails},
        {"undecodable, card out since", {.kind = Kind::cannotDecode, .watched = true, .itsCardIsOut = true}, Then::fails},
        {"not a photo", {.kind = Kind::notAPhoto}, Then::fails},
        {"too large for memory", {.kind = Kind::tooLarge, .outputOnADrive = true}, Then::fails},
        {"its copy's drive full", {.kind = Kind::noRoomToCopy, .error = ENOSPC, .watched = true}, Then::failsUntilConverted},
        {"its copy's drive over quota", {.kind = Kind::noRoomToCopy, .error = EDQUOT, .watched = true}, Then::failsUntilConverted},
        {"proven gone from its card", {.kind = Kind::goneFromItsCard, .watched = true}, Then::fails},
        {"another file at a watched photo's place", {.kind = Kind::otherFileThere, .watched = true}, Then::waitsForItsPhoto},
        {"another file at an added photo's place", {.kind = Kind::otherFileThere}, Then::waitsForItsCard},
        {"watched, unread, its card out", {.kind = Kind::sourceUnreadable, .watched = true, .itsCardIsOut = true}, Then::waitsForItsCard},
        {"watched, unread, ENOENT with its card seemingly in", {.kind = Kind::sourceUnreadable, .error = ENOENT, .watched = true}, Then::waitsForItsCard},
        {"watched, unread, EIO", {.kind = Kind::sourceUnreadable, .error = EIO, .watched = true}, Then::waitsForItsCard},
        {"watched, unread, ENXIO", {.kind = Kind::sourceUnreadable, .error = ENXIO, .watched = true}, Then::waitsForItsCard},
        {"watched, unread for a reason of its own", {.kind = Kind::sourceUnreadable, .error = EACCES, .watched = true}, Then::failsUntilConverted},
        {"added, its drive out", {.kind = Kind::sourceUnreadable, .itsCardIsOut = true}, Then::waitsForItsCard},
        {"added, ENOENT as its drive comes back", {.kind = Kind::sourceUnreadable, .error = ENOENT}, Then::waitsForItsCard},
        {"added, EIO", {.kind = Kind::sourceUnreadable, .error = EIO}, Then::waitsForItsCard},
        {"added, ENODEV", {.kind = Kind::sourceUnreadable, .error = ENODEV}, Then::waitsForItsCard},
        {"added, ENXIO", {.kind = Kind::sourceUnreadable, .error = ENXIO}, Then::waitsForItsCard},
        {"added, its driver gone", {.kind = Kind::sourceUnreadable, .error = ENOTCONN}, Then::waitsForItsCard},
        {"added, ESTALE", {.kind = Kind::sourceUnreadable, .error = ESTALE}, Then::waitsForItsCard},
        {"added, gone: its folder read with its drive in", {.kind = Kind::goneFromItsCard, .error = ENOENT}, Then::fails},
        {"added, unread for a reason of its own", {.kind = Kind::sourceUnreadable, .error = EACCES}, Then::failsUntilConverted},
        {"added, unread, nothing known", {.kind = Kind::sourceUnreadable}, Then::failsUntilConverted},
        {"output drive out, added", {.kind = Kind::outputDriveOut}, Then::waitsForOutputDrive},
        {"output drive out, watched", {.kind = Kind::outputDriveOut, .watched = true}, Then::waitsForOutputDrive},
        {"output card answers ENOENT as it comes back", {.kind = Kind::outputUnwritable, .error = ENOENT, .outputOnADrive = true}, Then::waitsForOutputDrive},
        {"output card's listing breaks off (EIO)", {.kind = Kind::outputUnwritable, .error = EIO, .watched = true, .outputOnADrive = true}, Then::waitsForOutputDrive},
        {"output card ENODEV", {.kind = Kind::outputUnwritable, .error = ENODEV, .outputOnADrive = true}, Then::waitsForOutputDrive},
        {"output card ENXIO", {.kind = Kind::outputUnwritable, .error = ENXIO, .outputOnADrive = true}, Then::waitsForOutputDrive},
        {"output card's driver gone", {.kind = Kind::outputUnwritable, .error = ENOTCONN, .outputOnADrive = true}, Then::waitsForOutputDrive},
        {"local output folder removed", {.kind = Kind::outputUnwritable, .error = ENOENT}, Then::failsUntilConverted},
        {"output card full", {.kind = Kind::outputUnwritable, .error = ENOSPC, .outputOnADrive = true}, Then::failsUntilConverted},
        {"output folder read-only", {.kind = Kind::outputUnwritable, .error = EROFS, .outputOnADrive = true}, Then::failsUntilConverted},
        {"anything else", {.kind = Kind::other, .error = EIO, .outputOnADrive = true}, Then::fails},
    };
    // The checks in the loop don't stop at a mismatch, so one run reports each wrong row, under
    // the name its trace gives.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(whatBecomesOf(c.cause).then, c.then);
    }
}

// A drive that is in and answers a drive's error waits, and each such wait counts a try; the last of the counted
// tries fails the photo until the next Convert. A drive that is out, or an error of the photo's own, counts nothing.
TEST(ConversionFailure, ADriveThatIsInAndKeepsAnsweringAnErrorEndsAfterACountedFewTries) {
    // driveErrorsBefore holds the tries counted before this one, so the last try allowed is the
    // one that finds kDriveErrorTries - 1 behind it. With a limit of 3, a photo with 1 behind it
    // still waits and one with 2 fails. The table needs a limit of at least 2, since its first-try
    // rows expect a wait.
    const int last = kDriveErrorTries - 1;
    const struct {
        const char* what;
        FailureCause cause;
        // The whole verdict is expected here. countsATry goes with a wait on a drive that is in,
        // triesSpent with the failure that ends those waits. The EACCES row fails until the next
        // Convert without triesSpent, which tells a fault of the photo's own from tries used up.
        // The rows with the drive out carry the full count and still wait, so being out is weighed
        // before the count.
        FailureVerdict verdict;
    } cases[] = {
        {"watched, EIO with its card in, first try", {.kind = Kind::sourceUnreadable, .error = EIO, .watched = true},
         {.then = Then::waitsForItsCard, .countsATry = true}},
        {"watched, EIO with its card in, last try", {.kind = Kind::sourceUnreadable, .error = EIO, .watched = true, .driveErrorsBefore = last},
         {.then = Then::failsUntilConverted, .triesSpent = true}},
        {"added, EIO with its drive in, the try before the last",
         {.kind = Kind::sourceUnreadable, .error = EIO, .driveErrorsBefore = last - 1}, {.then = Then::waitsForItsCard, .countsATry = true}},
        {"added, EIO with its drive in, last try", {.kind = Kind::sourceUnreadable, .error = EIO, .driveErrorsBefore = last},
         {.then = Then::failsUntilConverted, .triesSpent = true}},
        {"added, ETIMEDOUT with its drive in, last try", {.kind = Kind::sourceUnreadable, .error = ETIMEDOUT, .driveErrorsBefore = last},
         {.then = Then::failsUntilConverted, .triesSpent = true}},
        {"watched, its card out: waits uncounted", {.kind = Kind::sourceUnreadable, .error = EIO, .watched = true, .itsCardIsOut = true, .driveErrorsBefore = last},
         {.then = Then::waitsForItsCard}},
        {"added, its drive out: waits uncounted", {.kind = Kind::sourceUnreadable, .error = ENOENT, .itsCardIsOut = true, .driveErrorsBefore = last},
         {.then = Then::waitsForItsCard}},
        {"output card in, EIO", {.kind = Kind::outputUnwritable, .error = EIO, .outputOnADrive = true},
         {.then = Then::waitsForOutputDrive, .countsATry = true}},
        {"output card in, ENOENT, last try", {.kind = Kind::outputUnwritable, .error = ENOENT, .watched = true, .outputOnADrive = true, .driveErrorsBefore = last},
         {.then = Then::failsUntilConverted, .triesSpent = true}},
        {"output card in, ETIMEDOUT, last try", {.kind = Kind::outputUnwritable, .error = ETIMEDOUT, .outputOnADrive = true, .driveErrorsBefore = last},
         {.then = Then::failsUntilConverted, .triesSpent = true}},
        {"output card out: waits uncounted", {.kind = Kind::outputDriveOut, .error = ENODEV, .outputOnADrive = true, .driveErrorsBefore = last},
         {.then = Then::waitsForOutputDrive}},
        {"another file at its place: waits uncounted", {.kind = Kind::otherFileThere, .watched = true, .driveErrorsBefore = last},
         {.then = Then::waitsForItsPhoto}},
        {"unread for a reason of its own", {.kind = Kind::sourceUnreadable, .error = EACCES, .driveErrorsBefore = last},
         {.then = Then::failsUntilConverted}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing only the outcome would let a wait that wrongly counts a try pass, and such a
        // photo would fail early while its drive is merely out.
        EXPECT_EQ(whatBecomesOf(c.cause), c.verdict);
    }
}

// One table says whose fault an error is: a drive's (the photo waits, counted where the drive is in), the copy's
// (a watched photo's copy that can't be held doesn't fit, never its card's fault), or the kernel's way of copying
// (another way is tried).
TEST(ConversionFailure, AnErrorNumberSaysWhoseFaultItIs) {
    // The flags are separate answers and not one choice out of several: ENOSPC is both the copy's
    // own and a lack of room, EDQUOT only the first, EMFILE only the second. EACCES, EROFS and 0
    // set none of them, so they lay the fault on neither the drive, the copy nor the way of
    // copying.
    const struct {
        const char* what;
        int error;
        ErrorMeaning meaning;
    } cases[] = {
        {"ENOENT", ENOENT, {.drive = true}},
        {"EIO", EIO, {.drive = true}},
        {"ENODEV", ENODEV, {.drive = true}},
        {"ENXIO", ENXIO, {.drive = true}},
        {"ENOTCONN", ENOTCONN, {.drive = true}},
        {"ESTALE", ESTALE, {.drive = true}},
        {"ETIMEDOUT", ETIMEDOUT, {.drive = true}},
        {"ENOMEM", ENOMEM, {.copysOwn = true, .noRoom = true}},
        {"ENOSPC", ENOSPC, {.copysOwn = true, .noRoom = true}},
        {"EFBIG", EFBIG, {.copysOwn = true, .noRoom = true}},
        {"EDQUOT", EDQUOT, {.copysOwn = true}},
        {"EMFILE", EMFILE, {.noRoom = true}},
        {"ENFILE", ENFILE, {.noRoom = true}},
        {"EXDEV", EXDEV, {.copyWayMissing = true}},
        {"EINVAL", EINVAL, {.copyWayMissing = true}},
        {"EOPNOTSUPP", EOPNOTSUPP, {.copyWayMissing = true}},
        {"ENOSYS", ENOSYS, {.copyWayMissing = true}},
        {"EACCES", EACCES, {}},
        {"EROFS", EROFS, {}},
        {"none", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(meaningOf(c.error), c.meaning);
        // The short question has to agree with the table for each error listed, or a photo could
        // wait for a drive in one place and fail in another on the same error.
        EXPECT_EQ(isDriveError(c.error), c.meaning.drive);
    }
}

// A name is proven absent only where each folder on its way was read whole and the next part isn't in it; where a
// folder can't be read, the error says why, and nothing is proven.
TEST(ConversionFailure, ANameIsProvenAbsentOnlyWhereItsFoldersWereReadWithoutIt) {
    QTemporaryDir dir;
    const QString root = dir.filePath("card");
    ASSERT_TRUE(QDir().mkpath(root + "/DCIM"));
    // Opening it for writing is what creates the file. It stays empty, since only its name is
    // looked for.
    QFile photo(root + "/DCIM/IMG_0001.jpg");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    const struct {
        const char* what;
        QString root, name;
        // Given as proven, then error. {false, 0} means the name was found; {false, ENOENT} means
        // the card's own folder couldn't be read, which is also how a card that is out may look,
        // so it proves nothing. For MISC/IMG_0001.jpg the card's folder is read whole and has no
        // MISC, which settles it at the first part of the name.
        Absence absence;
    } cases[] = {
        {"there", root, "DCIM/IMG_0001.jpg", {false, 0}},
        {"not in its folder", root, "DCIM/IMG_0002.jpg", {true, 0}},
        {"its folder not there", root, "MISC/IMG_0001.jpg", {true, 0}},
        {"the card's folder not there", dir.filePath("none"), "DCIM/IMG_0001.jpg", {false, ENOENT}},
        {"a file on its way", root, "DCIM/IMG_0001.jpg/x", {false, ENOTDIR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Absence absence = absenceBelow(c.root, c.name);
        EXPECT_EQ(absence.proven, c.absence.proven);
        EXPECT_EQ(absence.error, c.absence.error);
    }
}

// A decode failed while its source was taken from under it (its drive out, the file gone or rewritten) read what the
// drive gave as it went: it is the drive's, and waits; one of a file still there as it was read is the photo's own.
TEST(ConversionFailure, ADecodeOfAFileChangedOrGoneSinceItWasReadIsTheDrivesFault) {
    using Change = std::function<void(const QString& path, ConversionJob& job)>;
    const struct {
        const char* what;
        // Runs after the job has recorded the file's stamp and before causeOf looks at the file
        // again, standing in for what happens during a decode.
        Change change;
        Kind kind;
        bool itsCardIsOut;
        Then then;
    } cases[] = {
        {"still there as it was read", [](const QString&, ConversionJob&) {}, Kind::cannotDecode, false, Then::fails},
        {"its drive out", [](const QString&, ConversionJob& job) { job.addedFrom->file.drive = QStringLiteral("/no/such/drive"); },
         Kind::sourceUnreadable, true, Then::waitsForItsCard},
        {"rewritten, of another size",
         [](const QString& path, ConversionJob&) {
             // The file grows from 13 bytes to 17 while the job still holds a stamp of 13. Leaving
             // the lambda closes the file, which flushes the write before causeOf looks at it.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         },
         Kind::otherFileThere, false, Then::waitsForItsCard},
        {"of the same size, its time changed",
         [](const QString& path, ConversionJob& job) {
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
             // utimensat takes the access time first and the modification time second. The access
             // time is kept, and the modification time goes back 100 seconds: far more than a
             // coarse file system's time step, and backwards, so a check for newer files alone
             // would miss it.
             const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - 100, st.st_mtim.tv_nsec}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
             // Makes sure that the size still matches the recorded one, so this row can only be
             // told by its times.
             ASSERT_EQ(job.addedFrom->file.identity.stamp.size, fileStampAt(path)->size);
         },
         Kind::otherFileThere, false, Then::waitsForItsCard},
        // Proven gone from where it was added, as an unread one is.
        {"gone", [](const QString& path, ConversionJob&) { ASSERT_TRUE(QFile::remove(path)); }, Kind::goneFromItsCard, false, Then::fails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a folder of its own, because the changes rewrite or remove the file.
        QTemporaryDir dir;
        const QString path = dir.filePath("IMG_0001.jpg");
        test::writeBytes(path, "not decodable");
        // The stamp has to be taken once the bytes are written and before the change; taken later,
        // it would describe the changed file and no row could show a difference.
        const std::optional<FileStamp> stamp = fileStampAt(path);
        ASSERT_TRUE(stamp);
        ConversionJob job;
        job.sourceURL = path;
        // The drive recorded is the one that really holds the temporary folder, so it counts as
        // in, except in the row that replaces it with a path that doesn't exist.
        job.addedFrom = ConversionJob::AddedFrom{path, AddedFile{{}, driveHolding(path)}};
        job.addedFrom->file.identity.stamp = *stamp;
        c.change(path, job);
        // Each row passes the same decode error, made by hand with no decoder run, so a different
        // kind can come only from what causeOf finds of the file and its drive.
        const FailureCause cause = causeOf(std::make_exception_ptr(HEICConverter::ConversionError::cannotReadImage()), job);
        EXPECT_EQ(cause.kind, c.kind);
        EXPECT_EQ(cause.itsCardIsOut, c.itsCardIsOut);
        // Carries the cause found on to its verdict, so the two steps are checked together: the
        // rewritten file becomes otherFileThere, and as the photo was added and not watched, it
        // waits for its card.
        EXPECT_EQ(whatBecomesOf(cause).then, c.then);
    }
}

} // namespace
