// UTF-8 validation for the JSON reader and unescaper.
#pragma once

#include <string>
#include <string_view>

namespace ovx_fernix_json::detail {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// `s` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace ovx_fernix_json::detail
