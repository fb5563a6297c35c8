// A pull reader for JSON text that record types bind to field by field. Not thread-safe; one
// reader per text.
//
// The reader's error texts and positions follow one fixed convention, because they reach users
// and tests verbatim: "invalid type: string \"x\", expected a boolean at line 1 column 9",
// "missing field `profiles` at line 1 column 2", "duplicate field `id`", "trailing characters",
// "invalid length 2, expected struct X with 8 elements". A position is " at line L column C" where
// C counts the bytes of line L consumed when the fault was seen. A reader built without positions
// (command arguments) leaves the suffix out.
//
// Record readers are written with `read_struct`, which handles the object and array forms,
// repeated keys and unknown keys, and then check their required members in declaration order.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/secret.hpp"

namespace ovx::base::json {

struct Position {
  size_t line = 0;
  size_t column = 0;
  bool operator==(const Position&) const = default;
};

// The line (from 1) and column (from 0) of byte `index` of `text`, as the reader's errors give them.
[[nodiscard]] Position position_in(std::string_view text, size_t index);

class Error {
 public:
  Error(std::string message, std::optional<Position> position)
      : m_message(std::move(message)), m_position(position) {}
  const std::string& message() const { return m_message; }
  const std::optional<Position>& position() const { return m_position; }
  // The message and, when there is one, " at line L column C".
  std::string text() const;

 private:
  std::string m_message;
  std::optional<Position> m_position;
};

template <class T>
using Result = std::expected<T, Error>;

class Reader;
class Value;

// Reads the member at `index` of the record's declaration order; the reader stands on its value.
using MemberReader = std::function<Result<void>(Reader&, size_t index)>;

// What `read_struct` saw: for each declared member whether it was present.
struct StructSeen {
  std::vector<bool> present;
  bool from_array = false;
  size_t array_length = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text, bool with_positions = true)
      : m_text(text), m_positions(with_positions) {}

  // Primitive values; a value of another JSON type is an "invalid type" error.
  Result<bool> read_bool();
  Result<std::string> read_string();
  // A string that holds a secret, decoded straight into wiping storage: no plain copy is made,
  // not even of a prefix when the text turns out malformed.
  Result<SecretString> read_secret_string();
  // null reads as absent.
  Result<std::optional<std::string>> read_optional_string();
  Result<uint32_t> read_u32();
  // An unsigned integer up to `max`; errors name the type as `type_name` ("u8", "u64").
  Result<uint64_t> read_unsigned(std::string_view type_name, uint64_t max);
  Result<int64_t> read_i64();
  // Skips one value of any kind.
  Result<void> skip_value();
  // Reads one value of any kind into a document value (json_value.hpp).
  Result<Value> read_value();

  // Reads an object whose keys are member names, or an array of member values in declaration
  // order. Unknown keys are skipped with their values; a repeated member is "duplicate field".
  // `name` is the record's name as type errors show it ("ZARNConfig").
  Result<StructSeen> read_struct(std::string_view name, std::initializer_list<std::string_view> members,
                                 const MemberReader& read_member);

  // Reads an object of arbitrary keys; `read_value` is called with each key, on its value.
  Result<void> read_map(std::string_view expected,
                        const std::function<Result<void>(Reader&, std::string key)>& read_value);

  // Reads an array; `read_element` is called on each element in order. `expected` names the
  // wanted form in a type error ("a sequence").
  Result<void> read_seq(std::string_view expected, const std::function<Result<void>(Reader&)>& read_element);

  // Only white space may follow.
  Result<void> finish();

  // Errors at the current position (after what was consumed).
  Error error(std::string message) const;
  Error missing_field(std::string_view key) const { return error("missing field `" + std::string(key) + "`"); }
  // For a record read from an array that ended early.
  Error invalid_length(size_t found, std::string_view name, size_t members) const;

 private:
  std::optional<char> peek();
  std::optional<char> peek_non_ws();
  Error peek_error(std::string message) const;  // position of the next, unconsumed byte
  Error position_error(std::string message, size_t index) const;
  Error invalid_type_here(std::string_view expected);
  Result<std::string> parse_string_body();
  template <class Out>
  Result<void> parse_string_into(Out& out);
  Result<void> parse_literal(std::string_view word);
  struct Number {
    bool is_float = false;
    bool negative = false;
    uint64_t magnitude = 0;
    double value = 0;
    std::string text;
  };
  Result<Number> parse_number();
  Result<void> expect_colon();
  Result<Value> read_value_within(int remaining_depth);
  Result<void> walk_object(const std::function<Result<void>(std::string key)>& on_key);
  Position position_at(size_t index) const;

  std::string_view m_text;
  size_t m_index = 0;
  bool m_positions;
};

// Reads a whole text as one record: `read` then `finish`.
template <class T>
Result<T> read_document(std::string_view text, Result<T> (*read)(Reader&), bool with_positions = true) {
  Reader r(text, with_positions);
  Result<T> value = read(r);
  if (!value) return value;
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace ovx::base::json
