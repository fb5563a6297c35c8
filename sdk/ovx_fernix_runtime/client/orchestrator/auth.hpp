// Choosing how an attempt authenticates: the operation's candidate schemes in the caller's order
// of preference, the first one the runtime components can serve (a scheme, an identity resolver
// and, on the older path, the endpoint's consent), its identity through the identity cache, and
// later the signing of the request with it. A failed choice says what was tried and why each
// candidate was refused.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_fernix_types/endpoint.hpp"

namespace ovx_fernix_runtime::client::orchestrator::auth {

using ovx_fernix_runtime_api::client::auth::AuthSchemeId;
using ovx_fernix_runtime_api::client::auth::AuthSchemeOption;
using ovx_fernix_runtime_api::client::auth::SchemeEndpointConfig;
using ovx_fernix_runtime_api::client::identity::Identity;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using ovx_fernix_types::endpoint::Endpoint;

enum class ExploreOutcome : uint8_t { not_explored, no_auth_scheme, no_identity_resolver, missing_endpoint_config };
WriteResult write_diagnostic(DiagnosticWriter& w, ExploreOutcome outcome);

struct ExploredAuthOption {
  AuthSchemeId scheme_id{""};
  ExploreOutcome result = ExploreOutcome::not_explored;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// The refused candidates, at most eight; later refusals only set `truncated`.
class ExploredList {
 public:
  void push(const AuthSchemeId& id, ExploreOutcome outcome);
  [[nodiscard]] std::span<const ExploredAuthOption> items() const { return {m_items.data(), m_len}; }
  [[nodiscard]] bool truncated() const { return m_truncated; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  std::array<ExploredAuthOption, 8> m_items;
  size_t m_len = 0;
  bool m_truncated = false;
};

class NoMatchingAuthSchemeError final : public ovx_fernix_types::StdError {
 public:
  explicit NoMatchingAuthSchemeError(ExploredList explored) : m_explored(std::move(explored)) {}
  [[nodiscard]] const ExploredList& explored() const { return m_explored; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.tuple("NoMatchingAuthSchemeError").value(m_explored).finish();
  }

 private:
  ExploredList m_explored;
};

class AuthEndpointConfigError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { missing_endpoint_config, bad_auth_scheme_endpoint_config, failed_to_resolve_endpoint };
  static AuthEndpointConfigError missing() { return AuthEndpointConfigError(Kind::missing_endpoint_config, {}, nullptr); }
  static AuthEndpointConfigError bad(std::string message) {
    return AuthEndpointConfigError(Kind::bad_auth_scheme_endpoint_config, std::move(message), nullptr);
  }
  static AuthEndpointConfigError failed_to_resolve(BoxError source) {
    return AuthEndpointConfigError(Kind::failed_to_resolve_endpoint, {}, std::move(source));
  }
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  AuthEndpointConfigError(Kind k, std::string m, BoxError s) : m_kind(k), m_message(std::move(m)), m_source(std::move(s)) {}
  Kind m_kind;
  std::string m_message;
  BoxError m_source;
};

// Stored by a service plugin: the endpoint is resolved after the identity, not during the choice.
struct AuthSchemeAndEndpointOrchestrationV2 {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("AuthSchemeAndEndpointOrchestrationV2"); }
};

// The chosen scheme, its identity and, on the older path, the endpoint resolved for it.
struct AuthSelection {
  AuthSchemeId scheme_id;
  Identity identity;
  std::optional<Endpoint> endpoint;
};

// The options sorted by their place in the preference list (stable), unlisted ones after them.
[[nodiscard]] std::vector<AuthSchemeOption> reorder_by_preference(std::vector<AuthSchemeOption> options,
                                                                 const std::vector<AuthSchemeId>& preference);

[[nodiscard]] ovx::runtime::Task<std::expected<AuthSelection, BoxError>> orchestrate_auth(const RuntimeComponents& components,
                                                                                          ConfigBag& bag);

// What `endpoint` says about scheme `id`.
[[nodiscard]] std::expected<SchemeEndpointConfig, AuthEndpointConfigError> endpoint_auth_config(const Endpoint& endpoint,
                                                                                               const AuthSchemeId& id);

[[nodiscard]] std::expected<void, BoxError> sign_attempt_request(const AuthSelection& selection,
                                                                 ovx_fernix_runtime_api::http::HttpRequest* request,
                                                                 const RuntimeComponents& components, const ConfigBag& bag);

}  // namespace ovx_fernix_runtime::client::orchestrator::auth
