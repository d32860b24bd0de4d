/*
 * Turns the open roll into JSON and back, and keeps it in one file between runs. Saving encodes
 * the whole session in memory before it touches the file; restoring reads and decodes the file,
 * checks its version and then turns each frame's bookmark into a path. Dust marks and the vignette
 * are brought into range while they are decoded. The store's calls are tied together by a flag: a
 * restore that meets a file it can't use raises it, and while it is up both saving and clearing
 * must first get that file out of the way.
 */
#include "roll/DarkroomSession.hpp"

#include "roll/ControlRanges.hpp"
#include "roll/DarkroomSupport.hpp"
#include "platform/PathCodec.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace morv {

using coding::decodeOptional;
using coding::decodeRequired;

// Both crop values come out set here. They are absent when a decoded file lacks them, and applyTo
// relies on that difference.
DarkroomSession::ExtraAdjustments DarkroomSession::ExtraAdjustments::of(const NegativeAdjustments& a) {
    return {a.dust, a.flatField, a.vignette, a.crop.aspect, a.crop.portrait};
}

// Dust, flat field and vignette overwrite what is there, while an absent crop value leaves the one
// the adjustments already hold.
void DarkroomSession::ExtraAdjustments::applyTo(NegativeAdjustments& a) const {
    a.dust = dust;
    a.flatField = flatField;
    a.vignette = vignette;
    if (cropAspect) a.crop.aspect = *cropAspect;
    if (cropPortrait) a.crop.portrait = *cropPortrait;
}

// The sidecar builds the complete set first and the extras go over it; in the other order its
// result would replace them.
NegativeAdjustments DarkroomSession::Frame::makeAdjustments() const {
    NegativeAdjustments a = sidecar.makeAdjustments();
    if (extraAdjustments) extraAdjustments->applyTo(a);
    return a;
}

void to_json(Json& j, const DarkroomSession::ExtraAdjustments& v) {
    j = Json{{"dust", v.dust}, {"flatField", v.flatField}, {"vignette", v.vignette}};
    // An absent choice leaves its key out, so reading the file back gives an absent value again
    // and not a made-up choice.
    if (v.cropAspect) j["cropAspect"] = *v.cropAspect;
    if (v.cropPortrait) j["cropPortrait"] = *v.cropPortrait;
}

namespace {

// A mark as the app makes it: at most 64 points on the frame, a radius the brush or the detector gives, a
// heal source within a frame's reach. Healing costs pixels × stroke points, and far-out numbers overflow the
// healer's pixel arithmetic, so a file's marks are brought to that before they reach the engine.
void boundMark(NegativeDustMark& m) {
    // Thinning comes first, so the clamping below runs over at most 64 points. A point at (1.7,
    // -0.2) then lands on (1, 0), and a radius of 0.2 becomes 0.05.
    m.points = cappedPoints(m.points, controls::dustStrokePoints);
    for (PointD& p : m.points) p = {controls::fraction.clamp(p.x, 0), controls::fraction.clamp(p.y, 0)};
    m.radius = controls::dustRadius.clamp(m.radius, 0);
    if (m.offset) m.offset = PointD{controls::dustOffset.clamp(m.offset->x, 0), controls::dustOffset.clamp(m.offset->y, 0)};
}

} // namespace

void from_json(const Json& j, DarkroomSession::ExtraAdjustments& v) {
    coding::expectObject(j);
    decodeRequired(j, "dust", v.dust);
    decodeRequired(j, "flatField", v.flatField);
    decodeRequired(j, "vignette", v.vignette);
    decodeOptional(j, "cropAspect", v.cropAspect);
    decodeOptional(j, "cropPortrait", v.cropPortrait);
    // Bounding is part of decoding, so whoever takes the extras from a decoded session gets
    // numbers in range without checking again. A vignette of 250 becomes 100.
    for (NegativeDustMark& m : v.dust) boundMark(m);
    v.vignette = controls::field::vignette.clamp(v.vignette);
}

void to_json(Json& j, const DarkroomSession::Frame& v) {
    j = Json::object();
    j["bookmark"] = v.bookmark.toBase64().toStdString();
    j["displayName"] = v.displayName;
    j["sidecar"] = v.sidecar;
    j["exported"] = v.exported;
    if (v.autoFrameCrop) j["autoFrameCrop"] = *v.autoFrameCrop;
    if (v.flatRawDecode) j["flatRawDecode"] = *v.flatRawDecode;
    if (v.rawDecodeVersion) j["rawDecodeVersion"] = *v.rawDecodeVersion;
    if (v.extraAdjustments) j["extraAdjustments"] = *v.extraAdjustments;
}

void from_json(const Json& j, DarkroomSession::Frame& v) {
    coding::expectObject(j);
    std::string base64;
    decodeRequired(j, "bookmark", base64);
    // By default Qt skips characters that are not Base64 and would return a different bookmark;
    // aborting turns such text into an error.
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64), QByteArray::AbortOnBase64DecodingErrors);
    // The exception ends the decoding of the whole session, so one damaged bookmark makes restore
    // treat the file as unreadable.
    if (!decoded)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {"bookmark"}, {}, "bookmark 不是有效的 Base64");
    v.bookmark = *decoded;
    decodeRequired(j, "displayName", v.displayName);
    decodeRequired(j, "sidecar", v.sidecar);
    decodeRequired(j, "exported", v.exported);
    decodeOptional(j, "autoFrameCrop", v.autoFrameCrop);
    decodeOptional(j, "flatRawDecode", v.flatRawDecode);
    decodeOptional(j, "rawDecodeVersion", v.rawDecodeVersion);
    decodeOptional(j, "extraAdjustments", v.extraAdjustments);
}

void to_json(Json& j, const DarkroomSession& v) {
    j = Json::object();
    j["version"] = v.version;
    j["filmTypeRaw"] = v.filmTypeRaw;
    j["filmStockID"] = v.filmStockID;
    j["filmStockName"] = v.filmStockName;
    j["frames"] = v.frames;
    j["savedAt"] = iso8601Text(v.savedAt);
    if (v.rollUnified) j["rollUnified"] = *v.rollUnified;
    if (v.filmStockFromEdgePrint) j["filmStockFromEdgePrint"] = *v.filmStockFromEdgePrint;
    if (v.exif) j["exif"] = *v.exif;
}

void from_json(const Json& j, DarkroomSession& v) {
    coding::expectObject(j);
    decodeRequired(j, "version", v.version);
    decodeRequired(j, "filmTypeRaw", v.filmTypeRaw);
    decodeRequired(j, "filmStockID", v.filmStockID);
    decodeRequired(j, "filmStockName", v.filmStockName);
    decodeRequired(j, "frames", v.frames);
    decodeRequired(j, "savedAt", v.savedAt);
    decodeOptional(j, "rollUnified", v.rollUnified);
    decodeOptional(j, "filmStockFromEdgePrint", v.filmStockFromEdgePrint);
    decodeOptional(j, "exif", v.exif);
}

// A relative path is refused because its meaning would depend on the folder the process runs in.
std::optional<QString> DarkroomSessionStore::resolvePathBookmark(const QByteArray& bookmark) {
    const QString path = decodePath(bookmark);
    if (!path.startsWith(u'/') || !pathExists(path)) return std::nullopt;
    return path;
}

QString DarkroomSessionStore::defaultURL() { return darkroomSupportDirectory() + QStringLiteral("/session.json"); }

DarkroomSessionStore::DarkroomSessionStore(QString url, BookmarkResolver resolver)
    : url_(std::move(url)), resolver_(std::move(resolver)) {}

// True means the name is free to be written or removed, which is also the answer when no restore
// has failed. save and clear must ask here before they touch the file.
bool DarkroomSessionStore::moveUnusableAside() {
    if (!unusableInTheWay_) return true;
    if (!QFileInfo::exists(url_)) {
        // The file has gone by other means, so nothing is left to protect.
        unusableInTheWay_ = false;
        return true;
    }
    const QString moved = setDataFileAside(url_);
    // The flag stays up after a failed move, so the next save or clear tries again.
    if (moved.isEmpty()) return false;
    setAside_ = moved;
    unusableInTheWay_ = false;
    return true;
}

std::optional<DarkroomSessionStore::SaveFailure> DarkroomSessionStore::save(const DarkroomSession& session) {
    if (!moveUnusableAside()) return SaveFailure::notWritten;
    try {
        ensureDirectory(QFileInfo(url_).path());
    } catch (const std::filesystem::filesystem_error&) {
        // the write below reports whether the folder is usable
    }
    std::string bytes;
    try {
        // Encoding ends before the write begins, so a session that can't be encoded leaves the
        // file alone.
        bytes = NegativeSidecar::makeEncoder().encode(session);
    } catch (const EncodingError&) {
        return SaveFailure::notEncodable;
    }
    try {
        writeFileAtomically(url_, bytes);
    } catch (const std::filesystem::filesystem_error&) {
        return SaveFailure::notWritten;
    }
    return std::nullopt;
}

void DarkroomSessionStore::clear() {
    // After a move nothing is left under this name and the removal does nothing; after a failed
    // move the file is kept.
    if (moveUnusableAside()) QFile::remove(url_);
}

std::optional<DarkroomSessionStore::Restored> DarkroomSessionStore::restore() {
    restoreFailure_.reset();
    setAside_.reset();
    if (!QFileInfo::exists(url_)) return std::nullopt;
    // The user may still need what we can't use (a newer version's roll above all): it goes aside, under a
    // name the banner gives, before the next save could write over it.
    const auto unusable = [this](RestoreFailure failure) {
        restoreFailure_ = failure;
        unusableInTheWay_ = true;
        // The result can be ignored: if the move fails, the flag raised above makes save try again
        // and refuse to write until it succeeds.
        moveUnusableAside();
        return std::nullopt;
    };
    std::string bytes;
    try {
        bytes = readWholeFile(url_);
    } catch (const std::filesystem::filesystem_error&) {
        return unusable(RestoreFailure::unreadable);
    }
    DarkroomSession session;
    try {
        session = coding::decode<DarkroomSession>(bytes);
    } catch (const std::exception&) { // our decoding errors and those of the dust marks' own reader
        return unusable(RestoreFailure::unreadable);
    }
    // The version is compared after a full decode, so a newer file whose layout no longer decodes
    // is reported as unreadable, not as newerVersion.
    if (session.version > DarkroomSession::currentVersion) return unusable(RestoreFailure::newerVersion);
    staleNames_.clear();
    Restored restored;
    restored.urls.reserve(session.frames.size());
    for (const auto& frame : session.frames) {
        std::optional<QString> url = resolver_ ? resolver_(frame.bookmark) : std::nullopt;
        // A frame without a path still gets an entry below, which keeps urls in step with the
        // session's frames by index. Without a resolver every frame ends up here.
        if (!url) staleNames_.push_back(frame.displayName);
        restored.urls.push_back(std::move(url));
    }
    // Moved only now, because the loop above still reads the frames.
    restored.session = std::move(session);
    return restored;
}

} // namespace morv
