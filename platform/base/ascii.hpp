// ASCII text helpers for protocol texts (header names, setting values, keywords), where case
// folding must never depend on the locale. Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ovx::base {

constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// True when `a` equals `b` with the letters A-Z folded to lower case; every other byte, non-ASCII
// included, must match exactly.
constexpr bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)  // most bytes match as they are: fold only those that differ
    if (a[i] != b[i] && to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

// The byte set of ASCII letters, digits and `extra`, as a table: for syntax checks that look at
// every byte of a head or a URI.
constexpr std::array<bool, 256> ascii_alnum_and(std::string_view extra) {
  std::array<bool, 256> set{};
  for (int c = '0'; c <= '9'; ++c) set[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) set[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = true;
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

}  // namespace ovx::base
