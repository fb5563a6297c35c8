// The vocabulary of authentication shared by the orchestrator, the generated clients and the
// signers: auth scheme identifiers, the candidate options an option resolver lists, the preference
// list, and the auth scheme, option resolver and signer interfaces with their shared handles.
// Schemes and resolvers are shared between operations and must be safe for concurrent use.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/identity_resolver.hpp"
#include "sdk/ovx_fernix_runtime_api/http/request.hpp"
#include "sdk/ovx_fernix_runtime_api/shared.hpp"
#include "sdk/ovx_fernix_types/endpoint.hpp"

namespace ovx_fernix_runtime_api::client::auth {

using identity::Identity;
using identity::SharedIdentityResolver;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::FrozenLayer;
using ovx_fernix_types::WriteResult;
using runtime_components::RuntimeComponents;

// The name of an auth scheme. The older name "no_auth" becomes "noAuth".
class AuthSchemeId {
 public:
  AuthSchemeId(std::string_view id) : m_id(id == "no_auth" ? "noAuth" : std::string(id)) {}
  AuthSchemeId(const char* id) : AuthSchemeId(std::string_view(id)) {}
  [[nodiscard]] std::string_view as_str() const { return m_id; }
  bool operator==(const AuthSchemeId&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("AuthSchemeId").field("scheme_id", m_id).finish(); }

 private:
  std::string m_id;
};

inline const AuthSchemeId no_auth_scheme_id{"noAuth"};

class AuthSchemeOptionBuilderError final : public ovx_fernix_types::StdError {
 public:
  explicit AuthSchemeOptionBuilderError(std::string_view field) : m_field(field) {}
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string_view m_field;
};

// One candidate scheme, with settings pushed onto the bag when it is chosen.
class AuthSchemeOption {
 public:
  AuthSchemeOption(AuthSchemeId id) : m_scheme_id(std::move(id)) {}
  [[nodiscard]] const AuthSchemeId& scheme_id() const { return m_scheme_id; }
  [[nodiscard]] const std::optional<FrozenLayer>& properties() const { return m_properties; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("AuthSchemeOption").field("scheme_id", m_scheme_id).field("properties", m_properties).finish();
  }

 private:
  friend class AuthSchemeOptionBuilder;
  AuthSchemeOption(AuthSchemeId id, std::optional<FrozenLayer> p) : m_scheme_id(std::move(id)), m_properties(std::move(p)) {}
  AuthSchemeId m_scheme_id;
  std::optional<FrozenLayer> m_properties;
};

class AuthSchemeOptionBuilder {
 public:
  AuthSchemeOptionBuilder& scheme_id(AuthSchemeId id) {
    m_scheme_id = std::move(id);
    return *this;
  }
  AuthSchemeOptionBuilder& properties(FrozenLayer layer) {
    m_properties = std::move(layer);
    return *this;
  }
  // Errors: `MissingRequiredField("auth_scheme_id")` without an identifier.
  [[nodiscard]] std::expected<AuthSchemeOption, AuthSchemeOptionBuilderError> build();

 private:
  std::optional<AuthSchemeId> m_scheme_id;
  std::optional<FrozenLayer> m_properties;
};

// An operation's parameters for its option resolver; only the resolver knows their type.
class AuthSchemeOptionResolverParams {
 public:
  template <class T>
  static AuthSchemeOptionResolverParams make(T params) {
    return AuthSchemeOptionResolverParams(ovx_fernix_types::erase_value(std::move(params)));
  }
  template <class T>
  [[nodiscard]] const T* get() const {
    return m_inner.template downcast_ref<T>();
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("AuthSchemeOptionResolverParams"); }

 private:
  explicit AuthSchemeOptionResolverParams(ovx_fernix_types::TypeErasedBox b) : m_inner(std::move(b)) {}
  ovx_fernix_types::TypeErasedBox m_inner;
};

// The client's preferred schemes, in order.
struct AuthSchemePreference {
  static constexpr std::string_view type_name = "ovx_fernix_runtime_api::client::auth::AuthSchemePreference";
  std::vector<AuthSchemeId> preference_list;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("AuthSchemePreference").field("preference_list", preference_list).finish();
  }
};

// The endpoint's settings for the chosen scheme: a typed entry of the endpoint, an element of its
// "authSchemes" property, or nothing.
class SchemeEndpointConfig {
 public:
  SchemeEndpointConfig() = default;
  explicit SchemeEndpointConfig(const ovx_fernix_types::endpoint::EndpointAuthScheme& typed) : m_value(&typed) {}
  explicit SchemeEndpointConfig(const ovx_fernix_types::Document& element) : m_value(&element) {}
  [[nodiscard]] bool is_empty() const { return m_value.index() == 0; }
  // The setting `name` (exact match); none for a missing one and for an element that is not a
  // non-empty object.
  [[nodiscard]] const ovx_fernix_types::Document* get(std::string_view name) const;

 private:
  std::variant<std::monostate, const ovx_fernix_types::endpoint::EndpointAuthScheme*, const ovx_fernix_types::Document*> m_value;
};

// Slot after the diagnostic text: sign_request.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::expected<void, BoxError> sign_request(http::HttpRequest& request, const Identity& identity,
                                                                   const SchemeEndpointConfig& endpoint_config,
                                                                   const RuntimeComponents& components,
                                                                   const ConfigBag& bag) const = 0;
};

// Slots after the diagnostic text: scheme_id, identity_resolver, signer.
class AuthScheme {
 public:
  static constexpr std::string_view shared_name = "SharedAuthScheme";
  virtual ~AuthScheme() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual AuthSchemeId scheme_id() const = 0;
  [[nodiscard]] virtual std::optional<SharedIdentityResolver> identity_resolver(const RuntimeComponents& components) const = 0;
  // Borrowed from the scheme.
  [[nodiscard]] virtual const Signer& signer() const = 0;
};

using SharedAuthScheme = shared::SharedComponent<AuthScheme>;

using AuthSchemeOptionsFuture = ovx_fernix_async::NowOrLater<std::expected<std::vector<AuthSchemeOption>, BoxError>>;

// Slots after the diagnostic text: the deprecated legacy listing, then the asynchronous one.
class AuthSchemeOptionResolver {
 public:
  static constexpr std::string_view shared_name = "SharedAuthSchemeOptionResolver";
  virtual ~AuthSchemeOptionResolver() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  // Never called by the orchestrator; a resolver that does not provide it stops the program.
  [[nodiscard]] virtual std::expected<std::vector<AuthSchemeOption>, BoxError> resolve_auth_scheme_options_legacy(
      const AuthSchemeOptionResolverParams& params) const;
  [[nodiscard]] virtual AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const AuthSchemeOptionResolverParams& params,
                                                                                const ConfigBag& bag,
                                                                                const RuntimeComponents& components) const = 0;
};

using SharedAuthSchemeOptionResolver = shared::SharedComponent<AuthSchemeOptionResolver>;

// A fixed list of options, answered at once.
class StaticAuthSchemeOptionResolver final : public AuthSchemeOptionResolver {
 public:
  explicit StaticAuthSchemeOptionResolver(std::vector<AuthSchemeOption> options) : m_options(std::move(options)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("StaticAuthSchemeOptionResolver").field("auth_scheme_options", m_options).finish();
  }
  std::expected<std::vector<AuthSchemeOption>, BoxError> resolve_auth_scheme_options_legacy(
      const AuthSchemeOptionResolverParams&) const override {
    return m_options;
  }
  AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const AuthSchemeOptionResolverParams&, const ConfigBag&,
                                                         const RuntimeComponents&) const override {
    return AuthSchemeOptionsFuture::ready(m_options);
  }

 private:
  std::vector<AuthSchemeOption> m_options;
};

}  // namespace ovx_fernix_runtime_api::client::auth
