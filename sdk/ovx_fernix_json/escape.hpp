// JSON string escaping and unescaping, shared by the token reader and the writer. Both return the
// input itself, uncopied, when there is nothing to change.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/maybe_owned.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"

namespace ovx_fernix_json {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using ovx_fernix_types::RecordBuilder;

using ovx_fernix_types::MaybeOwned;

class EscapeError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    expected_surrogate_pair,   // text: the six bytes found where the low half of a pair was due
    invalid_escape_character,  // character: the byte after the backslash
    invalid_surrogate_pair,    // high, low: the two code units
    invalid_unicode_escape,    // text: the four characters after \u
    invalid_utf8,              // the escape or the result is not UTF-8
    unexpected_end_of_string,  // the text ends inside an escape
  };
  static EscapeError expected_surrogate_pair(std::string text) { return {Kind::expected_surrogate_pair, std::move(text)}; }
  static EscapeError invalid_escape_character(char32_t c) { EscapeError e{Kind::invalid_escape_character, {}}; e.m_char = c; return e; }
  static EscapeError invalid_surrogate_pair(uint16_t high, uint16_t low) {
    EscapeError e{Kind::invalid_surrogate_pair, {}};
    e.m_high = high, e.m_low = low;
    return e;
  }
  static EscapeError invalid_unicode_escape(std::string text) { return {Kind::invalid_unicode_escape, std::move(text)}; }
  static EscapeError invalid_utf8() { return {Kind::invalid_utf8, {}}; }
  static EscapeError unexpected_end_of_string() { return {Kind::unexpected_end_of_string, {}}; }

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] std::string_view text() const { return m_text; }
  [[nodiscard]] char32_t character() const { return m_char; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  WriteResult write_kind(DiagnosticWriter& w) const;

 private:
  EscapeError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
  Kind m_kind;
  std::string m_text;
  char32_t m_char = 0;
  uint16_t m_high = 0, m_low = 0;
};

using ovx_fernix_types::append_utf8;

// Escapes '"', '\' and every byte below 0x20; '/', DEL and non-ASCII stay as they are.
[[nodiscard]] MaybeOwned json_escape(std::string_view text);
// Decodes the escapes of a JSON string body; the result is valid UTF-8.
[[nodiscard]] std::expected<MaybeOwned, EscapeError> json_unescape(std::string_view text);

}  // namespace ovx_fernix_json
