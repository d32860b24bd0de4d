#pragma once
// When the darkroom rebuilds its list of source files, the frames already on the roll keep their state: each
// position of the new list gets the existing item whose file has the same path.
#include <QHash>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace morv {

// `Item` is a roll item; only its `sourceIndex` (index into `oldSources`) is read, and matched items are
// returned unchanged. Paths compare as text, exactly: two spellings of one file do not match. Of two items on
// the same old path the later one in roll order wins; a path listed twice in the new list gets the item twice.
template <class Item>
std::unordered_map<std::size_t, Item> remapItemsBySourcePath(const std::vector<QString>& oldSources,
                                                             const std::vector<QString>& newSources,
                                                             const std::vector<Item>& items) {
    QHash<QString, const Item*> byPath;
    for (const Item& item : items) {
        const std::int64_t index = item.sourceIndex;
        if (index < 0 || std::uint64_t(index) >= oldSources.size()) continue;
        byPath[oldSources[std::size_t(index)]] = &item;
    }
    std::unordered_map<std::size_t, Item> result;
    if (byPath.isEmpty()) return result;
    for (std::size_t i = 0; i < newSources.size(); ++i)
        if (const auto it = byPath.constFind(newSources[i]); it != byPath.cend()) result.emplace(i, **it);
    return result;
}

} // namespace morv
