#include "sdk/ovx_fernix_json/escape.hpp"

#include <cstdio>

#include "platform/base/encoding.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"

namespace ovx_fernix_json {

void EscapeError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::expected_surrogate_pair:
      out += "expected a UTF-16 surrogate pair, but got " + m_text + " as the low word";
      return;
    case Kind::invalid_escape_character:
      out += "invalid JSON escape: \\";
      append_utf8(out, m_char);
      return;
    case Kind::invalid_surrogate_pair: {
      char buf[48];
      // The fixed text and two four-digit units come to 36 characters, which fit the buffer along
      // with the terminator.
      std::snprintf(buf, sizeof buf, "invalid surrogate pair: \\u%04X\\u%04X", m_high, m_low);
      out += buf;
      return;
    }
    case Kind::invalid_unicode_escape: out += "invalid JSON Unicode escape: \\u" + m_text; return;
    case Kind::invalid_utf8: out += "invalid UTF-8 codepoint in JSON string"; return;
    case Kind::unexpected_end_of_string: out += "unexpected end of string"; return;
  }
}

WriteResult EscapeError::write_kind(DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::expected_surrogate_pair: return w.tuple("ExpectedSurrogatePair").value(m_text).finish();
    case Kind::invalid_escape_character: {
      std::string c;
      append_utf8(c, m_char);
      return w.tuple("InvalidEscapeCharacter").value(c).finish();
    }
    case Kind::invalid_surrogate_pair: return w.tuple("InvalidSurrogatePair").value(m_high).value(m_low).finish();
    case Kind::invalid_unicode_escape: return w.tuple("InvalidUnicodeEscape").value(m_text).finish();
    case Kind::invalid_utf8: return w.write("InvalidUtf8");
    case Kind::unexpected_end_of_string: return w.write("UnexpectedEndOfString");
  }
  return {};
}

WriteResult EscapeError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("EscapeError").field_with("kind", [&](DiagnosticWriter& w2) { return write_kind(w2); }).finish();
}

MaybeOwned json_escape(std::string_view text) {
  auto needs_escape = [](unsigned char b) { return b == '"' || b == '\\' || b < 0x20; };
  size_t first = 0;
  while (first < text.size() && !needs_escape(static_cast<unsigned char>(text[first]))) ++first;
  // The result still refers to the caller's text here, so that text must outlive it.
  if (first == text.size()) return text;

  std::string out;
  out.reserve(text.size() + 1);
  out.append(text.substr(0, first));
  static constexpr char hex[] = "0123456789abcdef";
  for (size_t i = first; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(hex[b >> 4]);
          out.push_back(hex[b & 0xF]);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "\uXXXX" at `at`.
std::expected<uint16_t, EscapeError> read_code_unit(std::string_view text, size_t at) {
  // The subtraction needs at to be no greater than the size. The call for a low half meets this
  // because the high half has already proved that six bytes exist.
  if (text.size() - at < 6) return std::unexpected(EscapeError::unexpected_end_of_string());
  std::string_view six = text.substr(at, 6);
  if (six[0] != '\\' || six[1] != 'u') {
    // Six bytes cut at a fixed length may split a multi-byte character, hence the lossy conversion
    // for the message.
    return std::unexpected(EscapeError::expected_surrogate_pair(ovx::base::to_utf8_lossy(six)));
  }
  std::string_view digits = six.substr(2);
  if (!ovx::base::is_valid_utf8(digits)) return std::unexpected(EscapeError::invalid_utf8());
  uint16_t unit = 0;
  for (char c : digits) {
    int v = hex_value(c);
    if (v < 0) return std::unexpected(EscapeError::invalid_unicode_escape(std::string(digits)));
    // Four digits of four bits fill the unit exactly, so nothing is shifted out: 00e9 gives 0, 0,
    // 0xE, then 0xE9.
    unit = static_cast<uint16_t>(unit << 4 | v);
  }
  return unit;
}

}  // namespace

std::expected<MaybeOwned, EscapeError> json_unescape(std::string_view text) {
  size_t first = text.find('\\');
  if (first == std::string_view::npos) return MaybeOwned(text);

  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, first));
  size_t i = first;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::unexpected(EscapeError::unexpected_end_of_string());
    char e = text[i + 1];
    switch (e) {
      case '"': case '\\': case '/': out.push_back(e); i += 2; continue;
      case 'b': out.push_back('\b'); i += 2; continue;
      case 'f': out.push_back('\f'); i += 2; continue;
      case 'n': out.push_back('\n'); i += 2; continue;
      case 'r': out.push_back('\r'); i += 2; continue;
      case 't': out.push_back('\t'); i += 2; continue;
      case 'u': {
        auto high = read_code_unit(text, i);
        if (!high) return std::unexpected(high.error());
        if (*high >= 0xD800 && *high <= 0xDBFF) {
          auto low = read_code_unit(text, i + 6);
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) {
            return std::unexpected(EscapeError::invalid_surrogate_pair(*high, *low));
          }
          // Each half carries ten bits above 0x10000. For D83D DE00 that is 0x10000 + 0x3D * 1024
          // + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + (char32_t{*high} - 0xD800) * 1024 + (char32_t{*low} - 0xDC00));
          i += 12;
        } else if (*high >= 0xDC00 && *high <= 0xDFFF) {
          // A low surrogate with no high one before it has no code point; the four digits go into
          // the error.
          return std::unexpected(EscapeError::invalid_unicode_escape(std::string(text.substr(i + 2, 4))));
        } else {
          append_utf8(out, *high);
          i += 6;
        }
        continue;
      }
      default: {
        // The escaped character as a code point: a lone byte of a multi-byte sequence shows as
        // the Latin-1 character of its value.
        return std::unexpected(EscapeError::invalid_escape_character(static_cast<unsigned char>(e)));
      }
    }
  }
  // Bytes outside escapes were copied without a look, so the finished output is validated as a
  // whole.
  if (!ovx::base::is_valid_utf8(out)) return std::unexpected(EscapeError::invalid_utf8());
  return MaybeOwned(std::move(out));
}

}  // namespace ovx_fernix_json
