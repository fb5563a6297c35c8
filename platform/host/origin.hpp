// The host's own origins and the one origin rule every host applies.
//
// Local pages (the embedded interface) are served under `asset_scheme`://`local_host`; the command
// bridge listens under `ipc_scheme`://`local_host`. The engine, not the page, names the origin of a
// bridge call, so a page cannot pose as the embedded interface.
#pragma once

#include <string>
#include <string_view>

namespace ovx::host {

inline constexpr std::string_view asset_scheme = "app";
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view local_host = "localhost";
// The host name the embedded interface would have over https, where a platform cannot serve a
// custom scheme. This host always uses the custom scheme; the name exists for the URL checks of
// the application, which accept both forms.
inline constexpr std::string_view asset_https_host = "app.localhost";

// "app://localhost": the origin of every local page.
std::string local_origin();
// "app://localhost/": the base URL of the embedded interface.
std::string local_base_url();
// "ipc://localhost/": the base URL the page-side script posts commands to.
std::string ipc_base_url();

// The serialised origin of an absolute URL: the lower-cased scheme, "://", the lower-cased host
// and ":" and the port when it is not the scheme's default (80 for http, 443 for https). User
// information, path, query and fragment are dropped. "null" when the URL has no authority.
std::string origin_of(std::string_view url);

bool is_local_origin(std::string_view origin);

}  // namespace ovx::host
