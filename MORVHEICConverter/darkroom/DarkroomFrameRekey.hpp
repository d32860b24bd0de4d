#pragma once
// How a rebuild of the roll hands each surviving frame's state to its new id.
#include <QSet>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace morv {

// A frame id held by work in flight (a heal, a background pick, a suspect check): each rebuild moves it to the
// frame's new id, so that the result lands on its frame; it empties once the frame has left the roll.
using DarkroomHeldFrame = std::shared_ptr<const std::optional<QUuid>>;

struct DarkroomFrameRekey {
    // (old id, new id) for each new frame that took over an old one, in roll order; two new frames may share
    // one old frame.
    std::vector<std::pair<QUuid, QUuid>> carried;
    // Old id → new id; an old frame shared by two new ones maps to the first.
    std::map<QUuid, QUuid> idMap;

    // State every new frame takes over from its old frame.
    template <class Map>
    Map carry(const Map& from) const {
        Map out;
        for (const auto& [old, id] : carried)
            if (const auto it = from.constFind(old); it != from.cend()) out.insert(id, it.value());
        return out;
    }
    QSet<QUuid> carry(const QSet<QUuid>& from) const {
        QSet<QUuid> out;
        for (const auto& [old, id] : carried)
            if (from.contains(old)) out.insert(id);
        return out;
    }
    // State that follows the id map: an old frame's entry goes to the first of its new frames.
    template <class Map>
    Map rekeyed(const Map& map) const {
        Map out;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (const auto to = idMap.find(it.key()); to != idMap.end()) out.insert(to->second, it.value());
        return out;
    }
    QSet<QUuid> rekeyed(const QSet<QUuid>& ids) const {
        QSet<QUuid> out;
        for (const QUuid& id : ids)
            if (const auto to = idMap.find(id); to != idMap.end()) out.insert(to->second);
        return out;
    }
    std::optional<QUuid> mapped(const std::optional<QUuid>& id) const {
        if (!id) return std::nullopt;
        const auto it = idMap.find(*id);
        return it == idMap.end() ? std::nullopt : std::optional(it->second);
    }
};

} // namespace morv
