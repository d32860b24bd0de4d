/*
 * Answers questions about one photo from its record: which drive it belongs to, whether the file
 * at its place is still it, what it waits for and what its entry says meanwhile. Nothing is kept
 * here between calls. Identities are prefixed strings, and a card key may carry a "#<n>" that
 * cardFileSystem strips before any comparison. identityOf turns a record into the identity that
 * whatIsAtItsPlace weighs against the file's present stamp. For the entry, waitOf turns a state
 * into a wait, and waitNote turns the wait into text.
 */
#include "converter/PhotoRecord.hpp"

#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"

namespace morv {

// A file system known only by its mount (no UUID, no id of its own): the kernel gives the next such mount (another
// card through the same driver) the same device number, so that identity alone can't tell two cards apart.
bool anonymousCard(const QString& identity) { return identity.startsWith(QLatin1String("mount:")); }

bool cameraCard(const QString& card) {
    const QString fs = cardFileSystem(card);
    // A FAT or exFAT volume serial: eight hex digits, as "XXXX-XXXX".
    if (fs.startsWith(QLatin1String("uuid:"))) {
        // Skips "uuid:" and drops everything from the first '@': "uuid:1A2B-3C4D" leaves nine
        // characters with a dash at index 4, while a 36-character UUID fails the size test.
        const QString serial = fs.mid(5).section(u'@', 0, 0);
        return serial.size() == 9 && serial[4] == u'-';
    }
    return fs.startsWith(QLatin1String("mount:vfat:")) || fs.startsWith(QLatin1String("mount:exfat:")) ||
           fs.startsWith(QLatin1String("mount:msdos:"));
}

QString cardFileSystem(const QString& card) {
    const qsizetype hash = card.lastIndexOf(u'#');
    // No '#' gives -1, and one at the start would leave an empty identity: both keep the key
    // whole.
    if (hash <= 0) return card;
    bool number = false;
    card.mid(hash + 1).toUInt(&number);
    // "uuid:1A2B-3C4D#2" gives "uuid:1A2B-3C4D"; a '#' with no number after it belongs to the
    // identity and stays.
    return number ? card.left(hash) : card;
}

PhotoIdentity identityOf(const PhotoRecord& photo) {
    if (photo.added) return photo.added->identity;
    // Device and inode are 0 and timesTell is false, so a watched photo of matching size and drive
    // is settled by its content. One never read has size -1, which no file has, and so counts as
    // another file.
    return {cardFileSystem(photo.card), FileStamp{0, 0, photo.known.size, photo.known.modifiedNs, photo.known.changedNs}, false,
            photo.known.digest, {}};
}

AtItsPlace whatIsAtItsPlace(const PhotoIdentity& photo, const FileStamp& now, const std::function<QString()>& fileSystemNow) {
    // The cheapest test comes first: a different size settles it without asking the drive.
    if (now.size != photo.stamp.size) return AtItsPlace::anotherFile;
    if (itsDriveTells(photo) && fileSystemNow() != photo.fileSystem) return AtItsPlace::anotherFile;
    // Equal times count only if both sides can vouch for them: coarse ones on the file now lead to
    // the content check, even where timesTell is set.
    if (photo.timesTell && !now.coarseTimes() && now.sameContent(photo.stamp)) return AtItsPlace::itsPhoto;
    return AtItsPlace::askItsContent;
}

bool itsCardIsOut(const PhotoRecord& photo) {
    // A photo not seen in this run, or an added one, has no root to ask about, so it isn't
    // reported as out.
    if (photo.root.isEmpty()) return false;
    // Nothing to read there (a card's mount point left empty, a folder moved away), or another file system: the
    // disk below an unmounted card, or another card.
    const QString there = fileSystemIdentity(photo.root);
    return there.isEmpty() || there != cardFileSystem(photo.card);
}

std::optional<PhotoWait> waitOf(const PhotoRecord& photo) { return waitOf(photo.state, photo.wait); }

std::optional<PhotoWait> waitOf(PhotoRecord::State state, PhotoRecord::Wait wait) {
    if (state == PhotoRecord::State::waitingForCard) return PhotoWait{PhotoWait::ItsCard{wait}};
    // The note is made at this call, so it is in the language of this moment.
    if (state == PhotoRecord::State::waitingForOutputDrive) return PhotoWait{PhotoWait::OutputDrive{outputDriveWaitNote()}};
    return std::nullopt;
}

namespace {

QString itsCardNote(PhotoRecord::Wait why) {
    if (why == PhotoRecord::Wait::anotherFileThere)
        return localized("等待它的存储卡:现在那里是另一个同名文件", "Waits for its card: another file of that name is there now",
                         "等待它的記憶卡:現在那裡是另一個同名檔案", "自分のカードを待っています:今そこにあるのは同じ名前の別のファイルです");
    return localized("等待它的存储卡:卡插回后就会转换", "Waits for its card: it is converted once the card is back",
                     "等待它的記憶卡:卡插回後就會轉換", "自分のカードを待っています:カードが戻ると変換します");
}

QString itsDriveNote(PhotoRecord::Wait why, const AddedFile& added) {
    if (why == PhotoRecord::Wait::anotherFileThere)
        return localized("现在那里是另一个文件:等待添加它时所在的磁盘(在 %1 寻找)",
                         "Another file is at its place now: waits for the drive it was added from, looked for at %1",
                         "現在那裡是另一個檔案:等待加入它時所在的磁碟(在 %1 尋找)",
                         "今その場所には別のファイルがあります:追加元のドライブを待っています(%1 で探しています)")
            .arg(added.drive);
    // Only a drive that can be recognised at another mount point is said to be looked for
    // everywhere; for the others the note names the one place searched.
    if (canBeFoundElsewhere(added.identity.fileSystem))
        return localized("等待添加它时所在的磁盘(上次在 %1,挂载在哪里都会找到):磁盘接回后就会转换",
                         "Waits for the drive it was added from, last at %1 and looked for wherever it is mounted: it is "
                         "converted once the drive is back",
                         "等待加入它時所在的磁碟(上次在 %1,掛載在哪裡都會找到):磁碟接回後就會轉換",
                         "追加元のドライブを待っています(前回は %1、どこにマウントされても探します):ドライブが戻ると変換します")
            .arg(added.drive);
    return localized("等待添加它时所在的磁盘(在 %1 寻找):磁盘接回后就会转换",
                     "Waits for the drive it was added from, looked for at %1: it is converted once the drive is back",
                     "等待加入它時所在的磁碟(在 %1 尋找):磁碟接回後就會轉換",
                     "追加元のドライブを待っています(%1 で探しています):ドライブが戻ると変換します")
        .arg(added.drive);
}

} // namespace

std::optional<QString> waitNote(const PhotoWait& wait, const AddedFile* added) {
    // `added` alone picks the wording: with it the note names the drive's mount point, without it
    // just the card.
    if (const auto* card = wait.itsCard()) return added ? itsDriveNote(card->why, *added) : itsCardNote(card->why);
    if (const auto* out = wait.outputDrive()) return out->says;
    if (wait.behindStoppedConversion())
        return localized("等待已停止的转换结束:它的编码无法中途打断", "Waits for the stopped conversion to end: its encode can't be cut short",
                         "等待已停止的轉換結束:它的編碼無法中途打斷", "停止した変換が終わるのを待っています:エンコードは途中で中断できません");
    // A refused one failed: its entry shows its failure.
    return std::nullopt;
}

std::optional<QString> waitNote(const PhotoRecord& photo) {
    const auto wait = waitOf(photo);
    return wait ? waitNote(*wait) : std::nullopt;
}

QString outputDriveWaitNote() {
    return localized("等待输出文件夹所在的磁盘:磁盘接回后就会转换", "Waits for the output folder's drive: it is converted once the drive is back",
                     "等待輸出資料夾所在的磁碟:磁碟接回後就會轉換", "出力先のドライブを待っています:ドライブが戻ると変換します");
}

} // namespace morv
