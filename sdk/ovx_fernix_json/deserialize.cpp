/*
 * Walks JSON text one token at a time, using a stack whose top entry says what may come next in
 * the innermost open container. The public call hands over to a state switch, which consumes
 * commas and colons itself and sends the bytes after them to the readers for keys, values,
 * strings, literals and numbers. Those readers share one position, so on success each must leave
 * it just past what it consumed. Failures travel as error values, with a separate helper to read
 * float members from tokens.
 */
#include "sdk/ovx_fernix_json/deserialize.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/encoding.hpp"

namespace ovx_fernix_json {

using ovx_fernix_types::BoxError;

namespace {

// These views are stored in errors uncopied, which works because string literals live as long as
// the program. Text built at run time would dangle there.
constexpr std::string_view expect_value = "'{', '[', '\"', 'null', 'true', 'false', <number>";
constexpr std::string_view expect_after_scalar = "<whitespace>, '}', ']', ','";
constexpr std::string_view expect_key = "'\"'";
constexpr std::string_view expect_colon = "':'";
constexpr std::string_view expect_array_next = "']', ','";
constexpr std::string_view expect_object_next = "'}', ','";

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DeserializeError DeserializeError::custom(std::string message, BoxError source) {
  DeserializeError e(Kind::custom);
  e.m_text = std::move(message);
  e.m_source = std::move(source);
  return e;
}
DeserializeError DeserializeError::expected_literal(std::string literal, size_t offset) {
  DeserializeError e(Kind::expected_literal);
  e.m_text = std::move(literal);
  e.m_offset = offset;
  return e;
}
DeserializeError DeserializeError::invalid_escape(char32_t c, size_t offset) {
  DeserializeError e(Kind::invalid_escape);
  e.m_char = c;
  e.m_offset = offset;
  return e;
}
DeserializeError DeserializeError::invalid_number(size_t offset) {
  DeserializeError e(Kind::invalid_number);
  e.m_offset = offset;
  return e;
}
DeserializeError DeserializeError::invalid_utf8(size_t offset) {
  DeserializeError e(Kind::invalid_utf8);
  e.m_offset = offset;
  return e;
}
DeserializeError DeserializeError::unescape_failed(EscapeError escape, std::optional<size_t> offset) {
  DeserializeError e(Kind::unescape_failed);
  e.m_escape = std::move(escape);
  e.m_offset = offset;
  return e;
}
DeserializeError DeserializeError::unexpected_control_character(uint8_t byte, size_t offset) {
  DeserializeError e(Kind::unexpected_control_character);
  e.m_char = byte;
  e.m_offset = offset;
  return e;
}
DeserializeError DeserializeError::unexpected_eos(size_t offset) {
  DeserializeError e(Kind::unexpected_eos);
  e.m_offset = offset;
  return e;
}
DeserializeError DeserializeError::unexpected_token(char32_t found, std::string_view expected, size_t offset) {
  DeserializeError e(Kind::unexpected_token);
  e.m_char = found;
  e.m_expected = expected;
  e.m_offset = offset;
  return e;
}

void DeserializeError::display(std::string& out) const {
  if (m_offset) out += "Error at offset " + std::to_string(*m_offset) + ": ";
  switch (m_kind) {
    case Kind::custom: out += "failed to parse JSON: " + m_text; return;
    case Kind::expected_literal: out += "expected literal: " + m_text; return;
    case Kind::invalid_escape:
      out += "invalid JSON escape: \\";
      append_utf8(out, m_char);
      return;
    case Kind::invalid_number: out += "invalid number"; return;
    case Kind::invalid_utf8: out += "invalid UTF-8 codepoint in JSON stream"; return;
    case Kind::unescape_failed: out += "failed to unescape JSON string"; return;
    case Kind::unexpected_control_character: {
      char buf[80];
      std::snprintf(buf, sizeof buf, "encountered unescaped control character in string: 0x%X",
                    static_cast<unsigned>(m_char));
      out += buf;
      return;
    }
    case Kind::unexpected_eos: out += "unexpected end of stream"; return;
    case Kind::unexpected_token:
      out += "unexpected token '";
      append_utf8(out, m_char);
      out += "'. Expected one of ";
      out += m_expected;
      return;
  }
}

// For a failed unescape the pointer leads into this object, so it must not be used once the error
// is moved or destroyed.
const ovx_fernix_types::StdError* DeserializeError::source() const {
  if (m_kind == Kind::custom) return m_source.get();
  if (m_kind == Kind::unescape_failed && m_escape) return &*m_escape;
  return nullptr;
}

WriteResult DeserializeError::write_diagnostic(DiagnosticWriter& w) const {
  auto kind = [&](DiagnosticWriter& k) -> WriteResult {
    std::string c;
    switch (m_kind) {
      case Kind::custom:
        return k.record("Custom")
            .field("message", m_text)
            .field_with("source",
                        [&](DiagnosticWriter& s) -> WriteResult {
                          if (!m_source) return s.write("None");
                          return s.tuple("Some").value_with([&](DiagnosticWriter& v) { return m_source->write_diagnostic(v); }).finish();
                        })
            .finish();
      case Kind::expected_literal: return k.tuple("ExpectedLiteral").value(m_text).finish();
      case Kind::invalid_escape:
        append_utf8(c, m_char);
        return k.tuple("InvalidEscape").value(c).finish();
      case Kind::invalid_number: return k.write("InvalidNumber");
      case Kind::invalid_utf8: return k.write("InvalidUtf8");
      // The dereference relies on unescape_failed being the one factory that sets this kind; it
      // always stores the escape error.
      case Kind::unescape_failed: return k.tuple("UnescapeFailed").value(*m_escape).finish();
      case Kind::unexpected_control_character:
        return k.tuple("UnexpectedControlCharacter").value(static_cast<unsigned>(m_char)).finish();
      case Kind::unexpected_eos: return k.write("UnexpectedEos");
      case Kind::unexpected_token:
        append_utf8(c, m_char);
        return k.tuple("UnexpectedToken").value(c).value(m_expected).finish();
    }
    return {};
  };
  return w.record("DeserializeError").field_with("kind", kind).field("offset", m_offset).finish();
}

WriteResult Token::write_diagnostic(DiagnosticWriter& w) const {
  // Indexed by the numeric value of Token::Kind, so the order must match the enum; a kind added
  // there alone would shift the names or read past the array.
  static constexpr std::string_view names[] = {"StartArray", "EndArray",  "ObjectKey",   "StartObject", "EndObject",
                                               "ValueBool",  "ValueNull", "ValueNumber", "ValueString"};
  RecordBuilder r = w.record(names[static_cast<size_t>(kind)]);
  r.field("offset", offset);
  switch (kind) {
    case Kind::object_key: r.field_with("key", [&](DiagnosticWriter& v) { return v.tuple("EscapedStr").value(text.text).finish(); }); break;
    case Kind::value_string: r.field_with("value", [&](DiagnosticWriter& v) { return v.tuple("EscapedStr").value(text.text).finish(); }); break;
    case Kind::value_bool: r.field("value", boolean); break;
    case Kind::value_number: r.field("value", number); break;
    default: break;
  }
  return r.finish();
}

// The bottom entry is never popped, because closing brackets are accepted only in the array and
// object states. That is why back() needs no emptiness test.
JsonTokenReader::JsonTokenReader(std::string_view input) : m_input(input) {
  m_states.reserve(16);
  m_states.push_back(State::top);
}

// An error ends the stream just by moving the position to the end, because that is tested before
// the state stack is looked at.
TokenResult JsonTokenReader::next() {
  if (at_end()) return std::nullopt;
  TokenResult result = step();
  // The reader is finished after an error: later calls answer end of stream.
  if (!result) m_pos = m_input.size();
  return result;
}

void JsonTokenReader::skip_whitespace() {
  while (m_pos < m_input.size() && is_whitespace(m_input[m_pos])) ++m_pos;
}

// Trace of {"a":[1]}: '{' pushes object_open on top, and the key turns it into member_value. The
// next call takes the colon, sets object_next and pushes array_open for '['. The 1 turns that into
// array_next, ']' pops back to object_next, and '}' pops back to top. Commas and colons yield no
// token of their own; they are consumed together with the token after them.
TokenResult JsonTokenReader::step() {
  skip_whitespace();
  bool have_byte = !at_end();
  char c = have_byte ? m_input[m_pos] : '\0';
  auto eos = [&] { return std::unexpected(DeserializeError::unexpected_eos(m_input.size())); };
  // Popping brings back the parent's state, which was already advanced when this container was
  // opened, so nothing else needs updating. The token takes the bracket's offset before the
  // position moves on.
  auto close = [&](Token::Kind kind) -> TokenResult {
    m_states.pop_back();
    return Token{kind, m_pos++};
  };
  auto unexpected = [&](std::string_view expected) {
    return std::unexpected(DeserializeError::unexpected_token(static_cast<unsigned char>(c), expected, m_pos));
  };
  switch (m_states.back()) {
    case State::top:
      // Whitespace alone is an ordinary end here. This state never changes, so values in a row are
      // read one after another: "1 2" gives two number tokens.
      if (!have_byte) return std::nullopt;
      return read_value();
    case State::array_open:
      if (!have_byte) return eos();
      if (c == ']') return close(Token::Kind::end_array);
      // Set before the value is read, since an opening bracket pushes a new state; assigning
      // afterwards would overwrite the child's entry instead of this one.
      m_states.back() = State::array_next;
      return read_value();
    case State::array_next:
      if (!have_byte) return eos();
      // Only a value may follow the comma, so "[1,]" fails at the ']' instead of closing the
      // array.
      if (c == ',') {
        ++m_pos;
        return read_value();
      }
      if (c == ']') return close(Token::Kind::end_array);
      return unexpected(expect_array_next);
    case State::object_open:
      if (!have_byte) return eos();
      if (c == '}') return close(Token::Kind::end_object);
      return read_key();
    case State::object_next:
      if (!have_byte) return eos();
      if (c == '}') return close(Token::Kind::end_object);
      if (c == ',') {
        ++m_pos;
        // read_key does not skip whitespace itself. It also refuses '}', which makes a trailing
        // comma in an object an error.
        skip_whitespace();
        return read_key();
      }
      return unexpected(expect_object_next);
    case State::member_value:
      if (!have_byte) return eos();
      if (c == ':') {
        ++m_pos;
        m_states.back() = State::object_next;
        return read_value();
      }
      return unexpected(expect_colon);
  }
  return std::nullopt;
}

// The offset is that of the opening quote, while the text leaves the quotes out: in {"ab":1} the
// key has offset 1 and text ab.
TokenResult JsonTokenReader::read_key() {
  if (at_end()) return std::unexpected(DeserializeError::unexpected_eos(m_pos));
  if (m_input[m_pos] != '"') {
    return std::unexpected(
        DeserializeError::unexpected_token(static_cast<unsigned char>(m_input[m_pos]), expect_key, m_pos));
  }
  m_states.back() = State::member_value;
  size_t start = m_pos;
  auto body = read_string_body();
  if (!body) return std::unexpected(std::move(body.error()));
  Token t{Token::Kind::object_key, start};
  t.text = *body;
  return t;
}

// Decides by the first byte alone. An opening bracket only pushes a state; the contents come from
// later calls. Whitespace is skipped here because some callers have just consumed a comma or
// colon.
TokenResult JsonTokenReader::read_value() {
  skip_whitespace();
  if (at_end()) return std::unexpected(DeserializeError::unexpected_eos(m_input.size()));
  size_t start = m_pos;
  char c = m_input[m_pos];
  switch (c) {
    case '[':
      ++m_pos;
      m_states.push_back(State::array_open);
      return Token{Token::Kind::start_array, start};
    case '{':
      ++m_pos;
      m_states.push_back(State::object_open);
      return Token{Token::Kind::start_object, start};
    case '"': {
      auto body = read_string_body();
      if (!body) return std::unexpected(std::move(body.error()));
      Token t{Token::Kind::value_string, start};
      t.text = *body;
      return t;
    }
    case 'f': {
      Token t{Token::Kind::value_bool, start};
      t.boolean = false;
      return read_literal("false", t);
    }
    case 't': {
      Token t{Token::Kind::value_bool, start};
      t.boolean = true;
      return read_literal("true", t);
    }
    case 'n': return read_literal("null", Token{Token::Kind::value_null, start});
    default:
      if (c == '-' || is_digit(c)) return read_number();
      return std::unexpected(DeserializeError::unexpected_token(static_cast<unsigned char>(c), expect_value, start));
  }
}

// Needs the position on the opening quote. Scanning single bytes is enough, because the bytes of a
// multi-byte UTF-8 character are all 0x80 or above and cannot pass for a quote or backslash.
std::expected<EscapedStr, DeserializeError> JsonTokenReader::read_string_body() {
  size_t begin = ++m_pos;  // past the opening quote
  size_t i = begin;
  const size_t n = m_input.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(m_input[i]);
    if (b == '"') {
      std::string_view body = m_input.substr(begin, i - begin);
      // The reported offset is that of the closing quote, not of the bad byte.
      if (!ovx::base::is_valid_utf8(body)) return std::unexpected(DeserializeError::invalid_utf8(i));
      m_pos = i + 1;
      return EscapedStr{body};
    }
    // Stepping over two bytes keeps an escaped quote from ending the string. A backslash in last
    // place carries i past n, which leaves the loop and reports the end of input.
    if (b == '\\') {
      // Escapes are checked when the text is unescaped; here the escaped byte is only skipped.
      i += 2;
      continue;
    }
    if (b < 0x20) return std::unexpected(DeserializeError::unexpected_control_character(b, i));
    ++i;
  }
  return std::unexpected(DeserializeError::unexpected_eos(n));
}

// Peeks without consuming, so the delimiter is left for the next step. It catches run-together
// scalars such as 12x or truefalse.
std::optional<DeserializeError> JsonTokenReader::check_after_scalar() {
  if (at_end()) return std::nullopt;
  char c = m_input[m_pos];
  if (is_whitespace(c) || c == ',' || c == ']' || c == '}') return std::nullopt;
  return DeserializeError::unexpected_token(static_cast<unsigned char>(c), expect_after_scalar, m_pos);
}

// The length test comes first, so input cut short, such as "tru", is an unexpected end, while
// "trux" is long enough to compare and gives expected_literal.
TokenResult JsonTokenReader::read_literal(std::string_view literal, Token token) {
  if (m_input.size() - m_pos < literal.size()) {
    return std::unexpected(DeserializeError::unexpected_eos(m_input.size()));
  }
  if (m_input.substr(m_pos, literal.size()) != literal) {
    return std::unexpected(DeserializeError::expected_literal(std::string(literal), m_pos));
  }
  m_pos += literal.size();
  if (auto e = check_after_scalar()) return std::unexpected(std::move(*e));
  return token;
}

// Collects a rough span and leaves the float grammar to parse_f64: 1.2.3 is taken whole and judged
// there. Integers stay exact where 64 bits allow and become floats beyond that.
TokenResult JsonTokenReader::read_number() {
  const size_t start = m_pos;
  size_t i = start;
  const size_t n = m_input.size();
  bool negative = m_input[i] == '-';
  if (negative) ++i;
  bool is_float = false;
  while (i < n) {
    char c = m_input[i];
    if (is_digit(c)) {
      ++i;
    } else if (c == '.') {
      is_float = true;
      ++i;
    } else if (c == 'e' || c == 'E') {
      is_float = true;
      ++i;
      if (i < n && (m_input[i] == '+' || m_input[i] == '-')) ++i;
    } else {
      break;
    }
  }
  std::string_view text = m_input.substr(start, i - start);
  m_pos = i;

  auto as_float = [&]() -> std::expected<NumberValue, DeserializeError> {
    auto v = ovx_fernix_types::parse_f64(text);
    if (!v) return std::unexpected(DeserializeError::invalid_number(start));
    return NumberValue::float_(*v);
  };
  std::expected<NumberValue, DeserializeError> value = NumberValue::pos_int(0);
  if (is_float) {
    value = as_float();
  } else {
    std::string_view digits = negative ? text.substr(1) : text;
    uint64_t magnitude = 0;
    bool fits = !digits.empty();
    for (char c : digits) {
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Tested before multiplying, as the product would wrap. The largest uint64_t is
      // 18446744073709551615: after 1844674407370955161, a digit 5 gives the bound
      // 1844674407370955161 and fits, while a 6 gives 1844674407370955160 and does not.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    if (!fits) {
      value = as_float();  // also the lone '-', which fails there
    } else if (!negative) {
      value = NumberValue::pos_int(magnitude);
    } else if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      value = NumberValue::neg_int(-static_cast<int64_t>(magnitude));
    } else if (magnitude == uint64_t{1} << 63) {
      // The magnitude 2^63 has no positive int64_t, so the cast and negation above cannot yield
      // the minimum. One step further, -9223372036854775809 becomes a float.
      value = NumberValue::neg_int(std::numeric_limits<int64_t>::min());
    } else {
      value = NumberValue::float_(-static_cast<double>(magnitude));
    }
  }
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto e = check_after_scalar()) return std::unexpected(std::move(*e));
  Token t{Token::Kind::value_number, start};
  t.number = *value;
  return t;
}

// Null gives a successful but empty optional, whereas the end of the stream is an error, so
// callers can tell the two apart.
std::expected<std::optional<NumberValue>, DeserializeError> json_expect_string_or_number_as_f64(TokenResult token) {
  if (!token) return std::unexpected(std::move(token.error()));
  auto wrong = [] { return std::unexpected(DeserializeError::custom("expected ValueString, ValueNumber, or ValueNull")); };
  if (!*token) return wrong();
  const Token& t = **token;
  switch (t.kind) {
    case Token::Kind::value_null: return std::nullopt;
    case Token::Kind::value_number:
      // Integers skip this test and keep their integer kind, so the caller may receive a pos_int
      // or neg_int as well as a float.
      if (t.number.kind() == NumberValue::Kind::float_ && !std::isfinite(t.number.as_float())) {
        return std::unexpected(DeserializeError::custom("number must be finite").with_offset(t.offset));
      }
      return t.number;
    case Token::Kind::value_string: {
      auto text = json_unescape(t.text.text);
      if (!text) {
        return std::unexpected(
            DeserializeError::custom("expected a valid string, escape was invalid", ovx_fernix_types::box_error(text.error()))
                .with_offset(t.offset));
      }
      auto v = ovx_fernix_types::parse_f64(text->view());
      // A finite number in quotes is refused even though it parses: "1.5" ends in this error, just
      // like text that is no number.
      if (!v || std::isfinite(*v)) {
        return std::unexpected(
            DeserializeError::custom("only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `" +
                                     std::string(text->view()) + "`")
                .with_offset(t.offset));
      }
      return NumberValue::float_(*v);
    }
    default: return wrong();
  }
}

}  // namespace ovx_fernix_json
