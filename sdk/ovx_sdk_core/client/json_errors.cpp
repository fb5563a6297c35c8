#include "sdk/ovx_sdk_core/client/json_errors.hpp"

#include "sdk/ovx_sdk_core/json.hpp"

namespace ovx_sdk_core::client::json_errors {

std::string_view trim_error_code(std::string_view code) {
  if (size_t colon = code.find(':'); colon != std::string_view::npos) code = code.substr(0, colon);
  if (size_t hash = code.find('#'); hash != std::string_view::npos) code = code.substr(hash + 1);
  return code;
}

std::expected<ovx_fernix_types::ErrorMetadataBuilder, DeserializeError> read_error_envelope(std::string_view body, const Headers& headers) {
  using Kind = ovx_fernix_json::Token::Kind;
  std::optional<std::string> code, type, message;
  json::TokenStream tokens(body);
  auto first = tokens.next();
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first && (*first)->kind == Kind::start_object) {
    for (;;) {
      auto key = tokens.next();
      if (!key) return std::unexpected(std::move(key.error()));
      if (*key && (*key)->kind == Kind::end_object) break;
      if (!*key || (*key)->kind != Kind::object_key) return std::unexpected(DeserializeError::custom("expected object key or end object"));
      // Keys count as written in the body, escapes not decoded.
      const std::string_view name = (*key)->text.text;
      std::optional<std::string>* slot = name == "code" ? &code : name == "__type" ? &type
                                       : (name == "message" || name == "Message" || name == "errorMessage") ? &message
                                                                                                               : nullptr;
      const auto& value = tokens.peek();
      if (slot != nullptr && value && *value && (*value)->kind == Kind::value_string) {
        auto text = (*value)->text.to_unescaped();
        if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text.error()), (*value)->offset));
        *slot = std::move(*text).into_string();
      }
      if (auto skipped = json::skip_value(tokens); !skipped) return std::unexpected(std::move(skipped.error()));
    }
    auto rest = tokens.next();
    if (!rest || *rest) return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  }
  ovx_fernix_types::ErrorMetadataBuilder builder;
  std::optional<std::string> chosen = code ? code : type;
  if (auto header = headers.get("x-vlqe-errortype")) chosen = std::string(*header);
  if (chosen) builder.code(std::string(trim_error_code(*chosen)));
  if (message) builder.message(std::move(*message));
  return builder;
}

}  // namespace ovx_sdk_core::client::json_errors
