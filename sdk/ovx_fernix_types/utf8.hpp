// UTF-8 helpers of the JSON and XML readers. Validation and lossy decoding are platform/base's
// (`is_valid_utf8`, `find_utf8_fault`, `to_utf8_lossy`): one rule for the whole code base.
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

}  // namespace ovx_fernix_types
