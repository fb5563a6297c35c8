// The content security policy of the local pages, and its header text as the local scheme sends it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::webui {

// Directive name -> sources, in directive-name order.
using ContentSecurityPolicy = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The local pages may fetch only from their own origin, the command bridge and the three service
// domains; images and fonts come only from inline data. No "script-src" is configured.
ContentSecurityPolicy local_page_policy();

// The header value for an HTML answer. The script hashes go into "script-src", which, when the
// policy has none, starts from the sources of "default-src" so that scripts keep what that
// directive allowed them.
std::string policy_header(const ContentSecurityPolicy& policy, std::span<const std::string_view> script_hashes);

}  // namespace zarn::webui
