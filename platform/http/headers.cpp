/*
 * Checks and trims HTTP field text, and searches a flat field list front to back, comparing names
 * without regard to case. Lookups return views into the stored strings, so changing the list can
 * leave them dangling.
 */
#include "platform/http/headers.hpp"

#include <algorithm>

#include "platform/base/ascii.hpp"

namespace ovx::http {

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  // Unsigned, so bytes from 0x80 up index the 256-entry table at 128 to 255 rather than below
  // zero.
  for (unsigned char c : text) {
    if (!token_chars[c]) return false;
  }
  return true;
}

bool list_has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (iequals(trim_ows(value.substr(0, comma)), token)) return true;
    // Must come before the advance: npos + 1 wraps to 0, which would remove nothing and loop
    // forever on the last item.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool is_field_value(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void Headers::add(std::string name, std::string value) {
  make_room();
  std::string_view trimmed = trim_ows(value);
  // `trimmed` points into `value`, so a new string is built before the old one is replaced; an
  // unpadded value is moved on without a copy.
  if (trimmed.size() != value.size()) value = std::string(trimmed);
  m_fields.push_back({std::move(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(m_fields, [&](const Header& h) { return iequals(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const Header& h : m_fields) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Header& h : m_fields) {
    if (iequals(h.name, name)) out.push_back(h.value);
  }
  return out;
}


}  // namespace ovx::http
