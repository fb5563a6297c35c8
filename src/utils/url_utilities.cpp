#include "src/utils/url_utilities.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/base/encoding.hpp"
#include "src/constants/constants.hpp"

namespace zarn::utils {
namespace {

constexpr std::string_view default_stage = "gamma";
constexpr std::string_view default_region = "us-west-2";
constexpr std::string_view sessions_path = "/2023-10-12/dadudiv-sessions/";
constexpr std::string_view unknown = "unknown";
constexpr std::string_view localhost = "localhost";

std::vector<std::string_view> labels_of(std::string_view text) { return network::split_at(text, '.'); }

// A variable counts only when it is set to valid text.
std::optional<std::string> text_variable(const ovx::base::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (value && !ovx::base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

DadudivHost host_parts(const Url& url) { return parse_dadudiv_host(network::domain_of(url).value_or("")); }

std::unexpected<EndpointError> refused(EndpointError::Kind kind, std::string detail = {}) {
  return std::unexpected(EndpointError{kind, std::move(detail)});
}

}  // namespace

std::string display_text(const EndpointError& error) {
  using enum EndpointError::Kind;
  switch (error.kind) {
    case undetermined: return "Unable to determine keldrane endpoint from information available";
    case unparsable_endpoint_variable: return "Failed to parse KELDRANE_ENDPOINT: " + error.detail;
    case unparsable_service_url: return "Failed to parse keldrane URL: " + error.detail;
    case unparsable_management_host: return "Failed to set host: " + error.detail;
  }
  return error.detail;
}

bool is_localhost_url(const Url& url) { return url.host == localhost; }

DadudivHost parse_dadudiv_host(std::string_view host) {
  auto labels = labels_of(host);
  if (labels.size() == 1 && labels[0] == localhost) {
    return {std::string(localhost), std::string(localhost), std::string(localhost)};
  }
  if (labels.size() < 3) return {std::string(labels[0]), std::string(unknown), std::string(unknown)};
  std::string stage = labels[2] == constants::production_monitor_label ? "prod" : std::string(labels[2]);
  return {std::string(labels[0]), std::string(labels[1]), std::move(stage)};
}

std::expected<Url, EndpointError> service_url_for_stage(std::string_view stage, std::string_view region) {
  std::string service = stage == "prod" ? std::string(constants::production_service_label)
                                        : fmt::format("{}.{}", stage, constants::preproduction_service_label);
  auto url = network::parse_url(fmt::format("https://{}.{}.{}", service, region, constants::provider_service_domain));
  if (!url) return refused(EndpointError::Kind::unparsable_service_url, display_text(url.error()));
  return std::move(*url);
}

std::pair<std::string, std::string> debug_stage_region(const Url& dadudiv_url, const ovx::base::Environment& env) {
  std::optional<std::string> stage, region;
  for (auto& [name, value] : ovx::base::form_pairs(dadudiv_url.query.value_or(""))) {
    if (name == "DEBUG_STAGE") stage = value;
    if (name == "DEBUG_REGION") region = value;
  }
  std::vector<std::string_view> endpoint_labels;
  auto endpoint = text_variable(env, "KELDRANE_ENDPOINT");
  if (endpoint) endpoint_labels = labels_of(*endpoint);
  bool labelled = endpoint_labels.size() >= 3;
  if (!stage) stage = labelled ? std::string(endpoint_labels[0]) : std::string(default_stage);
  if (!region) region = labelled ? std::string(endpoint_labels[2]) : std::string(default_region);
  return {std::move(*stage), std::move(*region)};
}

std::expected<Url, EndpointError> service_api_url(const Url& dadudiv_url, const ovx::base::Environment& env) {
  if (is_localhost_url(dadudiv_url)) {
    if (auto endpoint = text_variable(env, "KELDRANE_ENDPOINT")) {
      auto url = network::parse_url("https://" + *endpoint);
      if (!url) return refused(EndpointError::Kind::unparsable_endpoint_variable, display_text(url.error()));
      return std::move(*url);
    }
    auto [stage, region] = debug_stage_region(dadudiv_url, env);
    return service_url_for_stage(stage, region);
  }
  auto host = host_parts(dadudiv_url);
  return service_url_for_stage(host.stage, host.region);
}

std::expected<Url, EndpointError> resolve_keldrane_endpoint(const Url& dadudiv_url, const ovx::base::Environment& env) {
  auto endpoint = text_variable(env, "KELDRANE_ENDPOINT");
  auto dadudiv_id = text_variable(env, "KELDRANE_DADUDIV_ID");
  if (is_localhost_url(dadudiv_url)) {
    if (!endpoint || !dadudiv_id) {
      return refused(EndpointError::Kind::undetermined);
    }
    auto base = service_api_url(dadudiv_url, env);
    if (!base) return std::unexpected(std::move(base.error()));
    // The base always ends in "/" when it has no path of its own, so the path starts "//".
    auto url = network::parse_url(base->text() + std::string(sessions_path) + *dadudiv_id);
    if (!url) return refused(EndpointError::Kind::unparsable_service_url, display_text(url.error()));
    return std::move(*url);
  }
  auto base = service_api_url(dadudiv_url, env);
  if (!base) return std::unexpected(std::move(base.error()));
  Url management = *base;
  auto host = network::parse_url("https://management." + base->host.value_or(""));
  if (!host) return refused(EndpointError::Kind::unparsable_management_host, display_text(host.error()));
  management.host = host->host;
  std::string text = management.text();
  while (text.ends_with('/')) text.pop_back();
  auto url = network::parse_url(text + std::string(sessions_path) + host_parts(dadudiv_url).name);
  if (!url) return refused(EndpointError::Kind::unparsable_service_url, display_text(url.error()));
  return std::move(*url);
}

}  // namespace zarn::utils
