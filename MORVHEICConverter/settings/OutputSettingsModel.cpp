#include "settings/OutputSettingsModel.hpp"

#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "settings/OutputFolderReveal.hpp"
#include "settings/SignatureStore.hpp"

#include <QDateTime>
#include <QDir>
#include <QTextBoundaryFinder>

namespace morv {
namespace {

const QString kOutputBookmarkKey = QStringLiteral("morv.export.outputBookmark");
// How long the start waits for the output folder's drive before it goes on without its answer.
constexpr std::chrono::milliseconds kRestorePatience{200};
// How often the output folder's drive is asked whether it is back, while it is out.
constexpr std::chrono::milliseconds kDriveBackInterval{2000};
// How long after a drive that held the start up answers its sweep waits: the writes the hang held (of runs killed
// meanwhile) land as it answers, and their writers let go of their temporaries, which the drive then stamps (FAT
// to 2 s).
constexpr std::chrono::milliseconds kHeldUpSettle{3000};

constexpr int kSignatureTextLimit = 40;

// The first `limit` user-perceived characters (grapheme clusters) of the text.
QString firstGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
        if (++count == limit) return text.left(pos);
    }
    return text;
}

// Whether `read`, an identity read of the drive at `place` as it was asked, was read as that drive went: the disk
// below's then, which has no UUID and is no drive at that place. Such an identity never stands for the drive, nor
// does the bookmark that notes it: the drive counts as out, and is asked again as the mounts change.
bool readAsTheDriveWent(const QString& read, const QString& place) {
    return !place.isEmpty() && !canBeFoundElsewhere(read) && whereIsDrive(read, place).seen != DriveSeen::atItsPlace;
}

template <class T>
StoredPropertyRules<T> within(T lower, T upper) {
    return {StoredProperty<T>::clampedTo(lower, upper)};
}

} // namespace

template <class T>
StoredProperty<T> OutputSettingsModel::property(Field field, const char* key, T initial, StoredPropertyRules<T> rules) {
    return StoredProperty<T>(defaults_, QString::fromLatin1(key), std::move(initial),
                             [this, field](const T&) { emit changed(field); }, std::move(rules));
}

// Each setting in one row: its key (none: not stored), its initial value and its rule.
OutputSettingsModel::OutputSettingsModel(UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      sizeMode(property<SizeMode>(Field::sizeMode, "morv.export.sizeMode")),
      customLongEdge(property<qint64>(Field::customLongEdge, "morv.export.customLongEdge", 6000, within<qint64>(512, 16384))),
      qualityPreset(property<QualityPreset>(Field::qualityPreset, "morv.export.quality")),
      metadataMode(property<MetadataMode>(Field::metadataMode, "")),
      outputMode(defaults, {}, OutputMode::downloads(),
                 [this](const OutputMode& previous) {
                     // The user's choice, the default's too, answers what was said of the stored folder.
                     storedFolderUnreadable_ = false;
                     outputModeDidChange(previous);
                     // Noting the drive of the folder chosen (its drive's answer) changes nothing that is shown.
                     const OutputMode& now = outputMode();
                     const bool onlyItsDrive = previous == now && now.driveNoted() &&
                                               (!previous.driveNoted() || (previous.drive() == now.drive() &&
                                                                           previous.driveIdentity() != now.driveIdentity()));
                     if (!onlyItsDrive) emit changed(Field::outputMode);
                 },
                 // The same folder chosen again stays on the drive noted for it; another one's drive is asked.
                 {[this](OutputMode m) {
                     const OutputMode& now = outputMode();
                     return !m.driveNoted() && m == now && now.driveNoted() ? m.onDrive(now.drive(), now.driveIdentity()) : m;
                 }}),
      outputFormat(property<OutputFormat>(Field::outputFormat, "morv.export.format")),
      darkroomColorSpace(property<DarkroomColorSpace>(Field::darkroomColorSpace, "morv.darkroom.colorSpace")),
      borderStyle(property<FilmBorderStyle>(Field::borderStyle, "morv.darkroom.border.style")),
      borderEvenPct(property<double>(Field::borderEvenPct, "morv.darkroom.border.evenPct", 2.0, within(0.5, 10.0))),
      borderBottomPct(property<double>(Field::borderBottomPct, "morv.darkroom.border.bottomPct", 9.0, within(3.0, 20.0))),
      borderMetaLine(property<bool>(Field::borderMetaLine, "morv.darkroom.border.metaLine", true)),
      signatureSource(property<SignatureSource>(Field::signatureSource, "morv.darkroom.signature.source")),
      signatureText(property<QString>(Field::signatureText, "morv.darkroom.signature.text", {},
                                      {[](QString t) { return firstGraphemes(t, kSignatureTextLimit); }})),
      signatureFont(property<SignatureFontChoice>(Field::signatureFont, "morv.darkroom.signature.font")),
      signatureTone(property<SignatureTone>(Field::signatureTone, "morv.darkroom.signature.tone")),
      signatureSizePct(property<double>(Field::signatureSizePct, "morv.darkroom.signature.sizePct", 4.0, within(1.0, 8.0))),
      signaturePosition(property<SignaturePosition>(Field::signaturePosition, "morv.darkroom.signature.position",
                                                    SignaturePosition::right)),
      signatureVersion(property<qint64>(Field::signatureVersion, "morv.darkroom.signature.drawnVersion", 0,
                                        {.restoreWritesBack = false})),
      hdrEnabled(property<bool>(Field::hdrEnabled, "morv.darkroom.hdr", false)),
      hdrHeadroom(property<double>(Field::hdrHeadroom, "morv.darkroom.hdrHeadroom", 2.0, within(1.2, 8.0))),
      watermark(property<WatermarkSettings>(Field::watermark, "")) {
    driveBack_.setInterval(kDriveBackInterval);
    connect(&driveBack_, &QTimer::timeout, this, &OutputSettingsModel::askWhetherTheDriveIsBack);
    connect(&mounts_, &MountTableWatch::changed, this, &OutputSettingsModel::mountsChanged);
    restoreOutputFolder();
    // A drive that answers at once has the folder as it found it from the start (one that is gone never shows);
    // one that doesn't holds the start up no longer than this. A choice later waits for no drive.
    startHeldUp_ = !folderQuestion_.hearWithin(kRestorePatience);
    revealQuestion_.setOnSlow(kDriveNotAnswering, [this] { tellDriveNotAnswering(); });
}

OutputSettingsModel::~OutputSettingsModel() = default;

// What the drive of the folder chosen says of it.
struct OutputSettingsModel::FolderOnDrive {
    OutputMode mode = OutputMode::downloads();  // as it was chosen
    bool restored = false;                      // from the bookmark at the start
    bool usable = false;                        // there and readable (and, restored, found by its bookmark)
    QString drive;                              // the drive that holds it (driveOf), where the mode noted none
    bool driveIsIn = true;                      // the mode's drive is mounted
    DriveWhereabouts where;                     // where its drive is, when it isn't in at its place
    bool driveFindable = false;                 // its bookmark knows the drive wherever it is mounted
    std::optional<OutputMode> elsewhere;        // found on its drive, mounted at another place now
    std::optional<QByteArray> bookmark;         // made anew, to be kept
    QString driveIdentity;                      // the drive's, as the bookmark kept notes it
    bool recheck = false;                       // asked again while it was in, for a change of the mounts
    bool earlierForm = false;                   // restored from a bookmark that noted no drive
};

void OutputSettingsModel::restoreOutputFolder() {
    const auto data = defaults_.dataValue(kOutputBookmarkKey);
    if (!data) return;
    const auto stored = SecurityScopedBookmark::stored(*data);
    if (!stored || isInTrash(stored->path)) {
        // One in the Trash was put there by the user; one that names no folder is damaged, and the user, whose
        // photos would go elsewhere without a word, is told.
        storedFolderUnreadable_ = !stored;
        defaults_.remove(kOutputBookmarkKey);
        return;
    }
    // On the drive it was chosen on, also when that drive is out and its mount point is a bare folder now. A
    // bookmark that noted no drive (an earlier version's) can't tell its drive's being out from its folder's being
    // gone: nothing is written until the folder is found (held as a drive at the folder's own place would be), and
    // its drive is then noted where the folder is.
    const OutputMode mode = OutputMode::custom(stored->path).onDrive(stored->drive.value_or(stored->path), stored->driveIdentity);
    restoring_ = *data;
    outputMode.set(mode);
    restoring_.reset();
}

void OutputSettingsModel::outputModeDidChange(const OutputMode& previous) {
    const OutputMode& current = outputMode();
    if (previous == current) return;
    if (!accessHeld_.isEmpty()) SecurityScopedBookmark::stopAccessing(std::exchange(accessHeld_, {}));
    setDriveOut(false);
    if (!current.isCustom()) {
        folderQuestion_.forget();
        defaults_.remove(kOutputBookmarkKey);
        return;
    }
    askAboutFolder(restoring_);
}

void OutputSettingsModel::askAboutFolder(const std::optional<QByteArray>& restoredFrom, bool recheck) {
    folderQuestion_.askAbout({outputMode().customFolder()}, [this, mode = outputMode(), restoredFrom, recheck]() -> DriveQuestion::Answer {
        FolderOnDrive found;
        found.mode = mode;
        found.restored = restoredFrom.has_value();
        found.recheck = recheck;
        const QString folder = mode.customFolder();
        const auto noted = restoredFrom ? SecurityScopedBookmark::stored(*restoredFrom) : std::nullopt;
        // Its drive is known only by finding the folder: the drive the mode notes holds writes until then.
        found.earlierForm = noted && !noted->drive;
        QString identity = noted ? noted->driveIdentity : mode.driveIdentity();
        const auto resolved = restoredFrom ? SecurityScopedBookmark::resolve(*restoredFrom) : std::nullopt;
        // A folder chosen that has no bookmark (it wasn't made yet) goes with its drive all the same, by the drive's
        // identity noted as it was chosen.
        const auto followed = !restoredFrom && mode.driveNoted() && !mode.drive().isEmpty()
                                  ? SecurityScopedBookmark::follow(folder, mode.drive(), identity)
                                  : std::nullopt;
        // Its drive is mounted at another place now: the folder is taken there.
        if (const auto now = resolved ? resolved : followed; now && now->path != folder)
            found.elsewhere = OutputMode::custom(now->path).onDrive(now->drive.value_or(QString()), identity);
        const QString at = found.elsewhere ? found.elsewhere->customFolder() : folder;
        // Asked as access is asked for, by its bytes: the folder is there and can be read.
        found.usable = (!restoredFrom || resolved) && pathExists(at) && isReadableAt(at);
        // A folder chosen is on the drive that holds it now.
        if (!mode.driveNoted() || (found.earlierForm && found.usable)) found.drive = driveOf(folder);
        // A folder chosen is known by the identity of the drive that holds it, read as that drive is found there and
        // before it is asked whether it is in: one that goes after that is still known by it.
        if (!mode.driveNoted() && !found.drive.isEmpty()) identity = driveIdentity(found.drive);
        const QString drive = found.elsewhere ? found.elsewhere->drive() : mode.driveNoted() && !found.earlierForm ? mode.drive() : found.drive;
        // Another drive at its drive's place is not it, nor is one where several have its identity.
        if (found.elsewhere) {
            found.driveIsIn = isMountedAt(QString(), drive);
        } else if (found.earlierForm) {
            found.driveIsIn = found.usable;
        } else if (!drive.isEmpty()) {
            found.where = whereIsDrive(identity, drive);
            found.driveIsIn = found.where.seen == DriveSeen::atItsPlace;
        }
        // A restored bookmark is made anew where it names another folder now (one made again at the path, or the
        // folder at its drive's new place), or where its drive, found at its place, tells more of itself than the
        // bookmark noted: none of it (made before drives' identities were noted, with the drive's folder or
        // without), or not its medium. Its drive is then known wherever it goes next, and a copy of it is not it.
        bool tellsMore = false;
        if (restoredFrom && resolved && found.driveIsIn && !found.elsewhere && !drive.isEmpty()) {
            const QString now = driveIdentity(drive);
            tellsMore = canBeFoundElsewhere(now) && now != identity;
        }
        if (found.driveIsIn && (!restoredFrom || (resolved && (resolved->isStale || tellsMore || found.earlierForm))))
            found.bookmark = SecurityScopedBookmark::create(at, SecurityScopedBookmark::DriveNote::identity);
        // The drive may go while it is asked: a bookmark made then notes the disk below.
        if (const auto made = found.bookmark ? SecurityScopedBookmark::stored(*found.bookmark) : std::nullopt;
            made && readAsTheDriveWent(made->driveIdentity, drive)) {
            found.bookmark.reset();
            found.driveIsIn = false;
        }
        const auto kept = found.bookmark ? found.bookmark : restoredFrom;
        const auto stored = kept ? SecurityScopedBookmark::stored(*kept) : std::nullopt;
        found.driveFindable = stored && stored->driveFindable;
        if (stored) found.driveIdentity = stored->driveIdentity;
        // A folder chosen that isn't made yet has no bookmark: its drive is known all the same, by a UUID also once
        // it is out.
        else if (!mode.driveNoted() && !readAsTheDriveWent(identity, found.drive)) found.driveIdentity = identity;
        return [this, found] { folderAnswered(found); };
    });
}

void OutputSettingsModel::folderAnswered(const FolderOnDrive& found) {
    if (std::exchange(lookAgainOwed_, false)) QTimer::singleShot(0, this, &OutputSettingsModel::mountsChanged);
    const QString folder = found.mode.customFolder();
    driveFindable_ = found.driveFindable;
    driveWhere_ = found.where;
    if (found.elsewhere && found.bookmark) {
        // Chosen as the stored folder is at the start, by its bookmark made anew there.
        defaults_.setData(kOutputBookmarkKey, *found.bookmark);
        restoring_ = *found.bookmark;
        outputMode.set(found.elsewhere->onDrive(found.elsewhere->drive(), found.driveIdentity));
        restoring_.reset();
        return;
    }
    // One not made yet there either has no bookmark to make: chosen there as it is, its drive asked again.
    if (found.elsewhere && !found.restored && found.driveIsIn) {
        outputMode.set(*found.elsewhere);
        return;
    }
    lookingForFolder_ = found.earlierForm && !found.driveIsIn;
    // Found where an earlier version's bookmark names it: on the drive that holds it, before the runs waiting for
    // it hear that it is in.
    if (found.earlierForm && found.driveIsIn) outputMode.set(outputMode().onDrive(found.drive, found.driveIdentity));
    // A folder not found stays chosen (the user chooses another, the default folder included): on a drive that is
    // in, the next write makes it again, as on a drive that comes back without it.
    setDriveOut(!found.driveIsIn);
    if (found.usable && accessHeld_ != folder) {
        SecurityScopedBookmark::startAccessingFound(folder);
        accessHeld_ = folder;
    }
    // A run that ended while a write hung on this drive left its temporaries here; they go now rather than at the
    // first write. Asked after the folder's answer, so that the start never waits for the sweep. Where the drive
    // held the start up, what it held lands only as it answers: what is there a moment later counts as left before.
    if (found.restored && found.usable && found.driveIsIn && !found.recheck) {
        const auto sweep = [this, folder] {
            sweepQuestion_.askAbout({folder}, [folder, heldUp = std::exchange(startHeldUp_, false)]() -> DriveQuestion::Answer {
                sweepStaleTemporaries(folder, heldUp ? std::optional(QDateTime::currentSecsSinceEpoch()) : std::nullopt);
                return [] {};
            });
        };
        if (startHeldUp_) QTimer::singleShot(kHeldUpSettle, this, sweep);
        else sweep();
    }
    if (!found.mode.driveNoted()) outputMode.set(outputMode().onDrive(found.drive, found.driveIdentity));
    else if (!found.earlierForm && found.driveIsIn && found.bookmark && outputMode().driveIdentity() != found.driveIdentity)
        outputMode.set(outputMode().onDrive(outputMode().drive(), found.driveIdentity));
    // The folder of a drive that is out: the bookmark goes on naming the drive's. One chosen that has none (not made
    // yet, or its drive gone as it was asked) keeps none: an earlier folder's would be taken for it.
    if (found.bookmark) defaults_.setData(kOutputBookmarkKey, *found.bookmark);
    else if (!found.restored) defaults_.remove(kOutputBookmarkKey);
}

void OutputSettingsModel::setDriveOut(bool out) {
    if (out) {
        // Asked again until the drive is back; the folder is then taken as at the start.
        driveBack_.start();
    } else {
        driveBack_.stop();
    }
    if (driveOut_ == out) return;
    driveOut_ = out;
    emit changed(Field::outputMode);
}

void OutputSettingsModel::askWhetherTheDriveIsBack() {
    if (!outputMode().isCustom()) return;
    askAboutFolder(defaults_.dataValue(kOutputBookmarkKey));
}

void OutputSettingsModel::mountsChanged() {
    const OutputMode& mode = outputMode();
    if (!mode.isCustom()) return;
    // The question open (the start's, a choice's) is not replaced, its answer not lost: asked again once it's in.
    if (folderQuestion_.isOpen()) {
        lookAgainOwed_ = true;
        return;
    }
    if (driveOut_) {
        askWhetherTheDriveIsBack();
        return;
    }
    // A folder on the root's file system goes nowhere; one on a drive may have gone with it, or another drive
    // taken its place.
    if (mode.drive().isEmpty()) return;
    askAboutFolder(defaults_.dataValue(kOutputBookmarkKey), true);
}

QString OutputSettingsModel::outputDriveOutNote(const std::function<QString(const QString& path)>& shownPath) const {
    if (!driveOut_) return {};
    const auto shown = [&](const QString& path) { return shownPath ? shownPath(QDir::toNativeSeparators(path)) : QDir::toNativeSeparators(path); };
    // A folder an earlier version's bookmark names, which tells nothing of its drive: where it was looked for.
    if (lookingForFolder_) {
        return localized("在 %1 找过:文件夹不在那里", "Looked for at %1: the folder isn't there", "在 %1 找過:資料夾不在那裡",
                         "%1 を探しました:フォルダがありません")
            .arg(shown(outputMode().customFolder()));
    }
    // A drive known by its identity is looked for wherever it is mounted; another one only where it was.
    if (!driveFindable_) {
        return localized("在 %1 找过:那里没有它所在的磁盘", "Looked for at %1: its drive isn't there", "在 %1 找過:那裡沒有它所在的磁碟",
                         "%1 を探しました:そこにドライブがありません")
            .arg(shown(outputMode().customFolder()));
    }
    switch (driveWhere_.seen) {
    case DriveSeen::elsewhere:
        return localized("文件夹不在它所在的磁盘上(磁盘现在在 %1)", "The folder isn't on its drive, which is at %1 now",
                         "資料夾不在它所在的磁碟上(磁碟現在在 %1)", "フォルダがドライブ上にありません(ドライブは今 %1 にあります)")
            .arg(shown(driveWhere_.mountPoints.value(0)));
    case DriveSeen::several: {
        QStringList at;
        for (const QString& mountPoint : driveWhere_.mountPoints) at.append(shown(mountPoint));
        return localized("不止一个磁盘像是它所在的磁盘(%1)—— 请拔出不是它的那些",
                         "More than one drive looks like the one it is on (%1) — take out the ones it isn't on",
                         "不只一個磁碟像是它所在的磁碟(%1)—— 請拔出不是它的那些",
                         "保存先のドライブと見分けのつかないドライブが複数あります(%1)—— 違うほうを取り外してください")
            .arg(at.join(QStringLiteral(", ")));
    }
    case DriveSeen::atItsPlace:
    case DriveSeen::nowhere: break;
    }
    return localized("它所在的磁盘不在了", "The drive it is on isn't there", "它所在的磁碟不在了", "保存先のドライブがありません");
}

QString OutputSettingsModel::storedFolderUnreadableNote() const {
    if (!storedFolderUnreadable_) return {};
    return localized("设置中保存的输出文件夹已损坏,无法读取;在你选择文件夹之前,照片会存到 %1",
                     "The output folder kept in the settings is damaged and couldn't be read; photos go to %1 until you choose a folder",
                     "設定中儲存的輸出資料夾已損壞,無法讀取;在你選擇資料夾之前,照片會存到 %1",
                     "設定に保存された出力フォルダが壊れていて読み込めませんでした。フォルダを選ぶまで、写真は %1 に保存されます")
        .arg(OutputMode::downloads().displayText());
}

QString OutputSettingsModel::outputFolderRowText() const {
    const QString folder = outputMode().displayText();
    return driveOut_ ? folder + QStringLiteral(" — ") + outputDriveOutNote() : folder;
}

void OutputSettingsModel::revealOutputFolder(OpenFolder open, TellNotOpened tell) {
    revealing_ = {std::move(open), std::move(tell)};
    const OutputMode mode = outputMode();
    // A click while the folder's drive is still asked asks nothing new: the answer on its way opens the folder.
    // One that keeps the user waiting hears again why.
    if (revealQuestion_.isOpen() && revealFolder_ == mode.directoryURL()) {
        if (revealQuestion_.isSlow()) tellDriveNotAnswering();
        return;
    }
    revealFolder_ = mode.directoryURL();
    revealQuestion_.askAbout({revealFolder_}, [this, mode]() -> DriveQuestion::Answer {
        return [this, reveal = OutputFolderReveal::of(mode)] {
            const auto& [open, tell] = revealing_;
            if (reveal.ready) {
                if (open) open(reveal.folder);
            } else if (tell) {
                tell(reveal.folder, reveal.why);
            }
        };
    });
}

void OutputSettingsModel::tellDriveNotAnswering() {
    if (const auto& tell = revealing_.second) tell(revealFolder_, driveNotAnsweringText(revealQuestion_.drive()));
}

std::optional<int> OutputSettingsModel::maxLongEdge() const {
    switch (SizeMode::Value(sizeMode())) {
    case SizeMode::original: return std::nullopt;
    case SizeMode::fourK: return 3840;
    case SizeMode::custom: return int(customLongEdge());
    }
    return std::nullopt;
}

std::optional<QString> OutputSettingsModel::hdrUnavailableReason() const {
    if (!hdrGainMapWriterAvailable()) {
        return localized("这台电脑上无法导出 HDR(写不了 ISO 增益图)",
                         "HDR export isn't available on this computer (the ISO gain map can't be written here)",
                         "這台電腦上無法匯出 HDR(寫不了 ISO 增益圖)", "このコンピュータでは HDR を書き出せません(ISO ゲインマップを書き込めません)");
    }
    if (!outputFormat().abilities().gainMap) {
        return localized("HDR 只支持 JPEG 或 HEIC 格式", "HDR needs JPEG or HEIC", "HDR 只支援 JPEG 或 HEIC 格式",
                         "HDR は JPEG か HEIC が必要です");
    }
    if (darkroomColorSpace() != DarkroomColorSpace::displayP3) {
        return localized("HDR 需要把色彩空间设为 Display P3", "HDR needs the Display P3 color space",
                         "HDR 需要把色彩空間設為 Display P3", "HDR には色空間を Display P3 にする必要があります");
    }
    return std::nullopt;
}

std::optional<double> OutputSettingsModel::effectiveHDRHeadroom() const {
    if (!hdrEnabled() || hdrUnavailableReason()) return std::nullopt;
    return hdrHeadroom();
}

FilmBorderResolution OutputSettingsModel::resolveFilmBorder() const {
    const double sizeFraction = signatureSizePct() / 100;
    std::optional<SignatureSpec> signature;
    switch (SignatureSource::Value(signatureSource())) {
    case SignatureSource::none: break;
    case SignatureSource::drawn:
        try {
            signature = SignatureSpec{SignatureSpec::Drawn{SignatureStore::loadImage()}, signatureTone(), sizeFraction,
                                      signaturePosition()};
        } catch (const LocalizedError& e) {
            return FilmBorderResolution::unavailable(e.errorDescription());
        } catch (const std::exception& e) {
            return FilmBorderResolution::unavailable(QString::fromLocal8Bit(e.what()));
        }
        break;
    case SignatureSource::text: {
        const QString t = signatureText().trimmed();
        if (t.isEmpty()) {
            return FilmBorderResolution::unavailable(localized("选了打字签名,但还没填签名文字",
                                                               "Typed signature is on but the text is empty",
                                                               "選了打字簽名,但還沒填簽名文字",
                                                               "入力署名が選ばれていますが、文字が空です"));
        }
        signature = SignatureSpec{SignatureSpec::Text{t, signatureFont()}, signatureTone(), sizeFraction, signaturePosition()};
        break;
    }
    }
    if (borderStyle() == FilmBorderStyle::none && !signature) return FilmBorderResolution::off();
    FilmBorderSettings border;
    border.style = borderStyle();
    border.evenFraction = borderEvenPct() / 100;
    border.bottomFraction = borderBottomPct() / 100;
    border.metaLine = borderMetaLine();
    border.signature = std::move(signature);
    return FilmBorderResolution::on(std::move(border));
}

bool OutputSettingsModel::writeSidecar() const {
    return defaults_.boolValue(QString::fromLatin1(kWriteSidecarKey)).value_or(false);
}

void OutputSettingsModel::setWriteSidecar(bool on) { defaults_.setBool(QString::fromLatin1(kWriteSidecarKey), on); }

bool OutputSettingsModel::liveCompareAlsoMP4() const {
    return defaults_.boolValue(QString::fromLatin1(kLiveAlsoMP4Key)).value_or(false);
}

void OutputSettingsModel::setLiveCompareAlsoMP4(bool on) { defaults_.setBool(QString::fromLatin1(kLiveAlsoMP4Key), on); }

DarkroomExportSettings OutputSettingsModel::darkroomExportSettings() const {
    DarkroomExportSettings s;
    s.format = outputFormat();
    s.maxLongEdge = maxLongEdge();
    s.quality = qualityPreset().rawValue();
    s.watermark = std::nullopt;
    s.outputMode = outputMode();
    s.writeSidecar = writeSidecar();
    s.colorSpace = darkroomColorSpace();
    s.filmBorder = resolveFilmBorder();
    s.hdrHeadroom = effectiveHDRHeadroom();
    return s;
}

} // namespace morv

#include "moc_OutputSettingsModel.cpp"
