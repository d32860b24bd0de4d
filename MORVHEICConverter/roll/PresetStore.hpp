#pragma once
// Presets: a frame's complete settings kept under a name, one JSON file per preset in the "presets" folder of
// the darkroom support folder. The store lists the readable ones newest first and counts the rest.
#include "roll/JSONCoding.hpp"
#include "roll/NegativeSidecar.hpp"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morv {

struct NegativePreset {
    // The decode kind of the image on which the preset's film base was sampled.
    enum class BaseDecode { scan, flatRaw, nativeRaw };

    std::string id; // the file name without ".json"
    std::string name;
    NegativeSidecar sidecar;
    Timestamp updatedAt{};
    std::optional<BaseDecode> baseDecode;

    bool operator==(const NegativePreset&) const = default;
};

constexpr std::string_view rawValue(NegativePreset::BaseDecode d) {
    switch (d) {
    case NegativePreset::BaseDecode::scan: return "scan";
    case NegativePreset::BaseDecode::flatRaw: return "flatRaw";
    case NegativePreset::BaseDecode::nativeRaw: return "nativeRaw";
    }
    return {};
}

template <>
struct EnumCases<NegativePreset::BaseDecode> {
    static constexpr std::array values{NegativePreset::BaseDecode::scan, NegativePreset::BaseDecode::flatRaw,
                                       NegativePreset::BaseDecode::nativeRaw};
};

void to_json(Json& j, NegativePreset::BaseDecode d);
void from_json(const Json& j, NegativePreset::BaseDecode& d);

class PresetStore {
public:
    // The body of a preset file: the preset without its id.
    struct PresetFile {
        std::string name;
        NegativeSidecar sidecar;
        Timestamp updatedAt{};
        std::optional<NegativePreset::BaseDecode> baseDecode;
        bool operator==(const PresetFile&) const = default;
    };

    // The folder "presets" in the darkroom support folder.
    static QString defaultDirectory();

    // Reads the folder at once; a missing folder gives no presets.
    explicit PresetStore(QString dir);
    // Reads the folder on a thread of its own, so that a start-up never waits for large preset files; the
    // first use of the store takes the result, waiting for it only if it is not there yet.
    struct InBackground {};
    PresetStore(QString dir, InBackground);
    ~PresetStore();
    PresetStore(const PresetStore&) = delete;
    PresetStore& operator=(const PresetStore&) = delete;

    const QString& dir() const { return dir_; }
    // Whether the list is there without waiting: false while the background read is under way.
    bool isRead() const;
    const std::vector<NegativePreset>& presets() const;
    std::int64_t corruptCount() const;

    // What a reload finds: the readable presets, newest first, and how many ".json" files could not be used.
    // Touches no store, so it may run on any thread.
    struct Listing {
        std::vector<NegativePreset> presets;
        std::int64_t corruptCount = 0;
    };
    static Listing read(const QString& dir);

    // Re-reads every ".json" file; unreadable, undecodable and invalid ones are counted, never fatal.
    void reload();

    // Gives a listed preset a new name and a new date; an id that is not listed changes nothing.
    // Throws std::filesystem::filesystem_error or EncodingError; the list is then left as it was.
    void rename(const std::string& id, const std::string& newName);

    // Deletes the file of a listed preset. Only ids of listed presets are accepted, so an id can never name a
    // file outside the folder; any other id, like a file that is already gone, throws
    // std::filesystem::filesystem_error and the list is not re-read.
    void remove(const std::string& id);

    // The path of the file that holds the preset with this id.
    QString filePath(const std::string& id) const;

private:
    const NegativePreset* find(const std::string& id) const;
    static QString filePathIn(const QString& dir, const std::string& id);
    // Takes the background read's result, once.
    void settle() const;

    QString dir_;
    mutable QFuture<Listing> pending_;
    mutable bool reading_ = false;  // pending_ holds the background read, not taken yet
    mutable std::vector<NegativePreset> presets_;
    mutable std::int64_t corruptCount_ = 0;
};

void to_json(Json& j, const PresetStore::PresetFile& v);
void from_json(const Json& j, PresetStore::PresetFile& v);

} // namespace morv
