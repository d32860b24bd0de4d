/*
 * Keeps named presets as JSON files in one folder and serves them from a list in memory. read()
 * scans the folder into a Listing without touching a store, so reload() can run it directly while
 * the background constructor hands it to another thread. settle() moves a background result into
 * presets_ and corruptCount_ on first use, which is why the const accessors go through it and
 * those fields are mutable. rename() and remove() change the file first and then read the whole
 * folder again, so the list follows what is on disk.
 */
#include "roll/PresetStore.hpp"

#include "platform/PathCodec.hpp"
#include "platform/WorkPools.hpp"
#include "roll/DarkroomSupport.hpp"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace morv {

namespace fs = std::filesystem;
using coding::decodeOptional;
using coding::decodeRequired;

void to_json(Json& j, NegativePreset::BaseDecode d) { j = std::string(rawValue(d)); }

void from_json(const Json& j, NegativePreset::BaseDecode& d) {
    std::string raw;
    coding::decodeValue(j, raw);
    const auto parsed = fromRawValue<NegativePreset::BaseDecode>(raw);
    // Text that matches no enumerator is an error and does not fall back to a default kind.
    if (!parsed) throw DecodingError(DecodingError::Kind::dataCorrupted, {}, {}, "无法识别的 baseDecode 值 \"" + raw + "\"");
    d = *parsed;
}

void to_json(Json& j, const PresetStore::PresetFile& v) {
    j = Json::object();
    j["name"] = v.name;
    j["sidecar"] = v.sidecar;
    j["updatedAt"] = iso8601Text(v.updatedAt);
    // Without a decode kind the key is left out altogether, which the optional read in from_json
    // accepts.
    if (v.baseDecode) j["baseDecode"] = *v.baseDecode;
}

void from_json(const Json& j, PresetStore::PresetFile& v) {
    coding::expectObject(j);
    decodeRequired(j, "name", v.name);
    decodeRequired(j, "sidecar", v.sidecar);
    decodeRequired(j, "updatedAt", v.updatedAt);
    decodeOptional(j, "baseDecode", v.baseDecode);
}

QString PresetStore::defaultDirectory() { return darkroomSupportDirectory() + QStringLiteral("/presets"); }

PresetStore::PresetStore(QString dir) : dir_(std::move(dir)) { reload(); }

PresetStore::PresetStore(QString dir, InBackground) : dir_(std::move(dir)) {
    // The lambda captures a copy of the path and not the store, so the read shares no member with
    // the GUI side. Until settle() or reload() clears reading_, pending_ holds the only result.
    pending_ = runInBackground([dir = dir_] { return read(dir); });
    reading_ = true;
}

PresetStore::~PresetStore() {
    if (reading_) pending_.waitForFinished();
}

QString PresetStore::filePath(const std::string& id) const { return filePathIn(dir_, id); }

QString PresetStore::filePathIn(const QString& dir, const std::string& id) {
    return dir + QLatin1Char('/') + QString::fromStdString(id) + QStringLiteral(".json");
}

const NegativePreset* PresetStore::find(const std::string& id) const {
    settle();
    const auto it = std::find_if(presets_.begin(), presets_.end(), [&](const NegativePreset& p) { return p.id == id; });
    // The pointer leads into presets_ and dies with the next reload(); rename() therefore copies
    // what it needs into a PresetFile first.
    return it == presets_.end() ? nullptr : &*it;
}

PresetStore::Listing PresetStore::read(const QString& dir) {
    Listing listing;
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(fs::path(encodePath(dir).toStdString()), error);
    if (error) return listing; // a missing or unreadable folder: no presets, nothing counted
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return listing;
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified. Sorting the names first gives presets with equal dates a
    // fixed order, because the date sort below is stable.
    std::sort(names.begin(), names.end());

    static constexpr std::string_view kExtension = ".json";
    for (const std::string& name : names) {
        if (!name.ends_with(kExtension)) continue;
        // "roll.json" has 9 characters; less the 5 of the extension, the id is "roll".
        const std::string id = name.substr(0, name.size() - kExtension.size());
        PresetFile file;
        try {
            file = coding::decode<PresetFile>(readWholeFile(filePathIn(dir, id), kMaxPresetFileBytes));
            // Decoding only fills the fields; parse() also checks the sidecar as a document, so it
            // is encoded again for that. The parsed result is dropped, only a throw matters.
            NegativeSidecar::parse(NegativeSidecar::makeEncoder().encode(file.sidecar));
        } catch (const std::exception&) { // unreadable, undecodable, or a sidecar the reader refuses
            ++listing.corruptCount;
            continue;
        }
        listing.presets.push_back({id, std::move(file.name), std::move(file.sidecar), file.updatedAt, file.baseDecode});
    }
    std::stable_sort(listing.presets.begin(), listing.presets.end(),
                     [](const NegativePreset& a, const NegativePreset& b) { return a.updatedAt > b.updatedAt; });
    return listing;
}

bool PresetStore::isRead() const {
    return !reading_ || pending_.isFinished();
}

void PresetStore::settle() const {
    if (!reading_) return;
    reading_ = false;
    // Blocks until the background read is done. With reading_ already cleared, later calls return
    // at once.
    Listing listing = pending_.result();
    pending_ = {};
    presets_ = std::move(listing.presets);
    corruptCount_ = listing.corruptCount;
}

const std::vector<NegativePreset>& PresetStore::presets() const {
    settle();
    return presets_;
}

std::int64_t PresetStore::corruptCount() const {
    settle();
    return corruptCount_;
}

void PresetStore::reload() {
    if (reading_) pending_.waitForFinished(); // its result is replaced by this read
    reading_ = false;
    pending_ = {};
    Listing listing = read(dir_);
    presets_ = std::move(listing.presets);
    corruptCount_ = listing.corruptCount;
}

void PresetStore::rename(const std::string& id, const std::string& newName) {
    const NegativePreset* preset = find(id);
    if (!preset) return;
    ensureDirectory(dir_);
    // Sidecar and decode kind are carried over unchanged; the id stays too, since the same file is
    // rewritten.
    const PresetFile file{newName, preset->sidecar, currentTimestamp(), preset->baseDecode};
    // Encoding comes before the write, so an EncodingError leaves the old file untouched.
    const std::string bytes = NegativeSidecar::makeEncoder().encode(file);
    writeFileAtomically(filePath(id), bytes);
    reload();
}

void PresetStore::remove(const std::string& id) {
    if (!find(id))
        throw fs::filesystem_error("not a listed preset", std::make_error_code(std::errc::no_such_file_or_directory));
    const fs::path path(encodePath(filePath(id)).toStdString());
    std::error_code error;
    if (!fs::remove(path, error)) {
        // remove() returns false without setting an error when the file does not exist, so that
        // case gets its own code before the throw.
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        throw fs::filesystem_error("cannot delete preset", path, error);
    }
    reload();
}

} // namespace morv
