// The pluggable components one operation runs with: HTTP client, endpoint resolver, auth scheme
// option resolver, auth schemes and identity resolvers, identity cache, interceptors, retry
// classifiers and strategy, time source, sleep, and configuration validators. Plugins fill
// builders; the orchestrator merges the client-level builder with the operation-level one
// (operation over client) and builds an immutable `RuntimeComponents` once per invocation. Every
// stored component remembers the name of the builder that set it (its origin).
//
// Handles are shared, reference-counted and immutable; components are used by many operations at
// once and must be safe for concurrent use.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/fatal.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"
#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"
#include "sdk/ovx_fernix_runtime_api/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"
#include "sdk/ovx_fernix_runtime_api/shared.hpp"
#include "sdk/ovx_fernix_types/endpoint.hpp"

namespace ovx_fernix_runtime_api::client::runtime_components {

using auth::AuthSchemeId;
using auth::SharedAuthScheme;
using auth::SharedAuthSchemeOptionResolver;
using identity::SharedIdentityResolver;
using interceptors::SharedInterceptor;
using ovx::base::Duration;
using ovx_fernix_async::rt::sleep::SharedAsyncSleep;
using ovx_fernix_async::time::SharedTimeSource;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using retries::SharedRetryClassifier;
using retries::SharedRetryStrategy;

class RuntimeComponents;
class RuntimeComponentsBuilder;

using CheckResult = std::expected<void, BoxError>;

using shared::SharedComponent;

// The connect and read limits a connector is made for.
struct HttpConnectorSettings {
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  bool operator==(const HttpConnectorSettings&) const = default;
};

using ConnectorFuture = ovx::runtime::Task<std::expected<http::HttpResponse, orchestrator::ConnectorError>>;

// Slot after the diagnostic text: send.
class HttpConnector {
 public:
  static constexpr std::string_view shared_name = "SharedHttpConnector";
  virtual ~HttpConnector() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual ConnectorFuture send(http::HttpRequest request) const = 0;
};
using SharedHttpConnector = SharedComponent<HttpConnector>;

// Slots after the diagnostic text: connector_for, check_base_config, check_final_config, metadata.
class HttpClient {
 public:
  static constexpr std::string_view shared_name = "SharedHttpClient";
  virtual ~HttpClient() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual SharedHttpConnector connector_for(const HttpConnectorSettings& settings,
                                                           const RuntimeComponents& components) const = 0;
  [[nodiscard]] virtual CheckResult check_base_config(const RuntimeComponentsBuilder&, const ConfigBag&) const { return {}; }
  [[nodiscard]] virtual CheckResult check_final_config(const RuntimeComponents&, const ConfigBag&) const { return {}; }
  [[nodiscard]] virtual std::optional<connection::ConnectorMetadata> metadata() const { return std::nullopt; }
};
using SharedHttpClient = SharedComponent<HttpClient>;

class ResolveDnsError final : public ovx_fernix_types::StdError {
 public:
  explicit ResolveDnsError(BoxError source) : m_source(std::move(source)) {}
  void display(std::string& out) const override { out += "failed to perform DNS lookup"; }
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("ResolveDnsError").field("source", m_source).finish();
  }

 private:
  BoxError m_source;
};

// Slot after the diagnostic text: resolve (host name) -> IP addresses as text.
class DnsResolver {
 public:
  static constexpr std::string_view shared_name = "SharedDnsResolver";
  virtual ~DnsResolver() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual ovx::runtime::Task<std::expected<std::vector<std::string>, ResolveDnsError>> resolve(std::string name) const = 0;
};
using SharedDnsResolver = SharedComponent<DnsResolver>;

using EndpointFuture = ovx_fernix_async::NowOrLater<std::expected<ovx_fernix_types::endpoint::Endpoint, BoxError>>;

// Slots after the diagnostic text: resolve, prepare_params.
class EndpointResolver {
 public:
  static constexpr std::string_view shared_name = "SharedEndpointResolver";
  virtual ~EndpointResolver() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual EndpointFuture resolve(const ovx_fernix_types::endpoint::EndpointResolverParams& params) const = 0;
  [[nodiscard]] virtual CheckResult prepare_params(ovx_fernix_types::endpoint::EndpointResolverParams&) const { return {}; }
};
using SharedEndpointResolver = SharedComponent<EndpointResolver>;

// Slots after the diagnostic text: resolve_cached, check_base_config, check_final_config.
class IdentityCache {
 public:
  static constexpr std::string_view shared_name = "SharedIdentityCache";
  virtual ~IdentityCache() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual identity::IdentityFuture resolve_cached(const SharedIdentityResolver& resolver,
                                                                const RuntimeComponents& components,
                                                                const ConfigBag& bag) const = 0;
  [[nodiscard]] virtual CheckResult check_base_config(const RuntimeComponentsBuilder&, const ConfigBag&) const { return {}; }
  [[nodiscard]] virtual CheckResult check_final_config(const RuntimeComponents&, const ConfigBag&) const { return {}; }
};
using SharedIdentityCache = SharedComponent<IdentityCache>;

// Slots after the diagnostic text: check_base_config, check_final_config.
class ConfigValidator {
 public:
  virtual ~ConfigValidator() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual CheckResult check_base_config(const RuntimeComponentsBuilder&, const ConfigBag&) const { return {}; }
  [[nodiscard]] virtual CheckResult check_final_config(const RuntimeComponents&, const ConfigBag&) const { return {}; }
};

using BaseCheckFn = CheckResult (*)(const RuntimeComponentsBuilder&, const ConfigBag&);

// A validator object with both checks, or a plain function that serves as the base check only.
class SharedConfigValidator {
 public:
  template <class T>
  static SharedConfigValidator make(T validator) {
    return SharedConfigValidator(std::shared_ptr<const ConfigValidator>(std::make_shared<const T>(std::move(validator))));
  }
  static SharedConfigValidator base_client_config_fn(BaseCheckFn f) { return SharedConfigValidator(f); }
  [[nodiscard]] CheckResult check_base_config(const RuntimeComponentsBuilder& b, const ConfigBag& bag) const;
  // A plain function passes.
  [[nodiscard]] CheckResult check_final_config(const RuntimeComponents& c, const ConfigBag& bag) const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("SharedConfigValidator")
        .field("inner", ovx_fernix_types::Verbatim{m_inner.index() == 0 ? "Shared" : "StaticFn"})
        .finish();
  }

 private:
  explicit SharedConfigValidator(std::shared_ptr<const ConfigValidator> v) : m_inner(std::move(v)) {}
  explicit SharedConfigValidator(BaseCheckFn f) : m_inner(f) {}
  std::variant<std::shared_ptr<const ConfigValidator>, BaseCheckFn> m_inner;
};

// A component and the name of the builder that set it.
template <class T>
struct Tracked {
  std::string_view origin;
  T value;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("Tracked").field("_origin", origin).field("value", value).finish();
  }
};

// Components by auth scheme id, in the order they were first set. A client registers a few
// schemes at most, and the map is copied into every operation's builder: one short array costs a
// single allocation there.
template <class T>
class TrackedMap {
 public:
  using Entry = std::pair<std::string, Tracked<T>>;
  [[nodiscard]] bool empty() const { return m_entries.empty(); }
  [[nodiscard]] size_t size() const { return m_entries.size(); }
  [[nodiscard]] auto begin() const { return m_entries.begin(); }
  [[nodiscard]] auto end() const { return m_entries.end(); }
  [[nodiscard]] const Tracked<T>* find(std::string_view id) const {
    for (const Entry& e : m_entries)
      if (e.first == id) return &e.second;
    return nullptr;
  }
  // The entry of `id`, which must be there.
  [[nodiscard]] const Tracked<T>& at(std::string_view id) const {
    const Tracked<T>* found = find(id);
    if (found == nullptr) ovx::base::fatal("no such entry");
    return *found;
  }
  void insert_or_assign(std::string id, Tracked<T> value) {
    if (auto* found = const_cast<Tracked<T>*>(find(id))) {
      *found = std::move(value);
      return;
    }
    m_entries.emplace_back(std::move(id), std::move(value));
  }
  void erase(std::string_view id) {
    std::erase_if(m_entries, [&](const Entry& e) { return e.first == id; });
  }

 private:
  std::vector<Entry> m_entries;
};

// The failure of `build`: a missing required component.
class BuildError final : public ovx_fernix_types::StdError {
 public:
  explicit BuildError(std::string_view message) : m_message(message) {}
  void display(std::string& out) const override { out += m_message; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.tuple("BuildError").value(m_message).finish(); }

 private:
  std::string_view m_message;
};

#define OVX_RUNTIME_COMPONENT_SINGLES(X)                              \
  X(auth_scheme_option_resolver, SharedAuthSchemeOptionResolver)      \
  X(http_client, SharedHttpClient)                                    \
  X(endpoint_resolver, SharedEndpointResolver)                        \
  X(identity_cache, SharedIdentityCache)                              \
  X(retry_strategy, SharedRetryStrategy)                              \
  X(time_source, SharedTimeSource)                                    \
  X(sleep_impl, SharedAsyncSleep)

class RuntimeComponentsBuilder {
 public:
  // `name` must outlive every component set through this builder (a constant of the program).
  explicit RuntimeComponentsBuilder(std::string_view name) : m_builder_name(name) {}
  // The shared builder named "empty" with nothing set.
  [[nodiscard]] static const RuntimeComponentsBuilder& empty();

  [[nodiscard]] std::string_view builder_name() const { return m_builder_name; }

#define OVX_SINGLE_SETTER(field, Handle)                                            \
  RuntimeComponentsBuilder& set_##field(std::optional<Handle> value) {              \
    if (value) m_##field = Tracked<Handle>{m_builder_name, std::move(*value)};      \
    else m_##field.reset();                                                         \
    return *this;                                                                   \
  }                                                                                 \
  RuntimeComponentsBuilder with_##field(Handle value) && {                         \
    set_##field(std::move(value));                                                  \
    return std::move(*this);                                                        \
  }                                                                                 \
  [[nodiscard]] const std::optional<Tracked<Handle>>& field() const { return m_##field; }
  OVX_RUNTIME_COMPONENT_SINGLES(OVX_SINGLE_SETTER)
#undef OVX_SINGLE_SETTER

  // Replaces an earlier scheme of the same identifier.
  RuntimeComponentsBuilder& push_auth_scheme(SharedAuthScheme scheme);
  RuntimeComponentsBuilder& set_identity_resolver(const AuthSchemeId& id, SharedIdentityResolver resolver);
  // Drops the resolver registered for `id`, if any.
  RuntimeComponentsBuilder& remove_identity_resolver(const AuthSchemeId& id);
  RuntimeComponentsBuilder& push_interceptor(SharedInterceptor interceptor);
  RuntimeComponentsBuilder& push_retry_classifier(SharedRetryClassifier classifier);
  RuntimeComponentsBuilder& push_config_validator(SharedConfigValidator validator);

  [[nodiscard]] const std::optional<TrackedMap<SharedAuthScheme>>& auth_schemes() const { return m_auth_schemes; }
  [[nodiscard]] const std::optional<TrackedMap<SharedIdentityResolver>>& identity_resolvers() const { return m_identity_resolvers; }
  [[nodiscard]] const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return m_interceptors; }
  [[nodiscard]] const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const { return m_retry_classifiers; }
  [[nodiscard]] const std::vector<Tracked<SharedConfigValidator>>& config_validators() const { return m_config_validators; }

  // Single values and map entries of `other` replace this builder's; its lists are appended. Every
  // taken component is a shared copy and keeps `other`'s origin; the name stays this builder's.
  RuntimeComponentsBuilder& merge_from(const RuntimeComponentsBuilder& other);
  // Errors: the message of the first missing required component, in a fixed order.
  [[nodiscard]] std::expected<RuntimeComponents, BuildError> build() &&;
  // The validators' base checks in order, then the HTTP client's and the identity cache's; the
  // first failure is returned unchanged.
  [[nodiscard]] CheckResult check_base_config(const ConfigBag& bag) const;

  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class RuntimeComponents;
  std::string_view m_builder_name;
#define OVX_SINGLE_FIELD(field, Handle) std::optional<Tracked<Handle>> m_##field;
  OVX_RUNTIME_COMPONENT_SINGLES(OVX_SINGLE_FIELD)
#undef OVX_SINGLE_FIELD
  std::optional<TrackedMap<SharedAuthScheme>> m_auth_schemes;
  std::optional<TrackedMap<SharedIdentityResolver>> m_identity_resolvers;
  std::vector<Tracked<SharedInterceptor>> m_interceptors;
  std::vector<Tracked<SharedRetryClassifier>> m_retry_classifiers;
  std::vector<Tracked<SharedConfigValidator>> m_config_validators;
};

// The validated, immutable components of one operation invocation.
class RuntimeComponents {
 public:
  [[nodiscard]] const SharedAuthSchemeOptionResolver& auth_scheme_option_resolver() const { return m_b.m_auth_scheme_option_resolver->value; }
  [[nodiscard]] std::optional<SharedHttpClient> http_client() const { return value_of(m_b.m_http_client); }
  [[nodiscard]] const SharedEndpointResolver& endpoint_resolver() const { return m_b.m_endpoint_resolver->value; }
  [[nodiscard]] const SharedIdentityCache& identity_cache() const { return m_b.m_identity_cache->value; }
  [[nodiscard]] const SharedRetryStrategy& retry_strategy() const { return m_b.m_retry_strategy->value; }
  [[nodiscard]] std::optional<SharedTimeSource> time_source() const { return value_of(m_b.m_time_source); }
  [[nodiscard]] std::optional<SharedAsyncSleep> sleep_impl() const { return value_of(m_b.m_sleep_impl); }
  // A shared copy of the scheme registered under `id`, or none.
  [[nodiscard]] std::optional<SharedAuthScheme> auth_scheme(const AuthSchemeId& id) const;
  [[nodiscard]] std::optional<SharedIdentityResolver> identity_resolver(const AuthSchemeId& id) const;
  [[nodiscard]] const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return m_b.m_interceptors; }
  // Sorted by ascending priority, equal priorities in merge order.
  [[nodiscard]] const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const { return m_b.m_retry_classifiers; }
  [[nodiscard]] const std::vector<Tracked<SharedConfigValidator>>& config_validators() const { return m_b.m_config_validators; }

  // The validators' final checks (plain functions skipped), then the HTTP client's and the
  // identity cache's; the first failure is returned unchanged.
  [[nodiscard]] CheckResult check_final_config(const ConfigBag& bag) const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class RuntimeComponentsBuilder;
  explicit RuntimeComponents(RuntimeComponentsBuilder b) : m_b(std::move(b)) {}
  template <class H>
  static std::optional<H> value_of(const std::optional<Tracked<H>>& t) {
    return t ? std::optional<H>(t->value) : std::nullopt;
  }
  RuntimeComponentsBuilder m_b;
};

}  // namespace ovx_fernix_runtime_api::client::runtime_components
