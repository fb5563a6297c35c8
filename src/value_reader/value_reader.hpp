// Reading records from parsed JSON values, by the rules every command argument follows: an object
// by member name (keys in ascending byte order, compared exactly; unknown keys skipped unexamined;
// then the first absent required member in declaration order is "missing field `key`"); an array
// by position (too short: defaults for an all-defaulted record, else "invalid length N, expected
// struct X with M elements"; too long: "invalid length N, expected fewer elements in array");
// anything else is an invalid-type error naming "struct X". Reading stops at the first error, and
// no position is appended: the value is already parsed. Pure functions; thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json_value.hpp"

namespace zarn::value_reader {

using Json = ovx::base::json::Value;

// Why a value did not read as the record or member wanted. `display_text` is the only place that
// words it; the command layer and the network records put that text into their own.
struct Error {
  enum class Kind {
    // The value has another JSON type than `expected` names; `found` describes the value.
    invalid_type,
    // An object lacks the required member `subject`.
    missing_field,
    // An array of `length` elements is shorter than the record `expected` names.
    too_few_elements,
    // An array of `length` elements is longer than the record has members.
    too_many_elements,
    // A text that names none of the variants; `subject` is the text, `expected` the list.
    unknown_variant,
  };
  Kind kind{};
  std::string subject{};
  std::string found{};
  std::string expected{};
  size_t length = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

std::string display_text(const Error& error);

template <class T>
using ArgResult = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The reader's description of a value in a type error: "null", "boolean `true`", "integer `6`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);
// The value `found` is not `expected` ("a string", "struct X").
Error invalid_type(const Json& found, std::string_view expected);
// An array of `length` elements where at most fewer were wanted.
inline Error too_many_elements(size_t length) { return Error{.kind = Error::Kind::too_many_elements, .length = length}; }


enum class Defaults {
  all,   // every member may be left out
  some,  // only the members marked optional may be left out
};

// One member: its key, whether it may be absent, and how to read its value into the record.
template <class R>
struct Member {
  std::string_view key;
  bool optional;
  Status (*read)(const Json& value, R& record);
};

template <class R, size_t N>
ArgResult<R> read(const Json& value, std::string_view struct_name, Defaults defaults, const Member<R> (&members)[N]);

// Member readers for the common JSON types.
Status text_into(const Json& value, std::string& out);
Status flag_into(const Json& value, bool& out);
Status optional_flag_into(const Json& value, std::optional<bool>& out);
Status unit_into(const Json& value);

// "struct X with N element(s)".
std::string element_count_text(std::string_view struct_name, size_t members);

template <class R, size_t N>
ArgResult<R> read(const Json& value, std::string_view struct_name, Defaults defaults, const Member<R> (&members)[N]) {
  R record{};
  if (value.is_object()) {
    bool present[N > 0 ? N : 1] = {};
    for (const auto& [key, member_value] : value.items()) {
      for (size_t i = 0; i < N; ++i) {
        if (members[i].key != key) continue;
        if (auto r = members[i].read(member_value, record); !r) return std::unexpected(r.error());
        present[i] = true;
        break;
      }
    }
    if (defaults == Defaults::some) {
      for (size_t i = 0; i < N; ++i) {
        if (!present[i] && !members[i].optional) return std::unexpected(Error{.kind = Error::Kind::missing_field, .subject = std::string(members[i].key)});
      }
    }
    return record;
  }
  if (value.is_array()) {
    const size_t length = value.size();
    for (size_t i = 0; i < N && i < length; ++i) {
      if (auto r = members[i].read(value[i], record); !r) return std::unexpected(r.error());
    }
    if (length < N && defaults == Defaults::some)
      return std::unexpected(Error{
          .kind = Error::Kind::too_few_elements, .expected = element_count_text(struct_name, N), .length = length});
    if (length > N) return std::unexpected(too_many_elements(length));
    return record;
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(struct_name)));
}

}  // namespace zarn::value_reader
