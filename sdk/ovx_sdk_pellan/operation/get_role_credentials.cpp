#include "sdk/ovx_sdk_pellan/operation/get_role_credentials.hpp"

#include "sdk/ovx_fernix_http/query_writer.hpp"

namespace ovx_sdk_pellan::operation::get_role_credentials {

namespace {

namespace api = ovx_fernix_runtime_api::client;
namespace jp = ovx_sdk_core::client::json_protocol;
using ovx_fernix_types::BuildError;

struct GetRoleCredentialsRequestSerializer final : api::ser_de::SerializeRequest {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("GetRoleCredentialsRequestSerializer");
  }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag&) const override {
    auto typed = ovx_fernix_types::downcast_erased<GetRoleCredentialsInput>(std::move(input));
    if (!typed) ovx::base::fatal("correct type");
    auto request = serialize_get_role_credentials(*typed);
    if (!request) return std::unexpected(ovx_fernix_types::box_error(std::move(request.error())));
    return std::move(*request);
  }
};

// A byte below 0x20 other than TAB, or DEL, cannot stand in a header value.
bool valid_token(std::string_view token) {
  for (unsigned char c : token)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

Decoded<std::optional<RoleCredentials>> read_role_credentials(jp::TokenStream& tokens) {
  using Kind = ovx_fernix_json::Token::Kind;
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::value_null) return std::optional<RoleCredentials>();
  if (!*t || (*t)->kind != Kind::start_object) return std::unexpected(jp::DeserializeError::custom("expected start object or null"));
  RoleCredentials c;
  auto read = jp::read_members(tokens, [&](std::string_view name, jp::TokenStream& inner) -> Decoded<bool> {
    if (name == "expiration") {
      auto n = jp::read_integer(inner, 64);
      if (!n) return std::unexpected(std::move(n.error()));
      c.expiration = n->value_or(0);
      return true;
    }
    std::optional<std::string>* slot = name == "accessKeyId" ? &c.access_key_id
                                     : name == "secretAccessKey" ? &c.secret_access_key
                                     : name == "sessionToken" ? &c.session_token
                                                              : nullptr;
    if (slot == nullptr) return false;
    auto text = jp::read_text(inner);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<RoleCredentials>(std::move(c));
}

}  // namespace

std::expected<ovx_fernix_runtime_api::http::HttpRequest, BuildError> serialize_get_role_credentials(const GetRoleCredentialsInput& in) {
  std::string uri = "/federation/credentials";
  ovx_fernix_http::UriQueryAppender query(uri);
  if (!in.role_name || in.role_name->empty()) return std::unexpected(BuildError::missing_field("role_name", "cannot be empty or unset"));
  query.append("role_name", ovx_fernix_http::form_percent_encode(*in.role_name).view());
  if (!in.account_id || in.account_id->empty()) return std::unexpected(BuildError::missing_field("account_id", "cannot be empty or unset"));
  query.append("account_id", ovx_fernix_http::form_percent_encode(*in.account_id).view());
  auto request = jp::empty_request("GET", uri);
  if (in.access_token) {
    // Refused without the token: the error names the redaction marker, never the value.
    const auto refused = [] {
      return BuildError::invalid_field("access_token",
                                       "`*** Sensitive Data Redacted ***` cannot be used as a header value: failed to parse header value");
    };
    if (!valid_token(*in.access_token)) return std::unexpected(refused());
    if (!request.headers_mut().insert_value("x-vqz-pellan_bearer_token", {*in.access_token, true})) return std::unexpected(refused());
  }
  return request;
}

Decoded<GetRoleCredentialsOutput> read_get_role_credentials_response(const Headers& headers, std::string_view body) {
  GetRoleCredentialsOutput out;
  auto read = jp::read_object_body(body, [&](std::string_view name, jp::TokenStream& tokens) -> Decoded<bool> {
    if (name != "roleCredentials") return false;
    auto c = read_role_credentials(tokens);
    if (!c) return std::unexpected(std::move(c.error()));
    out.role_credentials = std::move(*c);
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto id = ovx_types::request_id::extract_request_id(headers)) out._request_id = std::string(*id);
  return out;
}

const ovx_sdk_core::client::operation::OperationInfo& info() {
  static const ovx_sdk_core::client::operation::OperationInfo i{
      "GetRoleCredentials", "Pellan.GetRoleCredentials", "ovx_sdk_pellan::operation::get_role_credentials",
      "GetRoleCredentialsEndpointParamsInterceptor", "GetRoleCredentialsInput", true, false, {"RequestTimeout", "RequestTimeoutException"}};
  return i;
}

ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin() {
  using Deserializer = jp::JsonResponseDeserializer<GetRoleCredentialsOutput, GetRoleCredentialsError, &read_get_role_credentials_response>;
  // Stateless: one plugin serves every call of every client.
  static const ovx_sdk_core::client::SharedRuntimePlugin plugin = ovx_sdk_core::client::SharedRuntimePlugin::make(
      ovx_sdk_core::client::operation::OperationRuntimePlugin<GetRoleCredentialsInput, GetRoleCredentialsError>(
          info(), service(), api::ser_de::SharedRequestSerializer::make(GetRoleCredentialsRequestSerializer{}),
          api::ser_de::SharedResponseDeserializer::make(Deserializer("GetRoleCredentialsResponseDeserializer", info().log_target)),
          {{"roleName", &GetRoleCredentialsInput::role_name}, {"accountId", &GetRoleCredentialsInput::account_id}}));
  return plugin;
}

ovx::runtime::Task<SendResult> GetRoleCredentialsFluentBuilder::send() {
  return ovx_sdk_core::client::operation::send<GetRoleCredentialsOutput, GetRoleCredentialsError>(
      std::move(m_handle), info(), ovx_fernix_types::erase_value(std::move(m_input)), runtime_plugin(), std::move(m_override));
}

ovx_fernix_types::WriteResult GetRoleCredentialsInput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("GetRoleCredentialsInput")
      .field("role_name", role_name)
      .field("account_id", account_id)
      .field("access_token", ovx_fernix_types::sensitive_marker)
      .finish();
}

ovx_fernix_types::WriteResult GetRoleCredentialsOutput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("GetRoleCredentialsOutput").field("role_credentials", ovx_fernix_types::sensitive_marker).field("_request_id", _request_id).finish();
}

}  // namespace ovx_sdk_pellan::operation::get_role_credentials
