#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_core::client::operation {

void apply_default_header(ovx_fernix_runtime_api::http::HttpRequest& request, std::string_view name, std::string_view value,
                          const DefaultHeaderPolicy& policy) {
  const bool omit = name == "Content-Type" ? policy.omit_content_type : name == "Content-Length" ? policy.omit_content_length : false;
  if (omit || request.headers().get(name)) return;
  (void)request.headers_mut().insert(std::string(name), value);
}

uint32_t draw_invocation_id() {
  thread_local std::minstd_rand generator = [] {
    std::random_device device;
    return std::minstd_rand(device());
  }();
  return std::uniform_int_distribution<uint32_t>(1000000, 9999999)(generator);
}

}  // namespace ovx_sdk_core::client::operation
