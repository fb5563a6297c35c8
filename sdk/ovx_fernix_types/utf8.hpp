// UTF-8 helpers of the JSON and XML readers. Validation is platform/base's (`is_valid_utf8`,
// `find_utf8_fault`): one validator for the whole code base.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/encoding.hpp"

namespace ovx_fernix_types {

// The same functions under the SDK's names, for its callers.
using ovx::base::find_utf8_fault;
using ovx::base::is_valid_utf8;
using ovx::base::Utf8Fault;

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// `s` with every byte that starts no well-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view s);

}  // namespace ovx_fernix_types
