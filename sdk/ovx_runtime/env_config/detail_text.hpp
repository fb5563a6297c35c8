// Small text helpers shared by the parser, normalisation and the setting lookup.
#pragma once

#include <string>
#include <string_view>

namespace ovx_runtime::env_config::detail {

// Trims spaces and tabs only: other white space is ordinary text in these files.
inline std::string_view trim_blank(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Trims every Unicode white-space character at both ends.
std::string_view trim_unicode_whitespace(std::string_view s);
// The code point that ends at `end` (exclusive) is Unicode white space.
bool whitespace_before(std::string_view s, size_t end);

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace ovx_runtime::env_config::detail
