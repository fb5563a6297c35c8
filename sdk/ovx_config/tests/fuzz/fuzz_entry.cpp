#include "sdk/ovx_config/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "sdk/ovx_config/json_credentials.hpp"

namespace ovx_config {

// Both readers over the same text, with and without a profile's account id: any outcome but a
// crash or a sanitizer's report, and the same outcome each time.
int fuzz_credential_process_output(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json_credentials::parse_json_credentials(text);
  for (auto account : {std::optional<std::string_view>(), std::optional<std::string_view>("123456789012")}) {
    auto first = json_credentials::parse_credential_process_output(text, account);
    auto second = json_credentials::parse_credential_process_output(text, account);
    if (first.has_value() != second.has_value()) std::abort();
    if (first && (first->access_key_id() != second->access_key_id() || first->secret_access_key() != second->secret_access_key()))
      std::abort();
  }
  return 0;
}

}  // namespace ovx_config
