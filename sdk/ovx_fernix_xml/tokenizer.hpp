// A non-validating XML pull tokenizer over a borrowed UTF-8 text. It knows no DTD: a document type
// declaration is an error, so no entity can be declared and none can expand. It keeps no stack of
// open elements: the decoder keeps it and matches every close tag against it. After the first error
// the stream ends.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_xml {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class TokenizerError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    unexpected_end,           // the text ends inside markup or with elements still open
    invalid_name,             // a tag or attribute name is malformed
    invalid_attribute,        // '=' or a quoted value is missing, or a value holds '<'
    invalid_character,        // a control character outside markup
    unsupported_dtd,          // a document type declaration
    invalid_markup,           // '<!' that starts no comment or CDATA section
    misplaced_declaration,    // an XML declaration after the start of the text
    unexpected_close_tag,     // a close tag with no open element
    mismatched_close_tag,     // a close tag whose name is not that of the innermost open element
  };
  TokenizerError(Kind kind, size_t position) : kind(kind), position(position) {}
  Kind kind;
  size_t position;  // byte index in the text
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
};

struct RawToken {
  enum class Kind { declaration, processing_instruction, comment, element_start, attribute, element_end, text, cdata };
  enum class End { open, close, empty };
  Kind kind;
  size_t position = 0;
  std::string_view prefix{}, local{};  // element start, attribute, close end
  std::string_view value{};        // raw attribute value, text, CDATA or comment content
  End end = End::open;             // element end
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : m_text(text) {}
  // The next token, an error, or nothing at the end of the text.
  [[nodiscard]] std::optional<std::expected<RawToken, TokenizerError>> next();
  // Ends the stream, as after an error.
  void stop() { m_pos = m_text.size(), m_in_tag = false; }

 private:
  std::expected<RawToken, TokenizerError> markup();
  std::expected<RawToken, TokenizerError> in_tag();
  std::expected<RawToken, TokenizerError> text();
  std::expected<std::pair<std::string_view, std::string_view>, TokenizerError> qualified_name();
  void skip_space();
  std::unexpected<TokenizerError> fail(TokenizerError::Kind k, size_t at) { return std::unexpected(TokenizerError(k, at)); }

  std::string_view m_text;
  size_t m_pos = 0;
  bool m_in_tag = false;
};

}  // namespace ovx_fernix_xml
