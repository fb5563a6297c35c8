/*
 * Walks the candidate auth schemes in order and stops at the first one that can be served, then
 * signs requests with the result. orchestrate_auth records each refusal in an ExploredList, which
 * NoMatchingAuthSchemeError turns into advice when no candidate is left. Both orchestrate_auth and
 * sign_attempt_request read the endpoint's auth settings through endpoint_auth_config, but a
 * missing entry moves the first on to the next candidate and fails the second. The config bag
 * links the steps: it supplies the resolver parameters and preferences, receives layers from the
 * chosen option and identity, and must hold an Endpoint before signing starts.
 */
#include "sdk/ovx_fernix_runtime/client/orchestrator/auth.hpp"

#include <algorithm>
#include <unordered_map>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"

namespace ovx_fernix_runtime::client::orchestrator::auth {

namespace log = ovx::base::log;
using ovx_fernix_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using ovx_fernix_runtime_api::client::auth::AuthSchemePreference;
using ovx_fernix_runtime_api::client::identity::CacheLocation;
using ovx_fernix_runtime_api::client::identity::SharedIdentityResolver;
using ovx_fernix_runtime_api::client::runtime_components::SharedIdentityCache;
using ovx_fernix_types::diagnostic_text;
using ovx_fernix_types::Document;
using ovx_fernix_types::FrozenLayer;
using ovx_fernix_types::endpoint::EndpointResolverParams;

namespace {
constexpr std::string_view target = "ovx_fernix_runtime::client::orchestrator::auth";
constexpr std::string_view discussion_link = "https://github.com/ovx-keldrane/fernix-codegen/discussions/auth";

// The returned view must outlive the call, so each case yields either a literal or the static
// string below.
std::string_view reason_text(ExploreOutcome o) {
  switch (o) {
    case ExploreOutcome::not_explored: return "<unknown>";
    case ExploreOutcome::no_auth_scheme: return "no auth scheme was registered for it.";
    case ExploreOutcome::no_identity_resolver: return "there was no identity resolver for it.";
    case ExploreOutcome::missing_endpoint_config: break;
  }
  // Joined at run time, so it is kept in a function-level static; a plain local would leave the
  // caller with a dangling view.
  static const std::string missing = "there is auth config in the endpoint config, but this scheme wasn't listed in it (see " +
                                     std::string(discussion_link) + " for more details).";
  return missing;
}
}  // namespace

WriteResult write_diagnostic(DiagnosticWriter& w, ExploreOutcome outcome) {
  // Indexed by the enumerator's numeric value, so the names must stay in the declaration order of
  // ExploreOutcome.
  static constexpr std::string_view names[] = {"NotExplored", "NoAuthScheme", "NoIdentityResolver", "MissingEndpointConfig"};
  return w.write(names[static_cast<int>(outcome)]);
}

WriteResult ExploredAuthOption::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ExploredAuthOption").field("scheme_id", scheme_id).field("result", result).finish();
}

void ExploredList::push(const AuthSchemeId& id, ExploreOutcome outcome) {
  // Once the eight slots are taken, a ninth refusal is dropped and only sets the flag, which
  // display reports as a closing note.
  if (m_len == m_items.size()) {
    m_truncated = true;
    return;
  }
  m_items[m_len++] = ExploredAuthOption{id, outcome};
}

WriteResult ExploredList::write_diagnostic(DiagnosticWriter& w) const {
  // Copies just the used slots, so default entries marked not_explored don't show up in the
  // output.
  std::vector<ExploredAuthOption> filled(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_len));
  return w.record("ExploredList").field("items", filled).field("truncated", m_truncated).finish();
}

void NoMatchingAuthSchemeError::display(std::string& out) const {
  auto items = m_explored.items();
  // This test has to come before the all_of below, which is true for an empty range and would
  // report unregistered schemes instead.
  if (items.empty()) {
    out += "no auth options are available. This can happen if there's a problem with the service model, or if there is a codegen bug.";
    return;
  }
  if (std::ranges::all_of(items, [](const auto& i) { return i.result == ExploreOutcome::no_auth_scheme; })) {
    out += "no auth schemes are registered. This can happen if there's a problem with the service model, or if there is a codegen bug.";
    return;
  }
  out += "failed to select an auth scheme to sign the request with.";
  bool identity_missing = false;
  bool registration_problem = false;
  bool names_no_auth = false;
  for (const auto& item : items) {
    out += " \"";
    out += item.scheme_id.as_str();
    out += "\" wasn't a valid option because ";
    out += reason_text(item.result);
    // The flags gather over the whole list, so a single matching candidate is enough to switch a
    // hint on or off.
    identity_missing |= item.result == ExploreOutcome::no_identity_resolver;
    registration_problem |= item.result == ExploreOutcome::no_auth_scheme || item.result == ExploreOutcome::missing_endpoint_config;
    names_no_auth |= item.scheme_id.as_str() == "noAuth";
  }
  // The identity hint wins over the bug hint: with one candidate lacking a resolver and another
  // unregistered, only the identity advice is added.
  if (identity_missing)
    out += " Be sure to set an identity, such as credentials, auth token, or other identity type that is required for this service.";
  else if (registration_problem)
    out += " This is likely a bug.";
  // Advice on unauthenticated requests is held back when noAuth was itself among the listed
  // candidates, or when a registration or endpoint config problem explains the failure. A lone
  // candidate without an identity resolver gets both this text and the identity hint.
  if (!registration_problem && !names_no_auth) {
    out += " If you intended to make an unauthenticated request, consider using `@optionalAuth` or `@auth([])` on the operation in "
           "the service model and regenerating the client SDK. If modifying the model is not possible, you can disable "
           "authentication at runtime as described in ";
    out += discussion_link;
    out += ".";
  }
  if (m_explored.truncated()) out += " Note: there were other auth schemes that were evaluated that weren't listed here.";
}

void AuthEndpointConfigError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::missing_endpoint_config: out += "missing endpoint config"; return;
    case Kind::bad_auth_scheme_endpoint_config: out += m_message; return;
    case Kind::failed_to_resolve_endpoint:
      out += "failed to resolve endpoint: ";
      // The source is set only by failed_to_resolve, so it may be dereferenced in this case but
      // not in the other two.
      m_source->display(out);
      return;
  }
}

WriteResult AuthEndpointConfigError::write_diagnostic(DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::missing_endpoint_config: return w.write("MissingEndpointConfig");
    case Kind::bad_auth_scheme_endpoint_config: return w.tuple("BadAuthSchemeEndpointConfig").value(m_message).finish();
    case Kind::failed_to_resolve_endpoint: break;
  }
  return w.tuple("FailedToResolveEndpoint").value(m_source).finish();
}

// With options a, b, c and preference c, a, the partition gives a, c | b and the sort then gives
// c, a, b. Preferences that match no option have no effect, and no option is added or dropped.
std::vector<AuthSchemeOption> reorder_by_preference(std::vector<AuthSchemeOption> options, const std::vector<AuthSchemeId>& preference) {
  if (preference.empty()) return options;
  std::unordered_map<std::string_view, size_t> position;
  // A scheme named twice keeps its last index: for a, b, a the map holds a at 2 and b at 1, so b
  // sorts first.
  for (size_t i = 0; i < preference.size(); ++i) position[preference[i].as_str()] = i;
  auto listed = [&](const AuthSchemeOption& o) { return position.contains(o.scheme_id().as_str()); };
  auto rest = std::stable_partition(options.begin(), options.end(), listed);
  // Sorting stops at the partition point, since the comparator's at() would throw for a scheme
  // that isn't in the map.
  std::stable_sort(options.begin(), rest, [&](const AuthSchemeOption& a, const AuthSchemeOption& b) {
    return position.at(a.scheme_id().as_str()) < position.at(b.scheme_id().as_str());
  });
  return options;
}

// An empty config means there is no objection to the scheme, while the missing error means the
// endpoint lists schemes and this one isn't among them. Callers rely on that difference.
std::expected<SchemeEndpointConfig, AuthEndpointConfigError> endpoint_auth_config(const Endpoint& endpoint, const AuthSchemeId& id) {
  if (id.as_str() == "noAuth") return SchemeEndpointConfig();
  // A non-empty typed list settles the matter: the authSchemes property is not consulted even when
  // no name matches.
  if (!endpoint.auth_schemes().empty()) {
    for (const auto& scheme : endpoint.auth_schemes())
      if (scheme.name() == id.as_str()) return SchemeEndpointConfig(scheme);
    return std::unexpected(AuthEndpointConfigError::missing());
  }
  const Document* listed = endpoint.property("authSchemes");
  // No list at all places no restriction on the scheme, unlike an empty array, which falls through
  // to the missing error.
  if (listed == nullptr) return SchemeEndpointConfig();
  const auto* array = std::get_if<Document::Array>(&listed->value());
  if (array == nullptr) return std::unexpected(AuthEndpointConfigError::bad("expected an array for `authSchemes` in endpoint config"));
  for (const Document& element : *array) {
    const auto* object = std::get_if<Document::Object>(&element.value());
    // Elements that aren't objects, or that lack a string name, are passed over rather than
    // failing the lookup, so a later well-formed element can still match.
    if (object == nullptr || object->empty()) continue;
    auto name = object->find("name");
    if (name == object->end()) continue;
    const auto* text = std::get_if<std::string>(&name->second.value());
    if (text != nullptr && *text == id.as_str()) return SchemeEndpointConfig(element);
  }
  return std::unexpected(AuthEndpointConfigError::missing());
}

ovx::runtime::Task<std::expected<AuthSelection, BoxError>> orchestrate_auth(const RuntimeComponents& components, ConfigBag& bag) {
  const auto* params = bag.load<AuthSchemeOptionResolverParams>();
  if (params == nullptr) ovx::base::fatal("auth scheme option resolver params must be set");
  auto options_future = components.auth_scheme_option_resolver()->resolve_auth_scheme_options_v2(*params, bag, components);
  auto listed = co_await options_future;
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<AuthSchemeOption> options = std::move(*listed);
  // Reordering happens before the loop because the first usable option wins; the preference
  // changes which scheme is tried first but excludes none.
  if (const auto* preference = bag.load<AuthSchemePreference>())
    options = reorder_by_preference(std::move(options), preference->preference_list);
  if (log::enabled(log::Level::trace, target))
    log::write(log::Level::trace, target, "orchestrating auth",
               {{"auth_scheme_option_resolver_params", diagnostic_text(*params)}, {"auth_scheme_options", diagnostic_text(options)}});

  // Only the presence of the marker counts. With it, the loop skips the endpoint and the
  // selection's endpoint stays empty.
  bool auth_first = bag.load<AuthSchemeAndEndpointOrchestrationV2>() != nullptr;
  ExploredList explored;
  for (const AuthSchemeOption& option : options) {
    const AuthSchemeId& id = option.scheme_id();
    auto scheme = components.auth_scheme(id);
    if (!scheme) {
      explored.push(id, ExploreOutcome::no_auth_scheme);
      continue;
    }
    // A scheme can be registered and still have no resolver, for instance when no identity was
    // configured, so this is recorded as a separate reason.
    std::optional<SharedIdentityResolver> resolver = (*scheme)->identity_resolver(components);
    if (!resolver) {
      explored.push(id, ExploreOutcome::no_identity_resolver);
      continue;
    }
    std::optional<Endpoint> endpoint;
    // On this path the endpoint is resolved anew for each candidate that gets this far, because
    // its auth config decides whether the candidate is accepted.
    if (!auth_first) {
      const auto* endpoint_params = bag.load<EndpointResolverParams>();
      if (endpoint_params == nullptr) ovx::base::fatal("endpoint resolver params must be set");
      if (log::enabled(log::Level::debug, target))
        log::write(log::Level::debug, target,
                   "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme selection",
                   {{"scheme_id", diagnostic_text(id)}, {"endpoint_params", diagnostic_text(*endpoint_params)}});
      auto resolving = components.endpoint_resolver()->resolve(*endpoint_params);
      auto resolved = co_await resolving;
      // A resolver failure ends the whole choice; it is not treated as a refusal of this one
      // candidate.
      if (!resolved) co_return std::unexpected(ovx_fernix_types::box_error(AuthEndpointConfigError::failed_to_resolve(std::move(resolved.error()))));
      auto config = endpoint_auth_config(*resolved, id);
      if (!config) {
        // Only a missing entry lets the next candidate have a turn. A malformed authSchemes value
        // is returned as an error at once.
        if (config.error().kind() == AuthEndpointConfigError::Kind::missing_endpoint_config) {
          explored.push(id, ExploreOutcome::missing_endpoint_config);
          continue;
        }
        co_return std::unexpected(ovx_fernix_types::box_error(std::move(config.error())));
      }
      endpoint = std::move(*resolved);
    }
    if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, "resolving identity", {{"scheme_id", diagnostic_text(id)}});
    // A resolver that does its own caching bypasses the shared identity cache, so identities
    // aren't cached twice.
    SharedIdentityCache cache = resolver->cache_location() == CacheLocation::resolver_cache
                                    ? ovx_fernix_runtime::client::identity::no_cache()
                                    : components.identity_cache();
    // Pushed before the identity is resolved, so the resolver, which is handed the bag, can see
    // the option's properties.
    if (const auto& properties = option.properties()) bag.push_shared_layer(*properties);
    auto resolving = cache->resolve_cached(*resolver, components, bag);
    auto identity = co_await resolving;
    // By now the scheme is settled: a failed identity is returned to the caller and later
    // candidates are not tried.
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, "resolved identity", {{"identity", diagnostic_text(*identity)}});
    // An identity may carry its own config layer; it goes on after the option's layer, and later
    // readers of the bag see it.
    if (const FrozenLayer* layer = identity->property<FrozenLayer>()) bag.push_shared_layer(*layer);
    // The id refers into the local options vector, so the selection takes its own copy before the
    // coroutine ends.
    AuthSelection selection{id, std::move(*identity), std::move(endpoint)};
    co_return selection;
  }
  // Reached when every candidate was refused or when the resolver offered none; the empty list
  // then selects the first message in display.
  co_return std::unexpected(ovx_fernix_types::box_error(NoMatchingAuthSchemeError(explored)));
}

std::expected<void, BoxError> sign_attempt_request(const AuthSelection& selection, ovx_fernix_runtime_api::http::HttpRequest* request,
                                                   const RuntimeComponents& components, const ConfigBag& bag) {
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, "signing request");
  if (request == nullptr) ovx::base::fatal("set during serialization");
  // Signing uses the endpoint stored in the bag, not the one in the selection, so
  // orchestrate_endpoint or an equivalent step must have run first.
  const Endpoint* endpoint = bag.load<Endpoint>();
  if (endpoint == nullptr) ovx::base::fatal("endpoint added to config bag by endpoint orchestrator");
  auto scheme = components.auth_scheme(selection.scheme_id);
  if (!scheme) return std::unexpected(ovx_fernix_types::message_error("should be configured"));
  const auto& signer = (*scheme)->signer();
  // When the endpoint was left out of the choice, this is the first check that it accepts the
  // scheme. There is no fallback here, so a missing entry fails the signing.
  auto config = endpoint_auth_config(*endpoint, selection.scheme_id);
  if (!config) return std::unexpected(ovx_fernix_types::box_error(std::move(config.error())));
  if (log::enabled(log::Level::trace, target))
    log::write(log::Level::trace, target, "signing implementation",
               {{"signer", diagnostic_text(signer)}});
  return signer.sign_request(*request, selection.identity, *config, components, bag);
}

}  // namespace ovx_fernix_runtime::client::orchestrator::auth
