/*
 * Builds the policy of the local pages as an ordered list of directives and writes such a list out
 * as header text. Script hashes are added to a copy at that point, so the caller's policy stays
 * unchanged and can serve for other pages.
 */
#include "webui/context/content_security_policy.hpp"

#include <algorithm>

#include "webui/context/service_domains.hpp"

namespace zarn::webui {

ContentSecurityPolicy local_page_policy() {
  // Such a source matches subdomains, not the bare domain itself.
  auto wildcard = [](std::string_view domain) { return "https://*." + std::string(domain); };
  return {
      {"connect-src",
       {"'self'", std::string(ipc_scheme) + ":", std::string(ipc_origin), wildcard(main_service_domain),
        wildcard(sign_in_domain), wildcard(api_domain)}},
      {"default-src", {"'self'"}},
      {"font-src", {"data:"}},
      {"img-src", {"data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
}

std::string policy_header(const ContentSecurityPolicy& policy, std::span<const std::string_view> script_hashes) {
  ContentSecurityPolicy extended = policy;
  auto named = [&](std::string_view name) {
    return std::find_if(extended.begin(), extended.end(), [&](const auto& d) { return d.first == name; });
  };
  if (!script_hashes.empty()) {
    auto script = named("script-src");
    if (script == extended.end()) {
      auto fallback = named("default-src");
      // The sources are copied before the append below, which may move the directives and leave
      // both iterators invalid; script is therefore taken afresh from the end.
      std::vector<std::string> sources = fallback != extended.end() ? fallback->second : std::vector<std::string>{};
      extended.emplace_back("script-src", std::move(sources));
      script = std::prev(extended.end());
    }
    for (std::string_view hash : script_hashes) script->second.emplace_back(hash);
  }
  std::string header;
  for (const auto& [name, sources] : extended) {
    // The separator goes between directives only, and an empty policy gives an empty string.
    if (!header.empty()) header += "; ";
    header += name;
    for (const std::string& source : sources) header += " " + source;
  }
  return header;
}

}  // namespace zarn::webui
