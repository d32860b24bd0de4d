#pragma once
// A stored choice with behaviour of its own per case (labels, extensions, colours): a small value type over
// an unscoped enum, stored by a raw value. A type states its cases once and adds only its own members:
//
//     struct OutputFormatCases {
//         enum Value : std::uint8_t { heic, jpeg, png, tiff };        // 0…N-1, declaration order
//         static constexpr std::array rawValues{"heic", "jpeg", ...}; // one per case, in case order
//         static constexpr Value initial = heic;                      // optional; else the first case
//     };
//     class OutputFormat : public StoredChoice<OutputFormat, OutputFormatCases> {
//     public:
//         using StoredChoice::StoredChoice;
//         QString fileExtension() const;
//     };
//
// Raw values are text (compared exactly, case-sensitive, no trimming) or numbers (compared exactly). Plain
// enumerations without members use EnumCases in RawValue.hpp instead.
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace morv {

namespace stored_choice_detail {

template <class Value, std::size_t... I>
constexpr std::array<Value, sizeof...(I)> casesInOrder(std::index_sequence<I...>) {
    return {Value(I)...};
}

template <class Cases>
constexpr auto initialCase() {
    if constexpr (requires { Cases::initial; }) return typename Cases::Value(Cases::initial);
    else return typename Cases::Value(0);
}

} // namespace stored_choice_detail

template <class Derived, class Cases>
class StoredChoice : public Cases {
    using RawElement = std::remove_cvref_t<decltype(Cases::rawValues[0])>;
    static constexpr bool textRaw = !std::is_arithmetic_v<RawElement>;

public:
    using Value = typename Cases::Value;
    // What a case is stored as: QString for text raw values, else the number type.
    using Raw = std::conditional_t<textRaw, QString, RawElement>;

    static constexpr std::array<Value, Cases::rawValues.size()> allCases =
        stored_choice_detail::casesInOrder<Value>(std::make_index_sequence<Cases::rawValues.size()>());

    constexpr StoredChoice(Value v = stored_choice_detail::initialCase<Cases>()) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // The case stored as exactly `raw`, or nothing.
    static std::optional<Derived> fromRawValue(const Raw& raw) {
        for (const Value v : allCases) {
            if (matches(Cases::rawValues[std::size_t(v)], raw)) return Derived(v);
        }
        return std::nullopt;
    }

    Raw rawValue() const {
        if constexpr (textRaw) return QLatin1String(Cases::rawValues[std::size_t(v_)]);
        else return Cases::rawValues[std::size_t(v_)];
    }
    // The raw value as the case's identity in lists.
    QString id() const
        requires textRaw
    {
        return rawValue();
    }

protected:
    Value v_;

private:
    static bool matches(const RawElement& stored, const Raw& raw) {
        if constexpr (textRaw) return raw == QLatin1String(stored);
        else return stored == raw;
    }
};

} // namespace morv
