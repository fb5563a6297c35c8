#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"

namespace ovx_sdk_quarn::operation::assume_role_with_web_identity {

namespace {

namespace api = ovx_fernix_runtime_api::client;

struct AssumeRoleWithWebIdentityRequestSerializer final : api::ser_de::SerializeRequest {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("AssumeRoleWithWebIdentityRequestSerializer");
  }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag& bag) const override {
    auto typed = ovx_fernix_types::downcast_erased<AssumeRoleWithWebIdentityInput>(std::move(input));
    if (!typed) ovx::base::fatal("correct type");
    return protocol::form_request(serialize_assume_role_with_web_identity_input(*typed), bag, true);
  }
};

}  // namespace

namespace {

// Room for the whole form, so that the body never grows, freeing a block that holds the token, once
// the token is in: each text at most three times its length once percent-encoded, each member's
// name, separators and number within its allowance.
size_t form_room(const AssumeRoleWithWebIdentityInput& in) {
  constexpr size_t member = 64;
  size_t room = 4 * member;  // the action, the version and the two numbers
  for (const std::optional<std::string>* text : {&in.role_qrn, &in.role_session_name, &in.provider_id, &in.policy})
    if (*text) room += member + 3 * (*text)->size();
  if (in.web_identity_token) room += member + 3 * in.web_identity_token->size();
  if (in.policy_qrns)
    for (const types::PolicyDescriptorType& p : *in.policy_qrns) room += member + (p.qrn ? 3 * p.qrn->size() : 0);
  return room;
}

}  // namespace

std::string serialize_assume_role_with_web_identity_input(const AssumeRoleWithWebIdentityInput& in) {
  using protocol::write_number;
  using protocol::write_text;
  std::string body;
  body.reserve(form_room(in));
  auto w = ovx_fernix_http::query_writer_new(body, "AssumeRoleWithWebIdentity", "2011-06-15");
  write_text(w.prefix("RoleQrn"), in.role_qrn);
  write_text(w.prefix("RoleSessionName"), in.role_session_name);
  if (in.web_identity_token) w.prefix("WebIdentityToken").string(*in.web_identity_token);
  write_text(w.prefix("ProviderId"), in.provider_id);
  protocol::write_policy_qrns(w, in.policy_qrns);
  write_text(w.prefix("Policy"), in.policy);
  write_number(w.prefix("DurationSeconds"), in.duration_seconds);
  write_number(w.prefix("MinimumSessionTokenSize"), in.minimum_session_token_size);
  return body;
}

protocol::Decoded<AssumeRoleWithWebIdentityOutput> read_assume_role_with_web_identity_result(const protocol::Headers& headers,
                                                                                             std::string_view body) {
  AssumeRoleWithWebIdentityOutput out;
  auto read = protocol::read_result(
      body, "AssumeRoleWithWebIdentityResponse", "AssumeRoleWithWebIdentityResult",
      [&](std::string_view name, protocol::XmlElementScope& scope) -> protocol::Decoded<bool> {
        std::optional<std::string>* text = name == "SubjectFromWebIdentityToken" ? &out.subject_from_web_identity_token
                                           : name == "Provider"                  ? &out.provider
                                           : name == "Audience"                  ? &out.audience
                                                                                 : nullptr;
        if (text == nullptr) return protocol::read_role_member(name, scope, out);
        auto value = protocol::read_text(scope);
        if (!value) return std::unexpected(std::move(value.error()));
        *text = std::move(*value);
        return true;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto id = ovx_types::request_id::extract_request_id(headers)) out._request_id = std::string(*id);
  return out;
}

const ovx_sdk_core::client::operation::OperationInfo& info() {
  static const ovx_sdk_core::client::operation::OperationInfo i{
      "AssumeRoleWithWebIdentity", "Quarn.AssumeRoleWithWebIdentity", "ovx_sdk_quarn::operation::assume_role_with_web_identity",
      "AssumeRoleWithWebIdentityEndpointParamsInterceptor", "AssumeRoleWithWebIdentityInput", true, false,
      {"RequestTimeout", "RequestTimeoutException", "IDPCommunicationError"}};
  return i;
}

ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin() {
  using Deserializer = protocol::QueryResponseDeserializer<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError,
                                                           &read_assume_role_with_web_identity_result>;
  // Stateless: one plugin serves every call of every client.
  static const ovx_sdk_core::client::SharedRuntimePlugin plugin = ovx_sdk_core::client::SharedRuntimePlugin::make(
      ovx_sdk_core::client::operation::OperationRuntimePlugin<AssumeRoleWithWebIdentityInput, AssumeRoleWithWebIdentityError>(
          info(), service(), api::ser_de::SharedRequestSerializer::make(AssumeRoleWithWebIdentityRequestSerializer{}),
          api::ser_de::SharedResponseDeserializer::make(Deserializer("AssumeRoleWithWebIdentityResponseDeserializer", info().log_target)),
          {{"RoleQrn", &AssumeRoleWithWebIdentityInput::role_qrn},
           {"RoleSessionName", &AssumeRoleWithWebIdentityInput::role_session_name},
           {"ProviderId", &AssumeRoleWithWebIdentityInput::provider_id},
           {"Policy", &AssumeRoleWithWebIdentityInput::policy}}));
  return plugin;
}

ovx::runtime::Task<SendResult> AssumeRoleWithWebIdentityFluentBuilder::send() {
  return ovx_sdk_core::client::operation::send<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>(
      std::move(m_handle), info(), ovx_fernix_types::erase_value(std::exchange(m_inner, {}).build()), runtime_plugin(), std::move(m_override));
}

ovx_fernix_types::WriteResult AssumeRoleWithWebIdentityInput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("AssumeRoleWithWebIdentityInput")
      .field("role_qrn", role_qrn)
      .field("role_session_name", role_session_name)
      .field("web_identity_token", types::redacted)
      .field("provider_id", provider_id)
      .field("policy_qrns", policy_qrns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .field("minimum_session_token_size", minimum_session_token_size)
      .finish();
}

ovx_fernix_types::WriteResult AssumeRoleWithWebIdentityOutput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("AssumeRoleWithWebIdentityOutput")
      .field("credentials", types::redacted)
      .field("subject_from_web_identity_token", subject_from_web_identity_token)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("provider", provider)
      .field("audience", audience)
      .field("source_identity", source_identity)
      .field("session_token_utilization", session_token_utilization)
      .field("session_token_size", session_token_size)
      .field("_request_id", _request_id)
      .finish();
}

}  // namespace ovx_sdk_quarn::operation::assume_role_with_web_identity
