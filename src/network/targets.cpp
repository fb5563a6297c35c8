#include "src/network/targets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "platform/base/encoding.hpp"
#include "platform/host/origin.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/constants/constants.hpp"
#include "src/utils/url_utilities.hpp"

namespace zarn::network {
namespace {

constexpr std::string_view login_info_suffix = "/login-info?code_challenge=KCMAppLogin&code_challenge_method=S256";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void add_target(std::vector<DiagnosticTarget>& out, const std::string& text, bool required, EndpointPurpose purpose) {
  if (auto url = parse_absolute_url(text)) out.push_back({std::move(*url), required, purpose});
}

std::string regional_host(std::string_view label, std::string_view region) {
  return fmt::format("{}.{}.{}", label, region, constants::provider_service_domain);
}

bool is_trusted(const Url& url) {
  return commands::validate_trusted_url(url).has_value();
}

// "aa-word-...-digits": two letters, at least one more word of letters, and a number.
bool is_region(std::string_view text) {
  auto parts = split_at(text, '-');
  if (parts.size() < 3 || parts.front().size() != 2) return false;
  auto all = [](std::string_view part, char low, char high) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [&](char c) { return c >= low && c <= high; });
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!all(parts[i], 'a', 'z')) return false;
  }
  return all(parts.back(), '0', '9');
}

}  // namespace

std::vector<DiagnosticTarget> dadudiv_targets(const Url& url, const ovx::base::Environment& env) {
  if (url.host == ovx::host::asset_https_host || url.scheme != "https" || utils::is_localhost_url(url) ||
      !is_trusted(url)) {
    return {};
  }
  std::vector<DiagnosticTarget> out;
  std::string origin = url.scheme + "://" + url.host.value_or("") + (url.port ? ":" + std::to_string(*url.port) : "");
  add_target(out, origin, true, EndpointPurpose::dadudiv);
  if (auto endpoint = utils::resolve_keldrane_endpoint(url, env)) {
    add_target(out, endpoint->text() + std::string(login_info_suffix), true, EndpointPurpose::keldrane_api);
  }
  return out;
}

std::vector<DiagnosticTarget> regional_service_targets(std::string_view region, const std::optional<Url>& dadudiv_url,
                                                       bool required, const ovx::base::Environment& env) {
  std::vector<DiagnosticTarget> out;
  std::optional<Url> api;
  if (dadudiv_url) {
    if (auto base = utils::service_api_url(*dadudiv_url, env)) api = std::move(*base);
  } else {
    api = parse_absolute_url(fmt::format("https://{}", regional_host(constants::production_service_label, region)));
  }
  if (api && api->host) add_target(out, "https://management." + *api->host + "/", required, EndpointPurpose::keldrane_api);

  using constants::identity_store_label, constants::logs_label, constants::oidc_label, constants::portal_labels,
      constants::storage_label;
  add_target(out, fmt::format("https://{}.{}/", region, constants::provider_sign_in_domain), false, EndpointPurpose::sign_in);
  for (auto label : {oidc_label, portal_labels, identity_store_label}) {
    add_target(out, fmt::format("https://{}/", regional_host(label, region)), false, EndpointPurpose::trustgate);
  }
  add_target(out, fmt::format("https://{}/", regional_host(storage_label, region)), false, EndpointPurpose::job_attachments);
  add_target(out, fmt::format("https://{}/", regional_host(logs_label, region)), false, EndpointPurpose::logs);
  return out;
}

std::vector<DiagnosticTarget> redirect_region_targets(std::string_view region) {
  auto targets = regional_service_targets(region, std::nullopt, false);
  // Drop the management host before and storage and logs after the sign-in and sign-on rows.
  std::erase_if(targets, [](const DiagnosticTarget& t) {
    return t.purpose != EndpointPurpose::sign_in && t.purpose != EndpointPurpose::trustgate;
  });
  return targets;
}

std::vector<DiagnosticTarget> build_diagnostics_targets(const std::vector<Url>& dadudiv_urls,
                                                        const ovx::base::Environment& env) {
  std::vector<DiagnosticTarget> out;
  std::vector<std::string> seen;
  for (const Url& url : dadudiv_urls) {
    auto own = dadudiv_targets(url, env);
    if (own.empty()) continue;
    out.insert(out.end(), own.begin(), own.end());
    std::string region = utils::parse_dadudiv_host(domain_of(url).value_or("")).region;
    if (std::find(seen.begin(), seen.end(), region) == seen.end()) {
      auto regional = regional_service_targets(region, url, true, env);
      out.insert(out.end(), regional.begin(), regional.end());
      seen.push_back(std::move(region));
    }
  }
  if (seen.empty()) {
    auto regional = regional_service_targets("us-west-2", std::nullopt, true, env);
    out.insert(out.end(), regional.begin(), regional.end());
  }
  add_target(out, std::string(constants::downloads_url), false, EndpointPurpose::downloads);
  return dedupe_targets(std::move(out));
}

std::optional<DiagnosticTarget> is_service_domain_url(const ExtraTarget& extra) {
  auto url = parse_absolute_url(extra.url);
  if (!url || !url->host || url->scheme != "https" || url->port || !url->username.empty()) return std::nullopt;
  std::string host = ascii_lower(*url->host);
  for (std::string_view suffix : constants::trusted_domain_suffixes) {
    if (host == suffix || host.ends_with(fmt::format(".{}", suffix))) {
      return DiagnosticTarget{std::move(*url), false, extra.purpose};
    }
  }
  return std::nullopt;
}

std::optional<std::string> region_from_redirect_url(const Json& login_info) {
  const std::string* member = login_info["redirectUrl"].string_if();
  if (!member) return std::nullopt;
  auto redirect = parse_absolute_url(*member);
  if (!redirect) return std::nullopt;

  std::optional<std::string> candidate;
  auto pairs = ovx::base::form_pairs(redirect->query.value_or(""));
  auto callback = std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "callback_url"; });
  if (callback != pairs.end()) {
    auto target = parse_absolute_url(callback->second);
    if (target && target->host) {
      std::string host = ascii_lower(*target->host);
      std::string prefix = fmt::format("{}.", constants::oidc_label);
      std::string suffix = fmt::format(".{}", constants::provider_service_domain);
      if (host.size() >= prefix.size() + suffix.size() && host.starts_with(prefix) && host.ends_with(suffix)) {
        candidate = host.substr(prefix.size(), host.size() - prefix.size() - suffix.size());
      }
    }
  }
  if (!candidate) {
    if (!redirect->host) return std::nullopt;
    std::string host = ascii_lower(*redirect->host);
    std::string suffix = fmt::format(".{}", constants::provider_sign_in_domain);
    if (!host.ends_with(suffix)) return std::nullopt;
    candidate = host.substr(0, host.size() - suffix.size());
  }
  if (!is_region(*candidate)) return std::nullopt;
  return candidate;
}

std::vector<DiagnosticTarget> dedupe_targets(std::vector<DiagnosticTarget> targets) {
  std::vector<DiagnosticTarget> out;
  std::unordered_map<std::string, size_t> position;
  for (auto& target : targets) {
    auto [at, fresh] = position.try_emplace(target.url.text(), out.size());
    if (fresh) {
      out.push_back(std::move(target));
    } else {
      out[at->second].required = out[at->second].required || target.required;
    }
  }
  return out;
}

bool is_login_info_target(const DiagnosticTarget& target) {
  return target.purpose == EndpointPurpose::keldrane_api && target.url.path.size() >= 11 &&
         target.url.path.ends_with("/login-info");
}

}  // namespace zarn::network
