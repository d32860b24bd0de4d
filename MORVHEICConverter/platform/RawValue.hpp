#pragma once
// Enumerations stored by a text raw value. An enumeration opts in by specialising EnumCases with the list of
// its cases in declaration order and by providing an overload rawValue(E) found by argument lookup.
#include <array>
#include <optional>
#include <string_view>

namespace morv {

template <class E>
struct EnumCases;  // static constexpr std::array<E, N> values;

template <class E>
constexpr const auto& allCases() {
    return EnumCases<E>::values;
}

// The case whose raw value equals `raw` exactly (case-sensitive, no trimming), or nothing.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (E e : EnumCases<E>::values)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

// The same for value wrappers that list their cases in T::allCases and give each case a rawValue().
template <class T, class Raw>
std::optional<T> caseWithRawValue(const Raw& raw) {
    for (const auto v : T::allCases)
        if (T(v).rawValue() == raw) return T(v);
    return std::nullopt;
}

} // namespace morv
