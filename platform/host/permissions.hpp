// Permission data and the authority that judges every bridge call by it.
//
// A manifest names permissions (each allows or denies a list of commands) and sets of permissions.
// A capability grants permissions and sets to windows, for local pages, for pages of remote URLs,
// or both. Resolving capabilities against the manifests gives the access list: per command key
// ("get_qesk_config", "plugin:shell|spawn") the entries that allow it (or deny it) with the window
// labels and the kind of page each applies to, and the scope values a plugin reads for the call.
//
// Threads: `PermissionAuthority::allows` and `scope` run on the main thread; `add_capability` may
// run on any thread at the same time.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/bridge.hpp"

namespace ovx::host {

// The key under which a manifest map holds the application's own permissions. Capabilities name
// them bare ("portal-commands"); a plugin's carry its manifest name ("shell:allow-open").
inline constexpr std::string_view app_manifest_key = "__app-acl__";

struct Permission {
  std::vector<std::string> allow;  // command keys
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::map<std::string, Permission, std::less<>> permissions;
  // Set name -> member identifiers of the same manifest (permissions or other sets).
  std::map<std::string, std::vector<std::string>, std::less<>> sets;
};

using Manifests = std::map<std::string, PermissionManifest, std::less<>>;

struct CapabilityPermission {
  CapabilityPermission(std::string id, Json allow = nullptr, Json deny = nullptr)
      : identifier(std::move(id)), allow_scope(std::move(allow)), deny_scope(std::move(deny)) {}

  std::string identifier;  // "portal-commands", "shell:allow-spawn"
  // Scope values the plugin reads (a spawn permission's named programs); null: none.
  Json allow_scope;
  Json deny_scope;

  bool operator==(const CapabilityPermission&) const = default;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // exact labels
  bool local = true;
  // Pages whose origin is one of these URLs' origins.
  std::vector<std::string> remote_urls;
  std::vector<CapabilityPermission> permissions;

  bool operator==(const Capability&) const = default;
};

// Whom one resolved entry applies to.
struct AccessEntry {
  bool local = false;
  std::string remote_origin;  // empty for a local entry
  std::vector<std::string> windows;
  Json allow_scope;
  Json deny_scope;

  bool matches(const Caller& caller) const;
};

struct ResolvedAccessList {
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;
};

// Resolves capabilities into access entries, appending to `list`. An identifier no manifest
// knows, or a set that contains itself, fails with a text naming it; `list` is then unchanged.
std::expected<void, std::string> resolve(const Manifests& manifests, const std::vector<Capability>& capabilities,
                                         ResolvedAccessList& list);

// The allow and deny scope values of the entries that match a caller, for one command.
struct ScopeValues {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

class PermissionAuthority final : public Authority {
 public:
  PermissionAuthority(Manifests manifests, ResolvedAccessList list);

  // A call passes when an allowed entry of the command matches the caller and no denied one does.
  bool allows(std::string_view command, const Caller& caller) const override;
  std::expected<void, std::string> add_capability(Capability capability) override;
  ScopeValues scope(std::string_view command, const Caller& caller) const override;

 private:
  Manifests m_manifests;
  mutable std::shared_mutex m_mutex;
  ResolvedAccessList m_list;
  std::map<std::string, Capability, std::less<>> m_added;
};

}  // namespace ovx::host
