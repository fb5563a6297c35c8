/*
 * Produces JSON text as a stream of calls, with no tree behind it. Each value or key first passes
 * through before_value, which uses a stack of open containers to decide on commas and line breaks,
 * and all output ends in put, which picks the writer's own text or the secret sink. The caller
 * must supply a key before each object member and match every begin with its end, since nothing
 * here checks the nesting.
 */
#include "platform/base/json_writer.hpp"

#include <fmt/format.h>

#include <cmath>

namespace ovx::base::json {

namespace {

// Appends run by run, so a text (perhaps a secret) is not copied through a temporary.
template <class Put>
void append_quoted(Put put, std::string_view text) {
  put("\"");
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escaped;
    // The escape is a view into this buffer, which lasts for one pass of the loop, so put has to
    // consume it at once.
    char control[6] = {'\\', 'u', '0', '0', 0, 0};
    switch (c) {
      case '"': escaped = "\\\""; break;
      case '\\': escaped = "\\\\"; break;
      case '\b': escaped = "\\b"; break;
      case '\f': escaped = "\\f"; break;
      case '\n': escaped = "\\n"; break;
      case '\r': escaped = "\\r"; break;
      case '\t': escaped = "\\t"; break;
      default:
        if (c >= 0x20) continue;
        control[4] = "0123456789abcdef"[c >> 4];
        control[5] = "0123456789abcdef"[c & 0xf];
        escaped = std::string_view(control, sizeof control);
    }
    put(text.substr(run, i - run));
    put(escaped);
    run = i + 1;
  }
  put(text.substr(run));
  put("\"");
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted([&](std::string_view piece) { out += piece; }, text);
  return out;
}

void Writer::put(std::string_view text) {
  if (m_secret != nullptr) {
    m_secret->append(text);
  } else {
    m_out += text;
  }
}

void Writer::new_line() {
  put("\n");
  for (size_t i = 0; i < m_levels.size(); ++i) put("  ");
}

void Writer::before_value() {
  // The key has already written the comma and line break for this member, so its value adds
  // neither.
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_levels.empty()) return;
  Level& level = m_levels.back();
  if (level.has_members) put(",");
  level.has_members = true;
  if (m_pretty) new_line();
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted([this](std::string_view piece) { put(piece); }, name);
  put(m_pretty ? ": " : ":");
  m_after_key = true;
  return *this;
}

Writer& Writer::begin_object() {
  before_value();
  put("{");
  m_levels.push_back({});
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  put("[");
  m_levels.push_back({});
  return *this;
}

void Writer::close(char bracket) {
  // Read before the pop, which destroys the level. The pop precedes new_line so that the bracket
  // is indented like the line that opened the container.
  bool had_members = m_levels.back().has_members;
  m_levels.pop_back();
  if (m_pretty && had_members) new_line();
  put(std::string_view(&bracket, 1));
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
  append_quoted([this](std::string_view piece) { put(piece); }, value);
  return *this;
}

Writer& Writer::optional_string(const std::optional<std::string>& value) {
  return value ? string(*value) : null();
}

Writer& Writer::boolean(bool value) {
  before_value();
  put(value ? "true" : "false");
  return *this;
}

Writer& Writer::integer(int64_t value) {
  before_value();
  put(fmt::format("{}", value));
  return *this;
}

Writer& Writer::unsigned_integer(uint64_t value) {
  before_value();
  put(fmt::format("{}", value));
  return *this;
}

Writer& Writer::floating(double value) {
  // Must come before before_value, because null() calls it too and a second call would write an
  // extra comma.
  if (!std::isfinite(value)) return null();
  before_value();
  std::string text = fmt::format("{}", value);
  // 3.0 formats as "3" and gets ".0"; 1e+20 already shows by its exponent that it is floating
  // point.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  put(text);
  return *this;
}

Writer& Writer::null() {
  before_value();
  put("null");
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  put(json);
  return *this;
}

}  // namespace ovx::base::json
