/*
 * Writes values as diagnostic text, either compact or, in the alternate form, spread over indented
 * lines. Text passes through DiagnosticWriter::write, which appends to a sink or, when padding,
 * indents and hands on to a parent writer. A builder writes its name or opening bracket on
 * construction, separators as entries begin and the closing part in finish, which therefore comes
 * last. An error held in m_result makes finish return it and write nothing more. Strings, floats,
 * durations and bytes are put together first and written in one call.
 */
#include "sdk/ovx_fernix_types/diagnostic.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/base/encoding.hpp"

namespace ovx_fernix_types {

// Padding writers can be nested, and each level adds its own four spaces through its parent. A
// failed write returns at once, so part of the text may already be out.
WriteResult DiagnosticWriter::write(std::string_view text) {
  if (!m_padding) {
    if (!m_sink->append(text)) return std::unexpected(WriteError{});
    return {};
  }
  // Indent each line that starts within this text, as a nested value of the alternate form.
  while (!text.empty()) {
    // The flag outlives the call, so a line built from several writes is indented once. The indent
    // waits until text follows, so a closing bracket written through the parent is not indented.
    if (m_on_newline) {
      if (auto r = m_parent->write("    "); !r) return r;
    }
    size_t line_end = text.find('\n');
    // The piece includes its newline and is never empty, so back() is valid and the loop moves
    // forward.
    std::string_view piece = line_end == std::string_view::npos ? text : text.substr(0, line_end + 1);
    m_on_newline = piece.back() == '\n';
    if (auto r = m_parent->write(piece); !r) return r;
    text.remove_prefix(piece.size());
  }
  return {};
}

RecordBuilder::RecordBuilder(DiagnosticWriter& w, std::string_view name) : m_writer(w) {
  m_result = w.write(name);
}

WriteResult RecordBuilder::finish() {
  if (!m_result) return m_result;
  // No brace was opened without fields, so the bare name is the whole output.
  if (!m_has_fields) return {};
  return m_writer.write(m_writer.alternate() ? "}" : " }");
}

// Ends the record with ".." to show that fields were left out. Without fields it must also open
// the brace: the compact form is "Name { .. }", against ", .. }" after a field.
WriteResult RecordBuilder::finish_open() {
  if (!m_result) return m_result;
  if (m_writer.alternate()) {
    // The indent is spelled out because this goes straight to m_writer, not through a padding
    // writer of its own.
    if (!m_has_fields) return m_writer.write(" {\n    ..\n}");
    return m_writer.write("    ..\n}");
  }
  return m_writer.write(m_has_fields ? ", .. }" : " { .. }");
}

TupleBuilder::TupleBuilder(DiagnosticWriter& w, std::string_view name)
    : m_writer(w), m_empty_name(name.empty()) {
  m_result = w.write(name);
}

// Writes what stands before a value. In the compact form that is "(" or ", "; in the alternate
// form it is the opening line, once.
WriteResult TupleBuilder::begin_value() {
  if (m_writer.alternate()) return m_count == 0 ? m_writer.write("(\n") : WriteResult{};
  return m_writer.write(m_count == 0 ? "(" : ", ");
}

WriteResult TupleBuilder::finish() {
  if (!m_result) return m_result;
  // The opening parenthesis comes with the first value, so an empty tuple prints just its name.
  if (m_count == 0) return {};
  // A one-element tuple without a name keeps its comma, so it cannot be read as a parenthesis.
  if (m_count == 1 && m_empty_name && !m_writer.alternate()) return m_writer.write(",)");
  return m_writer.write(")");
}

CollectionBuilder::CollectionBuilder(DiagnosticWriter& w, char open, char close)
    : m_writer(w), m_close(close) {
  // The view covers the parameter itself, so it is valid only until the constructor returns.
  m_result = w.write(std::string_view(&open, 1));
}

WriteResult CollectionBuilder::begin_entry() {
  // The line break comes with the first entry and not with the bracket, so an empty collection
  // prints as its two brackets side by side in both forms.
  if (m_writer.alternate()) return m_has_entries ? WriteResult{} : m_writer.write("\n");
  return m_has_entries ? m_writer.write(", ") : WriteResult{};
}

WriteResult CollectionBuilder::finish() {
  if (!m_result) return m_result;
  return m_writer.write(std::string_view(&m_close, 1));
}

MapBuilder::MapBuilder(DiagnosticWriter& w) : m_writer(w) { m_result = w.write("{"); }

// Follows the same separator rule as CollectionBuilder, so an empty map prints "{}".
WriteResult MapBuilder::begin_entry() {
  if (m_writer.alternate()) return m_has_entries ? WriteResult{} : m_writer.write("\n");
  return m_has_entries ? m_writer.write(", ") : WriteResult{};
}

WriteResult MapBuilder::finish() {
  if (!m_result) return m_result;
  return m_writer.write("}");
}

namespace {

// Decodes one UTF-8 sequence at `i`; an invalid sequence yields U+FFFD for its first byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  size_t len = ovx::base::utf8_sequence_length(s, i);
  // Moving on by one byte lets the caller's loop make progress through invalid input.
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  auto b0 = static_cast<unsigned char>(s[i]);
  // The shifted mask removes the length bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C3 A9 this leaves 3, and the next line makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
  // Soft hyphen, line and paragraph separators and the byte order mark are invisible or break the
  // line, so they are shown as escapes.
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;  // zero-width and direction marks
  return true;
}

}  // namespace

WriteResult write_quoted(DiagnosticWriter& w, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    switch (cp) {
      // Here continue resumes the while loop, skipping the printable test below the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_printable(cp) && !(cp == 0xFFFD && i - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80)) {
      out.append(text.substr(start, i - start));
    } else {
      char buf[16];
      int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out.append(buf, static_cast<size_t>(n));
    }
  }
  out.push_back('"');
  return w.write(out);
}

WriteResult write_float(DiagnosticWriter& w, double value) {
  if (std::isnan(value)) return w.write("NaN");
  if (std::isinf(value)) return w.write(value > 0 ? "inf" : "-inf");
  double magnitude = std::fabs(value);
  std::array<char, 64> buf{};
  // Zero is excluded so that it takes the fixed form and prints as "0.0".
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    // Shortest digits in exponent form, without '+' or leading zeros in the exponent: 1e21, 1e-7.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view text(buf.data(), static_cast<size_t>(end - buf.data()));
    size_t e = text.find('e');
    std::string out(text.substr(0, e));
    out.push_back('e');
    std::string_view exp = text.substr(e + 1);
    // to_chars always writes a sign and at least two exponent digits. Only a minus is kept, and
    // the loop leaves one digit at least: "1e-07" becomes "1e-7", "1e+21" becomes "1e21".
    if (exp.front() == '-') out.push_back('-');
    exp.remove_prefix(1);
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out.append(exp);
    return w.write(out);
  }
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  std::string out(buf.data(), static_cast<size_t>(end - buf.data()));
  // Whole numbers gain ".0", so 5 prints as "5.0" and cannot be taken for an integer.
  if (out.find('.') == std::string::npos) out += ".0";
  return w.write(out);
}

WriteResult write_duration(DiagnosticWriter& w, std::chrono::nanoseconds d) {
  // Unsigned arithmetic: a negative duration is a caller's mistake and prints as its magnitude.
  uint64_t ns = d.count() < 0 ? 0 - static_cast<uint64_t>(d.count()) : static_cast<uint64_t>(d.count());
  std::string out = d.count() < 0 ? "-" : "";
  uint64_t unit;
  int fraction_digits;
  std::string_view suffix;
  // Picks the largest unit that gives a whole part of at least 1; zero falls through to "0ns".
  if (ns >= 1'000'000'000) {
    unit = 1'000'000'000, fraction_digits = 9, suffix = "s";
  } else if (ns >= 1'000'000) {
    unit = 1'000'000, fraction_digits = 6, suffix = "ms";
  } else if (ns >= 1'000) {
    unit = 1'000, fraction_digits = 3, suffix = "µs";
  } else {
    unit = 1, fraction_digits = 0, suffix = "ns";
  }
  out += std::to_string(ns / unit);
  if (uint64_t rest = ns % unit; rest != 0) {
    std::string digits = std::to_string(rest);
    // Restores the leading zeros that to_string drops: 1'050'000 ns leaves 50000, padded to
    // "050000" and stripped to "05", giving "1.05ms". With unit 1 the remainder is zero, so this
    // is not reached with zero digits.
    digits.insert(0, static_cast<size_t>(fraction_digits) - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += suffix;
  return w.write(out);
}

WriteResult write_duration(DiagnosticWriter& w, ovx::base::Duration d) {
  return write_duration(w, std::chrono::nanoseconds(d.total_nanos()));
}

WriteResult write_system_time(DiagnosticWriter& w, ovx::base::SystemTime t) {
  return w.record("SystemTime").field("tv_sec", t.unix_seconds()).field("tv_nsec", t.subsec_nanos()).finish();
}

// Works byte by byte without decoding UTF-8, unlike write_quoted: the bytes C3 A9 print as
// \xc3\xa9.
WriteResult write_byte_string(DiagnosticWriter& w, std::span<const uint8_t> bytes) {
  std::string out = "b\"";
  for (uint8_t b : bytes) {
    switch (b) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out.push_back(static_cast<char>(b));
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", b);
          out += buf;
        }
    }
  }
  out += '"';
  return w.write(out);
}

}  // namespace ovx_fernix_types
