#include "roll/PresetStore.hpp"

#include "roll/DarkroomSupport.hpp"

#include <QFile>

#include <algorithm>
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
    if (!parsed) throw DecodingError(DecodingError::Kind::dataCorrupted, {}, {}, "无法识别的 baseDecode 值 \"" + raw + "\"");
    d = *parsed;
}

void to_json(Json& j, const PresetStore::PresetFile& v) {
    j = Json::object();
    j["name"] = v.name;
    j["sidecar"] = v.sidecar;
    j["updatedAt"] = iso8601Text(v.updatedAt);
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

QString PresetStore::filePath(const std::string& id) const {
    return dir_ + QLatin1Char('/') + QString::fromStdString(id) + QStringLiteral(".json");
}

const NegativePreset* PresetStore::find(const std::string& id) const {
    const auto it = std::find_if(presets_.begin(), presets_.end(), [&](const NegativePreset& p) { return p.id == id; });
    return it == presets_.end() ? nullptr : &*it;
}

void PresetStore::reload() {
    presets_.clear();
    corruptCount_ = 0;

    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(fs::path(QFile::encodeName(dir_).toStdString()), error);
    if (error) return; // a missing or unreadable folder: no presets, nothing counted
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());

    static constexpr std::string_view kExtension = ".json";
    for (const std::string& name : names) {
        if (!name.ends_with(kExtension)) continue;
        const std::string id = name.substr(0, name.size() - kExtension.size());
        PresetFile file;
        try {
            file = coding::decode<PresetFile>(readWholeFile(filePath(id), kMaxPresetFileBytes));
            NegativeSidecar::parse(NegativeSidecar::makeEncoder().encode(file.sidecar));
        } catch (const std::exception&) { // unreadable, undecodable, or a sidecar the reader refuses
            ++corruptCount_;
            continue;
        }
        presets_.push_back({id, std::move(file.name), std::move(file.sidecar), file.updatedAt, file.baseDecode});
    }
    std::stable_sort(presets_.begin(), presets_.end(),
                     [](const NegativePreset& a, const NegativePreset& b) { return a.updatedAt > b.updatedAt; });
}

void PresetStore::rename(const std::string& id, const std::string& newName) {
    const NegativePreset* preset = find(id);
    if (!preset) return;
    ensureDirectory(dir_);
    const PresetFile file{newName, preset->sidecar, currentTimestamp(), preset->baseDecode};
    const std::string bytes = NegativeSidecar::makeEncoder().encode(file);
    writeFileAtomically(filePath(id), bytes);
    reload();
}

void PresetStore::remove(const std::string& id) {
    if (!find(id))
        throw fs::filesystem_error("not a listed preset", std::make_error_code(std::errc::no_such_file_or_directory));
    const fs::path path(QFile::encodeName(filePath(id)).toStdString());
    std::error_code error;
    if (!fs::remove(path, error)) {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        throw fs::filesystem_error("cannot delete preset", path, error);
    }
    reload();
}

} // namespace morv
