#include "sdk/ovx_sdk_quarn/operation/assume_role.hpp"

namespace ovx_sdk_quarn::operation::assume_role {

namespace {

namespace api = ovx_fernix_runtime_api::client;

struct AssumeRoleRequestSerializer final : api::ser_de::SerializeRequest {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("AssumeRoleRequestSerializer");
  }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag& bag) const override {
    auto typed = ovx_fernix_types::downcast_erased<AssumeRoleInput>(std::move(input));
    if (!typed) ovx::base::fatal("correct type");
    return protocol::form_request(serialize_assume_role_input(*typed), bag, true);
  }
};

}  // namespace

std::string serialize_assume_role_input(const AssumeRoleInput& in) {
  using ovx_fernix_http::FormParamWriter;
  using protocol::write_list;
  using protocol::write_number;
  using protocol::write_text;
  std::string body;
  auto w = ovx_fernix_http::query_writer_new(body, "AssumeRole", "2011-06-15");
  write_text(w.prefix("RoleQrn"), in.role_qrn);
  write_text(w.prefix("RoleSessionName"), in.role_session_name);
  protocol::write_policy_qrns(w, in.policy_qrns);
  write_text(w.prefix("Policy"), in.policy);
  write_number(w.prefix("DurationSeconds"), in.duration_seconds);
  write_list(w.prefix("Tags"), in.tags, [](const FormParamWriter& e, const types::Tag& t) {
    write_text(e.prefix("Key"), t.key);
    write_text(e.prefix("Value"), t.value);
  });
  write_list(w.prefix("TransitiveTagKeys"), in.transitive_tag_keys, [](const FormParamWriter& e, const std::string& k) { write_text(e, k); });
  write_text(w.prefix("ExternalId"), in.external_id);
  write_text(w.prefix("SerialNumber"), in.serial_number);
  write_text(w.prefix("TokenCode"), in.token_code);
  write_text(w.prefix("SourceIdentity"), in.source_identity);
  write_list(w.prefix("ProvidedContexts"), in.provided_contexts, [](const FormParamWriter& e, const types::ProvidedContext& c) {
    write_text(e.prefix("ProviderQrn"), c.provider_qrn);
    write_text(e.prefix("ContextAssertion"), c.context_assertion);
  });
  write_number(w.prefix("MinimumSessionTokenSize"), in.minimum_session_token_size);
  return body;
}

protocol::Decoded<AssumeRoleOutput> read_assume_role_result(const protocol::Headers& headers, std::string_view body) {
  AssumeRoleOutput out;
  auto read = protocol::read_result(body, "AssumeRoleResponse", "AssumeRoleResult",
                                    [&](std::string_view name, protocol::XmlElementScope& scope) { return protocol::read_role_member(name, scope, out); });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto id = ovx_types::request_id::extract_request_id(headers)) out._request_id = std::string(*id);
  return out;
}

const ovx_sdk_core::client::operation::OperationInfo& info() {
  static const ovx_sdk_core::client::operation::OperationInfo i{
      "AssumeRole", "Quarn.AssumeRole", "ovx_sdk_quarn::operation::assume_role", "AssumeRoleEndpointParamsInterceptor", "AssumeRoleInput",
      true, true, {"RequestTimeout", "RequestTimeoutException", "IDPCommunicationError"}};
  return i;
}

ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin() {
  using Deserializer = protocol::QueryResponseDeserializer<AssumeRoleOutput, AssumeRoleError, &read_assume_role_result>;
  // Stateless: one plugin serves every call of every client.
  static const ovx_sdk_core::client::SharedRuntimePlugin plugin = ovx_sdk_core::client::SharedRuntimePlugin::make(ovx_sdk_core::client::operation::OperationRuntimePlugin<AssumeRoleInput, AssumeRoleError>(
      info(), service(), api::ser_de::SharedRequestSerializer::make(AssumeRoleRequestSerializer{}),
      api::ser_de::SharedResponseDeserializer::make(Deserializer("AssumeRoleResponseDeserializer", info().log_target)),
      {{"RoleQrn", &AssumeRoleInput::role_qrn},
       {"RoleSessionName", &AssumeRoleInput::role_session_name},
       {"Policy", &AssumeRoleInput::policy},
       {"ExternalId", &AssumeRoleInput::external_id},
       {"SerialNumber", &AssumeRoleInput::serial_number},
       {"SourceIdentity", &AssumeRoleInput::source_identity}}));
  return plugin;
}

ovx::runtime::Task<SendResult> AssumeRoleFluentBuilder::send() {
  return ovx_sdk_core::client::operation::send<AssumeRoleOutput, AssumeRoleError>(
      std::move(m_handle), info(), ovx_fernix_types::erase_value(std::move(m_input)), runtime_plugin(), std::move(m_override));
}

ovx_fernix_types::WriteResult AssumeRoleInput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("AssumeRoleInput")
      .field("role_qrn", role_qrn)
      .field("role_session_name", role_session_name)
      .field("policy_qrns", policy_qrns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .field("tags", tags)
      .field("transitive_tag_keys", transitive_tag_keys)
      .field("external_id", external_id)
      .field("serial_number", serial_number)
      .field("token_code", types::redacted)
      .field("source_identity", source_identity)
      .field("provided_contexts", provided_contexts)
      .field("minimum_session_token_size", minimum_session_token_size)
      .finish();
}

ovx_fernix_types::WriteResult AssumeRoleOutput::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("AssumeRoleOutput")
      .field("credentials", types::redacted)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("source_identity", source_identity)
      .field("session_token_utilization", session_token_utilization)
      .field("session_token_size", session_token_size)
      .field("_request_id", _request_id)
      .finish();
}

}  // namespace ovx_sdk_quarn::operation::assume_role
