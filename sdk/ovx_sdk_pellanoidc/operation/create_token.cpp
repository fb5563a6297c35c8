/*
 * Carries one CreateToken call from the filled builder to a typed result. `send` erases the
 * input's type and passes it on with the operation's fixed facts and its runtime plugin. The
 * plugin supplies the serializer, which recovers the input and writes the JSON request, and the
 * deserializer, which turns the answer into a `CreateTokenOutput` or a `CreateTokenError`. Both
 * `info` and the plugin are built once and shared by all calls, so nothing belonging to a single
 * call may be stored in them.
 */
#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"

#include "sdk/ovx_fernix_json/serialize.hpp"

namespace ovx_sdk_pellanoidc::operation::create_token {

namespace {

namespace api = ovx_fernix_runtime_api::client;
namespace jp = ovx_sdk_core::client::json_protocol;

struct CreateTokenRequestSerializer final : api::ser_de::SerializeRequest {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("CreateTokenRequestSerializer");
  }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag& bag) const override {
    // The input comes from `send`, which erased a `CreateTokenInput`. Another type here means the
    // operation is wired wrongly, a programming error rather than a failed call, so it is fatal
    // instead of being returned.
    auto typed = ovx_fernix_types::downcast_erased<CreateTokenInput>(std::move(input));
    if (!typed) ovx::base::fatal("correct type");
    return jp::json_request("POST", "/token", serialize_create_token_body(*typed), bag);
  }
};

}  // namespace

// With only `client_id` "cid" and `grant_type` "refresh_token" set, the body is
// {"clientId":"cid","grantType":"refresh_token"}; with nothing set it is {}.
std::string serialize_create_token_body(const CreateTokenInput& in) {
  std::string body;
  ovx_fernix_json::JsonObjectWriter o(body);
  // Unset and empty differ: an unset member leaves out its key, an empty string is sent as "".
  auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) o.key(key).string(*v);
  };
  // The order of these calls is the order on the wire, not the declared order of the members; the
  // operations test compares the body as exact text.
  text("clientId", in.client_id);
  text("clientSecret", in.client_secret);
  text("code", in.code);
  text("codeVerifier", in.code_verifier);
  text("deviceCode", in.device_code);
  text("grantType", in.grant_type);
  text("redirectUri", in.redirect_uri);
  text("refreshToken", in.refresh_token);
  // A scope that is set but has no elements is still sent, as an empty array. The array has to be
  // finished before the object goes on.
  if (in.scope) {
    auto a = o.key("scope").start_array();
    for (const std::string& s : *in.scope) a.value().string(s);
    a.finish();
  }
  // Closes the object in `body`, so it must come before the return.
  o.finish();
  return body;
}

// All or nothing: if any known member fails to read, the partly filled output is dropped and the
// error returned.
Decoded<CreateTokenOutput> deserialize_create_token_output(const Headers& headers, std::string_view body) {
  CreateTokenOutput out;
  auto read = jp::read_object_body(body, [&](std::string_view name, jp::TokenStream& tokens) -> Decoded<bool> {
    if (name == "expiresIn") {
      // A number that is not an integer, such as 3600.5, fails the whole answer. A member read
      // without a value gives 0, the same as an absent one, so a caller cannot tell these from a
      // sent 0.
      auto n = jp::read_integer(tokens, 32);
      if (!n) return std::unexpected(std::move(n.error()));
      out.expires_in = static_cast<int32_t>(n->value_or(0));
      return true;
    }
    std::optional<std::string>* slot = name == "accessToken" ? &out.access_token
                                     : name == "tokenType" ? &out.token_type
                                     : name == "refreshToken" ? &out.refresh_token
                                     : name == "idToken" ? &out.id_token
                                                         : nullptr;
    // Unknown members are left unread for the reader to skip, so new ones in the answer do no
    // harm.
    if (slot == nullptr) return false;
    auto text = jp::read_text(tokens);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // The id is copied into the output, which outlives the headers. Without one the field stays
  // unset and the call still succeeds.
  if (auto id = ovx_types::request_id::extract_request_id(headers)) out._request_id = std::string(*id);
  return out;
}

const ovx_sdk_core::client::operation::OperationInfo& info() {
  // A function-local static, so the reference stays valid after the call and the first use may
  // come from any thread.
  static const ovx_sdk_core::client::operation::OperationInfo i{
      "CreateToken", "Pellan OIDC.CreateToken", "ovx_sdk_pellanoidc::operation::create_token", "CreateTokenEndpointParamsInterceptor",
      "CreateTokenInput", true, false, {"RequestTimeout", "RequestTimeoutException"}};
  return i;
}

ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin() {
  using Deserializer = jp::JsonResponseDeserializer<CreateTokenOutput, CreateTokenError, &deserialize_create_token_output>;
  // Stateless: one plugin serves every call of every client.
  static const ovx_sdk_core::client::SharedRuntimePlugin plugin =
      ovx_sdk_core::client::SharedRuntimePlugin::make(ovx_sdk_core::client::operation::OperationRuntimePlugin<CreateTokenInput, CreateTokenError>(
          info(), service(), api::ser_de::SharedRequestSerializer::make(CreateTokenRequestSerializer{}),
          api::ser_de::SharedResponseDeserializer::make(Deserializer("CreateTokenResponseDeserializer", info().log_target)),
          {{"clientId", &CreateTokenInput::client_id},
           {"grantType", &CreateTokenInput::grant_type},
           {"deviceCode", &CreateTokenInput::device_code},
           {"code", &CreateTokenInput::code},
           {"redirectUri", &CreateTokenInput::redirect_uri}}));
  return plugin;
}

// Not a coroutine itself: the members are moved from at the call, not when the task is awaited.
// Each call therefore needs a freshly filled builder.
ovx::runtime::Task<SendResult> CreateTokenFluentBuilder::send() {
  return ovx_sdk_core::client::operation::send<CreateTokenOutput, CreateTokenError>(
      std::move(m_handle), info(), ovx_fernix_types::erase_value(std::move(m_input)), runtime_plugin(), std::move(m_override));
}

// The marker stands in for the secret, the refresh token and the verifier whether or not they are
// set, so the text does not even show their presence.
ovx_fernix_types::WriteResult CreateTokenInput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("CreateTokenInput")
      .field("client_id", client_id)
      .field("client_secret", ovx_fernix_types::sensitive_marker)
      .field("grant_type", grant_type)
      .field("device_code", device_code)
      .field("code", code)
      .field("refresh_token", ovx_fernix_types::sensitive_marker)
      .field("scope", scope)
      .field("redirect_uri", redirect_uri)
      .field("code_verifier", ovx_fernix_types::sensitive_marker)
      .finish();
}

// As for the input, the three tokens print as the marker even when absent; the request id is shown
// so that a logged answer can be matched to its request.
ovx_fernix_types::WriteResult CreateTokenOutput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("CreateTokenOutput")
      .field("access_token", ovx_fernix_types::sensitive_marker)
      .field("token_type", token_type)
      .field("expires_in", expires_in)
      .field("refresh_token", ovx_fernix_types::sensitive_marker)
      .field("id_token", ovx_fernix_types::sensitive_marker)
      .field("_request_id", _request_id)
      .finish();
}

}  // namespace ovx_sdk_pellanoidc::operation::create_token
