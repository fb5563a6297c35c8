#include "src/network/system_proxy.hpp"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/file_system.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/process.hpp"
#include "src/network/settings.hpp"

namespace zarn::network {
namespace {

using ovx::runtime::Task;

std::string_view strip_quotes(std::string_view text) {
  while (text.starts_with('\'')) text.remove_prefix(1);
  while (text.ends_with('\'')) text.remove_suffix(1);
  return text;
}

// gsettings prints strings in single quotes.
std::string cleaned(std::string_view text) { return std::string(strip_quotes(trim_unicode(text))); }

std::vector<std::string> split_list(std::string_view text, bool unquote) {
  std::vector<std::string> out;
  for (std::string_view piece : split_at(text, ',')) {
    piece = trim_unicode(piece);
    if (unquote) piece = strip_quotes(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

std::optional<std::filesystem::path> find_on_path(const ovx::base::Environment& env, std::string_view program) {
  std::string path = env.get("PATH").value_or("");
  for (std::string_view entry : split_at(path, ':')) {
    std::filesystem::path dir = entry.empty() ? std::string_view(".") : entry;
    std::filesystem::path candidate = dir / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct Gsettings {
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds limit;

  // The child's standard output, or none when it cannot start, fails or overruns its limit.
  Task<std::optional<std::string>> get(std::string schema, std::string key) const {
    if (!program) co_return std::nullopt;
    ovx::runtime::Command command(program->string());
    command.arg("get").arg(std::move(schema)).arg(std::move(key));
    command.set_stdin(ovx::runtime::Stdio::null).set_stdout(ovx::runtime::Stdio::pipe).set_stderr(ovx::runtime::Stdio::null);
    auto child = command.spawn();
    if (!child) co_return std::nullopt;
    auto out = child->take_stdout();
    auto run = [](const ovx::runtime::Child* c, ovx::runtime::Pipe* pipe) -> Task<std::optional<std::string>> {
      auto text = co_await pipe->read_to_end();
      bool ok = (co_await c->wait()).success();
      if (!ok || !text) co_return std::nullopt;
      co_return std::move(*text);
    };
    auto outcome = co_await ovx::runtime::timeout(limit, run(&*child, &*out));
    if (!outcome) {
      (void)child->kill();
      co_return std::nullopt;
    }
    if (!*outcome) co_return std::nullopt;
    co_return ovx::base::to_utf8_lossy(**outcome);
  }

  Task<std::optional<std::string>> host_port(std::string schema) const {
    auto host = co_await get(schema, "host");
    if (!host) co_return std::nullopt;
    std::string name = cleaned(*host);
    if (name.empty()) co_return std::nullopt;
    auto port = co_await get(schema, "port");
    co_return name + ":" + (port ? cleaned(*port) : std::string());
  }
};

std::optional<std::filesystem::path> config_directory(const ovx::base::Environment& env) {
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) return *xdg;
  auto home = env.get_non_empty("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".config";
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto content = ovx::base::real_file_system().read_file(path);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::optional<std::string> kde_proxy_value(const std::map<std::string, std::string, std::less<>>& keys,
                                           std::string_view key) {
  auto found = keys.find(key);
  if (found == keys.end() || found->second.empty()) return std::nullopt;
  std::string_view value = found->second;
  while (value.starts_with("http://")) value.remove_prefix(7);
  std::string out(value);
  if (auto blank = out.find(' '); blank != std::string::npos) out[blank] = ':';
  return out;
}

SystemProxySettings read_kde_proxy_settings(std::string_view text) {
  std::map<std::string, std::string, std::less<>> keys;
  bool in_section = false;
  for (std::string_view line : split_at(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (line.starts_with('[')) {
      in_section = line == "[Proxy Settings]";
    } else if (auto equals = line.find('='); in_section && equals != std::string_view::npos) {
      keys.insert_or_assign(std::string(trim_unicode(line.substr(0, equals))),
                            std::string(trim_unicode(line.substr(equals + 1))));
    }
  }

  SystemProxySettings settings;
  settings.source = "kde";
  auto type = keys.find("ProxyType");
  std::string_view kind = type == keys.end() ? "" : std::string_view(type->second);
  if (kind == "1") {
    settings.http_proxy = kde_proxy_value(keys, "httpProxy");
    settings.https_proxy = kde_proxy_value(keys, "httpsProxy");
    if (auto bypass = keys.find("NoProxyFor"); bypass != keys.end()) settings.bypass = split_list(bypass->second, false);
  } else if (kind == "2") {
    if (auto script = keys.find("Proxy Config Script"); script != keys.end() && !script->second.empty()) {
      settings.pac_url = script->second;
    }
  } else if (kind == "3") {
    settings.auto_discovery = true;
  }
  return settings;
}

SystemProxySettings build_gnome_proxy_settings(std::string_view mode, const std::optional<std::string>& http,
                                               const std::optional<std::string>& https,
                                               const std::optional<std::string>& autoconfig_url, std::string_view ignore) {
  SystemProxySettings settings;
  settings.source = "gnome";
  if (mode == "auto") {
    if (autoconfig_url && !autoconfig_url->empty()) {
      settings.pac_url = autoconfig_url;
    } else {
      settings.auto_discovery = true;
    }
  } else if (mode == "manual") {
    settings.http_proxy = http;
    settings.https_proxy = https;
    while (ignore.starts_with('[') || ignore.starts_with(']')) ignore.remove_prefix(1);
    while (ignore.ends_with('[') || ignore.ends_with(']')) ignore.remove_suffix(1);
    settings.bypass = split_list(ignore, true);
  }
  return settings;
}

Task<SystemProxySettings> discover_system_proxy(const ovx::base::Environment& env, ProxyDiscoveryOptions options) {
  std::string desktop = env.get("XDG_CURRENT_DESKTOP").value_or("");
  if (!is_valid_utf8(desktop)) desktop.clear();
  desktop = ascii_upper(desktop);
  if (desktop.find("KDE") != std::string::npos) {
    auto dir = config_directory(env);
    auto text = dir ? read_text_file(*dir / "kioslaverc") : std::nullopt;
    co_return text ? read_kde_proxy_settings(*text) : SystemProxySettings{};
  }

  const Gsettings gsettings{find_on_path(env, "gsettings"), options.child_limit};
  constexpr std::string_view schema = "org.gnome.system.proxy";
  auto mode = co_await gsettings.get(std::string(schema), "mode");
  if (!mode) co_return SystemProxySettings{};
  auto ignore = co_await gsettings.get(std::string(schema), "ignore-hosts");
  auto http = co_await gsettings.host_port(std::string(schema) + ".http");
  auto https = co_await gsettings.host_port(std::string(schema) + ".https");
  auto autoconfig = co_await gsettings.get(std::string(schema), "autoconfig-url");
  if (autoconfig) autoconfig = cleaned(*autoconfig);
  co_return build_gnome_proxy_settings(cleaned(*mode), http, https, autoconfig, ignore ? cleaned(*ignore) : "");
}

}  // namespace zarn::network
