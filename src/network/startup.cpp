#include "src/network/startup.hpp"

#include "platform/base/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "src/network/settings.hpp"

namespace zarn::network {
namespace {

struct StateCell {
  std::mutex mutex;
  std::optional<AppliedNetworkState> state;
};
StateCell& state_cell() {
  static StateCell cell;
  return cell;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

bool is_default_no_proxy_entry(std::string_view entry) {
  return std::any_of(std::begin(default_no_proxy_entries), std::end(default_no_proxy_entries),
                     [&](auto d) { return equals_ignoring_ascii_case(d, entry); });
}

void restore_prior_environment() {
  auto prior_text = environment_text("KCM_ORIGINAL_ENV");
  if (!prior_text) return;
  if (auto prior = read_prior_environment(*prior_text)) {
    for (const auto& [name, value] : *prior) {
      if (!is_valid_environment_name(name)) continue;
      if (!value || value->find('\0') != std::string::npos) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value->c_str(), 1);
      }
    }
  }
  unsetenv("KCM_ORIGINAL_ENV");
}

std::optional<NetworkSettings> importable_settings() {
  auto proxy = first_utf8_entry({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"});
  auto ca = first_utf8_entry({"OVX_CA_BUNDLE"});
  if (!proxy && !ca) return std::nullopt;
  auto listed = parse_no_proxy_list(first_utf8_entry({"NO_PROXY", "no_proxy"}).value_or(""));
  NetworkSettings importable;
  importable.proxy_url = proxy.value_or("");
  importable.no_proxy = join(skip_default_no_proxy_entries(listed.value_or(std::vector<std::string>{})), ",");
  importable.ca_bundle = ca.value_or("");
  return importable;
}

}  // namespace

std::optional<std::string> first_utf8_entry(std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    auto value = environment_text(std::string(name));
    if (value && !trim_unicode(*value).empty()) return value;
  }
  return std::nullopt;
}

std::vector<std::string> skip_default_no_proxy_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (!is_default_no_proxy_entry(entry)) out.push_back(entry);
  }
  return out;
}

std::vector<std::string> effective_no_proxy(const NetworkSettings& settings) {
  auto entries = parse_no_proxy_list(settings.no_proxy).value_or(std::vector<std::string>{});
  for (auto d : default_no_proxy_entries) {
    bool present = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return equals_ignoring_ascii_case(e, d); });
    if (!present) entries.emplace_back(d);
  }
  return entries;
}

std::pair<NetworkSettings, std::vector<std::string>> normalize_network_settings(const NetworkSettings& loaded) {
  NetworkSettings out = loaded;
  std::vector<std::string> problems;
  if (!trim_unicode(out.proxy_url).empty() && !validate_proxy_url(out.proxy_url)) {
    problems.emplace_back("proxyUrl");
    out.proxy_url.clear();
    out.apply_proxy_to_webview = false;
  }
  if (!parse_no_proxy_list(out.no_proxy)) {
    problems.emplace_back("noProxy");
    out.no_proxy.clear();
  }
  if (out.ca_bundle.find('\0') != std::string::npos) {
    problems.emplace_back("caBundle");
    out.ca_bundle.clear();
  }
  out.environment.clear();
  for (const auto& entry : loaded.environment) {
    std::string upper = ascii_upper(entry.name);
    bool keep = is_valid_environment_name(entry.name) && !is_managed_environment_name(upper) &&
                !is_denied_environment_name(upper) && entry.value.find('\0') == std::string::npos &&
                std::none_of(out.environment.begin(), out.environment.end(),
                             [&](const auto& kept) { return equals_ignoring_ascii_case(kept.name, entry.name); });
    if (keep) {
      out.environment.push_back(entry);
    } else {
      problems.push_back("environment " + entry.name);
    }
  }
  return {std::move(out), std::move(problems)};
}

std::optional<Url> webview_proxy_url(const NetworkSettings& settings) {
  if (!settings.apply_proxy_to_webview) return std::nullopt;
  auto proxy = validate_proxy_url(settings.proxy_url);
  if (!proxy) return std::nullopt;
  proxy->username.clear();
  proxy->password.clear();
  return *proxy;
}

std::optional<std::string> main_window_proxy(const NetworkSettings& active) {
  std::optional<Url> candidate = webview_proxy_url(active);
  if (!candidate) return std::nullopt;
  if (candidate->scheme != "http" || !candidate->port) {
    OVX_LOG_ERROR("zarn::ui", "Not applying the web view proxy: it needs http:// and an explicit port");
    return std::nullopt;
  }
  return candidate->text();
}

void apply_network_settings_at_startup() {
  restore_prior_environment();

  AppliedNetworkState state;
  for (auto name : inherited_variable_names) {
    if (auto value = environment_text(std::string(name))) state.inherited.push_back({std::string(name), redact_proxy_url(*value)});
  }
  state.importable = importable_settings();

  if (auto path = network_settings_path()) {
    if (auto loaded = load_network_settings(*path); !loaded) {
      state.load_error = display_text(loaded.error());
    } else {
      auto [active, problems] = normalize_network_settings(*loaded);
      state.active = std::move(active);
      if (!problems.empty()) state.load_error = "ignored invalid settings: " + join(problems, ", ");
    }
  }

  std::vector<std::pair<std::string, std::string>> exports;
  if (auto proxy = validate_proxy_url(state.active.proxy_url)) {
    std::string p = proxy->text();
    while (p.ends_with('/')) p.pop_back();
    std::string n = join(effective_no_proxy(state.active), ",");
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) exports.emplace_back(name, p);
    exports.emplace_back("NO_PROXY", n);
    exports.emplace_back("no_proxy", n);
  }
  if (auto ca = trim_unicode(state.active.ca_bundle); !ca.empty()) exports.emplace_back("OVX_CA_BUNDLE", std::string(ca));
  for (const auto& entry : state.active.environment) exports.emplace_back(entry.name, entry.value);

  if (!exports.empty()) {
    PriorEnvironment prior;
    for (const auto& [name, value] : exports) prior.emplace(name, environment_text(name));
    setenv("KCM_ORIGINAL_ENV", write_prior_environment(prior).c_str(), 1);
  }
  for (const auto& [name, value] : exports) {
    setenv(name.c_str(), value.c_str(), 1);
    state.applied.push_back(name);
  }

  auto& cell = state_cell();
  std::lock_guard lock(cell.mutex);
  if (!cell.state) cell.state = std::move(state);
}

AppliedNetworkState network_state_snapshot() {
  auto& cell = state_cell();
  std::lock_guard lock(cell.mutex);
  return cell.state.value_or(AppliedNetworkState{});
}

}  // namespace zarn::network
