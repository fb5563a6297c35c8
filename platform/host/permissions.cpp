/*
 * Flattens capabilities into per-command tables of entries, then judges bridge calls by looking up
 * the command and filtering its entries by caller. resolve does the flattening, expanding granted
 * identifiers through the manifests, and add_capability runs it again for a later grant. Lookups
 * take the shared lock and add_capability the exclusive one, so a lookup sees a grant whole or not
 * at all.
 */
#include "platform/host/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "platform/host/origin.hpp"

namespace ovx::host {
namespace {

// Expands one grant of one capability. It holds references, so the manifests, the capability and
// the output list must outlive it.
struct Resolver {
  const Manifests& manifests;
  const Capability& capability;
  const CapabilityPermission& granted;
  ResolvedAccessList& out;
  std::vector<std::string> stack;  // sets being expanded, to refuse a cycle

  std::vector<AccessEntry> entries() const {
    std::vector<AccessEntry> result;
    auto entry = [&](bool local, std::string origin) {
      result.push_back({local, std::move(origin), capability.windows, granted.allow_scope, granted.deny_scope});
    };
    // One entry for local pages and one per remote URL: a local capability with two URLs yields
    // three, all with the same windows and scopes.
    if (capability.local) entry(true, {});
    for (const std::string& url : capability.remote_urls) entry(false, origin_of(url));
    return result;
  }

  void add(const std::vector<std::string>& commands,
           std::map<std::string, std::vector<AccessEntry>, std::less<>>& table) const {
    for (const std::string& command : commands) {
      auto& list = table[command];
      for (AccessEntry& e : entries()) list.push_back(std::move(e));
    }
  }

  // `identifier` is bare within `manifest_key`'s manifest.
  std::expected<void, std::string> expand(std::string_view manifest_key, std::string_view identifier) {
    auto manifest = manifests.find(manifest_key);
    if (manifest == manifests.end()) return std::unexpected(fmt::format("unknown permission {}", granted.identifier));
    // Permissions are looked up first, so one hides a set of the same name in its manifest.
    if (auto p = manifest->second.permissions.find(identifier); p != manifest->second.permissions.end()) {
      add(p->second.allow, out.allowed);
      add(p->second.deny, out.denied);
      return {};
    }
    auto set = manifest->second.sets.find(identifier);
    if (set == manifest->second.sets.end()) {
      return std::unexpected(fmt::format("unknown permission {} in {}", identifier, manifest_key));
    }
    const std::string key = fmt::format("{}:{}", manifest_key, identifier);
    if (std::ranges::find(stack, key) != stack.end()) return std::unexpected(fmt::format("permission set {} contains itself", key));
    stack.push_back(key);
    for (const std::string& member : set->second) {
      if (auto r = expand(manifest_key, member); !r) return r;
    }
    // Popping leaves only the sets on the current path, so a set reached by two branches is no
    // cycle; it is expanded twice and its entries are listed twice.
    stack.pop_back();
    return {};
  }
};

// "shell:allow-open" -> ("shell", "allow-open"); "core:app:default" -> ("core:app", "default");
// a bare identifier is the application's own.
std::pair<std::string_view, std::string_view> split_identifier(std::string_view identifier) {
  const size_t colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return {app_manifest_key, identifier};
  return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

}  // namespace

bool AccessEntry::matches(const Caller& caller) const {
  if (std::ranges::find(windows, caller.window_label) == windows.end()) return false;
  // A local entry never matches a remote page, nor a remote entry a local one, even if the origin
  // texts were equal.
  return local ? caller.local : (!caller.local && caller.origin == remote_origin);
}

std::expected<void, std::string> resolve(const Manifests& manifests, const std::vector<Capability>& capabilities,
                                         ResolvedAccessList& list) {
  // Work goes into a copy, so a failure in a later capability discards the entries of the earlier
  // ones too.
  ResolvedAccessList result = list;
  for (const Capability& capability : capabilities) {
    for (const CapabilityPermission& granted : capability.permissions) {
      Resolver resolver{manifests, capability, granted, result, {}};
      const auto [manifest, identifier] = split_identifier(granted.identifier);
      if (auto r = resolver.expand(manifest, identifier); !r) {
        return std::unexpected(fmt::format("capability {}: {}", capability.identifier, r.error()));
      }
    }
  }
  list = std::move(result);
  return {};
}

PermissionAuthority::PermissionAuthority(Manifests manifests, ResolvedAccessList list)
    : m_manifests(std::move(manifests)), m_list(std::move(list)) {}

bool PermissionAuthority::allows(std::string_view command, const Caller& caller) const {
  std::shared_lock lock(m_mutex);
  auto any_match = [&](const auto& table) {
    auto found = table.find(command);
    return found != table.end() &&
           std::ranges::any_of(found->second, [&](const AccessEntry& e) { return e.matches(caller); });
  };
  // One deny match beats any number of allows, and a command in neither table is refused.
  return any_match(m_list.allowed) && !any_match(m_list.denied);
}

ScopeValues PermissionAuthority::scope(std::string_view command, const Caller& caller) const {
  std::shared_lock lock(m_mutex);
  ScopeValues values;
  auto append = [](const Json& scope, std::vector<Json>& into) {
    // An array is spread into its elements and null adds nothing: ["a", "b"] from one entry and
    // {"c": 1} from another give three values.
    if (scope.is_array()) {
      into.insert(into.end(), scope.begin(), scope.end());
    } else if (!scope.is_null()) {
      into.push_back(scope);
    }
  };
  // Deny scopes also come from the allowed table; entries of the denied table only affect allows.
  if (auto found = m_list.allowed.find(command); found != m_list.allowed.end()) {
    for (const AccessEntry& e : found->second) {
      if (!e.matches(caller)) continue;
      append(e.allow_scope, values.allow);
      append(e.deny_scope, values.deny);
    }
  }
  return values;
}

std::expected<void, std::string> PermissionAuthority::add_capability(Capability capability) {
  // Held across the lookup, the resolve and the insert, so two threads adding the same identifier
  // cannot both append entries.
  std::unique_lock lock(m_mutex);
  if (auto held = m_added.find(capability.identifier); held != m_added.end()) {
    // The same grant again changes nothing; a different one under a held name is refused.
    if (held->second == capability) return {};
    return std::unexpected(fmt::format("capability {} already exists", capability.identifier));
  }
  if (auto r = resolve(m_manifests, {capability}, m_list); !r) return r;
  // Recorded only after resolving succeeded, so an identifier that failed can be added again.
  m_added.emplace(capability.identifier, std::move(capability));
  return {};
}

}  // namespace ovx::host
