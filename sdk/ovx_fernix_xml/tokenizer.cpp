/*
 * Splits XML text into raw tokens, one for each call of `next`; names and values are views into
 * the text. The read position and the in-tag flag steer it: outside a tag, '<' leads to `markup`
 * and anything else to `text`, while after a start tag's name `in_tag` yields the attributes and
 * then the tag's end. Nesting is not checked and entities stay as written, both being left to the
 * decoder. An error stops the tokenizer.
 */
#include "sdk/ovx_fernix_xml/tokenizer.hpp"

namespace ovx_fernix_xml {

namespace {

// Form feed and vertical tab are not white space here, so `is_forbidden_control` refuses them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Any byte from 0x80 up passes, so the bytes of a multi-byte character are accepted one by one
// without asking which character they form. The colon is left out because `qualified_name` treats
// it separately.
bool is_name_start(char c) {
  auto b = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || b >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
// XML 1.0 allows only tab, line feed and carriage return among the C0 controls.
bool is_forbidden_control(char c) {
  // Where `char` is signed, bytes from 0x80 up are negative and would count as below 0x20 without
  // the cast.
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 && !is_space(c);
}

}  // namespace

void TokenizerError::display(std::string& out) const {
  // Indexed by the kind's value: the entries must keep the order of the enumerators, and a new
  // kind needs an entry here and in `names` below, or the lookup reads past the array.
  static constexpr std::string_view texts[] = {
      "unexpected end of text", "invalid name", "invalid attribute", "invalid character",
      "document type declarations are not supported", "invalid markup", "XML declaration not at the start",
      "close tag without an open element", "close tag does not match its open element"};
  out += texts[static_cast<size_t>(kind)];
  out += " at position ";
  out += std::to_string(position);
}

WriteResult TokenizerError::write_diagnostic(DiagnosticWriter& w) const {
  static constexpr std::string_view names[] = {"UnexpectedEnd", "InvalidName", "InvalidAttribute", "InvalidCharacter",
                                               "UnsupportedDtd", "InvalidMarkup", "MisplacedDeclaration",
                                               "UnexpectedCloseTag", "MismatchedCloseTag"};
  return w.record(names[static_cast<size_t>(kind)]).field("position", position).finish();
}

WriteResult RawToken::write_diagnostic(DiagnosticWriter& w) const {
  switch (kind) {
    case Kind::declaration: return w.record("Declaration").field("position", position).finish();
    case Kind::processing_instruction:
      return w.record("ProcessingInstruction").field("content", value).field("position", position).finish();
    case Kind::comment: return w.record("Comment").field("text", value).field("position", position).finish();
    case Kind::element_start:
      return w.record("ElementStart").field("prefix", prefix).field("local", local).field("position", position).finish();
    case Kind::attribute:
      return w.record("Attribute")
          .field("prefix", prefix)
          .field("local", local)
          .field("value", value)
          .field("position", position)
          .finish();
    case Kind::element_end:
      return w.record("ElementEnd")
          .field_with("end",
                      [&](DiagnosticWriter& e) -> WriteResult {
                        if (end == End::open) return e.write("Open");
                        if (end == End::empty) return e.write("Empty");
                        // Only a close tag has a name to show; the other two ends are produced
                        // without one.
                        return e.tuple("Close").value(prefix).value(local).finish();
                      })
          .field("position", position)
          .finish();
    case Kind::text: return w.record("Text").field("text", value).field("position", position).finish();
    case Kind::cdata: return w.record("Cdata").field("text", value).field("position", position).finish();
  }
  return {};
}

std::optional<std::expected<RawToken, TokenizerError>> Tokenizer::next() {
  // Text that stops inside a tag must not look like a normal end. "<a" gives a start token, and
  // the next call goes to `in_tag`, which reports the unexpected end at position 2.
  if (m_pos >= m_text.size() && !m_in_tag) return std::nullopt;
  std::expected<RawToken, TokenizerError> r = m_in_tag ? in_tag() : m_text[m_pos] == '<' ? markup() : text();
  if (!r) stop();
  return r;
}

void Tokenizer::skip_space() {
  while (m_pos < m_text.size() && is_space(m_text[m_pos])) ++m_pos;
}

// Returns prefix and local name, and leaves the position on the first character after the name. A
// leading colon fails at once, since it cannot start a name.
std::expected<std::pair<std::string_view, std::string_view>, TokenizerError> Tokenizer::qualified_name() {
  size_t start = m_pos;
  if (m_pos >= m_text.size()) return fail(TokenizerError::Kind::unexpected_end, m_pos);
  if (!is_name_start(m_text[m_pos])) return fail(TokenizerError::Kind::invalid_name, m_pos);
  size_t colon = std::string_view::npos;
  while (m_pos < m_text.size() && (is_name_char(m_text[m_pos]) || m_text[m_pos] == ':')) {
    if (m_text[m_pos] == ':') {
      // One colon at most, with a name on each side.
      if (colon != std::string_view::npos) return fail(TokenizerError::Kind::invalid_name, m_pos);
      colon = m_pos;
    }
    ++m_pos;
  }
  std::string_view name = m_text.substr(start, m_pos - start);
  if (colon == std::string_view::npos) return std::pair{std::string_view{}, name};
  // `colon` counts from the start of the text and `name` from `start`. For "<p:c/>", `start` is 1
  // and `colon` 2, so the prefix is the one character "p" and the local name begins at index 2 of
  // "p:c".
  std::string_view prefix = name.substr(0, colon - start);
  std::string_view local = name.substr(colon - start + 1);
  // The loop accepts digits, '-' and '.' right after the colon, so the first character of the
  // local part is checked here: "p:" and "p:1" both fail just behind the colon.
  if (local.empty() || !is_name_start(local.front())) return fail(TokenizerError::Kind::invalid_name, colon + 1);
  return std::pair{prefix, local};
}

std::expected<RawToken, TokenizerError> Tokenizer::markup() {
  const size_t start = m_pos;
  std::string_view rest = m_text.substr(m_pos);
  auto until = [&](std::string_view open, std::string_view close, RawToken::Kind kind) -> std::expected<RawToken, TokenizerError> {
    size_t body = start + open.size();
    // The search starts behind the opening mark so that the two cannot overlap: in "<!-->" the
    // "-->" at index 2 does not end the comment.
    size_t end = m_text.find(close, body);
    if (end == std::string_view::npos) return fail(TokenizerError::Kind::unexpected_end, m_text.size());
    m_pos = end + close.size();
    RawToken t{kind, start};
    t.value = m_text.substr(body, end - body);
    return t;
  };
  if (rest.starts_with("<?")) {
    std::string_view target = rest.substr(2, 4);
    // The fourth character decides: "<?xml?>" and "<?xml " open a declaration, while
    // "<?xml-stylesheet" is an ordinary processing instruction. Near the end of the text `target`
    // may be shorter than four, hence the size test before the index.
    bool declaration = target.size() == 4 && target.substr(0, 3) == "xml" && (is_space(target[3]) || target[3] == '?');
    if (declaration && start != 0) return fail(TokenizerError::Kind::misplaced_declaration, start);
    return until("<?", "?>", declaration ? RawToken::Kind::declaration : RawToken::Kind::processing_instruction);
  }
  if (rest.starts_with("<!--")) return until("<!--", "-->", RawToken::Kind::comment);
  if (rest.starts_with("<![CDATA[")) return until("<![CDATA[", "]]>", RawToken::Kind::cdata);
  if (rest.starts_with("<!DOCTYPE")) return fail(TokenizerError::Kind::unsupported_dtd, start);
  // Catches what the longer "<!" forms above did not take, so it has to stay below them.
  if (rest.starts_with("<!")) return fail(TokenizerError::Kind::invalid_markup, start);
  if (rest.starts_with("</")) {
    m_pos += 2;
    auto name = qualified_name();
    if (!name) return std::unexpected(name.error());
    // White space may follow the name but not precede it: "</a >" is accepted, "</ a>" is an
    // invalid name.
    skip_space();
    if (m_pos >= m_text.size()) return fail(TokenizerError::Kind::unexpected_end, m_pos);
    if (m_text[m_pos] != '>') return fail(TokenizerError::Kind::invalid_name, m_pos);
    ++m_pos;
    RawToken t{RawToken::Kind::element_end, start};
    t.end = RawToken::End::close;
    t.prefix = name->first, t.local = name->second;
    return t;
  }
  ++m_pos;
  auto name = qualified_name();
  if (!name) return std::unexpected(name.error());
  // Set only once the name has been read. The rest of the tag is left to later calls, which `next`
  // now sends to `in_tag`.
  m_in_tag = true;
  RawToken t{RawToken::Kind::element_start, start};
  t.prefix = name->first, t.local = name->second;
  return t;
}

std::expected<RawToken, TokenizerError> Tokenizer::in_tag() {
  size_t before = m_pos;
  skip_space();
  // Remembered for the attribute check below; '>' and "/>" need no space before them. In `<a
  // x="1"y="2">` the 'y' follows the quote directly and is refused.
  bool spaced = m_pos > before;
  if (m_pos >= m_text.size()) return fail(TokenizerError::Kind::unexpected_end, m_pos);
  const size_t start = m_pos;
  if (m_text[m_pos] == '>' || m_text.substr(m_pos).starts_with("/>")) {
    RawToken t{RawToken::Kind::element_end, start};
    t.end = m_text[m_pos] == '>' ? RawToken::End::open : RawToken::End::empty;
    m_pos += t.end == RawToken::End::open ? 1 : 2;
    m_in_tag = false;
    return t;
  }
  if (m_text[m_pos] == '/') return fail(TokenizerError::Kind::unexpected_end, m_pos + 1);
  // Attributes are separated from the name and from each other by white space.
  if (!spaced) return fail(TokenizerError::Kind::invalid_attribute, m_pos);
  auto name = qualified_name();
  if (!name) return std::unexpected(name.error());
  skip_space();
  if (m_pos >= m_text.size()) return fail(TokenizerError::Kind::unexpected_end, m_pos);
  if (m_text[m_pos] != '=') return fail(TokenizerError::Kind::invalid_attribute, m_pos);
  ++m_pos;
  skip_space();
  if (m_pos >= m_text.size()) return fail(TokenizerError::Kind::unexpected_end, m_pos);
  char quote = m_text[m_pos];
  if (quote != '"' && quote != '\'') return fail(TokenizerError::Kind::invalid_attribute, m_pos);
  size_t value_start = ++m_pos;
  // Only the quote that opened the value ends it, so the other kind may appear inside, as in
  // `x='say "hi"'`.
  while (m_pos < m_text.size() && m_text[m_pos] != quote) {
    if (m_text[m_pos] == '<') return fail(TokenizerError::Kind::invalid_attribute, m_pos);
    if (is_forbidden_control(m_text[m_pos])) return fail(TokenizerError::Kind::invalid_character, m_pos);
    ++m_pos;
  }
  if (m_pos >= m_text.size()) return fail(TokenizerError::Kind::unexpected_end, m_pos);
  RawToken t{RawToken::Kind::attribute, start};
  t.prefix = name->first, t.local = name->second;
  t.value = m_text.substr(value_start, m_pos - value_start);
  // Steps over the closing quote after the value has been cut, so the quote is not part of it and
  // the next call sees what follows.
  ++m_pos;
  return t;
}

// Called with at least one character before any '<', so the token is never empty. Runs of white
// space between elements become tokens too.
std::expected<RawToken, TokenizerError> Tokenizer::text() {
  const size_t start = m_pos;
  size_t end = m_text.find('<', m_pos);
  // Text may run to the end of the input; whether elements are still open there is for the decoder
  // to say.
  if (end == std::string_view::npos) end = m_text.size();
  // The whole run is checked before the position moves, and the error names the exact byte: a 0x01
  // after "ab" at the start of the text is reported at position 2.
  for (size_t i = start; i < end; ++i)
    if (is_forbidden_control(m_text[i])) return fail(TokenizerError::Kind::invalid_character, i);
  m_pos = end;
  RawToken t{RawToken::Kind::text, start};
  t.value = m_text.substr(start, end - start);
  return t;
}

}  // namespace ovx_fernix_xml
