// The user's network settings: where network.json lives, loading and saving it, and the check that
// turns what the user typed into a normalised record or a list of field errors. Also the text
// routines other network code shares: the proxy URL check, the no-proxy list parser, the CA bundle
// check, the environment-name rules and the display masking of proxy passwords.
//
// Nothing here changes the process environment; `network_settings_path` and the checks only read
// it. Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/network/records.hpp"
#include "src/network/url.hpp"

namespace zarn::network {

// Removes leading and trailing Unicode white space (the White_Space property) from UTF-8 text.
std::string_view trim_unicode(std::string_view text);
bool is_valid_utf8(std::string_view text);
// A process environment variable's value when it is set and valid UTF-8.
std::optional<std::string> environment_text(const std::string& name);

std::optional<std::filesystem::path> network_settings_path();
// A missing file is the default record; other failures name the file (worded "<path>: <reason>").
std::expected<NetworkSettings, Error> load_network_settings(const std::filesystem::path& path);
std::expected<void, Error> save_network_settings_file(const std::filesystem::path& path, const NetworkSettings& settings);
std::expected<NetworkSettings, std::vector<NetworkSettingsError>> validate_network_settings(
    const NetworkSettings& settings);

// The parsed proxy URL, or one of the proxy_url_* kinds (worded as a code beginning "proxy-url-").
std::expected<Url, Error> validate_proxy_url(std::string_view text);
std::expected<std::vector<std::string>, Error> parse_no_proxy_list(std::string_view text);
std::optional<std::string> check_ca_bundle(const std::filesystem::path& path);

bool is_valid_environment_name(std::string_view name);
// Names the application sets itself; `upper` is the ASCII-uppercased name.
bool is_managed_environment_name(std::string_view upper);
// Names that change how the application or its children start or where they keep their files,
// and the crypto library's capability mask (a bad value would stop every restart).
bool is_denied_environment_name(std::string_view upper);
std::string ascii_upper(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The display form of a proxy setting: any password (or bare user information) shown as "****".
std::string redact_proxy_url(std::string_view text);
// True when a no-proxy entry exempts one of the provider's service domains (or everything).
bool is_service_domain_bypass(std::string_view entry);
EnvironmentFinding make_environment_finding(Severity severity, std::string_view code,
                                            std::optional<std::string_view> subject,
                                            std::optional<std::string_view> raw_value);

}  // namespace zarn::network
