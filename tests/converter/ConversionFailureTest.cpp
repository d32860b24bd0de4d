#include "converter/ConversionFailure.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using namespace morv;

namespace {

using Kind = FailureCause::Kind;
using Then = FailureVerdict::Then;

struct Case {
    const char* what;
    FailureCause cause;
    Then then;
};

// A photo fails for good only for what is wrong with it; whatever a drive causes waits for that drive, for added
// and watched photos alike; what may mend otherwise is left to the next Convert.
TEST(ConversionFailure, APhotoFailsOnlyForItsOwnFaultAndWaitsForWhatADriveCauses) {
    const Case cases[] = {
        {"undecodable", {.kind = Kind::cannotDecode, .watched = true}, Then::fails},
        {"undecodable, card out since", {.kind = Kind::cannotDecode, .watched = true, .itsCardIsOut = true}, Then::fails},
        {"not a photo", {.kind = Kind::notAPhoto}, Then::fails},
        {"too large for memory", {.kind = Kind::tooLarge, .outputOnADrive = true}, Then::fails},
        {"proven gone from its card", {.kind = Kind::goneFromItsCard, .watched = true}, Then::fails},
        {"another file at a watched photo's place", {.kind = Kind::otherFileThere, .watched = true}, Then::waitsForItsPhoto},
        {"another file at an added photo's place", {.kind = Kind::otherFileThere}, Then::waitsForItsCard},
        {"watched, unread, its card out", {.kind = Kind::sourceUnreadable, .watched = true, .itsCardIsOut = true}, Then::waitsForItsCard},
        {"watched, unread, ENOENT with its card seemingly in", {.kind = Kind::sourceUnreadable, .error = ENOENT, .watched = true}, Then::waitsForItsCard},
        {"watched, unread, EIO", {.kind = Kind::sourceUnreadable, .error = EIO, .watched = true}, Then::waitsForItsCard},
        {"watched, unread, ENXIO", {.kind = Kind::sourceUnreadable, .error = ENXIO, .watched = true}, Then::waitsForItsCard},
        {"watched, unread for a reason of its own", {.kind = Kind::sourceUnreadable, .error = EACCES, .watched = true}, Then::failsUntilConverted},
        {"added, its drive out", {.kind = Kind::sourceUnreadable, .itsCardIsOut = true}, Then::waitsForItsCard},
        {"added, its drive out, its folder empty below", {.kind = Kind::sourceUnreadable, .error = ENOENT, .itsCardIsOut = true, .itsFolderReadWithoutIt = true}, Then::waitsForItsCard},
        {"added, ENOENT as its drive comes back", {.kind = Kind::sourceUnreadable, .error = ENOENT}, Then::waitsForItsCard},
        {"added, EIO", {.kind = Kind::sourceUnreadable, .error = EIO}, Then::waitsForItsCard},
        {"added, ENODEV", {.kind = Kind::sourceUnreadable, .error = ENODEV}, Then::waitsForItsCard},
        {"added, ENXIO", {.kind = Kind::sourceUnreadable, .error = ENXIO}, Then::waitsForItsCard},
        {"added, its driver gone", {.kind = Kind::sourceUnreadable, .error = ENOTCONN}, Then::waitsForItsCard},
        {"added, ESTALE", {.kind = Kind::sourceUnreadable, .error = ESTALE}, Then::waitsForItsCard},
        {"added, gone: its folder read with its drive in", {.kind = Kind::sourceUnreadable, .error = ENOENT, .itsFolderReadWithoutIt = true}, Then::failsUntilConverted},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(whatBecomesOf(c.cause).then, c.then);
    }
}

// A name is proven absent only where each folder on its way was read whole and the next part isn't in it; where a
// folder can't be read, the error says why, and nothing is proven.
TEST(ConversionFailure, ANameIsProvenAbsentOnlyWhereItsFoldersWereReadWithoutIt) {
    QTemporaryDir dir;
    const QString root = dir.filePath("card");
    ASSERT_TRUE(QDir().mkpath(root + "/DCIM"));
    QFile photo(root + "/DCIM/IMG_0001.jpg");
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    const struct {
        const char* what;
        QString root, name;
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

} // namespace
