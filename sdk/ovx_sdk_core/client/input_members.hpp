// The members of an operation's input come from one list per input, an X-macro of
// `X(name, Type)` entries in declared order (each member held as `std::optional<Type>`). The
// input record declares its members from the list, and each builder of the input derives its two
// setters per member from the same list, so no member can be missing from a builder.
#pragma once

#include <optional>
#include <utility>

// One member of the input record.
#define OVX_INPUT_MEMBER(name, Type) std::optional<Type> name;

// The setters of member `name` on builder `Self`, whose `slots` holds the members: `name(value)`
// stores the value, `set_name(optional)` stores it as given (none leaves the member unset).
#define OVX_INPUT_SETTERS(Self, slots, name, Type) \
  Self& name(Type v) {                             \
    slots.name = std::move(v);                     \
    return *this;                                  \
  }                                                \
  Self& set_##name(std::optional<Type> v) {        \
    slots.name = std::move(v);                     \
    return *this;                                  \
  }
