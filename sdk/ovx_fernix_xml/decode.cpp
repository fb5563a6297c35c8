/*
 * Turns the tokenizer's flat stream into tokens with depths, start elements and element scopes,
 * and renders the errors met on the way. Reads all go through `XmlDocument::next_token`, which
 * keeps the stack of open names and checks close tags against it. Scopes hold no text position of
 * their own: reading a child moves its parent forward too. After a markup error the document
 * yields nothing more, so loops over it end.
 */
#include "sdk/ovx_fernix_xml/decode.hpp"

namespace ovx_fernix_xml {

// No `error_len` means the text stopped inside a multi-byte sequence. With `valid_up_to` 3 and
// `error_len` 1 the text is "invalid utf-8 sequence of 1 bytes from index 3".
void Utf8Error::display(std::string& out) const {
  if (m_fault.error_len) {
    out += "invalid utf-8 sequence of " + std::to_string(*m_fault.error_len) + " bytes from index " +
           std::to_string(m_fault.valid_up_to);
  } else {
    out += "incomplete utf-8 byte sequence from index " + std::to_string(m_fault.valid_up_to);
  }
}

WriteResult Utf8Error::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Utf8Error").field("valid_up_to", m_fault.valid_up_to).field("error_len", m_fault.error_len).finish();
}

std::string_view XmlDecodeError::text() const {
  if (auto* s = std::get_if<std::string>(&m_payload)) return *s;
  return {};
}

void XmlDecodeError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::invalid_xml: out += "XML parse error"; return;
    case Kind::invalid_escape: out += "invalid XML escape: "; out += text(); return;
    case Kind::custom: out += "error parsing XML: "; out += text(); return;
    case Kind::unhandled: out += "error parsing XML"; return;
  }
}

// The tokenizer's error lies inside this object, so the pointer must not be used once this error
// is moved or destroyed.
const ovx_fernix_types::StdError* XmlDecodeError::source() const {
  if (auto* e = std::get_if<TokenizerError>(&m_payload)) return e;
  if (auto* e = std::get_if<ovx_fernix_types::BoxError>(&m_payload)) return e->get();
  return nullptr;
}

WriteResult XmlDecodeError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("XmlDecodeError")
      .field_with("kind",
                  [&](DiagnosticWriter& k) -> WriteResult {
                    // `std::get` throws if kind and payload disagree. The factories set both
                    // together, so a new kind needs its payload type matched here as well.
                    switch (m_kind) {
                      case Kind::invalid_xml:
                        return k.tuple("InvalidXml").value(std::get<TokenizerError>(m_payload)).finish();
                      case Kind::invalid_escape: return k.record("InvalidEscape").field("esc", text()).finish();
                      case Kind::custom: return k.tuple("Custom").value(text()).finish();
                      case Kind::unhandled:
                        return k.tuple("Unhandled").value(std::get<ovx_fernix_types::BoxError>(m_payload)).finish();
                    }
                    return {};
                  })
      .finish();
}

WriteResult Name::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Name").field("prefix", prefix).field("local", local).finish();
}

WriteResult Attr::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Attr").field("name", name).field("value", value.view()).finish();
}

WriteResult StartEl::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("StartEl")
      .field("name", name)
      .field("attributes", attributes)
      .field("closed", closed)
      .field("depth", depth)
      .finish();
}

// The first match in document order wins. With `x:id="1" id="2"`, the pattern "id" gives "1",
// because a pattern without a colon ignores the prefix.
std::optional<std::string_view> StartEl::attr(std::string_view pattern) const {
  for (const Attr& a : attributes)
    if (xml_name_matches(a.name, pattern)) return a.value.view();
  return std::nullopt;
}

bool xml_name_matches(const Name& name, std::string_view pattern) {
  // Splits at the first colon. A pattern such as ":id" has an empty prefix and so matches only
  // names that have none.
  size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return pattern == name.local;
  return pattern.substr(0, colon) == name.prefix && pattern.substr(colon + 1) == name.local;
}

std::expected<XmlDocument, XmlDecodeError> XmlDocument::create(std::string_view body) {
  if (auto fault = ovx::base::find_utf8_fault(body)) {
    return std::unexpected(XmlDecodeError::unhandled(ovx_fernix_types::box_error(Utf8Error(*fault))));
  }
  // Must come after validation, so that fault offsets count from the start of the body, and before
  // tokenizing, so that an XML declaration behind the mark sits at position 0. Token positions
  // therefore count from after the mark.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return XmlDocument(body);
}

// For faults that only the stack of open elements can reveal. The tokenizer saw nothing wrong, so
// it has to be stopped from here.
std::unexpected<XmlDecodeError> XmlDocument::fail(TokenizerError::Kind kind, size_t position) {
  m_tokenizer.stop();
  m_failed = true;
  return std::unexpected(XmlDecodeError::invalid_xml(TokenizerError(kind, position)));
}

std::optional<TokenItem> XmlDocument::next_token() {
  if (m_failed) return std::nullopt;
  auto raw = m_tokenizer.next();
  if (!raw) {
    // Reported once; the stream then ends as after any error.
    if (!m_open.empty()) return fail(TokenizerError::Kind::unexpected_end, m_text_size);
    return std::nullopt;
  }
  if (!*raw) {
    m_failed = true;
    return std::unexpected(XmlDecodeError::invalid_xml(raw->error()));
  }
  RawToken t = **raw;
  // A start token and its end token get the same depth: the start takes the size before the push,
  // the close or empty end the size after the pop. Attributes, text and the end of an open start
  // tag lie one deeper. In `<a><b/></a>`, both tokens of `b` have depth 1.
  size_t depth = m_open.size();
  if (t.kind == RawToken::Kind::element_start) {
    // Answers nest a few levels deep: room for eight at once rather than growing from one.
    if (m_open.capacity() == 0) m_open.reserve(8);
    m_open.emplace_back(t.prefix, t.local);
  } else if (t.kind == RawToken::Kind::element_end && t.end != RawToken::End::open) {
    if (m_open.empty()) return fail(TokenizerError::Kind::unexpected_close_tag, t.position);
    // An empty end carries no name and closes the element just pushed, so only a real close tag is
    // compared.
    if (t.end == RawToken::End::close && m_open.back() != std::pair{t.prefix, t.local}) {
      return fail(TokenizerError::Kind::mismatched_close_tag, t.position);
    }
    m_open.pop_back();
    depth = m_open.size();
  }
  return std::pair{XmlToken{t}, depth};
}

namespace {

// The element search shared by the document and by scopes, over any token source.
template <class Next>
std::optional<StartEl> find_start_element(Next&& next) {
  StartEl el;
  for (;;) {
    std::optional<TokenItem> item = next();
    if (!item) return std::nullopt;
    if (!*item) continue;  // the stream ends after an error
    const RawToken& t = (*item)->first.raw;
    switch (t.kind) {
      case RawToken::Kind::element_start:
        el.name = Name{t.prefix, t.local};
        el.depth = (*item)->second;
        el.attributes.clear();
        break;
      case RawToken::Kind::attribute: {
        auto value = xml_unescape(t.value);
        // A bad entity ends the search without a reason; callers see the same result as at the end
        // of the stream.
        if (!value) return std::nullopt;
        el.attributes.push_back(Attr{Name{t.prefix, t.local}, std::move(*value)});
        break;
      }
      case RawToken::Kind::element_end:
        // Close tags of elements already passed are skipped. The search returns only when the
        // start tag is complete, with its attributes collected.
        if (t.end == RawToken::End::close) break;
        el.closed = t.end == RawToken::End::empty;
        return el;
      default: break;
    }
  }
}

}  // namespace

std::optional<StartEl> XmlDocument::next_start_element() {
  return find_start_element([&] { return next_token(); });
}

// Takes the next start element from the current position, so it must be the first read to yield
// the root. Markup that breaks before any element also ends in "no root element".
std::expected<XmlElementScope, XmlDecodeError> XmlDocument::root_element() {
  auto el = next_start_element();
  if (!el) return std::unexpected(XmlDecodeError::custom("no root element"));
  return XmlElementScope(*this, std::move(*el));
}

// The depth tells an element's close tag from that of a nested element of the same name: in
// `<a><a></a></a>` the inner close has depth 1, the outer 0.
bool XmlElementScope::is_own_close(const XmlToken& token, size_t depth) const {
  const RawToken& t = token.raw;
  return t.kind == RawToken::Kind::element_end && t.end == RawToken::End::close && depth == m_start.depth &&
         t.prefix == m_start.name.prefix && t.local == m_start.name.local;
}

std::optional<TokenItem> XmlElementScope::next_token() {
  // The search that produced this element has already consumed its "/>", so the next token belongs
  // to the parent.
  if (m_start.closed) m_terminated = true;
  if (m_terminated || m_doc == nullptr) return std::nullopt;
  auto item = m_doc->next_token();
  if (!item || !*item) return item;
  if (is_own_close((*item)->first, (*item)->second)) {
    m_terminated = true;
    return std::nullopt;
  }
  return item;
}

std::optional<XmlElementScope> XmlElementScope::next_tag() {
  // Searching through the scope's own `next_token` keeps the search from running past the close
  // tag into the parent's content.
  auto el = find_start_element([&] { return next_token(); });
  if (!el) return std::nullopt;
  return XmlElementScope(*m_doc, std::move(*el));
}

std::expected<MaybeOwned, XmlDecodeError> XmlElementScope::try_data() {
  // Comments, CDATA sections and processing instructions are passed over. White space counts as
  // text: `<a> <b/></a>` gives a single space, while `<a><b/></a>` is an error.
  for (;;) {
    auto item = next_token();
    if (!item) return MaybeOwned(std::string_view{});
    if (!*item) return std::unexpected(std::move(item->error()));
    const XmlToken& token = (*item)->first;
    if (token.raw.kind == RawToken::Kind::text) return xml_unescape(token.raw.value);
    if (token.raw.kind == RawToken::Kind::element_start) {
      return std::unexpected(XmlDecodeError::custom("looking for a data element, found: " +
                                                    ovx_fernix_types::diagnostic_text(token)));
    }
  }
}

void XmlElementScope::drain() {
  // A moved-from scope has no document, and its destructor must not read on behalf of the new
  // owner.
  if (m_doc == nullptr) return;
  if (m_start.closed) m_terminated = true;
  // If the close tag was already read, nothing may be consumed here, or the parent would lose its
  // next children. An error token is skipped, and the following read then ends the loop.
  while (!m_terminated) {
    auto item = m_doc->next_token();
    if (!item) break;
    if (*item && is_own_close((*item)->first, (*item)->second)) break;
  }
  m_terminated = true;
}

}  // namespace ovx_fernix_xml
