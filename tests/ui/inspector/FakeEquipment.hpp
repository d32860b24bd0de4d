#pragma once
// An equipment provider in memory that counts how often its lists are read and never fetches.
#include "account/EquipmentProvider.hpp"

#include <vector>

namespace morv::test {

class FakeEquipment : public EquipmentProvider {
public:
    bool user = true;
    std::vector<EquipmentKit> kits;
    std::vector<EquipmentItem> items;
    mutable int reads = 0;
    int fetches = 0;
    bool hasUser() const override { return user; }
    std::vector<EquipmentItem> cachedItems() const override {
        ++reads;
        return items;
    }
    std::vector<EquipmentKit> cachedKits() const override {
        ++reads;
        return kits;
    }
    QCoro::Task<std::vector<EquipmentItem>> refresh() override {
        ++fetches;
        co_return items;
    }
};

} // namespace morv::test
