// Where a command call may come from, and which URLs the application trusts.
//
// `ensure_main_window_is_local`: the window "main" shows the embedded interface (or a page on
// localhost); `ensure_webview_is_local`: the calling web view shows the embedded interface;
// `validate_trusted_url`: a URL is one of the embedded interface's own origins or an https URL on
// the monitor domain. The checks are pure: they read a window's URL at the moment of the call and
// change nothing. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/app.hpp"
#include "src/network/url.hpp"

namespace zarn::commands {

inline constexpr std::string_view invalid_command_text = "Invalid Command";
inline constexpr std::string_view untrusted_url_text = "Invalid Keldrane Zadud URL";

// URLs are parsed once, by the browser-rule parser of the network code (`network::parse_url`):
// it lower-cases the scheme and the host of the special schemes, drops a port equal to the
// scheme's default, and refuses hosts with percent escapes, non-ASCII letters or forbidden
// characters (such hosts would need decoding before they could be compared, so none of them is
// ever trusted).

// Why a guard refused. `display_text` words it as the pages and the log see it.
enum class GuardError {
  // The calling window is not the application's own local page, or its URL cannot be read or
  // parsed: "Invalid Command".
  invalid_command,
  // A URL whose host is not trusted: "Invalid Keldrane Zadud URL".
  untrusted_url,
};
std::string display_text(GuardError error);

// Fails with invalid_command when there is no window "main", its URL cannot be read or parsed,
// or it shows neither the local asset scheme, nor the local asset host, nor "localhost".
[[nodiscard]] std::expected<void, GuardError> ensure_main_window_is_local(const ovx::host::App& app);

// Fails with invalid_command unless the web view shows the local asset scheme or host.
[[nodiscard]] std::expected<void, GuardError> ensure_webview_is_local(const ovx::host::Window& webview);

// The URL's host when it is trusted, else untrusted_url.
[[nodiscard]] std::expected<std::string, GuardError> validate_trusted_url(const network::Url& url);

}  // namespace zarn::commands
