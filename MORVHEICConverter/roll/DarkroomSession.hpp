#pragma once
// The open roll as it is remembered between runs: "session.json" in the darkroom support folder, with one
// bookmark, display name and settings document per frame.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeManualCrop.hpp"
#include "roll/JSONCoding.hpp"
#include "roll/NegativeSidecar.hpp"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morv {

struct DarkroomSession {
    static constexpr std::int64_t currentVersion = 1;

    // The per-frame settings a sidecar does not carry. Without them manual dust work would be lost on every
    // restart; files written before they were kept simply have none.
    struct ExtraAdjustments {
        std::vector<NegativeDustMark> dust;
        bool flatField = true;
        double vignette = 0;
        // The crop tool's aspect choice; absent in files written before it was kept.
        std::optional<NegativeCropAspect> cropAspect;
        std::optional<bool> cropPortrait;

        static ExtraAdjustments of(const NegativeAdjustments& adjustments);
        void applyTo(NegativeAdjustments& adjustments) const;
        bool operator==(const ExtraAdjustments&) const = default;
    };

    struct Frame {
        QByteArray bookmark; // written as Base64
        std::string displayName;
        NegativeSidecar sidecar;
        bool exported = false;
        std::optional<bool> autoFrameCrop;
        std::optional<bool> flatRawDecode;
        std::optional<std::int64_t> rawDecodeVersion;
        std::optional<ExtraAdjustments> extraAdjustments;

        // The sidecar's settings with the extra ones put back when the file has them.
        NegativeAdjustments makeAdjustments() const;
        bool operator==(const Frame&) const = default;
    };

    std::int64_t version = currentVersion;
    std::string filmTypeRaw;
    std::string filmStockID;
    std::string filmStockName;
    std::vector<Frame> frames;
    Timestamp savedAt{};
    std::optional<bool> rollUnified;
    std::optional<bool> filmStockFromEdgePrint;
    // The roll's camera details; absent in files written before they were kept.
    std::optional<NegativeSidecar::ExifDTO> exif;

    bool operator==(const DarkroomSession&) const = default;
};

void to_json(Json& j, const DarkroomSession::ExtraAdjustments& v);
void from_json(const Json& j, DarkroomSession::ExtraAdjustments& v);
void to_json(Json& j, const DarkroomSession::Frame& v);
void from_json(const Json& j, DarkroomSession::Frame& v);
void to_json(Json& j, const DarkroomSession& v);
void from_json(const Json& j, DarkroomSession& v);

class DarkroomSessionStore final {
public:
    enum class RestoreFailure { unreadable, newerVersion };
    enum class SaveFailure {
        notEncodable, // a number that is not finite; nothing was written
        notWritten,   // the file system refused the write
    };

    // Turns a frame's bookmark back into a file path, with access to it started; nothing when it is unusable.
    using BookmarkResolver = std::function<std::optional<QString>(const QByteArray& bookmark)>;

    struct Restored {
        DarkroomSession session;
        std::vector<std::optional<QString>> urls; // one per frame, absent where the bookmark is unusable
    };

    // The stand-in bookmark: the file's absolute path as UTF-8, usable while the file exists.
    static std::optional<QString> resolvePathBookmark(const QByteArray& bookmark);

    // "session.json" in the darkroom support folder.
    static QString defaultURL();

    explicit DarkroomSessionStore(QString url, BookmarkResolver resolver = resolvePathBookmark);

    const QString& url() const { return url_; }
    const std::vector<std::string>& staleNames() const { return staleNames_; }
    std::optional<RestoreFailure> restoreFailure() const { return restoreFailure_; }
    // Where the last restore moved a file it could not use; absent when it moved none.
    const std::optional<QString>& setAsidePath() const { return setAside_; }

    // Writes the session whole, replacing the file atomically; on failure the previous file stays as it was.
    // A file the last restore could not use and could not move aside is never written over: notWritten.
    [[nodiscard]] std::optional<SaveFailure> save(const DarkroomSession& session);
    // Removes the file; a missing file is fine. A file kept as for save stays.
    void clear();
    // Nothing, without a failure, when there is no file. A file that is unreadable or from a newer version is
    // set aside ("session.corrupt-<unix seconds>.json", see setAsidePath) before anything can write over it.
    std::optional<Restored> restore();

private:
    // Moves the file the last restore could not use out of the way; false while it is still in the way.
    bool moveUnusableAside();

    QString url_;
    BookmarkResolver resolver_;
    std::vector<std::string> staleNames_;
    std::optional<RestoreFailure> restoreFailure_;
    std::optional<QString> setAside_;
    bool unusableInTheWay_ = false;
};

} // namespace morv
