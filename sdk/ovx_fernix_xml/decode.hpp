// Reads XML service answers front to back, element by element, without building a tree.
//
// `XmlDocument` borrows the response text, which must outlive the document and every name, attribute
// and text view taken from it. A scope (`XmlElementScope`) reads the content of one element and
// borrows the document exclusively: only the innermost live scope may be read, and dropping a scope
// consumes the rest of its element, so its parent continues after the element's close tag. The open
// elements are an explicit stack of names, never recursion, whatever the nesting: a close tag that
// does not name the innermost open element, and a text that ends with elements open, are malformed
// markup. The decoder knows no DTD and no entities beyond the five predefined ones and character
// references.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/encoding.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/maybe_owned.hpp"
#include "sdk/ovx_fernix_xml/tokenizer.hpp"

namespace ovx_fernix_xml {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::MaybeOwned;
using ovx_fernix_types::WriteResult;

// The body is not UTF-8.
class Utf8Error final : public ovx_fernix_types::StdError {
 public:
  explicit Utf8Error(ovx::base::Utf8Fault fault) : m_fault(fault) {}
  [[nodiscard]] size_t valid_up_to() const { return m_fault.valid_up_to; }
  [[nodiscard]] std::optional<size_t> error_len() const { return m_fault.error_len; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  ovx::base::Utf8Fault m_fault;
};

class XmlDecodeError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    invalid_xml,     // malformed markup; the tokenizer's error says where
    invalid_escape,  // a bad entity or character reference; `esc` says which
    custom,          // the parser met something it did not expect
    unhandled,       // another error, such as a body that is not UTF-8
  };
  static XmlDecodeError invalid_xml(TokenizerError e) { return XmlDecodeError(Kind::invalid_xml, std::move(e)); }
  static XmlDecodeError invalid_escape(std::string esc) { return XmlDecodeError(Kind::invalid_escape, std::move(esc)); }
  static XmlDecodeError custom(std::string message) { return XmlDecodeError(Kind::custom, std::move(message)); }
  static XmlDecodeError unhandled(ovx_fernix_types::BoxError e) { return XmlDecodeError(Kind::unhandled, std::move(e)); }

  [[nodiscard]] Kind kind() const { return m_kind; }
  // The escape description or the custom message.
  [[nodiscard]] std::string_view text() const;
  void display(std::string& out) const override;
  const StdError* source() const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  template <class T>
  XmlDecodeError(Kind kind, T payload) : m_kind(kind), m_payload(std::move(payload)) {}
  Kind m_kind;
  std::variant<std::string, TokenizerError, ovx_fernix_types::BoxError> m_payload;
};

struct Name {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
  bool operator==(const Name&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

struct Attr {
  Name name;
  MaybeOwned value;  // entities replaced
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

struct StartEl {
  Name name;
  std::vector<Attr> attributes;
  size_t depth = 0;     // 0 for the root element
  bool closed = false;  // written as an empty element
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
  // The value of the attribute matching `pattern` (see `xml_name_matches`).
  [[nodiscard]] std::optional<std::string_view> attr(std::string_view pattern) const;
};

// One token of the document with the depth the decoder gave it.
struct XmlToken {
  RawToken raw;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("XmlToken").value(raw).finish(); }
};
using TokenItem = std::expected<std::pair<XmlToken, size_t>, XmlDecodeError>;

class XmlElementScope;

class XmlDocument {
 public:
  // Fails with `unhandled` (holding a `Utf8Error`) when the body is not UTF-8. A leading byte-order
  // mark is skipped.
  [[nodiscard]] static std::expected<XmlDocument, XmlDecodeError> create(std::string_view body);

  XmlDocument(XmlDocument&&) = default;
  XmlDocument& operator=(XmlDocument&&) = default;

  // The next token anywhere in the document, or nothing at its end.
  [[nodiscard]] std::optional<TokenItem> next_token();
  // The next start element anywhere in the rest of the document, with its attributes; nothing at
  // the end, after malformed markup, or when an attribute holds a bad entity.
  [[nodiscard]] std::optional<StartEl> next_start_element();
  // The first start element as a scope; `custom` "no root element" when there is none.
  [[nodiscard]] std::expected<XmlElementScope, XmlDecodeError> root_element();

 private:
  explicit XmlDocument(std::string_view text) : m_tokenizer(text), m_text_size(text.size()) {}
  std::unexpected<XmlDecodeError> fail(TokenizerError::Kind kind, size_t position);
  Tokenizer m_tokenizer;
  size_t m_text_size;
  bool m_failed = false;
  // The names of the open elements, innermost last; views into the borrowed text.
  std::vector<std::pair<std::string_view, std::string_view>> m_open;
};

class XmlElementScope {
 public:
  XmlElementScope(XmlDocument& doc, StartEl start) : m_doc(&doc), m_start(std::move(start)) {}
  XmlElementScope(XmlElementScope&& other) noexcept
      : m_doc(std::exchange(other.m_doc, nullptr)), m_start(std::move(other.m_start)), m_terminated(other.m_terminated) {}
  XmlElementScope& operator=(XmlElementScope&&) = delete;
  XmlElementScope(const XmlElementScope&) = delete;
  // Consumes the rest of the element, up to and including its close tag.
  ~XmlElementScope() { drain(); }

  [[nodiscard]] const StartEl& start_el() const { return m_start; }
  // The next child element; the parent must not be read while the child lives.
  [[nodiscard]] std::optional<XmlElementScope> next_tag();
  // The element's first text, entities replaced; empty when it has none. A child element where
  // text was expected is a `custom` error.
  [[nodiscard]] std::expected<MaybeOwned, XmlDecodeError> try_data();
  // The next token inside the element; nothing after its close tag.
  [[nodiscard]] std::optional<TokenItem> next_token();

 private:
  bool is_own_close(const XmlToken& token, size_t depth) const;
  void drain();
  XmlDocument* m_doc;
  StartEl m_start;
  bool m_terminated = false;
};

// True when `pattern` names `name`: without a colon it must equal the local name (any prefix);
// "p:l" must equal prefix p and local name l. Exact, case-sensitive; namespaces are not resolved.
[[nodiscard]] bool xml_name_matches(const Name& name, std::string_view pattern);
[[nodiscard]] inline bool xml_start_el_matches(const StartEl& el, std::string_view pattern) {
  return xml_name_matches(el.name, pattern);
}

// Replaces the predefined entities and character references; the input itself when it holds no '&'.
[[nodiscard]] std::expected<MaybeOwned, XmlDecodeError> xml_unescape(std::string_view text);

// The operation names the service clients use.
[[nodiscard]] inline std::expected<XmlDocument, XmlDecodeError> xml_document_new(std::string_view body) {
  return XmlDocument::create(body);
}
[[nodiscard]] inline std::expected<XmlElementScope, XmlDecodeError> xml_root_element(XmlDocument& doc) {
  return doc.root_element();
}
[[nodiscard]] inline std::optional<StartEl> xml_document_next_start_element(XmlDocument& doc) {
  return doc.next_start_element();
}
[[nodiscard]] inline std::optional<XmlElementScope> xml_next_tag(XmlElementScope& scope) { return scope.next_tag(); }
[[nodiscard]] inline std::expected<MaybeOwned, XmlDecodeError> xml_try_data(XmlElementScope& scope) {
  return scope.try_data();
}

}  // namespace ovx_fernix_xml
