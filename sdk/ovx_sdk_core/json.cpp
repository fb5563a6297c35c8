#include "sdk/ovx_sdk_core/json.hpp"

namespace ovx_sdk_core::json {

std::expected<void, ovx_fernix_json::DeserializeError> skip_value(TokenStream& tokens) {
  using Kind = ovx_fernix_json::Token::Kind;
  using ovx_fernix_json::DeserializeError;
  size_t depth = 0;
  for (;;) {
    auto t = tokens.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return std::unexpected(DeserializeError::custom("expected value"));
    switch ((*t)->kind) {
      case Kind::value_bool:
      case Kind::value_null:
      case Kind::value_number:
      case Kind::value_string:
        if (depth == 0) return {};
        break;
      case Kind::object_key:
        break;
      case Kind::start_array:
      case Kind::start_object:
        if (depth > 511) return std::unexpected(DeserializeError::custom("exceeded max recursion depth while skipping value"));
        ++depth;
        break;
      case Kind::end_array:
      case Kind::end_object:
        if (depth <= 1) return {};
        --depth;
        break;
    }
  }
}

}  // namespace ovx_sdk_core::json
