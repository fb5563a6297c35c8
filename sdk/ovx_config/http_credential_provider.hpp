// Credentials from an HTTP endpoint: one GET per load through a hand-built operation of the
// orchestrator, answered by the credentials JSON document. The container provider builds one per
// endpoint and hands it the authorization value of each load; the value is sent as a sensitive
// header and shown in no log or diagnostic, and the response body is never logged.
//
// Fixed settings: connect time-out 2 s, read time-out 5 s; with a sleep in the provider
// configuration three attempts (standard back-off) retried on 5xx statuses, transient failures
// and 2xx answers that are no credentials document; without one a single attempt.
#pragma once

#include <optional>
#include <string>

#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/operation.hpp"

namespace ovx_config::http_credential_provider {

// The operation's input: this load's authorization value, if any. Its diagnostic hides the value.
struct HttpProviderAuth {
  std::optional<std::string> auth;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// Retries, as a server error, an attempt whose 2xx answer the reader refused as Unhandled.
class HttpCredentialRetryClassifier final : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("HttpCredentialRetryClassifier");
  }
  ovx_fernix_runtime_api::client::retries::RetryAction classify(
      const ovx_fernix_runtime_api::client::interceptors::InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HttpCredentialRetryClassifier"; }
};

// The response reader: a non-2xx status is ProviderError "Non-success status from HTTP credential
// provider: StatusCode(N)"; a body that is not UTF-8 or no document is Unhandled; an error
// document is ProviderError "failed to load credentials [CODE]: MESSAGE".
[[nodiscard]] ovx_credential_types::CredentialsResult parse_http_credentials_response(
    std::string_view provider_name, const ovx_fernix_runtime_api::http::HttpResponse& response);

class HttpCredentialProvider;

class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& config) {
    m_provider_config = config;
    return *this;
  }
  // `endpoint`: scheme, authority and "/"; `path`: the path and query requested.
  // `provider_name` names the credentials' source and must live as long as the program.
  [[nodiscard]] HttpCredentialProvider build(std::string_view provider_name, std::string endpoint, std::string path) &&;

 private:
  std::optional<provider_config::ProviderConfig> m_provider_config;
};

class HttpCredentialProvider {
 public:
  using LoadOperation = ovx_fernix_runtime::client::orchestrator::operation::Operation<
      HttpProviderAuth, ovx_credential_types::Credentials, ovx_credential_types::CredentialsError>;
  [[nodiscard]] static Builder builder() { return {}; }

  // One request. A service error is the reader's CredentialsError; any other failure of the call
  // is Unhandled with that failure as its cause. Success carries the mark CredentialsHttp. The
  // provider must outlive the task.
  [[nodiscard]] ovx::runtime::Task<ovx_credential_types::CredentialsResult> credentials(std::optional<std::string> auth) const;
  // HttpCredentialProvider { operation: Operation { .. } }, the marker naming the authorization,
  // the credentials and the credentials error types.
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  friend class Builder;
  explicit HttpCredentialProvider(LoadOperation op) : m_operation(std::move(op)) {}
  LoadOperation m_operation;
};

}  // namespace ovx_config::http_credential_provider
