#include "platform/base/json_writer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

namespace ovx::base::json {

namespace {

// Appends straight to the output, so a text (perhaps a secret) is not copied through a temporary.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

void Writer::before_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_levels.empty()) return;
  Level& level = m_levels.back();
  if (level.has_members) m_out += ',';
  level.has_members = true;
  if (m_pretty) {
    m_out += '\n';
    m_out.append(m_levels.size() * 2, ' ');
  }
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted(m_out, name);
  m_out += m_pretty ? ": " : ":";
  m_after_key = true;
  return *this;
}

Writer& Writer::begin_object() {
  before_value();
  m_out += '{';
  m_levels.push_back({});
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  m_out += '[';
  m_levels.push_back({});
  return *this;
}

void Writer::close(char bracket) {
  bool had_members = m_levels.back().has_members;
  m_levels.pop_back();
  if (m_pretty && had_members) {
    m_out += '\n';
    m_out.append(m_levels.size() * 2, ' ');
  }
  m_out += bracket;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_quoted(m_out, value);
  return *this;
}

Writer& Writer::optional_string(const std::optional<std::string>& value) {
  return value ? string(*value) : null();
}

Writer& Writer::boolean(bool value) {
  before_value();
  m_out += value ? "true" : "false";
  return *this;
}

Writer& Writer::integer(int64_t value) {
  before_value();
  m_out += fmt::format("{}", value);
  return *this;
}

Writer& Writer::unsigned_integer(uint64_t value) {
  before_value();
  m_out += fmt::format("{}", value);
  return *this;
}

Writer& Writer::floating(double value) {
  if (!std::isfinite(value)) return null();
  before_value();
  const size_t start = m_out.size();
  fmt::format_to(std::back_inserter(m_out), "{}", value);
  if (m_out.find_first_of(".e", start) == std::string::npos) m_out += ".0";
  return *this;
}

Writer& Writer::null() {
  before_value();
  m_out += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  m_out += json;
  return *this;
}

}  // namespace ovx::base::json
