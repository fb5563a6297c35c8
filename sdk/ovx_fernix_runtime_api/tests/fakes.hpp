// Small components for tests of the runtime interfaces and of what runs on them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_runtime_api::testing {

using namespace ovx_fernix_runtime_api::client;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using runtime_components::CheckResult;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;

// Where fakes write what was called, in order.
using Journal = std::shared_ptr<std::vector<std::string>>;
// Gives a new, empty journal each time. Fakes that are handed copies of the same pointer append to
// one vector, which makes the order of calls across several components visible.
inline Journal journal() { return std::make_shared<std::vector<std::string>>(); }

// Answers with the same endpoint whatever the parameters. `name` can be changed to tell two
// resolvers apart in a diagnostic text.
struct NamedEndpointResolver final : runtime_components::EndpointResolver {
  std::string name = "endpoints";
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write(name); }
  runtime_components::EndpointFuture resolve(const ovx_fernix_types::endpoint::EndpointResolverParams&) const override {
    return runtime_components::EndpointFuture::ready(ovx_fernix_types::endpoint::Endpoint::builder().url("https://x.example").build().value());
  }
};

struct FakeIdentityCache final : runtime_components::IdentityCache {
  // May be null, in which case the checks pass without noting anything.
  Journal log;
  // Null lets the final check pass; an error set here is what the final check returns.
  BoxError fail_final;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("FakeIdentityCache"); }
  identity::IdentityFuture resolve_cached(const identity::SharedIdentityResolver& r, const RuntimeComponents& c,
                                          const ConfigBag& bag) const override {
    // Nothing is cached: each call goes on to the resolver it was given.
    return r.resolve(c, bag);
  }
  CheckResult check_base_config(const RuntimeComponentsBuilder&, const ConfigBag&) const override {
    if (log) log->push_back("cache base");
    return {};
  }
  CheckResult check_final_config(const RuntimeComponents&, const ConfigBag&) const override {
    // Noted before the failure is returned, so a failing check still appears in the journal.
    if (log) log->push_back("cache final");
    if (fail_final) return std::unexpected(fail_final);
    return {};
  }
};

// Takes part in the configuration checks only. Its entries start with its name, as in "a base" and
// "a final" for a client named "a", so several clients can share one journal.
struct FakeHttpClient final : runtime_components::HttpClient {
  FakeHttpClient(std::string n, Journal l = nullptr) : name(std::move(n)), log(std::move(l)) {}
  std::string name;
  Journal log;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write(name); }
  runtime_components::SharedHttpConnector connector_for(const runtime_components::HttpConnectorSettings&,
                                                         const RuntimeComponents&) const override {
    // A test that gets as far as asking for a connection aborts here.
    ovx::base::fatal("not used");
  }
  CheckResult check_base_config(const RuntimeComponentsBuilder&, const ConfigBag&) const override {
    if (log) log->push_back(name + " base");
    return {};
  }
  CheckResult check_final_config(const RuntimeComponents&, const ConfigBag&) const override {
    if (log) log->push_back(name + " final");
    return {};
  }
};

// Allows the first attempt and refuses a retry whatever the context holds, so a call that follows
// these decisions makes exactly one attempt.
struct FakeRetryStrategy final : retries::RetryStrategy {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("FakeRetryStrategy"); }
  std::expected<retries::AttemptDecision, BoxError> initial_request_decision(const RuntimeComponents&, const ConfigBag&) const override {
    return retries::AttemptDecision::attempt();
  }
  std::expected<retries::AttemptDecision, BoxError> retry_decision(const interceptors::InterceptorContext&, const RuntimeComponents&,
                                                                      const ConfigBag&) const override {
    return retries::AttemptDecision::do_not_attempt();
  }
};

// Answers a fixed action and notes that it ran.
struct FixedClassifier final : retries::RetryClassifier {
  // The fields are called `label` and `level` because `name` and `priority` are already taken by
  // the methods. The journal may be left out.
  FixedClassifier(std::string l, int8_t p, retries::RetryAction a, Journal j = nullptr)
      : label(std::move(l)), level(p), action(std::move(a)), log(std::move(j)) {}
  std::string label;
  int8_t level;
  retries::RetryAction action;
  Journal log;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write(label); }
  retries::RetryAction classify(const interceptors::InterceptorContext&) const override {
    if (log) log->push_back(label);
    return action;
  }
  // The view points into `label`, so it must not be used after the classifier is gone.
  std::string_view name() const override { return label; }
  retries::RetryClassifierPriority priority() const override { return {level}; }
};

struct FakeScheme final : auth::AuthScheme {
  // Reports success and leaves the request as it is, so a "signed" request can be compared with
  // the one that went in.
  struct NoSigner final : auth::Signer {
    WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoSigner"); }
    std::expected<void, BoxError> sign_request(http::HttpRequest&, const identity::Identity&, const auth::SchemeEndpointConfig&,
                                               const RuntimeComponents&, const ConfigBag&) const override {
      return {};
    }
  };
  explicit FakeScheme(std::string i) : id(std::move(i)) {}
  std::string id;
  // Held as a member because `signer()` returns a reference, which stays good for as long as the
  // scheme lives.
  NoSigner signer_value;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("FakeScheme"); }
  auth::AuthSchemeId scheme_id() const override { return auth::AuthSchemeId(id); }
  std::optional<identity::SharedIdentityResolver> identity_resolver(const RuntimeComponents& c) const override {
    // The scheme brings no resolver of its own. It has an identity only where the components hold
    // a resolver registered under the same id.
    return c.identity_resolver(auth::AuthSchemeId(id));
  }
  const auth::Signer& signer() const override { return signer_value; }
};

// A builder holding every required component, named `name`.
inline RuntimeComponentsBuilder complete_builder(std::string_view name) {
  // No HTTP client and no retry classifier are set here; a test that needs one adds it to the
  // returned builder.
  RuntimeComponentsBuilder b(name);
  // Built from an empty list, so it has no auth scheme to offer until a test sets another
  // resolver.
  b.set_auth_scheme_option_resolver(auth::SharedAuthSchemeOptionResolver::make(auth::StaticAuthSchemeOptionResolver({})));
  b.set_endpoint_resolver(runtime_components::SharedEndpointResolver::make(NamedEndpointResolver{}));
  b.push_auth_scheme(auth::SharedAuthScheme::make(FakeScheme("noAuth")));
  // This cache has neither a journal nor a final error, so its checks pass silently.
  b.set_identity_cache(runtime_components::SharedIdentityCache::make(FakeIdentityCache{}));
  b.set_identity_resolver(auth::no_auth_scheme_id, identity::SharedIdentityResolver::make(identity::NoAuthIdentityResolver{}));
  b.set_retry_strategy(retries::SharedRetryStrategy::make(FakeRetryStrategy{}));
  return b;
}

}  // namespace ovx_fernix_runtime_api::testing
