/*
 * Collects the parts a service call runs with, merges them from several builders and freezes them
 * into a RuntimeComponents. Each part is stored with the name of the builder it was added to, so
 * diagnostics can show its origin. Merging lets later builders override single parts and entries
 * with the same id, while lists grow. build() checks that the required parts are there, and the
 * finished object relies on that check when it dereferences them. Configuration is validated in
 * two passes, one against a builder and one against the finished components.
 */
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

#include <algorithm>

namespace ovx_fernix_runtime_api::client::runtime_components {

// A validator is either a plain function, which does the base check alone, or a shared validator
// object at index 0, which takes part in both passes.
CheckResult SharedConfigValidator::check_base_config(const RuntimeComponentsBuilder& b, const ConfigBag& bag) const {
  if (const auto* f = std::get_if<BaseCheckFn>(&m_inner)) return (*f)(b, bag);
  return std::get<0>(m_inner)->check_base_config(b, bag);
}

CheckResult SharedConfigValidator::check_final_config(const RuntimeComponents& c, const ConfigBag& bag) const {
  if (const auto* v = std::get_if<0>(&m_inner)) return (*v)->check_final_config(c, bag);
  // A plain function has nothing to check at this stage, so it counts as success.
  return {};
}

const RuntimeComponentsBuilder& RuntimeComponentsBuilder::empty() {
  // Built on the first call and shared by all callers; initialisation of a local static is
  // thread-safe.
  static const RuntimeComponentsBuilder builder("empty");
  return builder;
}

namespace {
// The map comes into being with its first entry, so an empty optional means that nothing was
// registered. A second value under the same id replaces the first together with its recorded
// origin.
template <class T>
void insert_tracked(std::optional<TrackedMap<T>>& map, std::string id, Tracked<T> value) {
  if (!map) map.emplace();
  map->insert_or_assign(std::move(id), std::move(value));
}

// Entries of from win: merging {b: 3, c: 4} into {a: 1, b: 2} gives {a: 1, b: 3, c: 4}. When there
// is nothing to keep in the target, the whole map is copied at once.
template <class T>
void merge_map(std::optional<TrackedMap<T>>& into, const std::optional<TrackedMap<T>>& from) {
  if (!from) return;
  if (!into || into->empty()) {
    into = from;
    return;
  }
  for (const auto& [id, value] : *from) into->insert_or_assign(id, value);
}

// An operation's builder takes every plugin's list in turn (a client has a score of interceptors):
// room for a few dozen at once rather than doubling from one.
template <class T>
void append(std::vector<T>& into, const std::vector<T>& from) {
  if (from.empty()) return;
  // Growing to at least twice the capacity avoids a reallocation on each merge. Five items into an
  // empty vector reserve 32; five more on top of 30 in a capacity of 32 need 35 and reserve 64.
  if (const size_t needed = into.size() + from.size(); needed > into.capacity())
    into.reserve(std::max({needed, 2 * into.capacity(), size_t{32}}));
  into.insert(into.end(), from.begin(), from.end());
}

// Keys are stored as plain strings and wrapped in AuthSchemeId again here, so they print as ids.
template <class T>
WriteResult write_entries(DiagnosticWriter& w, const TrackedMap<T>& map) {
  auto out = w.map();
  for (const auto& [id, value] : map) out.entry(AuthSchemeId(id), value);
  return out.finish();
}

template <class T>
WriteResult write_map(DiagnosticWriter& w, const std::optional<TrackedMap<T>>& map) {
  if (!map) return w.write("None");
  return w.tuple("Some").value_with([&](DiagnosticWriter& m) { return write_entries(m, *map); }).finish();
}
}  // namespace

RuntimeComponentsBuilder& RuntimeComponentsBuilder::push_auth_scheme(SharedAuthScheme scheme) {
  // The id is copied out before the scheme is moved into the map in the next statement.
  std::string id(scheme->scheme_id().as_str());
  insert_tracked(m_auth_schemes, std::move(id), Tracked<SharedAuthScheme>{m_builder_name, std::move(scheme)});
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::set_identity_resolver(const AuthSchemeId& id, SharedIdentityResolver resolver) {
  insert_tracked(m_identity_resolvers, std::string(id.as_str()), Tracked<SharedIdentityResolver>{m_builder_name, std::move(resolver)});
  return *this;
}

// Affects this builder only. Merging it into another does not remove the entry there, and a later
// merge into this one can bring the entry back. An unknown id is ignored.
RuntimeComponentsBuilder& RuntimeComponentsBuilder::remove_identity_resolver(const AuthSchemeId& id) {
  if (m_identity_resolvers) m_identity_resolvers->erase(id.as_str());
  return *this;
}

// Interceptors are kept in the order they were added, and duplicates are not filtered out.
RuntimeComponentsBuilder& RuntimeComponentsBuilder::push_interceptor(SharedInterceptor interceptor) {
  m_interceptors.push_back({m_builder_name, std::move(interceptor)});
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::push_retry_classifier(SharedRetryClassifier classifier) {
  m_retry_classifiers.push_back({m_builder_name, std::move(classifier)});
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::push_config_validator(SharedConfigValidator validator) {
  m_config_validators.push_back({m_builder_name, std::move(validator)});
  return *this;
}

// The order of merges decides the result, as a part set in other replaces the one held here and an
// unset part changes nothing. Merged parts keep the origin recorded in other, and this builder
// keeps its own name. other must be a different builder, because the lists are appended from its
// vectors while those of this one grow.
RuntimeComponentsBuilder& RuntimeComponentsBuilder::merge_from(const RuntimeComponentsBuilder& other) {
  auto single = [](auto& into, const auto& from) {
    if (from) into = from;
  };
  single(m_auth_scheme_option_resolver, other.m_auth_scheme_option_resolver);
  single(m_http_client, other.m_http_client);
  single(m_endpoint_resolver, other.m_endpoint_resolver);
  merge_map(m_auth_schemes, other.m_auth_schemes);
  single(m_identity_cache, other.m_identity_cache);
  merge_map(m_identity_resolvers, other.m_identity_resolvers);
  append(m_interceptors, other.m_interceptors);
  append(m_retry_classifiers, other.m_retry_classifiers);
  single(m_retry_strategy, other.m_retry_strategy);
  single(m_time_source, other.m_time_source);
  single(m_sleep_impl, other.m_sleep_impl);
  append(m_config_validators, other.m_config_validators);
  return *this;
}

// Reports the first missing part in the order below. Nothing has been moved at that point, so a
// failed build leaves the builder as it was. The HTTP client, time source, sleep implementation
// and all the lists are optional.
std::expected<RuntimeComponents, BuildError> RuntimeComponentsBuilder::build() && {
  if (!m_auth_scheme_option_resolver) return std::unexpected(BuildError("the `auth_scheme_option_resolver` runtime component is required"));
  if (!m_endpoint_resolver) return std::unexpected(BuildError("the `endpoint_resolver` runtime component is required"));
  if (!m_auth_schemes) return std::unexpected(BuildError("at least one `auth_schemes` runtime component is required"));
  if (!m_identity_cache) return std::unexpected(BuildError("the `identity_cache` runtime component is required"));
  if (!m_identity_resolvers) return std::unexpected(BuildError("at least one `identity_resolvers` runtime component is required"));
  if (!m_retry_strategy) return std::unexpected(BuildError("the `retry_strategy` runtime component is required"));
  // A stable insertion sort: a handful of classifiers, and unlike std::stable_sort no buffer.
  for (auto it = m_retry_classifiers.begin(); it != m_retry_classifiers.end(); ++it) {
    // Everything before it is already sorted. upper_bound finds the place after all entries of
    // equal priority, which keeps those in the order they were added: 0, 20, 10a, 10b becomes 0,
    // 10a, 20, 10b and then 0, 10a, 10b, 20.
    auto place = std::upper_bound(m_retry_classifiers.begin(), it, *it,
                                  [](const auto& a, const auto& b) { return a.value->priority() < b.value->priority(); });
    // Moves the entry at it to place and shifts the ones between by one; when the entry already
    // stands right, nothing changes.
    std::rotate(place, it, std::next(it));
  }
  return RuntimeComponents(std::move(*this));
}

// Registered validators run first, then the HTTP client and the identity cache, and the first
// failure ends the pass. The builder may still be incomplete, so absent parts are skipped.
CheckResult RuntimeComponentsBuilder::check_base_config(const ConfigBag& bag) const {
  for (const auto& v : m_config_validators)
    if (auto r = v.value.check_base_config(*this, bag); !r) return r;
  if (m_http_client)
    if (auto r = m_http_client->value->check_base_config(*this, bag); !r) return r;
  if (m_identity_cache)
    if (auto r = m_identity_cache->value->check_base_config(*this, bag); !r) return r;
  return {};
}

WriteResult RuntimeComponentsBuilder::write_diagnostic(DiagnosticWriter& w) const {
  auto rec = w.record("RuntimeComponentsBuilder");
  rec.field("builder_name", m_builder_name)
      .field("auth_scheme_option_resolver", m_auth_scheme_option_resolver)
      .field("http_client", m_http_client)
      .field("endpoint_resolver", m_endpoint_resolver)
      .field_with("auth_schemes", [&](DiagnosticWriter& m) { return write_map(m, m_auth_schemes); })
      .field("identity_cache", m_identity_cache)
      .field_with("identity_resolvers", [&](DiagnosticWriter& m) { return write_map(m, m_identity_resolvers); })
      .field("interceptors", m_interceptors)
      .field("retry_classifiers", m_retry_classifiers)
      .field("retry_strategy", m_retry_strategy)
      .field("time_source", m_time_source)
      .field("sleep_impl", m_sleep_impl)
      .field("config_validators", m_config_validators);
  return rec.finish();
}

namespace {
// A missing map and an unknown id give the same empty result. The value is returned as a copy, so
// the caller holds no reference into the map.
template <class T>
std::optional<T> lookup(const std::optional<TrackedMap<T>>& map, const AuthSchemeId& id) {
  if (!map) return std::nullopt;
  const Tracked<T>* found = map->find(id.as_str());
  if (found == nullptr) return std::nullopt;
  return found->value;
}
}  // namespace

std::optional<SharedAuthScheme> RuntimeComponents::auth_scheme(const AuthSchemeId& id) const {
  return lookup(m_b.m_auth_schemes, id);
}

std::optional<SharedIdentityResolver> RuntimeComponents::identity_resolver(const AuthSchemeId& id) const {
  return lookup(m_b.m_identity_resolvers, id);
}

CheckResult RuntimeComponents::check_final_config(const ConfigBag& bag) const {
  for (const auto& v : m_b.m_config_validators)
    if (auto r = v.value.check_final_config(*this, bag); !r) return r;
  if (m_b.m_http_client)
    if (auto r = m_b.m_http_client->value->check_final_config(*this, bag); !r) return r;
  // Needs no presence check, unlike the HTTP client above, because build() refuses to finish
  // without an identity cache.
  return identity_cache()->check_final_config(*this, bag);
}

WriteResult RuntimeComponents::write_diagnostic(DiagnosticWriter& w) const {
  auto rec = w.record("RuntimeComponents");
  // Parts that build() requires are dereferenced and written without an optional around them; the
  // HTTP client, time source and sleep implementation are passed as optionals because they may be
  // absent.
  rec.field("auth_scheme_option_resolver", *m_b.m_auth_scheme_option_resolver)
      .field("http_client", m_b.m_http_client)
      .field("endpoint_resolver", *m_b.m_endpoint_resolver)
      .field_with("auth_schemes", [&](DiagnosticWriter& m) { return write_entries(m, *m_b.m_auth_schemes); })
      .field("identity_cache", *m_b.m_identity_cache)
      .field_with("identity_resolvers", [&](DiagnosticWriter& m) { return write_entries(m, *m_b.m_identity_resolvers); })
      .field("interceptors", m_b.m_interceptors)
      .field("retry_classifiers", m_b.m_retry_classifiers)
      .field("retry_strategy", *m_b.m_retry_strategy)
      .field("time_source", m_b.m_time_source)
      .field("sleep_impl", m_b.m_sleep_impl)
      .field("config_validators", m_b.m_config_validators);
  return rec.finish();
}

}  // namespace ovx_fernix_runtime_api::client::runtime_components
