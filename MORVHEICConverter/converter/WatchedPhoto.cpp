#include "converter/WatchedPhoto.hpp"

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
        const QString serial = fs.mid(5).section(u'@', 0, 0);
        return serial.size() == 9 && serial[4] == u'-';
    }
    return fs.startsWith(QLatin1String("mount:vfat:")) || fs.startsWith(QLatin1String("mount:exfat:")) ||
           fs.startsWith(QLatin1String("mount:msdos:"));
}

QString cardFileSystem(const QString& card) {
    const qsizetype hash = card.lastIndexOf(u'#');
    if (hash <= 0) return card;
    bool number = false;
    card.mid(hash + 1).toUInt(&number);
    return number ? card.left(hash) : card;
}

PhotoIdentity identityOf(const WatchedPhoto& photo) {
    return {cardFileSystem(photo.card), FileStamp{0, 0, photo.known.size, photo.known.modifiedNs, photo.known.changedNs}, false,
            photo.known.digest, {}};
}

AtItsPlace whatIsAtItsPlace(const PhotoIdentity& photo, const FileStamp& now, const std::function<QString()>& fileSystemNow) {
    if (now.size != photo.stamp.size) return AtItsPlace::anotherFile;
    if (itsDriveTells(photo) && fileSystemNow() != photo.fileSystem) return AtItsPlace::anotherFile;
    if (photo.timesTell && !now.coarseTimes() && now.sameContent(photo.stamp)) return AtItsPlace::itsPhoto;
    return AtItsPlace::askItsContent;
}

bool itsCardIsOut(const WatchedPhoto& photo) {
    if (photo.root.isEmpty()) return false;
    // Nothing to read there (a card's mount point left empty, a folder moved away), or another file system: the
    // disk below an unmounted card, or another card.
    const QString there = fileSystemIdentity(photo.root);
    return there.isEmpty() || there != cardFileSystem(photo.card);
}

std::optional<QString> waitNote(const WatchedPhoto& photo) {
    using State = WatchedPhoto::State;
    if (photo.state == State::waitingForCard && photo.wait == WatchedPhoto::Wait::anotherFileThere)
        return localized("等待它的存储卡:现在那里是另一个同名文件", "Waits for its card: another file of that name is there now",
                         "等待它的記憶卡:現在那裡是另一個同名檔案", "自分のカードを待っています:今そこにあるのは同じ名前の別のファイルです");
    if (photo.state == State::waitingForCard)
        return localized("等待它的存储卡:卡插回后就会转换", "Waits for its card: it is converted once the card is back",
                         "等待它的記憶卡:卡插回後就會轉換", "自分のカードを待っています:カードが戻ると変換します");
    if (photo.state == State::waitingForOutputDrive) return outputDriveWaitNote();
    return std::nullopt;
}

QString outputDriveWaitNote() {
    return localized("等待输出文件夹所在的磁盘:磁盘接回后就会转换", "Waits for the output folder's drive: it is converted once the drive is back",
                     "等待輸出資料夾所在的磁碟:磁碟接回後就會轉換", "出力先のドライブを待っています:ドライブが戻ると変換します");
}

} // namespace morv
