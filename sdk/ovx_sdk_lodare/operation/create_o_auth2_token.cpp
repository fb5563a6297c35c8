#include "sdk/ovx_sdk_lodare/operation/create_o_auth2_token.hpp"

#include "sdk/ovx_fernix_json/serialize.hpp"

namespace ovx_sdk_lodare::operation::create_o_auth2_token {

namespace {

namespace api = ovx_fernix_runtime_api::client;
namespace jp = ovx_sdk_core::client::json_protocol;
using Kind = ovx_fernix_json::Token::Kind;
using jp::DeserializeError;
using ovx_fernix_types::sensitive_marker;

struct CreateOAuth2TokenRequestSerializer final : api::ser_de::SerializeRequest {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("CreateOAuth2TokenRequestSerializer");
  }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag& bag) const override {
    auto typed = ovx_fernix_types::downcast_erased<CreateOAuth2TokenInput>(std::move(input));
    if (!typed) ovx::base::fatal("correct type");
    return jp::json_request("POST", "/v1/token", serialize_create_o_auth2_token_body(*typed), bag);
  }
};

DeserializeError invalid(std::string_view field, std::string_view record) {
  return DeserializeError::custom("Response was invalid",
                                  ovx_fernix_types::box_error(ovx_fernix_types::BuildError::missing_field(
                                      field, fmt::format("{} was not specified but it is required when building {}", field, record))));
}

// One of the texts of an object: null leaves it absent.
Decoded<bool> text_member(std::optional<std::string>& slot, jp::TokenStream& tokens) {
  auto text = jp::read_text(tokens);
  if (!text) return std::unexpected(std::move(text.error()));
  slot = std::move(*text);
  return true;
}

Decoded<std::optional<AccessToken>> read_access_token(jp::TokenStream& tokens) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::value_null) return std::optional<AccessToken>();
  if (!*t || (*t)->kind != Kind::start_object) return std::unexpected(DeserializeError::custom("expected start object or null"));
  std::optional<std::string> key, secret, session;
  auto read = jp::read_members(tokens, [&](std::string_view name, jp::TokenStream& inner) -> Decoded<bool> {
    if (name == "accessKeyId") return text_member(key, inner);
    if (name == "secretAccessKey") return text_member(secret, inner);
    if (name == "sessionToken") return text_member(session, inner);
    return false;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!key) return std::unexpected(invalid("access_key_id", "AccessToken"));
  if (!secret) return std::unexpected(invalid("secret_access_key", "AccessToken"));
  if (!session) return std::unexpected(invalid("session_token", "AccessToken"));
  return std::optional<AccessToken>(AccessToken{std::move(*key), std::move(*secret), std::move(*session)});
}

}  // namespace

std::string serialize_create_o_auth2_token_body(const CreateOAuth2TokenInput& in) {
  if (!in.token_input) return "{}";
  const CreateOAuth2TokenRequestBody& b = *in.token_input;
  std::string body;
  ovx_fernix_json::JsonObjectWriter o(body);
  o.key("clientId").string(b.client_id);
  o.key("grantType").string(b.grant_type);
  auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) o.key(key).string(*v);
  };
  text("code", b.code);
  text("redirectUri", b.redirect_uri);
  text("codeVerifier", b.code_verifier);
  text("refreshToken", b.refresh_token);
  o.finish();
  return body;
}

Decoded<CreateOAuth2TokenOutput> read_create_o_auth2_token_response(const Headers& headers, std::string_view body) {
  jp::TokenStream tokens(body);
  auto first = tokens.next();
  if (!first) return std::unexpected(std::move(first.error()));
  // An empty answer would hand on empty texts: it is no token.
  if (!*first) return std::unexpected(invalid("token_type", "CreateOAuth2TokenResponseBody"));
  if ((*first)->kind == Kind::value_null) {
    if (auto rest = tokens.next(); !rest || *rest) return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
    return std::unexpected(DeserializeError::custom("expected payload member value"));
  }
  if ((*first)->kind != Kind::start_object) return std::unexpected(DeserializeError::custom("expected start object or null"));
  std::optional<AccessToken> access;
  std::optional<std::string> type, refresh, id;
  std::optional<int64_t> expires;
  auto read = jp::read_members(tokens, [&](std::string_view name, jp::TokenStream& inner) -> Decoded<bool> {
    if (name == "accessToken") {
      auto a = read_access_token(inner);
      if (!a) return std::unexpected(std::move(a.error()));
      access = std::move(*a);
      return true;
    }
    if (name == "expiresIn") {
      auto n = jp::read_integer(inner, 32);
      if (!n) return std::unexpected(std::move(n.error()));
      expires = *n;
      return true;
    }
    if (name == "tokenType") return text_member(type, inner);
    if (name == "refreshToken") return text_member(refresh, inner);
    if (name == "idToken") return text_member(id, inner);
    return false;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto closed = jp::detail::close_body(tokens); !closed) return std::unexpected(std::move(closed.error()));
  constexpr std::string_view record = "CreateOAuth2TokenResponseBody";
  if (!type) return std::unexpected(invalid("token_type", record));
  if (!expires) return std::unexpected(invalid("expires_in", record));
  if (!refresh) return std::unexpected(invalid("refresh_token", record));
  if (!access) return std::unexpected(invalid("access_token", record));
  CreateOAuth2TokenOutput out;
  out.token_output = CreateOAuth2TokenResponseBody{std::move(access), std::move(*type), static_cast<int32_t>(*expires), std::move(*refresh), std::move(id)};
  if (auto rid = ovx_types::request_id::extract_request_id(headers)) out._request_id = std::string(*rid);
  return out;
}

std::expected<CreateOAuth2TokenRequestBody, ovx_fernix_types::BuildError> CreateOAuth2TokenRequestBodyBuilder::build() {
  const auto missing = [](std::string_view member) {
    return ovx_fernix_types::BuildError::missing_field(
        member, std::string(member) + " was not specified but it is required when building CreateOAuth2TokenRequestBody");
  };
  if (!m_client_id) return std::unexpected(missing("client_id"));
  if (!m_grant_type) return std::unexpected(missing("grant_type"));
  return CreateOAuth2TokenRequestBody{std::move(*m_client_id), std::move(*m_grant_type), std::move(m_code), std::move(m_redirect_uri),
                                      std::move(m_code_verifier), std::move(m_refresh_token)};
}

const ovx_sdk_core::client::operation::OperationInfo& info() {
  static const ovx_sdk_core::client::operation::OperationInfo i{"CreateOAuth2Token",
                                                                "Lodare.CreateOAuth2Token",
                                                                "ovx_sdk_lodare::operation::create_o_auth2_token",
                                                                "CreateOAuth2TokenEndpointParamsInterceptor",
                                                                "CreateOAuth2TokenInput",
                                                                true,
                                                                false,
                                                                {"RequestTimeout", "RequestTimeoutException"}};
  return i;
}

ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin() {
  using Deserializer = jp::JsonResponseDeserializer<CreateOAuth2TokenOutput, CreateOAuth2TokenError, &read_create_o_auth2_token_response>;
  // Stateless: one plugin serves every call of every client.
  static const ovx_sdk_core::client::SharedRuntimePlugin plugin = ovx_sdk_core::client::SharedRuntimePlugin::make(
      ovx_sdk_core::client::operation::OperationRuntimePlugin<CreateOAuth2TokenInput, CreateOAuth2TokenError>(
          info(), service(), api::ser_de::SharedRequestSerializer::make(CreateOAuth2TokenRequestSerializer{}),
          api::ser_de::SharedResponseDeserializer::make(Deserializer("CreateOAuth2TokenResponseDeserializer", info().log_target))));
  return plugin;
}

ovx::runtime::Task<SendResult> CreateOAuth2TokenFluentBuilder::send() {
  return ovx_sdk_core::client::operation::send<CreateOAuth2TokenOutput, CreateOAuth2TokenError>(
      std::move(m_handle), info(), ovx_fernix_types::erase_value(std::move(m_input)), runtime_plugin(), std::move(m_override));
}

ovx_fernix_types::WriteResult CreateOAuth2TokenRequestBody::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenRequestBody")
      .field("client_id", client_id)
      .field("grant_type", grant_type)
      .field("code", sensitive_marker)
      .field("redirect_uri", redirect_uri)
      .field("code_verifier", sensitive_marker)
      .field("refresh_token", sensitive_marker)
      .finish();
}

ovx_fernix_types::WriteResult CreateOAuth2TokenInput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenInput").field("token_input", token_input).finish();
}

ovx_fernix_types::WriteResult CreateOAuth2TokenResponseBody::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenResponseBody")
      .field("access_token", sensitive_marker)
      .field("token_type", token_type)
      .field("expires_in", expires_in)
      .field("refresh_token", sensitive_marker)
      .field("id_token", id_token)
      .finish();
}

ovx_fernix_types::WriteResult CreateOAuth2TokenOutput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenOutput").field("token_output", token_output).field("_request_id", _request_id).finish();
}

}  // namespace ovx_sdk_lodare::operation::create_o_auth2_token
