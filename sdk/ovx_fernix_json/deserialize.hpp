// Pull reader of JSON: turns a byte buffer into tokens, each with the byte offset at which it
// starts. Builds no tree and copies no text: strings and keys are views into the input, which must
// outlive the reader and every token taken from it. Nesting is tracked on an explicit stack of
// one-byte states, never by recursion, so depth is bounded only by memory.
//
// One reader per buffer, used from one thread. After the first error the reader only answers end
// of stream.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/ovx_fernix_json/escape.hpp"
#include "sdk/ovx_fernix_types/number.hpp"

namespace ovx_fernix_json {

using ovx_fernix_types::NumberValue;

// The text between a string's quotes, escapes not decoded; valid UTF-8.
struct EscapedStr {
  std::string_view text;
  [[nodiscard]] std::expected<MaybeOwned, EscapeError> to_unescaped() const { return json_unescape(text); }
  bool operator==(const EscapedStr&) const = default;
};

class DeserializeError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    custom,                        // message, optional source
    expected_literal,              // literal: the true/false/null that was due
    invalid_escape,                // character
    invalid_number,                // the number text does not parse
    invalid_utf8,                  // a string is not UTF-8
    unescape_failed,               // escape_error
    unexpected_control_character,  // byte: a raw control byte inside a string
    unexpected_eos,                // the input ended inside a value
    unexpected_token,              // character found, expected-list text
  };

  static DeserializeError custom(std::string message, ovx_fernix_types::BoxError source = nullptr);
  static DeserializeError expected_literal(std::string literal, size_t offset);
  static DeserializeError invalid_escape(char32_t c, size_t offset);
  static DeserializeError invalid_number(size_t offset);
  static DeserializeError invalid_utf8(size_t offset);
  static DeserializeError unescape_failed(EscapeError e, std::optional<size_t> offset);
  static DeserializeError unexpected_control_character(uint8_t byte, size_t offset);
  static DeserializeError unexpected_eos(size_t offset);
  static DeserializeError unexpected_token(char32_t found, std::string_view expected, size_t offset);

  DeserializeError with_offset(size_t offset) && {
    m_offset = offset;
    return std::move(*this);
  }

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] std::optional<size_t> offset() const { return m_offset; }
  [[nodiscard]] std::string_view message() const { return m_text; }  // custom message or literal
  [[nodiscard]] std::string_view expected() const { return m_expected; }
  [[nodiscard]] char32_t character() const { return m_char; }

  void display(std::string& out) const override;
  const StdError* source() const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  explicit DeserializeError(Kind kind) : m_kind(kind) {}
  Kind m_kind;
  std::optional<size_t> m_offset;
  std::string m_text;
  std::string_view m_expected;
  char32_t m_char = 0;
  ovx_fernix_types::BoxError m_source;
  std::optional<EscapeError> m_escape;
};

struct Token {
  enum class Kind { start_array, end_array, object_key, start_object, end_object, value_bool, value_null, value_number, value_string };
  Kind kind;
  size_t offset;                        // byte index of the token's first character
  EscapedStr text{};                    // object_key, value_string
  bool boolean = false;                 // value_bool
  NumberValue number = NumberValue::pos_int(0);  // value_number

  bool operator==(const Token&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// End of stream is an empty optional.
using TokenResult = std::expected<std::optional<Token>, DeserializeError>;

class JsonTokenReader {
 public:
  explicit JsonTokenReader(std::string_view input);
  [[nodiscard]] TokenResult next();

 private:
  enum class State : uint8_t { top, array_open, array_next, object_open, object_next, member_value };
  TokenResult step();
  TokenResult read_value();
  TokenResult read_key();
  std::expected<EscapedStr, DeserializeError> read_string_body();
  TokenResult read_literal(std::string_view literal, Token token);
  TokenResult read_number();
  std::optional<DeserializeError> check_after_scalar();
  void skip_whitespace();
  [[nodiscard]] bool at_end() const { return m_pos >= m_input.size(); }

  std::string_view m_input;
  size_t m_pos = 0;
  std::vector<State> m_states;
};

[[nodiscard]] inline JsonTokenReader json_token_reader_new(std::string_view input) { return JsonTokenReader(input); }
[[nodiscard]] inline TokenResult json_token_reader_next(JsonTokenReader& reader) { return reader.next(); }

// For float members that may arrive as the strings "NaN", "Infinity" and "-Infinity".
[[nodiscard]] std::expected<std::optional<NumberValue>, DeserializeError> json_expect_string_or_number_as_f64(
    TokenResult token);

}  // namespace ovx_fernix_json
