#include "platform/base/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/base/json_value.hpp"

namespace ovx::base::json {

// What a value read from the text writes reads back, and writes the same again, in both styles.
// (The first write may differ from the input's value: ill-formed UTF-8 and non-finite numbers are
// written as their stand-ins.)
int fuzz_json_value(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = Value::parse(text);
  if (!value) return 0;
  for (Value::Dump style : {Value::Dump::compact, Value::Dump::ascii}) {
    const std::string written = value->dump(style);
    auto again = Value::parse(written);
    if (!again || again->dump(style) != written) std::abort();
  }
  return 0;
}

}  // namespace ovx::base::json
