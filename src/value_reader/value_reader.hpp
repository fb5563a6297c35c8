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
template <class T>
using ArgResult = std::expected<T, std::string>;

// The reader's description of a value in a type error: "null", "boolean `true`", "integer `6`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);
// "invalid type: " + description + ", expected " + wanted.
std::string invalid_type_text(const Json& found, std::string_view expected);


enum class Defaults {
  all,   // every member may be left out
  some,  // only the members marked optional may be left out
};

// One member: its key, whether it may be absent, and how to read its value into the record.
template <class R>
struct Member {
  std::string_view key;
  bool optional;
  std::expected<void, std::string> (*read)(const Json& value, R& record);
};

template <class R, size_t N>
ArgResult<R> read(const Json& value, std::string_view struct_name, Defaults defaults, const Member<R> (&members)[N]);

// Member readers for the common JSON types.
std::expected<void, std::string> text_into(const Json& value, std::string& out);
std::expected<void, std::string> flag_into(const Json& value, bool& out);
std::expected<void, std::string> optional_flag_into(const Json& value, std::optional<bool>& out);
std::expected<void, std::string> unit_into(const Json& value);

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
        if (!present[i] && !members[i].optional) return std::unexpected("missing field `" + std::string(members[i].key) + "`");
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
      return std::unexpected("invalid length " + std::to_string(length) + ", expected " +
                             element_count_text(struct_name, N));
    if (length > N) return std::unexpected("invalid length " + std::to_string(length) + ", expected fewer elements in array");
    return record;
  }
  return std::unexpected(invalid_type_text(value, "struct " + std::string(struct_name)));
}

}  // namespace zarn::value_reader
