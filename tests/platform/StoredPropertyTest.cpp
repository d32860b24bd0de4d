/*
 * Exercises properties backed by a settings store, from restoring to assigning. The first test
 * seeds the store and then builds properties over it, checking both the value each one holds and
 * what the store contains afterwards. The second starts with no stored values and follows
 * assignments through normaliser, store and observer. Each test gets its own fixture, so no keys
 * carry over between them.
 */
#include "platform/StoredChoice.hpp"
#include "platform/StoredProperty.hpp"
#include "platform/UserDefaults.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace morv;

namespace {

struct FruitCases {
    enum Value : std::uint8_t { apple, pear, plum };
    static constexpr std::array rawValues{"apple", "pear", "plum"};
    static constexpr Value initial = pear;
};
class Fruit : public StoredChoice<Fruit, FruitCases> {
public:
    using StoredChoice::StoredChoice;
};

class StoredPropertyTest : public ::testing::Test {
protected:
    // Must stay declared before defaults: members are built in this order and destroyed in
    // reverse, so the directory exists before the store gets its path and is removed only after
    // the store is gone.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("defaults.conf")};
};

TEST_F(StoredPropertyTest, RestoreTakesAcceptedValuesNormalisedAndLeavesTheRestAlone) {
    // Seeding comes first because building a property is what restores it; there is no separate
    // load call. NaN has to end at the lower bound 0.5, not at the default 2.0.
    defaults.setDouble("ratio", std::numeric_limits<double>::quiet_NaN());
    defaults.setString("fruit", "Plum");  // not a raw value: refused
    defaults.setString("count", "many");  // unreadable as a number: reads as 0, then clamped
    defaults.setString("mode", "sideways");

    StoredProperty<double> ratio(defaults, "ratio", 2.0, {}, {StoredProperty<double>::clampedTo(0.5, 10.0)});
    StoredProperty<Fruit> fruit(defaults, "fruit", Fruit(), {});
    StoredProperty<qint64> count(defaults, "count", 6, {}, {StoredProperty<qint64>::clampedTo(3, 9)});
    StoredProperty<QString> mode(defaults, "mode", "convert", {}, {.restoreWritesBack = false});
    StoredProperty<bool> absent(defaults, "absent", true, {});

    EXPECT_EQ(ratio(), 0.5);
    EXPECT_EQ(defaults.doubleValue("ratio"), 0.5) << "a restored value is written back normalised";
    EXPECT_EQ(fruit(), Fruit::pear);
    EXPECT_EQ(defaults.stringValue("fruit"), "Plum") << "a refused value is not rewritten";
    // Unreadable text does not fall back to the default 6: it reads as 0, which the range 3 to 9
    // lifts to 3.
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(defaults.kind("count"), UserDefaults::Kind::integer);
    EXPECT_EQ(mode(), "sideways");
    EXPECT_TRUE(absent());
    EXPECT_FALSE(defaults.contains("absent"));

    // A restore that must not write back leaves even a value of another kind as it is.
    defaults.setString("version", "7");
    StoredProperty<qint64> version(defaults, "version", 0, {}, {.restoreWritesBack = false});
    EXPECT_EQ(version(), 7);
    EXPECT_EQ(defaults.kind("version"), UserDefaults::Kind::string);
}

TEST_F(StoredPropertyTest, EveryAssignmentIsNormalisedWrittenAndObservedWithThePreviousValue) {
    std::vector<Fruit> previous;
    StoredProperty<Fruit> fruit(defaults, "fruit", Fruit(), [&](const Fruit& p) { previous.push_back(p); });
    fruit.set(Fruit::plum);
    fruit.set(Fruit::plum);  // equal values are written and observed too
    // The first call reports the default pear, the second the plum just set.
    EXPECT_EQ(previous, (std::vector<Fruit>{Fruit::pear, Fruit::plum}));
    EXPECT_EQ(defaults.stringValue("fruit"), "plum");

    int seen = 0;
    StoredProperty<QString> text(defaults, "text", {}, [&](const QString&) { ++seen; },
                                 {[](QString t) { return t.left(3); }});
    text.set("abcdef");
    EXPECT_EQ(text(), "abc");
    EXPECT_EQ(defaults.stringValue("text"), "abc");
    // One assignment gives one call, so building the property did not notify the observer.
    EXPECT_EQ(seen, 1);

    // Without a key the value lives for the process only.
    StoredProperty<Fruit> session(defaults, "", Fruit(), {});
    session.set(Fruit::apple);
    EXPECT_EQ(session(), Fruit::apple);
    // The whole key list is compared, so any stray write would fail here.
    EXPECT_EQ(defaults.keys(), (QStringList{"fruit", "text"}));
}

} // namespace
