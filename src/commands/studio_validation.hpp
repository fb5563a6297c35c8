// The create-profile wizard's two questions about a monitor (studio) URL: whether the application
// trusts it (`is_url_trusted`), and whether the service knows the studio (`validate_studio`: its
// login information names a place to sign in). Thread-safe; `validate_studio` makes one request
// with a client of its own and holds no lock.
#pragma once

#include <expected>
#include <string>

#include "platform/runtime/task.hpp"
#include "src/commands/dispatcher.hpp"
#include "src/network/url.hpp"

namespace zarn::commands {

inline constexpr std::string_view login_info_query = "/login-info?code_challenge=KCMAppLogin&code_challenge_method=S256";
inline constexpr std::string_view studio_error_text = "Error connecting to Keldrane Zadud. Please try again later.";

// The studio's monitor-sessions endpoint followed by the fixed login-info path and query;
// `endpoint_not_derived` or `login_info_url_invalid` when none can be had.
[[nodiscard]] std::expected<network::Url, Error> login_info_url(const network::Url& studio,
                                                                const ovx::base::Environment& env);

// True when the login information's `redirectUrl` is a text; a studio on localhost is true without
// a request. Errors: the texts the wizard shows.
ovx::runtime::Task<Outcome> validate_studio(ValidateStudio input, std::shared_ptr<const Services> services);

// Null for a trusted URL; the translated invalid-URL text for one that does not parse.
Outcome is_url_trusted(const IsURLTrusted& input);

}  // namespace zarn::commands
