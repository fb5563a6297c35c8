#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"

#include "sdk/ovx_fernix_http/query_writer.hpp"

namespace ovx_sdk_quarn::operation::get_caller_identity {

namespace {

namespace api = ovx_fernix_runtime_api::client;

struct GetCallerIdentityRequestSerializer final : api::ser_de::SerializeRequest {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("GetCallerIdentityRequestSerializer");
  }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag& bag) const override {
    if (input.downcast_ref<GetCallerIdentityInput>() == nullptr) ovx::base::fatal("correct type");
    std::string body;
    (void)ovx_fernix_http::query_writer_new(body, "GetCallerIdentity", "2011-06-15");
    return protocol::form_request(std::move(body), bag, false);
  }
};

}  // namespace

const ovx_sdk_core::client::operation::OperationInfo& info() {
  static const ovx_sdk_core::client::operation::OperationInfo i{
      "GetCallerIdentity", "Quarn.GetCallerIdentity", "ovx_sdk_quarn::operation::get_caller_identity",
      "GetCallerIdentityEndpointParamsInterceptor", "GetCallerIdentityInput", false, true,
      {"RequestTimeout", "RequestTimeoutException", "IDPCommunicationError"}};
  return i;
}

protocol::Decoded<GetCallerIdentityOutput> read_get_caller_identity_result(const protocol::Headers& headers, std::string_view body) {
  GetCallerIdentityOutput out;
  auto read = protocol::read_result(body, "GetCallerIdentityResponse", "GetCallerIdentityResult",
                                    [&](std::string_view name, protocol::XmlElementScope& scope) -> protocol::Decoded<bool> {
                                      std::optional<std::string>* slot =
                                          name == "UserId" ? &out.user_id : name == "Account" ? &out.account : name == "Qrn" ? &out.qrn : nullptr;
                                      if (slot == nullptr) return false;
                                      auto text = protocol::read_text(scope);
                                      if (!text) return std::unexpected(std::move(text.error()));
                                      *slot = std::move(*text);
                                      return true;
                                    });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto id = ovx_types::request_id::extract_request_id(headers)) out._request_id = std::string(*id);
  return out;
}

ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin() {
  using Deserializer = protocol::QueryResponseDeserializer<GetCallerIdentityOutput, GetCallerIdentityError, &read_get_caller_identity_result>;
  return ovx_sdk_core::client::SharedRuntimePlugin::make(
      ovx_sdk_core::client::operation::OperationRuntimePlugin<GetCallerIdentityInput, GetCallerIdentityError>(
          info(), service(), api::ser_de::SharedRequestSerializer::make(GetCallerIdentityRequestSerializer{}),
          api::ser_de::SharedResponseDeserializer::make(Deserializer("GetCallerIdentityResponseDeserializer", info().log_target))));
}

ovx::runtime::Task<SendResult> GetCallerIdentityFluentBuilder::send() {
  return ovx_sdk_core::client::operation::send<GetCallerIdentityOutput, GetCallerIdentityError>(
      std::move(m_handle), info(), ovx_fernix_types::erase_value(GetCallerIdentityInput{}), runtime_plugin(), std::move(m_override));
}

}  // namespace ovx_sdk_quarn::operation::get_caller_identity
