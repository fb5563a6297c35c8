#include "sdk/ovx_sdk_core/client/json_protocol.hpp"

#include <cmath>
#include <limits>

#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_core::client::json_protocol {

namespace {
using Kind = ovx_fernix_json::Token::Kind;

ovx_fernix_runtime_api::http::HttpRequest request(std::string_view method, std::string_view uri, ovx_fernix_types::SdkBody body) {
  ovx_fernix_runtime_api::http::HttpRequest r(std::move(body));
  auto m = ovx_fernix_runtime_api::http::Method::from_text(method);
  if (!m) ovx::base::fatal("valid request");
  r.set_method(*m);
  if (!r.set_uri(std::string(uri))) ovx::base::fatal("valid request");
  return r;
}
}  // namespace

ovx_fernix_runtime_api::http::HttpRequest json_request(std::string_view method, std::string_view uri, std::string body,
                                                     const ovx_fernix_types::ConfigBag& bag) {
  using operation::DefaultHeaderPolicy;
  const DefaultHeaderPolicy* loaded = bag.load<DefaultHeaderPolicy>();
  const DefaultHeaderPolicy policy = loaded ? *loaded : DefaultHeaderPolicy{};
  const size_t length = body.size();
  auto r = request(method, uri, ovx_fernix_types::SdkBody::from_string(std::move(body)));
  operation::apply_default_header(r, "Content-Type", "application/json", policy);
  operation::apply_default_header(r, "Content-Length", std::to_string(length), policy);
  return r;
}

ovx_fernix_runtime_api::http::HttpRequest empty_request(std::string_view method, std::string_view uri) {
  return request(method, uri, ovx_fernix_types::SdkBody::empty());
}

Decoded<std::optional<std::string>> read_text(TokenStream& tokens) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::value_null) return std::optional<std::string>();
  if (!*t || (*t)->kind != Kind::value_string) return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
  auto text = (*t)->text.to_unescaped();
  if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text.error()), (*t)->offset));
  return std::optional<std::string>(std::move(*text).into_string());
}

Decoded<std::optional<int64_t>> read_integer(TokenStream& tokens, int bits) {
  const size_t offset = [&] {
    const auto& p = tokens.peek();
    return p && *p ? (*p)->offset : 0;
  }();
  auto number = ovx_fernix_json::json_expect_string_or_number_as_f64(tokens.next());
  // The reader above takes NaN and the infinities as strings; they are no integers. Any other
  // value it refuses with its own error.
  if (!number) return std::unexpected(std::move(number.error()));
  if (!*number) return std::optional<int64_t>();
  const int64_t max = bits == 32 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max();
  const int64_t min = bits == 32 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min();
  const ovx_fernix_types::Number& n = **number;
  switch (n.kind()) {
    case ovx_fernix_types::Number::Kind::pos_int:
      if (n.as_pos_int() <= static_cast<uint64_t>(max)) return std::optional<int64_t>(static_cast<int64_t>(n.as_pos_int()));
      break;
    case ovx_fernix_types::Number::Kind::neg_int:
      if (n.as_neg_int() >= min) return std::optional<int64_t>(n.as_neg_int());
      break;
    case ovx_fernix_types::Number::Kind::float_: {
      const double d = n.as_float();
      // Integral and inside the range, so that the conversion and back is exact.
      if (std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(min) && d < -static_cast<double>(min) &&
          static_cast<double>(static_cast<int64_t>(d)) == d && static_cast<int64_t>(d) <= max)
        return std::optional<int64_t>(static_cast<int64_t>(d));
      break;
    }
  }
  return std::unexpected(DeserializeError::invalid_number(offset));
}

namespace detail {

Decoded<void> open_body(TokenStream& tokens) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (!*t) return std::unexpected(DeserializeError::custom("expected StartObject"));
  if ((*t)->kind != Kind::start_object) return std::unexpected(DeserializeError::custom("expected StartObject").with_offset((*t)->offset));
  return {};
}

Decoded<std::optional<std::string>> next_key(TokenStream& tokens) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::end_object) return std::optional<std::string>();
  if (!*t || (*t)->kind != Kind::object_key)
    return std::unexpected(DeserializeError::custom(
        "expected object key or end object, found: " + (*t ? "Some(" + ovx_fernix_types::diagnostic_text(**t) + ")" : std::string("None"))));
  auto name = (*t)->text.to_unescaped();
  if (!name) return std::unexpected(DeserializeError::unescape_failed(std::move(name.error()), (*t)->offset));
  return std::optional<std::string>(std::move(*name).into_string());
}

Decoded<void> close_body(TokenStream& tokens) {
  auto rest = tokens.next();
  if (!rest || *rest) return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  return {};
}

}  // namespace detail

}  // namespace ovx_sdk_core::client::json_protocol
