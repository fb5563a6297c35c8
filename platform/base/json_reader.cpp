#include "platform/base/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ovx::base::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The quoted form of a text in a type error: quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Works on a plain or a wiping string alike: both take whole runs.
template <class Out>
void append_utf8(Out& out, uint32_t cp) {
  char bytes[4];
  size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(std::string_view(bytes, n));
  secure_wipe(bytes, sizeof bytes);
}

}  // namespace

std::string Error::text() const {
  if (!m_position) return m_message;
  return fmt::format("{} at line {} column {}", m_message, m_position->line, m_position->column);
}

Position position_in(std::string_view text, size_t index) {
  std::string_view before = text.substr(0, index);
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  size_t last_nl = before.rfind('\n');
  size_t column = last_nl == std::string_view::npos ? index : index - last_nl - 1;
  return {line, column};
}

Position Reader::position_at(size_t index) const { return position_in(m_text, index); }

Error Reader::position_error(std::string message, size_t index) const {
  if (!m_positions) return Error(std::move(message), std::nullopt);
  return Error(std::move(message), position_at(index));
}

Error Reader::error(std::string message) const { return position_error(std::move(message), m_index); }

Error Reader::peek_error(std::string message) const {
  return position_error(std::move(message), std::min(m_text.size(), m_index + 1));
}

Error Reader::invalid_length(size_t found, std::string_view name, size_t members) const {
  return error(fmt::format("invalid length {}, expected struct {} with {} element{}", found, name, members,
                           members == 1 ? "" : "s"));
}

std::optional<char> Reader::peek() {
  if (m_index >= m_text.size()) return std::nullopt;
  return m_text[m_index];
}

std::optional<char> Reader::peek_non_ws() {
  while (m_index < m_text.size() && is_ws(m_text[m_index])) ++m_index;
  return peek();
}

Result<void> Reader::parse_literal(std::string_view word) {
  for (char want : word) {
    if (m_index >= m_text.size()) return std::unexpected(error("EOF while parsing a value"));
    if (m_text[m_index++] != want) return std::unexpected(error("expected ident"));
  }
  return {};
}

Result<Reader::Number> Reader::parse_number() {
  Number n;
  size_t start = m_index;
  if (peek() == '-') {
    n.negative = true;
    ++m_index;
  }
  auto digit_here = [this] { return m_index < m_text.size() && is_digit(m_text[m_index]); };
  if (!digit_here()) return std::unexpected(error("invalid number"));
  if (m_text[m_index] == '0') {
    ++m_index;
    if (digit_here()) return std::unexpected(error("invalid number"));
  } else {
    while (digit_here()) ++m_index;
  }
  if (peek() == '.') {
    n.is_float = true;
    ++m_index;
    if (!digit_here()) return std::unexpected(error("invalid number"));
    while (digit_here()) ++m_index;
  }
  if (peek() == 'e' || peek() == 'E') {
    n.is_float = true;
    ++m_index;
    if (peek() == '+' || peek() == '-') ++m_index;
    if (!digit_here()) return std::unexpected(error("invalid number"));
    while (digit_here()) ++m_index;
  }
  n.text = std::string(m_text.substr(start, m_index - start));
  if (!n.is_float) {
    std::string_view digits = std::string_view(n.text).substr(n.negative ? 1 : 0);
    uint64_t v = 0;
    bool overflow = false;
    for (char c : digits) {
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v)) {
        overflow = true;
        break;
      }
    }
    // Integers beyond 64 bits are read as floating point, like every large number.
    if (overflow || (n.negative && v > uint64_t{1} << 63)) {
      n.is_float = true;
    } else {
      n.magnitude = v;
    }
  }
  if (n.is_float) n.value = std::strtod(n.text.c_str(), nullptr);
  return n;
}

Result<std::string> Reader::parse_string_body() {
  std::string out;
  if (auto r = parse_string_into(out); !r) return std::unexpected(r.error());
  return out;
}

template <class Out>
Result<void> Reader::parse_string_into(Out& out) {
  // One allocation of at least the decoded size (escapes only shrink the text), so the text, a
  // secret perhaps, leaves no partial copies behind in blocks a growing string gave up.
  size_t end = m_index;
  while (end < m_text.size() && m_text[end] != '"') end += m_text[end] == '\\' ? 2 : 1;
  out.reserve(std::min(end, m_text.size()) - m_index);
  for (;;) {
    if (m_index >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
    char c = m_text[m_index];
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) {
      size_t run = m_index;
      while (run < m_text.size() && m_text[run] != '"' && m_text[run] != '\\' &&
             static_cast<unsigned char>(m_text[run]) >= 0x20)
        ++run;
      out.append(m_text.substr(m_index, run - m_index));
      m_index = run;
      continue;
    }
    ++m_index;
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (m_index >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
    char e = m_text[m_index++];
    switch (e) {
      case '"': out.append("\""); break;
      case '\\': out.append("\\"); break;
      case '/': out.append("/"); break;
      case 'b': out.append("\b"); break;
      case 'f': out.append("\f"); break;
      case 'n': out.append("\n"); break;
      case 'r': out.append("\r"); break;
      case 't': out.append("\t"); break;
      case 'u': {
        auto hex4 = [this]() -> Result<uint32_t> {
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (m_index >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
            char h = m_text[m_index++];
            int d = is_digit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) return std::unexpected(error("invalid escape"));
            v = v << 4 | static_cast<uint32_t>(d);
          }
          return v;
        };
        auto cp = hex4();
        if (!cp) return std::unexpected(cp.error());
        uint32_t code = *cp;
        if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (m_text.substr(m_index, 2) != "\\u") return std::unexpected(error("lone leading surrogate in hex escape"));
          m_index += 2;
          auto low = hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, code);
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
  }
}

Error Reader::invalid_type_here(std::string_view expected) {
  auto c = peek_non_ws();
  if (!c) return peek_error("EOF while parsing a value");
  auto type_error = [&](std::string found) {
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
  };
  switch (*c) {
    case 'n':
      if (auto r = parse_literal("null"); !r) return r.error();
      return type_error("null");
    case 't':
    case 'f': {
      bool value = *c == 't';
      if (auto r = parse_literal(value ? "true" : "false"); !r) return r.error();
      return type_error(fmt::format("boolean `{}`", value));
    }
    case '"': {
      ++m_index;
      auto s = parse_string_body();
      if (!s) return s.error();
      return type_error("string " + quoted_text(*s));
    }
    case '[': return type_error("sequence");
    case '{': return type_error("map");
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return n.error();
        if (n->is_float) return type_error(fmt::format("floating point `{}`", float_text(n->value)));
        return type_error(n->negative ? fmt::format("integer `-{}`", n->magnitude)
                                      : fmt::format("integer `{}`", n->magnitude));
      }
      return peek_error("expected value");
  }
}

Result<bool> Reader::read_bool() {
  auto c = peek_non_ws();
  if (c == 't' || c == 'f') {
    bool value = *c == 't';
    if (auto r = parse_literal(value ? "true" : "false"); !r) return std::unexpected(r.error());
    return value;
  }
  return std::unexpected(invalid_type_here("a boolean"));
}

Result<std::string> Reader::read_string() {
  if (peek_non_ws() == '"') {
    ++m_index;
    return parse_string_body();
  }
  return std::unexpected(invalid_type_here("a string"));
}

Result<SecretString> Reader::read_secret_string() {
  if (peek_non_ws() != '"') return std::unexpected(invalid_type_here("a string"));
  ++m_index;
  SecretString out;
  if (auto r = parse_string_into(out); !r) return std::unexpected(r.error());
  return out;
}

Result<std::optional<std::string>> Reader::read_optional_string() {
  if (peek_non_ws() == 'n') {
    if (auto r = parse_literal("null"); !r) return std::unexpected(r.error());
    return std::optional<std::string>();
  }
  auto s = read_string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<uint64_t> Reader::read_unsigned(std::string_view type_name, uint64_t max) {
  auto c = peek_non_ws();
  if (!c || !(*c == '-' || is_digit(*c))) return std::unexpected(invalid_type_here(type_name));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  if (n->is_float) {
    return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected {}", float_text(n->value), type_name)));
  }
  if (n->negative && n->magnitude != 0) {
    return std::unexpected(error(fmt::format("invalid value: integer `-{}`, expected {}", n->magnitude, type_name)));
  }
  if (n->magnitude > max) {
    return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected {}", n->magnitude, type_name)));
  }
  return n->magnitude;
}

Result<uint32_t> Reader::read_u32() {
  auto n = read_unsigned("u32", std::numeric_limits<uint32_t>::max());
  if (!n) return std::unexpected(n.error());
  return static_cast<uint32_t>(*n);
}

Result<int64_t> Reader::read_i64() {
  auto c = peek_non_ws();
  if (!c || !(*c == '-' || is_digit(*c))) return std::unexpected(invalid_type_here("i64"));
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  if (n->is_float) return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected i64", float_text(n->value))));
  if (!n->negative && n->magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::unexpected(error(fmt::format("invalid value: integer `{}`, expected i64", n->magnitude)));
  return n->negative ? static_cast<int64_t>(0 - n->magnitude) : static_cast<int64_t>(n->magnitude);
}

Result<void> Reader::expect_colon() {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c != ':') return std::unexpected(peek_error("expected `:`"));
  ++m_index;
  return {};
}

// Iterative, so hostile nesting cannot exhaust the stack; the container stack lives on the heap.
Result<void> Reader::skip_value() {
  std::vector<char> open;  // '{' or '['
  bool need_value = true;
  for (;;) {
    if (need_value) {
      auto c = peek_non_ws();
      if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
      switch (*c) {
        case 'n': if (auto r = parse_literal("null"); !r) return r; break;
        case 't': if (auto r = parse_literal("true"); !r) return r; break;
        case 'f': if (auto r = parse_literal("false"); !r) return r; break;
        case '"': {
          ++m_index;
          if (auto s = parse_string_body(); !s) return std::unexpected(s.error());
          break;
        }
        case '[':
        case '{': {
          ++m_index;
          auto next = peek_non_ws();
          char close = *c == '[' ? ']' : '}';
          if (next == close) {
            ++m_index;
            break;
          }
          open.push_back(*c);
          if (*c == '{') {
            if (next != '"') return std::unexpected(next ? peek_error("key must be a string") : peek_error("EOF while parsing an object"));
            ++m_index;
            if (auto s = parse_string_body(); !s) return std::unexpected(s.error());
            if (auto r = expect_colon(); !r) return r;
          }
          continue;
        }
        default:
          if (*c == '-' || is_digit(*c)) {
            if (auto n = parse_number(); !n) return std::unexpected(n.error());
            break;
          }
          return std::unexpected(peek_error("expected value"));
      }
    }
    // A value is complete: close containers or move to the next member.
    if (open.empty()) return {};
    char kind = open.back();
    auto c = peek_non_ws();
    if (!c) return std::unexpected(peek_error(kind == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
    if (*c == ',') {
      ++m_index;
      auto next = peek_non_ws();
      if (next == (kind == '[' ? ']' : '}')) return std::unexpected(peek_error("trailing comma"));
      if (kind == '{') {
        if (next != '"') return std::unexpected(next ? peek_error("key must be a string") : peek_error("EOF while parsing an object"));
        ++m_index;
        if (auto s = parse_string_body(); !s) return std::unexpected(s.error());
        if (auto r = expect_colon(); !r) return r;
      }
      need_value = true;
    } else if (*c == (kind == '[' ? ']' : '}')) {
      ++m_index;
      open.pop_back();
      need_value = false;
    } else {
      return std::unexpected(peek_error(kind == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
    }
  }
}

Result<StructSeen> Reader::read_struct(std::string_view name, std::initializer_list<std::string_view> members,
                                       const MemberReader& read_member) {
  StructSeen seen;
  seen.present.assign(members.size(), false);
  auto c = peek_non_ws();
  if (c == '[') {
    ++m_index;
    seen.from_array = true;
    for (size_t i = 0;; ++i) {
      auto next = peek_non_ws();
      if (!next) return std::unexpected(peek_error("EOF while parsing a list"));
      if (*next == ']') {
        ++m_index;
        break;
      }
      if (i > 0) {
        if (*next != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        ++m_index;
        if (peek_non_ws() == ']') return std::unexpected(peek_error("trailing comma"));
      }
      if (i == members.size()) return std::unexpected(peek_error("trailing characters"));
      if (auto r = read_member(*this, i); !r) return std::unexpected(r.error());
      seen.present[i] = true;
      seen.array_length = i + 1;
    }
    return seen;
  }
  if (c != '{') return std::unexpected(invalid_type_here(fmt::format("struct {}", name)));
  auto walked = walk_object([&](std::string key) -> Result<void> {
    auto it = std::find(members.begin(), members.end(), key);
    if (it == members.end()) {
      if (auto r = expect_colon(); !r) return r;
      return skip_value();
    }
    size_t index = static_cast<size_t>(it - members.begin());
    if (seen.present[index]) {
      peek_non_ws();
      return std::unexpected(error("duplicate field `" + key + "`"));
    }
    if (auto r = expect_colon(); !r) return r;
    if (auto r = read_member(*this, index); !r) return r;
    seen.present[index] = true;
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return seen;
}

Result<void> Reader::read_map(std::string_view expected,
                              const std::function<Result<void>(Reader&, std::string key)>& read_value) {
  if (peek_non_ws() != '{') return std::unexpected(invalid_type_here(expected));
  return walk_object([&](std::string key) -> Result<void> {
    if (auto r = expect_colon(); !r) return r;
    return read_value(*this, std::move(key));
  });
}

Result<void> Reader::read_seq(std::string_view expected, const std::function<Result<void>(Reader&)>& read_element) {
  if (peek_non_ws() != '[') return std::unexpected(invalid_type_here(expected));
  ++m_index;
  for (bool first = true;; first = false) {
    auto next = peek_non_ws();
    if (!next) return std::unexpected(peek_error("EOF while parsing a list"));
    if (*next == ']') {
      ++m_index;
      return {};
    }
    if (!first) {
      if (*next != ',') return std::unexpected(peek_error("expected `,` or `]`"));
      ++m_index;
      if (peek_non_ws() == ']') return std::unexpected(peek_error("trailing comma"));
    }
    if (auto r = read_element(*this); !r) return r;
  }
}

// Walks the members of the object whose '{' is next, calling `on_key` after each key; `on_key`
// reads the colon and the value.
Result<void> Reader::walk_object(const std::function<Result<void>(std::string key)>& on_key) {
  ++m_index;
  for (bool first = true;; first = false) {
    auto next = peek_non_ws();
    if (!next) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*next == '}') {
      ++m_index;
      return {};
    }
    if (!first) {
      if (*next != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      ++m_index;
      next = peek_non_ws();
      if (next == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (!next) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*next != '"') return std::unexpected(peek_error("key must be a string"));
    ++m_index;
    auto key = parse_string_body();
    if (!key) return std::unexpected(key.error());
    if (auto r = on_key(std::move(*key)); !r) return r;
  }
}

Result<void> Reader::finish() {
  if (peek_non_ws()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

}  // namespace ovx::base::json
