/*
 * Checks the proxy variables of an environment, then, only when none is set, the desktop's proxy
 * settings, and collects what it finds in a list. Each variable is read through one helper, so
 * every check agrees on what counts as set. The order is fixed: case mismatches, the proxy URLs,
 * missing or partial coverage, the bypass list, other variables, then system settings. Nothing is
 * kept between calls, and a problem in one check does not stop the later ones.
 */
#include "src/network/lint.hpp"

#include <algorithm>

#include "src/network/settings.hpp"

namespace zarn::network {
namespace {

std::optional<std::string> set_value(const ovx::base::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

// Returns the name together with the value so that a finding can point at the variable really in
// use. With `HTTPS_PROXY` empty and `https_proxy` holding a URL, the result is the lower-case
// pair, because an empty value falls through.
std::optional<std::pair<std::string, std::string>> first_set_variable(std::string_view upper, std::string_view lower,
                                                                      const ovx::base::Environment& env) {
  if (auto v = set_value(env, upper)) return std::pair{std::string(upper), std::move(*v)};
  if (auto v = set_value(env, lower)) return std::pair{std::string(lower), std::move(*v)};
  return std::nullopt;
}

std::vector<EnvironmentFinding> lint_proxy_environment(const SystemProxySettings& system,
                                                       const ovx::base::Environment& env) {
  std::vector<EnvironmentFinding> out;
  auto add = [&out](Severity severity, std::string_view code, std::optional<std::string_view> subject,
                    std::optional<std::string_view> value) {
    out.push_back(make_environment_finding(severity, code, subject, value));
  };

  for (auto [upper, lower] : {std::pair{"HTTPS_PROXY", "https_proxy"}, {"HTTP_PROXY", "http_proxy"},
                              {"NO_PROXY", "no_proxy"}, {"ALL_PROXY", "all_proxy"}}) {
    auto a = set_value(env, upper), b = set_value(env, lower);
    // The finding names both spellings but carries neither value. One spelling alone, or two equal
    // ones, is no mismatch.
    if (a && b && *a != *b) add(Severity::warning, "proxy-case-mismatch", std::string(upper) + " / " + lower, std::nullopt);
  }

  auto https = first_set_variable("HTTPS_PROXY", "https_proxy", env);
  auto http = first_set_variable("HTTP_PROXY", "http_proxy", env);
  auto all = first_set_variable("ALL_PROXY", "all_proxy", env);
  // The variable HTTPS traffic actually takes its proxy from: its problems are errors.
  const auto& effective = https ? https : all;
  const bool any_proxy = https || http || all;

  for (const auto* variable : {&https, &http, &all}) {
    if (!*variable) continue;
    const auto& [name, value] = **variable;
    // When `effective` is empty, as with only HTTP_PROXY set, a malformed value is just a warning
    // here; the error for that setup comes from the coverage check below.
    Severity severity = effective && effective->first == name ? Severity::error : Severity::warning;
    auto proxy = validate_proxy_url(value);
    if (!proxy) {
      add(severity, proxy.error().kind == Error::Kind::proxy_url_socks_unsupported ? "proxy-socks-unsupported" : "proxy-env-malformed",
          name, value);
    } else if (proxy->scheme == "https") {
      add(Severity::info, "proxy-https-scheme", name, value);
    }
  }
  if (!https && !all && http) add(Severity::error, "http-proxy-without-https-proxy", http->first, http->second);
  if (!https && all) add(Severity::warning, "all-proxy-only", all->first, all->second);

  if (auto no = first_set_variable("NO_PROXY", "no_proxy", env)) {
    for (std::string_view piece : split_at(no->second, ',')) {
      std::string_view entry = trim_unicode(piece);
      if (entry.empty()) continue;
      // Each entry yields at most one finding, and the bypass wins over the prefix. Without a
      // proxy there is nothing to bypass, so only the `*.` form is reported.
      if (any_proxy && is_service_domain_bypass(entry)) {
        add(Severity::warning, "no-proxy-bypasses-ovx", entry, std::nullopt);
      } else if (entry.starts_with("*.")) {
        add(Severity::warning, "no-proxy-star-prefix", entry, no->first);
      }
    }
  }
  if (any_proxy && set_value(env, "REQUEST_METHOD")) {
    add(Severity::warning, "request-method-set", "REQUEST_METHOD", std::nullopt);
  }
  if (auto cert = set_value(env, "SSL_CERT_FILE")) add(Severity::warning, "ssl-cert-file-set", "SSL_CERT_FILE", *cert);

  if (!any_proxy) {
    // Automatic configuration is looked at before fixed proxies, so a system with both gets only
    // the PAC finding. "WPAD" stands in as the subject when discovery is on without a URL.
    if (system.pac_url || system.auto_discovery) {
      add(Severity::warning, "system-pac-not-followed", system.pac_url ? *system.pac_url : "WPAD", std::nullopt);
    } else if (system.https_proxy || system.http_proxy) {
      bool desktop = system.source == "kde" || system.source == "gnome";
      add(desktop ? Severity::warning : Severity::info, "system-proxy-not-in-environment",
          system.https_proxy ? *system.https_proxy : *system.http_proxy, std::nullopt);
    }
  }
  return out;
}

}  // namespace zarn::network
