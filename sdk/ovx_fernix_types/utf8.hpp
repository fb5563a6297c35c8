// UTF-8 validation shared by the JSON and XML readers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovx_fernix_types {

// True when `s` is well-formed UTF-8 (RFC 3629: no overlong forms, surrogates or values above
// U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// Where validation failed: the bytes before `valid_up_to` are well-formed; `error_len` is the length
// of the ill-formed sequence, or empty when the input ends inside a sequence that could still be
// completed.
struct Utf8Fault {
  size_t valid_up_to;
  std::optional<size_t> error_len;
};
[[nodiscard]] std::optional<Utf8Fault> find_utf8_fault(std::string_view s);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// `s` with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view s);

}  // namespace ovx_fernix_types
