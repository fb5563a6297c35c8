// The instance metadata service client: reads a text document by path, every request carrying a
// session token that the client fetches (PUT "/latest/api/token"), caches until 120 s before it
// expires and shares between its requests. Each request is one run of a hand-built operation of
// the orchestrator: 1 s connect and read time-outs, 10 s per attempt, 30 s in all, at most 4
// attempts retried only after 401 and 5xx answers, never after a time-out or a failed connect.
//
// The endpoint is worked out at every request: the explicit one, else OVX_ZB7_METADATA_SERVICE_ENDPOINT
// or the profile's `zb7_metadata_service_endpoint`, else the default endpoint of the mode (the
// override, OVX_ZB7_METADATA_SERVICE_ENDPOINT_MODE, the profile's `zb7_metadata_service_endpoint_mode`,
// else IPv4). Building never fails; an unusable setting fails each request. Response bodies and
// tokens never reach a log or a diagnostic.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/operation.hpp"

namespace ovx_config::nmqs::client {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::StdError;
using ovx_fernix_types::WriteResult;

enum class EndpointMode { ip_v4, ip_v6 };
WriteResult write_diagnostic(DiagnosticWriter& w, EndpointMode m);

class InvalidEndpointMode final : public StdError {
 public:
  explicit InvalidEndpointMode(std::string mode) : m_mode(std::move(mode)) {}
  [[nodiscard]] const std::string& mode() const { return m_mode; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.record("InvalidEndpointMode").field("mode", m_mode).finish(); }

 private:
  std::string m_mode;
};

// "IPv4" or "IPv6", ASCII letters in any case, nothing around them.
[[nodiscard]] std::expected<EndpointMode, InvalidEndpointMode> parse_nmqs_endpoint_mode(std::string_view text);

class BuildError final : public StdError {
 public:
  enum class Kind { invalid_endpoint_mode, invalid_endpoint_uri };
  BuildError(Kind kind, BoxError source) : m_kind(kind), m_source(std::move(source)) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
  BoxError m_source;
};

// The text of a response; its diagnostic never shows it.
class SensitiveString {
 public:
  explicit SensitiveString(std::string text) : m_text(std::move(text)) {}
  [[nodiscard]] const std::string& as_str() const { return m_text; }
  [[nodiscard]] std::string into_string() && { return std::move(m_text); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("** redacted **"); }

 private:
  std::string m_text;
};

// The get operation's own error.
class InnerNmqsError final : public StdError {
 public:
  enum class Kind { bad_status, invalid_utf8 };
  explicit InnerNmqsError(Kind k) : m_kind(k) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
};

class NmqsError final : public StdError {
 public:
  enum class Kind { failed_to_load_token, error_response, io_error, unexpected };
  static NmqsError failed_to_load_token(BoxError source) { return NmqsError(Kind::failed_to_load_token, std::move(source), nullptr); }
  static NmqsError error_response(std::shared_ptr<const ovx_fernix_runtime_api::http::HttpResponse> raw) {
    return NmqsError(Kind::error_response, nullptr, std::move(raw));
  }
  static NmqsError io_error(BoxError source) { return NmqsError(Kind::io_error, std::move(source), nullptr); }
  static NmqsError unexpected(BoxError source) { return NmqsError(Kind::unexpected, std::move(source), nullptr); }

  [[nodiscard]] Kind kind() const { return m_kind; }
  // The response of `error_response`, else null.
  [[nodiscard]] const ovx_fernix_runtime_api::http::HttpResponse* raw() const { return m_raw.get(); }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  [[nodiscard]] const BoxError& boxed_source() const { return m_source; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  NmqsError(Kind k, BoxError s, std::shared_ptr<const ovx_fernix_runtime_api::http::HttpResponse> raw)
      : m_kind(k), m_source(std::move(s)), m_raw(std::move(raw)) {}
  Kind m_kind;
  BoxError m_source;
  std::shared_ptr<const ovx_fernix_runtime_api::http::HttpResponse> m_raw;
};

// Retries 5xx and 401 answers as server errors; an attempt without an answer only when
// `retry_connect_timeouts` is set.
class NmqsResponseRetryClassifier final : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  explicit NmqsResponseRetryClassifier(bool retry_connect_timeouts = false) : m_retry_connect_timeouts(retry_connect_timeouts) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("NmqsResponseRetryClassifier").field("retry_connect_timeouts", m_retry_connect_timeouts).finish();
  }
  ovx_fernix_runtime_api::client::retries::RetryAction classify(
      const ovx_fernix_runtime_api::client::interceptors::InterceptorContext& ctx) const override;
  std::string_view name() const override { return "NmqsResponseRetryClassifier"; }

 private:
  bool m_retry_connect_timeouts;
};

class Client;

class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& config) {
    m_config = config;
    return *this;
  }
  Builder& endpoint(std::string uri) {
    m_endpoint = std::move(uri);
    return *this;
  }
  Builder& endpoint_mode(EndpointMode mode) {
    m_mode_override = mode;
    return *this;
  }
  Builder& max_attempts(uint32_t n) {
    m_max_attempts = n;
    return *this;
  }
  Builder& token_ttl(ovx::base::Duration ttl) {
    m_token_ttl = ttl;
    return *this;
  }
  Builder& connect_timeout(ovx::base::Duration d) {
    m_connect_timeout = d;
    return *this;
  }
  Builder& read_timeout(ovx::base::Duration d) {
    m_read_timeout = d;
    return *this;
  }
  // The default endpoints of the two modes ("http://host[:port]"); the service's link-local
  // addresses unless set. Tests point them at loopback listeners.
  Builder& mode_endpoints(std::string ipv4, std::string ipv6) {
    m_mode_endpoints = {std::move(ipv4), std::move(ipv6)};
    return *this;
  }
  [[nodiscard]] Client build() &&;

 private:
  std::optional<provider_config::ProviderConfig> m_config;
  std::optional<std::string> m_endpoint;
  std::optional<EndpointMode> m_mode_override;
  uint32_t m_max_attempts = 4;
  ovx::base::Duration m_token_ttl = ovx::base::Duration::seconds(21600);
  ovx::base::Duration m_connect_timeout = ovx::base::Duration::seconds(1);
  ovx::base::Duration m_read_timeout = ovx::base::Duration::seconds(1);
  std::optional<std::pair<std::string, std::string>> m_mode_endpoints;
};

class Client {
 public:
  [[nodiscard]] static Builder builder() { return {}; }
  // The body of a 2xx answer, as it came. A failing status is ErrorResponse; a time-out of the
  // attempt or the operation IoError; a body that is not UTF-8, a failed connect, an unusable
  // endpoint setting Unexpected; a failed session-token load FailedToLoadToken. The client must
  // outlive the task.
  [[nodiscard]] ovx::runtime::Task<std::expected<SensitiveString, NmqsError>> get(std::string path) const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class Builder;
  using GetOperation = ovx_fernix_runtime::client::orchestrator::operation::Operation<std::string, SensitiveString, InnerNmqsError>;
  explicit Client(std::shared_ptr<const GetOperation> op) : m_operation(std::move(op)) {}
  std::shared_ptr<const GetOperation> m_operation;
};

}  // namespace ovx_config::nmqs::client

namespace ovx_config::nmqs::client::token {

// Why a session-token answer was refused (the token operation's own error).
class TokenError final : public StdError {
 public:
  enum class Kind { invalid_token, no_ttl, invalid_ttl, invalid_parameters, forbidden };
  explicit TokenError(Kind k) : m_kind(k) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
};

}  // namespace ovx_config::nmqs::client::token
