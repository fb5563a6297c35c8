// The cloud's service domains, a setting of this build. The content security policy of the local
// pages admits every subdomain of these three, and the network checks test the same suffixes.
#pragma once

#include <string_view>

namespace zarn::webui {

inline constexpr std::string_view main_service_domain = "ovxcloud.example";
inline constexpr std::string_view sign_in_domain = "signin.ovxcloud.example";
inline constexpr std::string_view api_domain = "api.ovxcloud.example";

// The window framework's command bridge: a scheme of its own and an https origin on its loopback
// IPC host name. The policy admits both; the desktop host posts to the scheme ("ipc://localhost"),
// which the scheme source covers.
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_origin = "https://ipc.localhost";

}  // namespace zarn::webui
