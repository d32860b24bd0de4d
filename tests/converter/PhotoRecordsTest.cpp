#include "converter/PhotoRecords.hpp"
#include "ConverterTestSupport.hpp"

#include "platform/LanguageManager.hpp"
#include "support/TestSupport.hpp"

#include <QObject>
#include <QScopeGuard>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

using namespace morv;

namespace morv {
// A wait as a failed check names it.
void PrintTo(const PhotoWait& wait, std::ostream* out) {
    if (const auto* card = wait.itsCard()) *out << "its card, " << (card->why == PhotoRecord::Wait::cardOut ? "out" : "another file there");
    else if (const auto* drive = wait.outputDrive()) *out << "the output drive: " << drive->says.toStdString();
    else *out << "refused by the output drive";
}
} // namespace morv

using State = PhotoRecord::State;
using Wait = PhotoRecord::Wait;

namespace {

const QString kWatch = "/media/card";
const QString kCard = "uuid:0A0A-0A0A";
const QString kRoot = "/media/card";

FileStamp stamp(std::int64_t size, std::int64_t seconds) {
    return {1, 2, size, seconds * 1'000'000'000, seconds * 1'000'000'000};
}
const QString kDigest = "0123456789abcdef0123456789abcdef";
const QString kOtherDigest = "fedcba9876543210fedcba9876543210";

// A book of photos, the photo a case starts from, and what its listener heard.
struct Book {
    PhotoRecords photos;
    QObject receiver;
    PhotoRecords::Listening listening = photos.listen(receiver, [this](PhotoRecords::Change c) { heard.append(c); });
    QList<PhotoRecords::Change> heard;

    PhotoRecords::Change change() {
        test::pumpFor(20);
        PhotoRecords::Change all;
        for (const auto& c : std::as_const(heard)) {
            all.waiting = all.waiting || c.waiting;
            all.listed = all.listed || c.listed;
        }
        heard.clear();
        return all;
    }
    PhotoRecord::Id settling(const QString& name = "IMG_0001.JPG") { return photos.settle(kWatch, kCard, kRoot, {.name = name}); }
    PhotoRecord::Id read(bool listed, std::int64_t seconds = 100, const QString& name = "IMG_0001.JPG") {
        const PhotoRecord::Id id = settling(name);
        photos.handOver(id, kCard, kRoot, stamp(20000, seconds), kDigest, 1);
        if (listed) photos.setListed(id);
        return id;
    }
    PhotoRecord::Id in(State state, bool listed, Wait wait = Wait::cardOut) {
        const PhotoRecord::Id id = read(listed);
        if (state != State::read) photos.set(id, state, wait, state == State::failed ? QString("Cannot decode image data") : QString());
        change();
        return id;
    }
};

} // namespace

// Each change of a photo's state, from the watcher, the queue or the folder's controller: the state it ends in
// (none when the photo goes), whether the photos waiting for their card changed, and whether the change is one
// of a listed photo's that the converter's list must follow.
TEST(PhotoRecords, EachStateChange) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    struct Row {
        const char* name;
        std::function<PhotoRecord::Id(Book&)> change;  // returns the photo to look at
        std::optional<State> state;                      // none: gone
        bool waiting = false;
        bool listed = false;
    };
    const OwedPhoto seen{.name = "IMG_0001.JPG", .size = 20000, .modifiedNs = 1, .changedNs = 1, .digest = kDigest, .owedMs = 5};
    const OwedPhoto named{.name = "IMG_0001.JPG", .namedMs = 5, .owedMs = 5};
    const Row rows[] = {
        {"a file begins to settle", [](Book& b) { return b.settling(); }, State::settling},
        {"settling, read and settled: handed over", [](Book& b) { return b.read(false); }, State::read},
        {"settling, its card leaves (read)",
         [&](Book& b) {
             const auto id = b.settling();
             b.change();
             b.photos.owe(id, seen);
             return id;
         },
         State::waitingForCard, true},
        {"settling, its card leaves (named), one of that name read is owed: what was seen outweighs it",
         [&](Book& b) {
             b.photos.oweNamed(kWatch, kCard, seen);
             const auto id = b.settling();
             b.change();
             b.photos.owe(id, named);
             return id;
         },
         std::nullopt, true},
        {"settling, gone before it settled", [](Book& b) {
             const auto id = b.settling();
             b.photos.drop(id);
             return id;
         }, std::nullopt},
        {"named as its card leaves", [&](Book& b) { return b.photos.oweNamed(kWatch, kCard, named); }, State::waitingForCard, true},
        {"waiting, found at its place: it settles there",
         [&](Book& b) {
             const auto id = b.photos.oweNamed(kWatch, kCard, named);
             b.change();
             EXPECT_TRUE(b.photos.claim(id, kCard));
             return id;
         },
         State::settling, true},
        {"found, then gone before it settled: it waits again",
         [&](Book& b) {
             const auto id = b.photos.oweNamed(kWatch, kCard, named);
             b.photos.claim(id, kCard);
             b.change();
             b.photos.drop(id);
             return id;
         },
         State::waitingForCard, true},
        {"waiting, its own card back without it", [&](Book& b) {
             const auto id = b.photos.oweNamed(kWatch, kCard, named);
             b.change();
             b.photos.goneFromItsCard(id);
             return id;
         }, std::nullopt, true},
        {"listed and waiting, its own card back without it", [](Book& b) {
             const auto id = b.in(State::waitingForCard, true);
             b.photos.goneFromItsCard(id);
             return id;
         }, State::failed, true, true},
        {"listed, a run takes it", [](Book& b) {
             const auto id = b.in(State::read, true);
             b.photos.set(id, State::converting);
             return id;
         }, State::converting},
        {"converting, written", [](Book& b) {
             const auto id = b.in(State::converting, true);
             b.photos.set(id, State::done);
             return id;
         }, State::done},
        {"converting, another file at its place", [](Book& b) {
             const auto id = b.in(State::converting, true);
             b.photos.set(id, State::waitingForCard, Wait::anotherFileThere);
             return id;
         }, State::waitingForCard, true},
        {"converting, the output folder's drive out", [](Book& b) {
             const auto id = b.in(State::converting, true);
             b.photos.set(id, State::waitingForOutputDrive);
             return id;
         }, State::waitingForOutputDrive},
        {"converting, failed for a reason of its own", [](Book& b) {
             const auto id = b.in(State::converting, true);
             b.photos.set(id, State::failed, {}, "Cannot decode image data");
             return id;
         }, State::failed},
        {"listed and waiting, found again", [](Book& b) {
             const auto id = b.in(State::waitingForCard, true);
             b.photos.claim(id, kCard);
             b.photos.handOver(id, kCard, kRoot, stamp(20000, 100), kDigest, 2);
             return id;
         }, State::read, true, true},
        {"listed and read, its card left before its taking", [&](Book& b) {
             const auto id = b.in(State::read, true);
             b.photos.oweHandedOver(kWatch, kCard, seen);
             return id;
         }, State::waitingForCard, true, true},
        {"listed and failed, its card left before it was taken again", [&](Book& b) {
             const auto id = b.in(State::failed, true);
             b.photos.oweHandedOver(kWatch, kCard, seen);
             return id;
         }, State::waitingForCard, true, true},
        {"converting, its card left: the conversion says", [&](Book& b) {
             const auto id = b.in(State::converting, true);
             b.photos.oweHandedOver(kWatch, kCard, seen);
             return id;
         }, State::converting},
        {"its entry removed", [](Book& b) {
             const auto id = b.in(State::waitingForCard, true);
             b.photos.forget(id);
             return id;
         }, std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Book book;
        const PhotoRecord::Id id = row.change(book);
        const std::optional<PhotoRecord> photo = book.photos.photo(id);
        if (row.state) {
            ASSERT_TRUE(photo);
            EXPECT_EQ(photo->state, *row.state);
        } else {
            EXPECT_FALSE(photo);
        }
        const PhotoRecords::Change heard = book.change();
        EXPECT_EQ(heard.waiting, row.waiting);
        EXPECT_EQ(heard.listed, row.listed);
    }
}

// A photo waiting for its card is tried on a card whose file at its place may be it (claimed) until that file's read
// hands it over: till then it is owed to its own card as it was known, in the record too. A read that ends otherwise
// (the card leaves, the watch stops, the file proves to be another photo, handed over before or waiting) leaves it
// waiting for its own card, known as before: the other card's file is never owed in its place. One owed by its name
// alone on its own card goes where the file there proves to be another photo of that card: it was that one.
TEST(PhotoRecords, APhotoTriedOnACardStaysOwedToItsOwnUntilItsReadHandsItOver) {
    const QString kOther = "mount:vfat:fusefat:0:52#2", kOtherRoot = "/media/other";
    const OwedPhoto named{.name = "IMG_0001.JPG", .namedMs = 5, .lostMs = 6, .owedMs = 5, .newestBesideMs = 4};
    const OwedPhoto seen{.name = "IMG_0001.JPG", .size = 20000, .modifiedNs = 1, .changedNs = 1, .digest = kDigest, .owedMs = 5};
    const OwedPhoto earlier{.name = "IMG_0001.JPG"};  // an earlier version's, named with no time
    const OwedPhoto otherFile{.name = "IMG_0001.JPG", .size = 30000, .modifiedNs = 9, .changedNs = 9, .digest = kOtherDigest, .owedMs = 9};
    enum class End { cardLeaves, watchStops, anotherPhoto, anotherOwedPhoto, handedOver };
    enum class Then { waits, goes, isThatCards };
    struct Row {
        const char* name;
        OwedPhoto known;
        bool onItsOwnCard;
        End end;
        Then then;
    };
    const Row rows[] = {
        {"owed by name, the other card leaves", named, false, End::cardLeaves, Then::waits},
        {"known by content, the other card leaves", seen, false, End::cardLeaves, Then::waits},
        {"owed by name, its own card leaves again", named, true, End::cardLeaves, Then::waits},
        {"owed by name, the watch stops", named, false, End::watchStops, Then::waits},
        {"an earlier version's, the watch stops", earlier, false, End::watchStops, Then::waits},
        {"owed by name, the file is the other card's photo handed over before", named, false, End::anotherPhoto, Then::waits},
        {"owed by name, the file is its own card's photo handed over before", named, true, End::anotherPhoto, Then::goes},
        {"owed by name, the file's read finds another photo waiting there", named, false, End::anotherOwedPhoto, Then::waits},
        {"owed by name, the file's read finds another photo of its own card waiting there", named, true, End::anotherOwedPhoto, Then::goes},
        {"owed by name, handed over from the other card", named, false, End::handedOver, Then::isThatCards},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Book book;
        const QString triedOn = row.onItsOwnCard ? kCard : kOther, triedRoot = row.onItsOwnCard ? kRoot : kOtherRoot;
        if (row.end == End::anotherPhoto) {
            const PhotoRecord::Id before = book.photos.settle(kWatch, triedOn, triedRoot, {.name = row.known.name});
            book.photos.handOver(before, triedOn, triedRoot, stamp(30000, 9), kOtherDigest, 1);
            book.photos.setListed(before);
            book.photos.set(before, State::done);
        }
        book.photos.load(kWatch, {{kCard, {row.known}}});
        const QList<PhotoRecord> waiting = book.photos.waitingForTheirCard(kWatch);
        ASSERT_EQ(waiting.size(), 1);
        const PhotoRecord was = waiting[0];
        const OwedPhotos owedAsItWas = book.photos.owed(kWatch);
        // Known by what it held, of a card away from both.
        const OwedPhotos alsoOwed{{"uuid:0C0C-0C0C", {otherFile}}};
        if (row.end == End::anotherOwedPhoto) book.photos.load(kWatch, alsoOwed);
        const PhotoRecord::Id begun = book.photos.settle(kWatch, triedOn, triedRoot, {.name = row.known.name, .owedMs = 8});
        ASSERT_TRUE(book.photos.claim(was.id, triedOn, begun));
        EXPECT_FALSE(book.photos.photo(begun)) << "the file's own record stays beside the photo tried there";
        ASSERT_TRUE(book.photos.photo(was.id));
        EXPECT_EQ(book.photos.photo(was.id)->state, State::settling);
        const auto owedNow = [&] {
            OwedPhotos owed = book.photos.owed(kWatch);
            if (row.end == End::anotherOwedPhoto) owed.remove("uuid:0C0C-0C0C");
            return owed;
        };
        EXPECT_EQ(owedNow(), owedAsItWas) << "owed to another card while tried there";

        switch (row.end) {
        case End::cardLeaves: book.photos.owe(was.id, otherFile); break;
        case End::watchStops:
            book.photos.forgetUnread(kWatch);
            book.photos.drop(was.id);
            break;
        case End::anotherOwedPhoto: {
            const QList<PhotoRecord> both = book.photos.waitingForTheirCard(kWatch);
            const auto other = std::find_if(both.cbegin(), both.cend(), [&](const PhotoRecord& p) { return p.id != was.id; });
            ASSERT_NE(other, both.cend());
            ASSERT_TRUE(book.photos.claim(other->id, triedOn, was.id));
            break;
        }
        case End::anotherPhoto:
        case End::handedOver: book.photos.handOver(was.id, triedOn, triedRoot, stamp(30000, 9), kOtherDigest, 10); break;
        }
        const std::optional<PhotoRecord> now = book.photos.photo(was.id);
        switch (row.then) {
        case Then::waits:
            ASSERT_TRUE(now);
            EXPECT_EQ(now->state, State::waitingForCard);
            EXPECT_EQ(now->card, kCard);
            EXPECT_EQ(*now, was) << "not as it was known before";
            EXPECT_EQ(owedNow(), owedAsItWas);
            break;
        case Then::goes: EXPECT_FALSE(now); break;
        case Then::isThatCards:
            ASSERT_TRUE(now);
            EXPECT_EQ(now->state, State::read);
            EXPECT_EQ(now->card, kOther);
            EXPECT_EQ(now->root, kOtherRoot);
            EXPECT_EQ(now->known.digest, kOtherDigest);
            EXPECT_TRUE(now->triedOn.isEmpty());
            break;
        }
    }
}

// A listed photo its card comes back without fails, saying where it was: on its card, for a camera's card (FAT or
// exFAT, known by its serial or by its mount alone), or in the watched folder, for a folder of a computer's disk.
TEST(PhotoRecords, APhotoGoneFromItsPlaceSaysWhereItWas) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const QString onItsCard = "It is no longer where it was on its card", inTheFolder = "It is no longer where it was in the watched folder";
    const std::pair<QString, QString> rows[] = {
        {"uuid:0A0A-0A0A", onItsCard},
        {"uuid:0A0A-0A0A#2", onItsCard},
        {"mount:vfat:fusefat:0:52#2", onItsCard},
        {"mount:exfat:/dev/sdb1:8:17", onItsCard},
        {"uuid:3f1c2a4e-9b7d-4c1e-8a2b-5d6e7f809a1b", inTheFolder},
        {"fsid:1234abcd5678ef90", inTheFolder},
        {"mount:tmpfs:tmpfs:0:40", inTheFolder},
    };
    for (const auto& [card, said] : rows) {
        SCOPED_TRACE(card.toStdString());
        Book book;
        const PhotoRecord::Id id = book.photos.settle(kWatch, card, kRoot, {.name = "IMG_0001.JPG"});
        book.photos.handOver(id, card, kRoot, stamp(20000, 100), kDigest, 1);
        book.photos.setListed(id);
        book.photos.set(id, State::waitingForCard);
        book.photos.goneFromItsCard(id);
        ASSERT_TRUE(book.photos.photo(id));
        EXPECT_EQ(book.photos.photo(id)->failure, said);
    }
}

// A photo handed over again: the same content under new times is the same photo (its record takes the times, no
// new one is made); another content at its place is a new photo. Said as such to whoever takes the hand-over. One
// that failed is taken again only once its file is not the one that failed: handed over again as it was (its card
// back after a run failed it), it stays failed.
TEST(PhotoRecords, ThePhotoHandedOverAgainIsKnownByItsContentNotItsTimes) {
    struct Row {
        const char* name;
        State listedIn;
        std::int64_t seconds;  // its times now; 100 when it was listed
        QString digest;
        bool again, back;
        bool mayMend = false;  // failed for a reason that may mend (a full disk)
    };
    const Row rows[] = {
        {"waiting in the list, touched", State::read, 300, kDigest, true, false},
        {"converted, its mode changed", State::done, 300, kDigest, true, false},
        {"failed, touched: taken again", State::failed, 300, kDigest, true, true},
        {"failed, handed over again as it was: stays failed", State::failed, 100, kDigest, true, false},
        {"waiting for its card, found again", State::waitingForCard, 100, kDigest, true, true},
        {"waiting in the list, another photo at its place", State::read, 300, kOtherDigest, false, false},
        {"failed, rewritten within its times' step: a new photo", State::failed, 100, kOtherDigest, false, false},
        {"failed where it may mend, handed over again as it was: taken again", State::failed, 100, kDigest, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Book book;
        const PhotoRecord::Id listed = book.in(row.listedIn, true);
        if (row.mayMend) book.photos.set(listed, State::failed, Wait::cardOut, "No space left on device", true);
        const PhotoRecord::Id again = book.settling();
        const PhotoRecords::HandedOver handed = book.photos.handOver(again, kCard, kRoot, stamp(20000, row.seconds), row.digest, 3);
        EXPECT_EQ(handed.again, row.again);
        EXPECT_EQ(handed.back, row.back);
        EXPECT_EQ(handed.photo.id, row.again ? listed : again);
        EXPECT_EQ(bool(book.photos.photo(again)), !row.again) << "a second record of one photo";
        const PhotoRecord now = *book.photos.photo(handed.photo.id);
        EXPECT_EQ(now.known.modifiedNs, row.seconds * 1'000'000'000);
        EXPECT_EQ(now.known.digest, row.digest);
        EXPECT_EQ(now.state, row.back ? State::read : row.again ? row.listedIn : State::read);
        EXPECT_EQ(now.failure, now.state == State::failed ? QString("Cannot decode image data") : QString());
    }
}

// What a folder is owed is its photos not converted yet, listed or not, whatever card they wait for; what an
// earlier run owed is known once, also when the same folder is watched again; Stop Watching and Forget keeps the
// listed ones in the list, no longer owed; what another folder's cards owe goes when this one's record is kept.
// Photos handed over to an add that hasn't listed them yet stay for it to list, this folder's no longer owed.
TEST(PhotoRecords, WhatAFolderIsOwed) {
    Book book;
    const PhotoRecord::Id read = book.read(true, 100, "a.jpg"), done = book.read(true, 100, "b.jpg"), failed = book.read(true, 100, "c.jpg"),
                           drive = book.read(true, 100, "d.jpg"), converting = book.read(true, 100, "e.jpg");
    book.photos.settle(kWatch, kCard, kRoot, {.name = "f.jpg", .owedMs = 5});
    book.photos.set(done, State::done);
    book.photos.set(failed, State::failed, {}, "Cannot decode image data");
    book.photos.set(drive, State::waitingForOutputDrive);
    book.photos.set(converting, State::converting);
    const OwedPhotos earlier{{"uuid:0B0B-0B0B", {{.name = "g.jpg", .namedMs = 7}}}, {kCard, {{.name = "a.jpg"}}}};
    book.photos.load(kWatch, earlier);
    book.photos.load(kWatch, earlier);
    book.photos.load("/media/other", {{"uuid:0C0C-0C0C", {{.name = "h.jpg"}}}});
    const auto names = [&](const QString& watch) {
        QStringList all;
        const OwedPhotos owed = book.photos.owed(watch);
        for (auto it = owed.cbegin(); it != owed.cend(); ++it)
            for (const OwedPhoto& p : it.value()) all << it.key() + " " + p.name;
        all.sort();
        return all;
    };
    // One still settling is owed from the moment it was seen, and known by it until it is read.
    EXPECT_EQ(names(kWatch), (QStringList{kCard + " a.jpg", kCard + " d.jpg", kCard + " e.jpg", kCard + " f.jpg", "uuid:0B0B-0B0B g.jpg"}));
    const QList<OwedPhoto> ofTheCard = book.photos.owed(kWatch).value(kCard);
    const auto f = std::find_if(ofTheCard.cbegin(), ofTheCard.cend(), [](const OwedPhoto& p) { return p.name == "f.jpg"; });
    ASSERT_NE(f, ofTheCard.cend());
    EXPECT_FALSE(f->seen());
    EXPECT_EQ(f->namedMs, 5);
    // A stop leaves it untaken: it is owed no more.
    book.photos.forgetUnread(kWatch);
    EXPECT_EQ(names(kWatch), (QStringList{kCard + " a.jpg", kCard + " d.jpg", kCard + " e.jpg", "uuid:0B0B-0B0B g.jpg"}));
    EXPECT_EQ(book.photos.waitingCount(kWatch), 1);
    book.photos.set(read, State::waitingForCard, Wait::anotherFileThere);
    EXPECT_EQ(book.photos.waitingCount(kWatch), 2);
    EXPECT_EQ(book.photos.waitingCount(kWatch, true), 1);

    const PhotoRecord::Id onItsWay = book.read(false, 100, "i.jpg");
    const PhotoRecord::Id otherOnItsWay = book.photos.settle("/media/other", kCard, kRoot, {.name = "j.jpg"});
    book.photos.handOver(otherOnItsWay, kCard, kRoot, stamp(20000, 100), kOtherDigest, 1);

    book.photos.forgetUnlistedBeside(kWatch);
    EXPECT_EQ(names("/media/other"), QStringList{kCard + " j.jpg"});
    book.photos.forgetOwed(kWatch);
    EXPECT_EQ(names(kWatch), QStringList());
    EXPECT_TRUE(book.photos.photo(read)) << "a listed photo stays in the list";
    EXPECT_EQ(book.photos.waitingCount(kWatch), 0);
    for (const PhotoRecord::Id id : {onItsWay, otherOnItsWay}) {
        ASSERT_TRUE(book.photos.photo(id)) << "the record of a photo an add is listing went";
        book.photos.setListed(id);
        EXPECT_TRUE(book.photos.photo(id)->listed);
    }
}

// What a list entry says while its photo waits comes from one place for a watched photo and an added file: a watched
// photo's record waits only in its two waiting states, an added file waits for the drive it was added from where a
// watched photo waits for its card, and for the output folder's drive in the same words unless the drive told its
// own account. A photo the output folder's drive refused failed, and shows its failure instead. In each language,
// each wait has words of its own.
TEST(PhotoWaits, EachWaitSaysWhatItWaitsForAlikeForWatchedAndAddedPhotos) {
    const auto english = qScopeGuard([] { LanguageManager::shared().setLocale(LanguageManager::AppLocale::en); });
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    const auto record = [](State state, Wait wait) {
        PhotoRecord photo;
        photo.state = state;
        photo.wait = wait;
        return photo;
    };
    for (const State state : {State::settling, State::read, State::waitingForCard, State::waitingForOutputDrive, State::converting,
                              State::done, State::failed})
        for (const Wait wait : {Wait::cardOut, Wait::anotherFileThere}) {
            SCOPED_TRACE(testing::Message() << "state " << int(state) << ", wait " << int(wait));
            const std::optional<PhotoWait> expected = state == State::waitingForCard ? std::optional(PhotoWait{PhotoWait::ItsCard{wait}})
                                                      : state == State::waitingForOutputDrive
                                                          ? std::optional(PhotoWait{PhotoWait::OutputDrive{outputDriveWaitNote()}})
                                                          : std::nullopt;
            EXPECT_EQ(waitOf(record(state, wait)), expected);
        }

    const auto addedOn = [](const QString& drive, const QString& identity) { return AddedFile{PhotoIdentity{.fileSystem = identity}, drive}; };
    const AddedFile card = addedOn("/media/card", "uuid:0A0A-0A0A");        // looked for wherever it is mounted
    const AddedFile disk = addedOn("/mnt/disk", "mount:ext4:/dev/sdb1:/");  // looked for at its place alone
    const QString toldByTheDrive = "Can't write to /mnt/out: no drive is mounted at /mnt/out";
    struct Case {
        const char* what;
        PhotoWait wait;
        std::optional<AddedFile> addedFrom;
        std::optional<QString> says;
    };
    const auto itsCard = [](Wait why) { return PhotoWait{PhotoWait::ItsCard{why}}; };
    const PhotoWait outputDrive{PhotoWait::OutputDrive{outputDriveWaitNote()}};
    const QList<Case> cases{
        {"a watched photo's card out", itsCard(Wait::cardOut), {}, "Waits for its card: it is converted once the card is back"},
        {"another file at a watched photo's place", itsCard(Wait::anotherFileThere), {},
         "Waits for its card: another file of that name is there now"},
        {"an added file's drive out, one of an identity of its own", itsCard(Wait::cardOut), card,
         "Waits for the drive it was added from, last at /media/card and looked for wherever it is mounted: it is converted once "
         "the drive is back"},
        {"an added file's drive out, one known by its mount", itsCard(Wait::cardOut), disk,
         "Waits for the drive it was added from, looked for at /mnt/disk: it is converted once the drive is back"},
        {"another file at an added file's place", itsCard(Wait::anotherFileThere), card,
         "Another file is at its place now: waits for the drive it was added from, looked for at /media/card"},
        {"a watched photo's output drive out", outputDrive, {}, "Waits for the output folder's drive: it is converted once the drive is back"},
        {"an added file's output drive out", outputDrive, card, "Waits for the output folder's drive: it is converted once the drive is back"},
        {"an added file's output drive out, as the drive told it", PhotoWait{PhotoWait::OutputDrive{toldByTheDrive}}, card, toldByTheDrive},
        {"refused by the output drive", PhotoWait{PhotoWait::RefusedByOutputDrive{}}, {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(waitNote(c.wait, c.addedFrom ? &*c.addedFrom : nullptr), c.says) << c.what;

    for (const auto locale : {LanguageManager::AppLocale::en, LanguageManager::AppLocale::zh, LanguageManager::AppLocale::zhHant,
                              LanguageManager::AppLocale::ja}) {
        LanguageManager::shared().setLocale(locale);
        SCOPED_TRACE(testing::Message() << "locale " << int(locale));
        // The output drive's wait as an added file's entry holds it, in the language of the moment it began.
        const PhotoWait addedOutputDrive{PhotoWait::OutputDrive{outputDriveWaitNote()}};
        EXPECT_EQ(waitNote(record(State::waitingForOutputDrive, Wait::cardOut)), waitNote(addedOutputDrive, &card));
        QSet<QString> distinct;
        const QList<std::optional<QString>> notes{
            waitNote(record(State::waitingForCard, Wait::cardOut)),  waitNote(record(State::waitingForCard, Wait::anotherFileThere)),
            waitNote(itsCard(Wait::cardOut), &card),                  waitNote(itsCard(Wait::cardOut), &disk),
            waitNote(itsCard(Wait::anotherFileThere), &card),         waitNote(record(State::waitingForOutputDrive, Wait::cardOut))};
        for (const auto& note : notes) {
            ASSERT_TRUE(note && !note->isEmpty());
            distinct.insert(*note);
        }
        EXPECT_EQ(distinct.size(), notes.size()) << QStringList(distinct.cbegin(), distinct.cend()).join(" | ").toStdString();
    }
}
