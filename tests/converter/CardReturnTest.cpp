#include "converter/CardReturn.hpp"

#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace morv;

namespace {

const QString kCardRoot = "/media/card";

// A file's stamp on FAT (times to the 2-s step, its change time its modification time), or kept to the tick.
FileStamp fatStamp(std::int64_t size, std::int64_t seconds) { return {7, 0, size, seconds * 1'000'000'000, seconds * 1'000'000'000}; }
FileStamp tickStamp(std::int64_t size, std::int64_t ns) { return {7, 0, size, ns, ns}; }

Listing cardFiles(std::initializer_list<std::pair<const char*, FileStamp>> files) {
    Listing l;
    for (const auto& [name, stamp] : files) l.insert(name, stamp);
    return l;
}

CardMemory cardThatHeld(const Listing& held, std::initializer_list<std::pair<const char*, const char*>> delivered = {}) {
    CardMemory card;
    card.root = kCardRoot;
    card.listing = held;
    for (const auto& [name, digest] : delivered) card.delivered.insert(kCardRoot + "/" + name, {held.value(name), digest, QString(digest) + "-head"});
    return card;
}

} // namespace

// What a card seen before brings back is what differs from what it held, whatever the times say: a camera's clock
// behind or ahead dates a new photo anywhere, and a copy that kept its source's times leaves the stamp of what it
// replaced. A file's content is read only where its size is that of what was handed over: its first blocks where
// its times are as they were, the whole of it where they changed, and, on a file system of fine times, nothing where
// its stamp holds. A rewrite of the same size that keeps its times and its first blocks goes unseen.
TEST(CardReturn, ACardBringsBackWhatDiffersFromWhatItHeld) {
    const std::int64_t left = 1'734'000'000;  // about when the card left, on this computer's clock
    const Listing held = cardFiles({{"BEFORE.JPG", fatStamp(100, 900'000'000)}, {"IMG_0001.JPG", fatStamp(4096, left - 20)},
                                  {"IMG_0002.JPG", fatStamp(4096, left - 10)}});
    struct Case {
        const char* what;
        Listing now;
        QHash<QString, QString> content;  // what a read of a file finds, by name; the digest it was handed over with else
        QStringList brought;
        QStringList read;   // whole
        QStringList heads;  // its first blocks only
        QHash<QString, QString> head{};  // what a read of a file's first blocks finds, by name
    };
    const Case cases[] = {
        {"back unchanged", held, {}, {}, {}, {"IMG_0001.JPG", "IMG_0002.JPG"}},
        {"new photos of a clock behind, ahead and of this computer's",
         cardFiles({{"BEFORE.JPG", fatStamp(100, 900'000'000)}, {"IMG_0001.JPG", fatStamp(4096, left - 20)}, {"IMG_0002.JPG", fatStamp(4096, left - 10)},
                  {"IMG_0003.JPG", fatStamp(4096, left - 60)}, {"IMG_0004.JPG", fatStamp(4096, left - 5 * 3600)},
                  {"IMG_0005.JPG", fatStamp(4096, left + 2 * 3600)}, {"DCIM/IMG_0006.JPG", fatStamp(4096, left + 30)}}),
         {},
         {"DCIM/IMG_0006.JPG", "IMG_0003.JPG", "IMG_0004.JPG", "IMG_0005.JPG"},
         {},
         {"IMG_0001.JPG", "IMG_0002.JPG"}},
        {"a photo rewritten with its old times", held, {{"IMG_0002.JPG", "rewritten"}}, {"IMG_0002.JPG"}, {}, {"IMG_0001.JPG", "IMG_0002.JPG"},
         {{"IMG_0002.JPG", "rewritten-head"}}},
        {"a photo rewritten with its old times and first blocks", held, {{"IMG_0002.JPG", "rewritten"}}, {}, {}, {"IMG_0001.JPG", "IMG_0002.JPG"}},
        {"a photo only touched", cardFiles({{"BEFORE.JPG", fatStamp(100, 900'000'000)}, {"IMG_0001.JPG", fatStamp(4096, left + 50)}, {"IMG_0002.JPG", fatStamp(4096, left - 10)}}),
         {}, {}, {"IMG_0001.JPG"}, {"IMG_0002.JPG"}},
        {"a photo re-dated and rewritten", cardFiles({{"BEFORE.JPG", fatStamp(100, 900'000'000)}, {"IMG_0001.JPG", fatStamp(4096, left + 50)}, {"IMG_0002.JPG", fatStamp(4096, left - 10)}}),
         {{"IMG_0001.JPG", "rewritten"}}, {"IMG_0001.JPG"}, {"IMG_0001.JPG"}, {"IMG_0002.JPG"}},
        {"a photo of another size, its time older",
         cardFiles({{"BEFORE.JPG", fatStamp(100, 900'000'000)}, {"IMG_0001.JPG", fatStamp(5000, left - 3600)}, {"IMG_0002.JPG", fatStamp(4096, left - 10)}}),
         {}, {"IMG_0001.JPG"}, {}, {"IMG_0002.JPG"}},
        {"a file never read, of other times",
         cardFiles({{"BEFORE.JPG", fatStamp(100, 800'000'000)}, {"IMG_0001.JPG", fatStamp(4096, left - 20)}, {"IMG_0002.JPG", fatStamp(4096, left - 10)}}),
         {}, {"BEFORE.JPG"}, {}, {"IMG_0001.JPG", "IMG_0002.JPG"}},
        {"photos deleted", cardFiles({{"IMG_0002.JPG", fatStamp(4096, left - 10)}}), {}, {}, {}, {"IMG_0002.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CardMemory card = cardThatHeld(held, {{"IMG_0001.JPG", "one"}, {"IMG_0002.JPG", "two"}});
        QStringList read, heads;
        const QStringList brought = broughtBack(
            card, c.now,
            [&](const QString& path) {
                const QString name = path.mid(kCardRoot.size() + 1);
                read.append(name);
                return c.content.value(name, card.delivered.value(path).digest);
            },
            [&](const QString& path) {
                const QString name = path.mid(kCardRoot.size() + 1);
                heads.append(name);
                return c.head.value(name, card.delivered.value(path).head);
            });
        EXPECT_EQ(brought, c.brought);
        read.sort();
        heads.sort();
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(heads, c.heads);
    }

    // Times kept to the tick tell an unchanged file without a read; a copy that kept its source's times has a new
    // change time.
    const Listing fine = cardFiles({{"IMG_0001.JPG", tickStamp(4096, 1'500'000'001)}});
    const CardMemory card = cardThatHeld(fine, {{"IMG_0001.JPG", "one"}});
    QStringList read;
    const auto digestOf = [&](const QString& path) {
        read.append(path);
        return QString("other");
    };
    EXPECT_EQ(broughtBack(card, fine, digestOf, digestOf), QStringList{});
    EXPECT_EQ(read, QStringList{});
    FileStamp copied = tickStamp(4096, 1'500'000'001);
    copied.changedNs += 5'000'000'000;
    EXPECT_EQ(broughtBack(card, cardFiles({{"IMG_0001.JPG", copied}}), digestOf, digestOf), QStringList{"IMG_0001.JPG"});
    EXPECT_EQ(read, QStringList{kCardRoot + "/IMG_0001.JPG"});
}

// Which card an anonymous one at the path is: of the cards of its kind met, one whose files it holds as they were,
// those it no longer holds (deleted while it was out) saying nothing; the one whose files it holds the most of;
// else one of its own. A held file re-dated while out is told by its content where it was read; one never read
// says nothing. Held photos of the size and time to the 2 s they were handed over with tell it by their first
// blocks: where none is as it was, they are another camera's photos of those names copied within the step (another
// card, though a file never read holds), and a copy that kept the times it replaced says nothing beside one as it
// was. First blocks not read as the card came are read until one is as it was, a few at most. A card known only by the photos it owes (an earlier run's) holds one of them, else another card
// would take its key. A card with an identity of its own is that.
TEST(CardReturn, AnAnonymousCardIsToldByTheFilesItHolds) {
    const QString kind = "mount:vfat:fusefat:0:52";
    const Listing a = cardFiles({{"IMG_0001.JPG", fatStamp(4096, 100)}, {"IMG_0002.JPG", fatStamp(4096, 102)}, {"NOTES.TXT", fatStamp(50, 90)}});
    const Listing b = cardFiles({{"IMG_0001.JPG", fatStamp(3000, 500)}});
    QHash<QString, CardMemory> cards;
    cards.insert(kind, cardThatHeld(a, {{"IMG_0001.JPG", "one"}, {"IMG_0002.JPG", "two"}}));
    cards.insert(kind + "#2", cardThatHeld(b));
    CardMemory onlyOwed = cardThatHeld(cardFiles({{"OWED.JPG", fatStamp(10, 1)}}));
    cards.insert("mount:vfat:fusefat:0:60", onlyOwed);
    // An earlier run's card, known only by the photo it owes.
    cards.insert("mount:vfat:fusefat:0:70", CardMemory{});
    const OwedPhotos owed{{"mount:vfat:fusefat:0:60", {{.name = "OWED.JPG"}}}, {"mount:vfat:fusefat:0:70", {{.name = "EARLIER.JPG"}}}};
    struct Case {
        const char* what;
        QString identity;
        Listing now;
        QString key;
        bool told;
        QHash<QString, QString> content{};  // what a read of a file finds, by name; the digest it was handed over with else
        QHash<QString, QString> heads{};    // what a read of a file's first blocks finds; those it was handed over with else
        bool headsAtHand = true;            // read as the card came
        qsizetype headReads = 0;            // first blocks read by the question
    };
    const Listing photos = cardFiles({{"IMG_0001.JPG", fatStamp(4096, 100)}, {"IMG_0002.JPG", fatStamp(4096, 102)}});
    const Listing redated = cardFiles({{"IMG_0001.JPG", fatStamp(4096, 104)}, {"IMG_0002.JPG", fatStamp(4096, 102)}, {"IMG_0003.JPG", fatStamp(4096, 10)}});
    const Case cases[] = {
        {"a card of an identity of its own", "uuid:0A0A-0A0A", a, "uuid:0A0A-0A0A", true},
        {"back as it was, at another device number", "mount:vfat:fusefat:0:53", a, kind, true},
        {"back as it was, its first blocks not read as it came", kind, a, kind, true, {}, {}, false, 1},
        {"another camera's photos of those names, sizes and times", kind, a, kind + "#3", false, {}, {{"IMG_0001.JPG", "x"}, {"IMG_0002.JPG", "y"}}},
        {"those, without the file never read", kind, photos, kind + "#3", false, {}, {{"IMG_0001.JPG", "x"}, {"IMG_0002.JPG", "y"}}},
        {"one of them rewritten keeping its times, the other as it was", kind, a, kind, true, {}, {{"IMG_0001.JPG", "x"}}},
        {"that, their first blocks not read as it came", kind, a, kind, true, {}, {{"IMG_0001.JPG", "x"}}, false, 2},
        {"those, their first blocks not read as it came", kind, a, kind + "#3", false, {}, {{"IMG_0001.JPG", "x"}, {"IMG_0002.JPG", "y"}}, false, 2},
        {"back with a new photo", kind, cardFiles({{"IMG_0001.JPG", fatStamp(4096, 100)}, {"IMG_0002.JPG", fatStamp(4096, 102)}, {"IMG_0003.JPG", fatStamp(4096, 10)}}), kind, true},
        {"back with a photo deleted", kind, cardFiles({{"IMG_0002.JPG", fatStamp(4096, 102)}, {"IMG_0003.JPG", fatStamp(4096, 10)}}), kind, true},
        {"a held photo re-dated, its content as handed over", kind, redated, kind, true},
        {"only a held photo re-dated, with a new one", kind, cardFiles({{"IMG_0001.JPG", fatStamp(4096, 104)}, {"IMG_0003.JPG", fatStamp(4096, 10)}}), kind, true},
        {"a held photo changed: another card", kind, redated, kind + "#3", false, {{"IMG_0001.JPG", "other"}}},
        {"a held file never read re-dated says nothing", kind, cardFiles({{"IMG_0001.JPG", fatStamp(4096, 100)}, {"NOTES.TXT", fatStamp(50, 96)}}), kind, true},
        {"only a file never read, re-dated: another card", kind, cardFiles({{"NOTES.TXT", fatStamp(50, 96)}}), kind + "#3", false},
        {"none of its files: another card", kind, cardFiles({{"IMG_0009.JPG", fatStamp(4096, 100)}}), kind + "#3", false},
        {"the other card", kind, b, kind + "#2", true},
        {"a card that held only what it owes, holding it", "mount:vfat:fusefat:0:60", cardFiles({{"OWED.JPG", fatStamp(10, 1)}}), "mount:vfat:fusefat:0:60", false},
        {"an earlier run's card, holding what it owes", kind, cardFiles({{"EARLIER.JPG", fatStamp(10, 1)}, {"NEW.JPG", fatStamp(10, 3)}}), "mount:vfat:fusefat:0:70", false},
        {"another card, holding none of what an earlier run's card owes", kind, cardFiles({{"OTHER.JPG", fatStamp(10, 1)}}), kind + "#3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CardMemory& held = cards[kind];
        qsizetype headReads = 0;
        const CardFound found = whichCard(
            cards, c.identity, c.now, std::nullopt, owed,
            [&](const QString& name) { return c.content.value(name, held.delivered.value(kCardRoot + "/" + name).digest); },
            [&](const QString& name, bool read) {
                if (!c.headsAtHand && !read) return QString();
                headReads += !c.headsAtHand;
                return c.heads.value(name, held.delivered.value(kCardRoot + "/" + name).head);
            });
        EXPECT_EQ(found.key, c.key);
        EXPECT_EQ(found.toldByItsFiles, c.told);
        EXPECT_EQ(headReads, c.headReads);
    }
}

// A card whose other files are all gone (deleted while it was out), or that held none, is told by a photo it owes
// that was read whole: at its place of the size and times it was read with, and of its content. Another card's
// photo of that name, size and times but of other content is not it; nor is one of other times (content is read
// only where size and times hold), nor a photo owed by its name alone, which says nothing of what it holds.
TEST(CardReturn, ACardWithNoneOfItsOtherFilesLeftIsToldByAPhotoItOwesAsItWasRead) {
    const QString kind = "mount:vfat:fusefat:0:52";
    const FileStamp owedStamp = fatStamp(4096, 104);
    const OwedPhoto owedPhoto{.name = "IMG_0003.JPG", .size = 4096, .modifiedNs = owedStamp.modifiedNs, .changedNs = owedStamp.changedNs,
                              .digest = "three"};
    QHash<QString, CardMemory> cards;
    cards.insert(kind, cardThatHeld(cardFiles({{"IMG_0001.JPG", fatStamp(4096, 100)}, {"IMG_0002.JPG", fatStamp(4096, 102)}, {"IMG_0003.JPG", owedStamp}}),
                                    {{"IMG_0001.JPG", "one"}, {"IMG_0002.JPG", "two"}}));
    cards.insert(kind + "#2", cardThatHeld(cardFiles({{"ONLY.JPG", fatStamp(5000, 300)}})));
    cards.insert(kind + "#3", cardThatHeld(cardFiles({{"IMG_0001.JPG", fatStamp(3000, 500)}, {"NAMED.JPG", fatStamp(3000, 502)}})));
    OwedPhoto only = owedPhoto;
    only.name = "ONLY.JPG";
    only.size = 5000;
    only.modifiedNs = only.changedNs = fatStamp(5000, 300).modifiedNs;
    only.digest = "only";
    const OwedPhotos owed{{kind, {owedPhoto}}, {kind + "#2", {only}}, {kind + "#3", {{.name = "NAMED.JPG"}}}};
    struct Case {
        const char* what;
        Listing now;
        QString key;
        bool told;
        qsizetype reads;  // files read whole
        QHash<QString, QString> content{};  // what a read of a file finds, by name; what it was read with else
    };
    const Case cases[] = {
        {"only the photo it owes, as it was read", cardFiles({{"IMG_0003.JPG", owedStamp}}), kind, true, 1},
        {"the photo it owes and new photos", cardFiles({{"IMG_0003.JPG", owedStamp}, {"IMG_0009.JPG", fatStamp(4096, 10)}}), kind, true, 1},
        {"it held only the photo it owes", cardFiles({{"ONLY.JPG", fatStamp(5000, 300)}}), kind + "#2", true, 1},
        {"another card's photo of that name, size and times", cardFiles({{"IMG_0003.JPG", owedStamp}}), kind + "#4", false, 1,
         {{"IMG_0003.JPG", "another"}}},
        {"that photo re-dated", cardFiles({{"IMG_0003.JPG", fatStamp(4096, 110)}}), kind + "#4", false, 0},
        {"that photo of another size", cardFiles({{"IMG_0003.JPG", fatStamp(4000, 104)}}), kind + "#4", false, 0},
        {"a photo owed by its name alone", cardFiles({{"NAMED.JPG", fatStamp(3000, 502)}}), kind + "#4", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList read;
        const CardFound found = whichCard(
            cards, kind, c.now, std::nullopt, owed,
            [&](const QString& name) {
                read.append(name);
                if (c.content.contains(name)) return c.content.value(name);
                return name == "ONLY.JPG" ? only.digest : name == owedPhoto.name ? owedPhoto.digest : QString();
            },
            [](const QString&, bool) { return QString(); });
        EXPECT_EQ(found.key, c.key);
        EXPECT_EQ(found.toldByItsFiles, c.told);
        EXPECT_EQ(read.size(), c.reads) << read.join(' ').toStdString();
    }
}

// Whether the file at a photo's place is the photo owed there. A photo read whole is decided by its content, where
// its size says it may be. One owed by its name alone is taken on a card of an identity of its own only from that
// card; on a card without one told by the files it held when it left, whatever its time; on one known only by the
// photos it owes, where its time says it is newer than the card's other files, and, on another card of
// its kind, where it was written, by that card's clock, a whole time step before the moment its card was found gone:
// a file the step leaves in doubt may be the card's at the path now, whose photo is never taken for another's.
TEST(CardReturn, AnOwedPhotoIsTakenWhereWhatIsAtItsPlaceMayBeIt) {
    QTemporaryDir folder;
    const QString path = folder.filePath("IMG_0001.JPG");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(100, 'x')) == 100);
    file.close();
    const auto stamp = fileStampAt(path);
    ASSERT_TRUE(stamp);
    const std::int64_t changedMs = stamp->changedNs / 1'000'000;
    const auto named = [&](std::int64_t lostMs, std::optional<std::int64_t> offset = 0) {
        OwedPhoto photo{.name = "IMG_0001.JPG"};
        photo.namedMs = changedMs - 3'600'000;
        photo.newestBesideMs = changedMs - 60'000;
        photo.lostMs = lostMs;
        photo.clockOffsetMs = offset;
        return photo;
    };
    OwedPhoto seen{.name = "IMG_0001.JPG", .size = 100, .modifiedNs = 1, .changedNs = 1, .digest = "d"};
    // Dated well before its card's other files and its naming: a camera's clock behind, or a copy that kept its times.
    OwedPhoto older = named(0);
    older.newestBesideMs = changedMs + 120'000;
    older.namedMs = changedMs + 3'600'000;
    OwedPhoto otherSize = seen;
    otherSize.size = 101;
    struct Case {
        const char* what;
        OwedPhoto photo;
        ItsCard card;
        bool cardOfItsOwn;
        OwedThere there;
    };
    const Case cases[] = {
        {"read whole, of its size", seen, ItsCard::another, false, OwedThere::ifItsContentIs},
        {"read whole, of another size", otherSize, ItsCard::itsOwn, true, OwedThere::no},
        {"by name, on its own card of an identity", named(0), ItsCard::itsOwn, true, OwedThere::yes},
        {"by name, on another card of an identity", named(0), ItsCard::another, true, OwedThere::no},
        {"by name, newer than its card's files, on a card known by what it owes", named(changedMs - 60'000), ItsCard::byWhatItOwes, false, OwedThere::yes},
        {"by name, older than its card's files, on a card known by what it owes", older, ItsCard::byWhatItOwes, false, OwedThere::no},
        {"by name, older than its card's files, on its card told by its files", older, ItsCard::itsOwn, false, OwedThere::yes},
        {"by name, on another card, written before its card was found gone", named(changedMs + 1000), ItsCard::another, false, OwedThere::yes},
        {"by name, on another card, written as its card was found gone", named(changedMs), ItsCard::another, false, OwedThere::no},
        {"by name, on another card, written after its card was found gone", named(changedMs - 1500), ItsCard::another, false, OwedThere::no},
        {"by name, on another card, written a minute after its card left", named(changedMs - 60'000), ItsCard::another, false, OwedThere::no},
        {"by name, on another card, its card's clock unknown", named(changedMs + 1000, std::nullopt), ItsCard::another, false, OwedThere::no},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isOwedPhoto(c.photo, path, c.card, c.cardOfItsOwn, std::chrono::milliseconds(5000)), c.there);
    }
}

// A file's first blocks, as a card's return reads them: the same for files that differ only past them, another for
// files that differ within them; the whole of a short file; nothing for what is no regular file or can't be read (a
// FIFO is not waited on).
TEST(CardReturn, AFilesHeadIsItsFirstBlocks) {
    QTemporaryDir folder;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(folder.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return folder.filePath(name);
    };
    QByteArray photo(3 * kHeadBytes, 'p');
    const QString one = write("one.jpg", photo);
    photo[kHeadBytes + 10] = 'x';
    const QString pastItsHead = write("past.jpg", photo);
    photo[10] = 'x';
    const QString withinItsHead = write("within.jpg", photo);
    const QString shortFile = write("short.jpg", "abc");
    const QString fifo = folder.filePath("fifo.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    EXPECT_FALSE(headDigest(one).isEmpty());
    EXPECT_EQ(headDigest(pastItsHead), headDigest(one));
    EXPECT_NE(headDigest(withinItsHead), headDigest(one));
    EXPECT_EQ(headDigest(shortFile), bytesDigest("abc", 3));
    for (const QString& none : {fifo, folder.path(), folder.filePath("missing.jpg")}) {
        SCOPED_TRACE(none.toStdString());
        EXPECT_EQ(headDigest(none), QString());
    }
}

// The heads a listing reads as it goes are those headDigest reads: a file's, a link's as its file's, and nothing for
// what is no regular file (a FIFO is not waited on). Only the files asked for are read.
TEST(CardReturn, AListingReadsTheHeadsAskedForAsHeadDigestReadsThem) {
    QTemporaryDir folder;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(folder.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    };
    ASSERT_TRUE(QDir(folder.path()).mkpath("DCIM"));
    QByteArray photo(2 * kHeadBytes, 'p');
    write("one.jpg", photo);
    photo[10] = 'x';
    write("DCIM/two.jpg", photo);
    write("short.jpg", "abc");
    write("unasked.jpg", "unasked");
    const auto at = [&](const char* name) { return QFile::encodeName(folder.filePath(name)); };
    ASSERT_EQ(::symlink("one.jpg", at("link.jpg").constData()), 0);
    ASSERT_EQ(::symlink("DCIM", at("folder-link").constData()), 0);
    ASSERT_EQ(::mkfifo(at("fifo.jpg").constData(), 0600), 0);

    QHash<QString, QString> heads;
    QHash<QString, qint64> askedAt;
    const auto listing = listingOf(folder.path(), [&](const QString& name, const FileStamp& stamp) {
        askedAt.insert(name, stamp.size);
        return name != "unasked.jpg";
    }, &heads);
    ASSERT_TRUE(listing);
    const QHash<QString, QString> expected{
        {"one.jpg", headDigest(folder.filePath("one.jpg"))},
        {"DCIM/two.jpg", headDigest(folder.filePath("DCIM/two.jpg"))},
        {"short.jpg", bytesDigest("abc", 3)},
        {"link.jpg", headDigest(folder.filePath("one.jpg"))},
        {"fifo.jpg", QString()},
    };
    EXPECT_EQ(heads, expected);
    EXPECT_NE(heads.value("DCIM/two.jpg"), heads.value("one.jpg"));
    // Asked of each file by its stamp: a link's is its file's.
    EXPECT_EQ(askedAt.value("link.jpg", -1), 2 * kHeadBytes);
    EXPECT_EQ(QSet<QString>(askedAt.keyBegin(), askedAt.keyEnd()), QSet<QString>(listing->keyBegin(), listing->keyEnd()));
    EXPECT_FALSE(listing->contains("folder-link"));
}
