#pragma once
// The application's one set of output settings: format, size, long edge, quality, metadata, output folder,
// darkroom colour space, border, signature, watermark and HDR, and the values derived from them. Owned once and
// shared by reference: the converter's run and the darkroom's export read it, the converter window and the
// darkroom's export panel change it. Each setting is a StoredProperty: `settings.borderStyle()` reads it,
// `settings.borderStyle.set(v)` normalises, writes and announces it through changed().
//
// Kept in the user defaults under their keys; the output folder as the bookmark of a custom folder, with the
// folder's access held while it is chosen. The metadata rule and the watermark last for the process only.
// The output folder's drive is asked about it off the main thread (it may not answer): a folder is chosen at once,
// and its access, bookmark and drive follow when the drive answers; the temporaries an earlier run left in it are
// then swept, on that drive's thread. The bookmark notes the drive's identity (a folder not made yet, which has none,
// is known by the identity read as it was chosen): a folder whose drive is mounted at another place (at the start,
// or whenever a drive is mounted or unmounted) is taken there, and another drive at its place (another card, or a
// copy of the card where its medium tells it) is not it; where more than one drive looks like its drive, none is
// taken. Main thread only.
#include "platform/DriveQuestion.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/MountTableWatch.hpp"
#include "platform/StoredProperty.hpp"
#include "writer/DarkroomExportSettings.hpp"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace morv {

class UserDefaults;

class OutputSettingsModel : public QObject {
    Q_OBJECT
    UserDefaults& defaults_;  // before the settings, which restore from it

public:
    enum class Field {
        sizeMode,
        customLongEdge,
        qualityPreset,
        metadataMode,
        outputMode,
        outputFormat,
        darkroomColorSpace,
        borderStyle,
        borderEvenPct,
        borderBottomPct,
        borderMetaLine,
        signatureSource,
        signatureText,
        signatureFont,
        signatureTone,
        signatureSizePct,
        signaturePosition,
        signatureVersion,
        hdrEnabled,
        hdrHeadroom,
        watermark,
    };
    Q_ENUM(Field)
    static constexpr int kFieldCount = int(Field::watermark) + 1;

    // Restores every setting from the store (see StoredProperty) and then the output folder: the one the bookmark
    // names, on the drive it names, at once. Its drive is given a fifth of a second to answer before this returns;
    // an answer that comes later is taken then. A folder that isn't found stays chosen: one whose drive is out, or
    // whose bookmark (an earlier version's) noted no drive, waits (outputDriveOut()); one gone from a drive that is
    // in is made again by the next write. Only the user puts the default folder in its place.
    explicit OutputSettingsModel(UserDefaults& defaults, QObject* parent = nullptr);
    ~OutputSettingsModel() override;

    // In the order of Field. Ranges are the clamps applied to every value.
    StoredProperty<SizeMode> sizeMode;
    StoredProperty<qint64> customLongEdge;  // 512…16384
    StoredProperty<QualityPreset> qualityPreset;
    StoredProperty<MetadataMode> metadataMode;
    StoredProperty<OutputMode> outputMode;
    StoredProperty<OutputFormat> outputFormat;
    StoredProperty<DarkroomColorSpace> darkroomColorSpace;
    StoredProperty<FilmBorderStyle> borderStyle;
    StoredProperty<double> borderEvenPct;    // 0.5…10
    StoredProperty<double> borderBottomPct;  // 3…20
    StoredProperty<bool> borderMetaLine;
    StoredProperty<SignatureSource> signatureSource;
    StoredProperty<QString> signatureText;  // cut to its first 40 user-perceived characters
    StoredProperty<SignatureFontChoice> signatureFont;
    StoredProperty<SignatureTone> signatureTone;
    StoredProperty<double> signatureSizePct;  // 1…8
    StoredProperty<SignaturePosition> signaturePosition;
    StoredProperty<qint64> signatureVersion;  // changed only by bumpSignatureVersion()
    StoredProperty<bool> hdrEnabled;
    StoredProperty<double> hdrHeadroom;  // 1.2…8
    StoredProperty<WatermarkSettings> watermark;

    // Two darkroom export options read straight from the store at each use (no copy, no changed()): whether an
    // export also writes its settings file, and whether a live comparison also writes an MP4.
    static constexpr const char* kWriteSidecarKey = "morv.darkroom.writeSidecar";
    static constexpr const char* kLiveAlsoMP4Key = "morv.darkroom.liveCompareAlsoMP4";
    bool writeSidecar() const;
    void setWriteSidecar(bool on);
    bool liveCompareAlsoMP4() const;
    void setLiveCompareAlsoMP4(bool on);

    // Shows the output folder: its drive is asked off the main thread (OutputFolderReveal), and then the folder is
    // opened, or the user told why not. Only the last click's answer counts; one that never comes holds nothing.
    // A drive that hasn't answered within kDriveNotAnswering is said not to answer (through `tell`), and a click
    // while it is still asked about the same folder asks nothing new.
    using OpenFolder = std::function<void(const QString& folder)>;
    using TellNotOpened = std::function<void(const QString& folder, const QString& why)>;
    void revealOutputFolder(OpenFolder open, TellNotOpened tell);

    // The custom folder's drive is out (at the start too), or the folder of a bookmark that noted no drive isn't
    // found: the folder stays chosen, nothing is written until it is back, and it is asked for again every few
    // seconds meanwhile. Announced as a change of the output mode.
    bool outputDriveOut() const { return driveOut_; }
    // While the drive is out: that it isn't there; that it is at another place now and the folder isn't on it;
    // that more than one drive looks like it (and where they are); or, of a drive that can't be told wherever it is
    // mounted (no identity of its own), or not known at all, where the folder was looked for. Empty while it is in.
    // `shownPath`, where given, shows the path in it (shortened to fit, say).
    QString outputDriveOutNote(const std::function<QString(const QString& path)>& shownPath = {}) const;
    // The output folder kept in the settings named no folder (damaged) at the start: the default folder is used,
    // and the note says so, until the user chooses a folder (the default one too). Empty otherwise.
    QString storedFolderUnreadableNote() const;
    // The output folder's row: the folder, and the note above while its drive is out.
    QString outputFolderRowText() const;

    // After each change of the stored handwritten signature, so that previews drawn with it are redrawn.
    void bumpSignatureVersion() { signatureVersion.set(signatureVersion() + 1); }

    // Derived values.
    std::optional<int> maxLongEdge() const;
    std::optional<QString> hdrUnavailableReason() const;
    std::optional<double> effectiveHDRHeadroom() const;
    FilmBorderResolution resolveFilmBorder() const;
    // The settings of a darkroom export assembled at this moment (never with the watermark).
    DarkroomExportSettings darkroomExportSettings() const;

signals:
    void changed(OutputSettingsModel::Field field);

private:
    template <class T>
    StoredProperty<T> property(Field field, const char* key, T initial = T(), StoredPropertyRules<T> rules = {});
    struct FolderOnDrive;
    void outputModeDidChange(const OutputMode& previous);
    void restoreOutputFolder();
    // Asks the drive of the custom folder now chosen about it; `restoredFrom`: the bookmark it was restored from;
    // `recheck`: asked again for a change of the mounts while its drive was in.
    void askAboutFolder(const std::optional<QByteArray>& restoredFrom, bool recheck = false);
    void folderAnswered(const FolderOnDrive& found);
    void tellDriveNotAnswering();
    void setDriveOut(bool out);
    void askWhetherTheDriveIsBack();
    void mountsChanged();

    DriveQuestion folderQuestion_;
    DriveQuestion revealQuestion_;
    DriveQuestion sweepQuestion_;  // the stale temporaries of the folder found at the start, or when its drive is back
    std::pair<OpenFolder, TellNotOpened> revealing_;  // what the last click asked to be done with its answer
    QString revealFolder_;                             // the folder the last click asked to be shown
    std::optional<QByteArray> restoring_;  // while the stored folder is being chosen: its bookmark
    QString accessHeld_;                   // the folder whose access the output mode holds
    bool driveOut_ = false;                // the custom folder's drive, as last asked, is out
    bool driveFindable_ = false;           // and it is looked for wherever it is mounted
    bool lookingForFolder_ = false;        // and, its drive unknown, its folder is what was looked for
    DriveWhereabouts driveWhere_;          // and where it was seen, as last asked
    bool startHeldUp_ = false;             // the stored folder's drive didn't answer within the start's patience
    QTimer driveBack_;
    MountTableWatch mounts_;  // a drive mounted or unmounted anywhere: the folder's is looked for again
    bool lookAgainOwed_ = false;  // the mounts changed while the folder's question was open
    bool storedFolderUnreadable_ = false;  // the stored folder named none, and no folder has been chosen since
};

} // namespace morv
