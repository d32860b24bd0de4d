#pragma once
// Enumerations stored by a text raw value. An enumeration opts in by specialising EnumCases with the list of
// its cases in declaration order and by providing an overload rawValue(E) found by argument lookup. A stored
// choice with members of its own per case (labels, extensions) uses StoredChoice.hpp instead.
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

} // namespace morv
