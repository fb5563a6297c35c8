#include "platform/base/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/base/encoding.hpp"
#include "platform/base/json_value.hpp"

namespace ovx::base::json {

// What a value read from the text writes reads back, and writes the same again, in both styles.
// Input that is not well-formed UTF-8 is written with stand-ins (U+FFFD for ill-formed sequences,
// null for non-finite numbers), so its first text may order or merge object keys differently from
// the value it came from; from the second write on, the text must be a fixed point there too.
int fuzz_json_value(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = Value::parse(text);
  if (!value) return 0;
  const bool well_formed = is_valid_utf8(text);
  for (Value::Dump style : {Value::Dump::compact, Value::Dump::ascii}) {
    std::string written = value->dump(style);
    auto again = Value::parse(written);
    if (!again) std::abort();
    if (!well_formed) {
      written = again->dump(style);
      again = Value::parse(written);
      if (!again) std::abort();
    }
    if (again->dump(style) != written) std::abort();
  }
  return 0;
}

}  // namespace ovx::base::json
