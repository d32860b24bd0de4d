#include "converter/AddedPhotoCheck.hpp"

#include "converter/CardReturn.hpp"
#include "converter/ConversionQueue.hpp"
#include "writer/HEICConverter.hpp"
#include "platform/FileStamp.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace morv;

namespace {

// A photo's bytes: a header that says which picture it is (as a camera's does: its time, its counter), then data.
QByteArray photoBytes(char which, qsizetype size) {
    QByteArray bytes(size, 'd');
    bytes.replace(0, 16, QByteArray("PHOTO-HEADER-") + which + "..");
    return bytes;
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
}

} // namespace

// What is at an added photo's place when its conversion begins, where the stamp the add saw is what is there now
// (a card's times kept to 2 s, and a drive that tells nothing of itself): only the print of its first blocks tells,
// and a photo of another card of its size and times is never handed on.
TEST(AddedPhotoCheck, OnlyThePhotoAddedPassesWhereItsSizeAndTimesAreAnothersToo) {
    enum class Then { converted, anotherFile, unread };
    struct Case {
        const char* what;
        std::function<void(const QString& place)> atItsPlace;
        Then then;
    };
    constexpr qsizetype kSize = 3 * kHeadBytes;
    const Case cases[] = {
        {"its own photo", [](const QString& place) { put(place, photoBytes('A', kSize)); }, Then::converted},
        {"another photo of its size and times", [](const QString& place) { put(place, photoBytes('B', kSize)); }, Then::anotherFile},
        {"nothing", [](const QString& place) { QFile::remove(place); }, Then::unread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString place = dir.filePath("DCIM/P.JPG");
        ASSERT_TRUE(QDir().mkpath(dir.filePath("DCIM")));
        ASSERT_NO_FATAL_FAILURE(put(place, photoBytes('A', kSize)));
        PhotoIdentity added;
        added.head = headPrintOf(place);
        ASSERT_TRUE(added.head.known());
        ASSERT_NO_FATAL_FAILURE(c.atItsPlace(place));
        // Whatever is there now has the stamp the add saw, in times that don't tell.
        const std::optional<FileStamp> now = fileStampAt(place);
        added.stamp = now ? FileStamp{0, 0, now->size, now->modifiedNs, now->changedNs} : FileStamp{0, 0, kSize, 0, 0};
        added.timesTell = false;

        switch (c.then) {
        case Then::converted: EXPECT_NO_THROW(requireTheAddedFile(added, place)); break;
        case Then::anotherFile: EXPECT_THROW(requireTheAddedFile(added, place), OtherFileAtItsPath); break;
        case Then::unread: EXPECT_THROW(requireTheAddedFile(added, place), HEICConverter::ConversionError); break;
        }
    }
}
