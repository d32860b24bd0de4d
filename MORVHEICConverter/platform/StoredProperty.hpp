#pragma once
// One setting of an observable object: its value in memory, the user-defaults key it is kept under, the rule
// that normalises every value before it is kept (a clamp, a cut) and the observer run after each assignment.
//
// Construction restores it. A stored value that is accepted (of a type the key's reading allows; for a stored
// choice, exactly one of its raw values) is taken normalised and written back, unless the rules say it is taken
// as stored; an absent or refused value leaves the initial value and writes nothing. Every assignment, also of
// an equal value, is normalised, written and observed. A property without a key lives for the process only.
// Main thread only.
#include "platform/UserDefaults.hpp"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace morv {

namespace stored_property_detail {

// How a value type is read from and written to the user defaults; a type without one lives in memory only.
template <class T>
struct Codec {};

// Numbers and flags: any stored object counts, read as the kind or else as 0 or false.
template <class T, std::optional<T> (UserDefaults::*Read)(const QString&) const, void (UserDefaults::*Write)(const QString&, T)>
struct AnyObjectCodec {
    static std::optional<T> read(const UserDefaults& d, const QString& key) {
        if (!d.contains(key)) return std::nullopt;
        return (d.*Read)(key).value_or(T());
    }
    static void write(UserDefaults& d, const QString& key, T v) { (d.*Write)(key, v); }
};

template <>
struct Codec<bool> : AnyObjectCodec<bool, &UserDefaults::boolValue, &UserDefaults::setBool> {};
template <>
struct Codec<double> : AnyObjectCodec<double, &UserDefaults::doubleValue, &UserDefaults::setDouble> {};
template <>
struct Codec<qint64> : AnyObjectCodec<qint64, &UserDefaults::integerValue, &UserDefaults::setInteger> {};

template <>
struct Codec<QString> {
    static std::optional<QString> read(const UserDefaults& d, const QString& key) { return d.stringValue(key); }
    static void write(UserDefaults& d, const QString& key, const QString& v) { d.setString(key, v); }
};

// A stored choice (StoredChoice.hpp), kept as its raw value.
template <class T>
    requires requires(const T& t) { T::fromRawValue(t.rawValue()); }
struct Codec<T> {
    using Raw = typename T::Raw;
    static std::optional<T> read(const UserDefaults& d, const QString& key) {
        const std::optional<Raw> raw = Codec<Raw>::read(d, key);
        if (!raw) return std::nullopt;
        return T::fromRawValue(*raw);
    }
    static void write(UserDefaults& d, const QString& key, const T& v) { Codec<Raw>::write(d, key, v.rawValue()); }
};

template <class T>
concept Storable = requires(const UserDefaults& d, UserDefaults& w, const QString& k, const T& v) {
    { Codec<T>::read(d, k) } -> std::same_as<std::optional<T>>;
    Codec<T>::write(w, k, v);
};

} // namespace stored_property_detail

template <class T>
struct StoredPropertyRules {
    std::function<T(T)> normalise = {};  // applied to every value before it is kept
    bool restoreWritesBack = true;       // false: a restored value is taken as stored and nothing is written
};

template <class T>
class StoredProperty {
public:
    // Run after each assignment with the value it had before.
    using Observer = std::function<void(const T& previous)>;
    using Rules = StoredPropertyRules<T>;

    // A numeric rule: into lower…upper; a floating value that is not finite becomes the lower bound.
    static std::function<T(T)> clampedTo(T lower, T upper)
        requires std::is_arithmetic_v<T>
    {
        return [lower, upper](T v) {
            if constexpr (std::is_floating_point_v<T>) {
                if (!std::isfinite(v)) return lower;
            }
            return std::clamp(v, lower, upper);
        };
    }

    StoredProperty(UserDefaults& defaults, QString key, T initial, Observer observer, Rules rules = {})
        : defaults_(defaults), key_(std::move(key)), value_(std::move(initial)), observer_(std::move(observer)),
          normalise_(std::move(rules.normalise)) {
        if constexpr (!stored_property_detail::Storable<T>) {
            Q_ASSERT_X(key_.isEmpty(), "StoredProperty", "a value without a codec cannot have a key");
        } else {
            if (key_.isEmpty()) return;
            std::optional<T> stored = stored_property_detail::Codec<T>::read(defaults_, key_);
            if (!stored) return;
            if (rules.restoreWritesBack) set(std::move(*stored));
            else value_ = std::move(*stored);
        }
    }
    StoredProperty(const StoredProperty&) = delete;
    StoredProperty& operator=(const StoredProperty&) = delete;

    const T& operator()() const { return value_; }
    const QString& key() const { return key_; }

    void set(T value) {
        T previous = std::exchange(value_, normalise_ ? normalise_(std::move(value)) : std::move(value));
        if constexpr (stored_property_detail::Storable<T>) {
            if (!key_.isEmpty()) stored_property_detail::Codec<T>::write(defaults_, key_, value_);
        }
        if (observer_) observer_(previous);
    }

private:
    UserDefaults& defaults_;
    QString key_;
    T value_;
    Observer observer_;
    std::function<T(T)> normalise_;
};

} // namespace morv
