#pragma once
// A preset store in memory that can be told to refuse renames and deletions.
#include "roll/PresetStore.hpp"
#include "ui/inspector/PresetRules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace morv::test {

class FakePresetShelf : public PresetShelf {
public:
    std::vector<NegativePreset> list;
    std::int64_t corrupt = 0;
    bool refuse = false;
    bool read = true;  // false: still being read, and asking for the list is a fault
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<std::string> removals;

    bool isRead() const override { return read; }
    const std::vector<NegativePreset>& presets() const override {
        if (!read) ADD_FAILURE() << "the presets were asked for while being read";
        return list;
    }
    std::int64_t corruptCount() const override {
        if (!read) ADD_FAILURE() << "the presets were asked for while being read";
        return corrupt;
    }
    void rename(const std::string& id, const std::string& name) override {
        if (refuse) throw std::filesystem::filesystem_error("refused", std::error_code());
        renames.emplace_back(id, name);
        // As the store does: the renamed preset comes first.
        const auto it = std::find_if(list.begin(), list.end(), [&](const NegativePreset& p) { return p.id == id; });
        if (it == list.end()) return;
        NegativePreset p = *it;
        p.name = name;
        list.erase(it);
        list.insert(list.begin(), p);
    }
    void remove(const std::string& id) override {
        if (refuse) throw std::filesystem::filesystem_error("refused", std::error_code());
        removals.push_back(id);
        std::erase_if(list, [&](const NegativePreset& p) { return p.id == id; });
    }
};

inline NegativePreset preset(const std::string& id, const std::string& name) {
    NegativePreset p;
    p.id = id;
    p.name = name;
    return p;
}

} // namespace morv::test
