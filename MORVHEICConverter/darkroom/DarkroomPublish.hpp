#pragma once
// The one way the darkroom's state objects set a published field: assigned and announced once, never when equal.
#include <utility>

namespace morv {

template <class Owner, class T, class Signal>
void publishField(Owner* owner, T& field, T value, Signal signal) {
    if (field == value) return;
    field = std::move(value);
    emit(owner->*signal)();
}

} // namespace morv
