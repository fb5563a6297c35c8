#include "sdk/ovx_sdk_quarn/protocol.hpp"

namespace ovx_sdk_quarn::protocol {

using ovx_fernix_xml::xml_next_tag;
using ovx_fernix_xml::xml_try_data;

Decoded<std::string> read_text(XmlElementScope& scope) {
  auto data = xml_try_data(scope);
  if (!data) return std::unexpected(std::move(data.error()));
  return std::move(*data).into_string();
}

Decoded<int32_t> read_i32(XmlElementScope& scope, std::string_view expected) {
  auto text = xml_try_data(scope);
  if (!text) return std::unexpected(std::move(text.error()));
  auto n = ovx_fernix_types::parse_i32(text->view());
  if (!n) return std::unexpected(XmlDecodeError::custom(std::string(expected)));
  return *n;
}

Decoded<ovx_fernix_types::ErrorMetadataBuilder> read_error_metadata(std::string_view body) {
  auto doc = ovx_fernix_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = ovx_fernix_xml::xml_root_element(*doc);
  if (!root) return std::unexpected(std::move(root.error()));
  ovx_fernix_types::ErrorMetadataBuilder builder;
  while (auto child = xml_next_tag(*root)) {
    if (child->start_el().name.local != "Error") continue;
    while (auto member = xml_next_tag(*child)) {
      const std::string_view name = member->start_el().name.local;
      if (name != "Code" && name != "Message") continue;
      auto text = read_text(*member);
      if (!text) return std::unexpected(std::move(text.error()));
      if (name == "Code") builder.code(std::move(*text));
      else builder.message(std::move(*text));
    }
  }
  return builder;
}

Decoded<std::optional<std::string>> read_exception_message(std::string_view body) {
  if (body.empty()) return std::optional<std::string>();
  auto doc = ovx_fernix_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = doc->next_start_element();
  if (!root) return std::unexpected(XmlDecodeError::custom("no root found searching for an Error"));
  if (!ovx_fernix_xml::xml_start_el_matches(*root, "ErrorResponse"))
    return std::unexpected(XmlDecodeError::custom("expected ErrorResponse as root"));
  for (;;) {
    auto el = doc->next_start_element();
    if (!el) return std::unexpected(XmlDecodeError::custom("no error found inside of ErrorResponse"));
    if (el->depth != 1 || !ovx_fernix_xml::xml_start_el_matches(*el, "Error")) continue;
    XmlElementScope error(*doc, std::move(*el));
    std::optional<std::string> message;
    while (auto member = xml_next_tag(error)) {
      if (member->start_el().name.local != "message") continue;
      auto text = read_text(*member);
      if (!text) return std::unexpected(std::move(text.error()));
      message = std::move(*text);
    }
    return message;
  }
}

Decoded<types::Credentials> read_credentials(XmlElementScope& scope, size_t depth) {
  if (depth >= 128) return std::unexpected(XmlDecodeError::custom("maximum nesting depth exceeded"));
  std::optional<std::string> key, secret, token;
  std::optional<ovx_fernix_types::DateTime> expiration;
  while (auto member = xml_next_tag(scope)) {
    const std::string_view name = member->start_el().name.local;
    std::optional<std::string>* slot = name == "AccessKeyId" ? &key : name == "SecretAccessKey" ? &secret : name == "SessionToken" ? &token : nullptr;
    if (slot != nullptr) {
      auto text = read_text(*member);
      if (!text) return std::unexpected(std::move(text.error()));
      *slot = std::move(*text);
    } else if (name == "Expiration") {
      auto text = xml_try_data(*member);
      if (!text) return std::unexpected(std::move(text.error()));
      auto when = ovx_fernix_types::DateTime::from_str(text->view(), ovx_fernix_types::TimestampFormat::rfc3339_with_offset);
      if (!when) return std::unexpected(XmlDecodeError::custom("expected (timestamp: `com.orvaneovx.quarn#dateType`)"));
      expiration = *when;
    }
  }
  // An empty key, secret or token is no credential: the answer was cut off or wrong.
  auto missing = [](std::string_view field) {
    return std::unexpected(XmlDecodeError::custom(std::string(field) + " was not specified but it is required when building Credentials"));
  };
  if (!key || key->empty()) return missing("access_key_id");
  if (!secret || secret->empty()) return missing("secret_access_key");
  if (!token || token->empty()) return missing("session_token");
  if (!expiration) return missing("expiration");
  return types::Credentials{std::move(*key), std::move(*secret), std::move(*token), *expiration};
}

Decoded<types::AssumedRoleUser> read_assumed_role_user(XmlElementScope& scope, size_t depth) {
  if (depth >= 128) return std::unexpected(XmlDecodeError::custom("maximum nesting depth exceeded"));
  types::AssumedRoleUser user;
  while (auto member = xml_next_tag(scope)) {
    const std::string_view name = member->start_el().name.local;
    std::string* slot = name == "AssumedRoleId" ? &user.assumed_role_id : name == "Qrn" ? &user.qrn : nullptr;
    if (slot == nullptr) continue;
    auto text = read_text(*member);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
  }
  return user;
}

}  // namespace ovx_sdk_quarn::protocol

namespace ovx_sdk_quarn::types {

std::expected<Credentials, ovx_fernix_types::BuildError> CredentialsBuilder::build() const {
  using ovx_fernix_types::BuildError;
  auto missing = [](std::string_view field) { return std::unexpected(BuildError::missing_required(field, "Credentials")); };
  if (!m_access_key_id) return missing("access_key_id");
  if (!m_secret_access_key) return missing("secret_access_key");
  if (!m_session_token) return missing("session_token");
  if (!m_expiration) return missing("expiration");
  return Credentials{*m_access_key_id, *m_secret_access_key, *m_session_token, *m_expiration};
}

}  // namespace ovx_sdk_quarn::types

#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace ovx_sdk_quarn::protocol {

ovx_fernix_runtime_api::http::HttpRequest form_request(std::string body, const ovx_fernix_types::ConfigBag& bag, bool content_length) {
  using ovx_sdk_core::client::operation::DefaultHeaderPolicy;
  const DefaultHeaderPolicy* loaded = bag.load<DefaultHeaderPolicy>();
  const DefaultHeaderPolicy policy = loaded ? *loaded : DefaultHeaderPolicy{};
  const size_t length = body.size();
  ovx_fernix_runtime_api::http::HttpRequest request(ovx_fernix_types::SdkBody::from_string(std::move(body)));
  request.set_method(ovx_fernix_runtime_api::http::Method::from_text("POST").value());
  if (!request.set_uri("/")) ovx::base::fatal("valid request");
  ovx_sdk_core::client::operation::apply_default_header(request, "Content-Type", "application/x-www-form-urlencoded", policy);
  if (content_length) ovx_sdk_core::client::operation::apply_default_header(request, "Content-Length", std::to_string(length), policy);
  return request;
}

}  // namespace ovx_sdk_quarn::protocol

namespace ovx_sdk_quarn::protocol {

void write_policy_qrns(const ovx_fernix_http::QueryWriter& writer, const std::optional<std::vector<types::PolicyDescriptorType>>& list) {
  write_list(writer.prefix("PolicyQrns"), list,
             [](const ovx_fernix_http::FormParamWriter& entry, const types::PolicyDescriptorType& p) { write_text(entry.prefix("qrn"), p.qrn); });
}

}  // namespace ovx_sdk_quarn::protocol
