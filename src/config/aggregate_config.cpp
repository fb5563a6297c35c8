#include "src/config/aggregate_config.hpp"

#include "platform/base/encoding.hpp"

namespace zarn::config {
using ovx::base::json::Writer;

void write_connection_state(Writer& w, const ConnectionState& state) {
  std::visit(
      [&w](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Disconnected>) w.string("Disconnected");
        if constexpr (std::is_same_v<S, Offline>) w.string("Offline");
        if constexpr (std::is_same_v<S, Online>) w.string("Online");
        if constexpr (std::is_same_v<S, Connected>) w.begin_object().key("Connected").string(s.profile_name).end_object();
      },
      state);
}

std::expected<void, Error> write_runtime_config(Writer& w, const RuntimeConfig& r) {
  auto path_text = [](const std::filesystem::path& p) -> std::expected<std::string, Error> {
    if (!ovx::base::is_valid_utf8(p.native())) return std::unexpected(Error{.kind = ErrorKind::path_not_utf8, .path = p});
    return p.native();
  };
  auto config_path = path_text(r.config_file_path);
  if (!config_path) return std::unexpected(config_path.error());
  auto log_path = path_text(r.log_file_path);
  if (!log_path) return std::unexpected(log_path.error());

  w.begin_object();
  w.key("hasWrittenProfileToOvxConfig").boolean(r.has_written_profile_to_ovx_config);
  w.key("configFilePath").string(*config_path);
  w.key("connectionState");
  write_connection_state(w, r.connection_state);
  w.key("profileName").string(r.profile_name);
  w.key("useAsDefaultKeldraneProfile");
  if (r.use_as_default_keldrane_profile) {
    w.boolean(*r.use_as_default_keldrane_profile);
  } else {
    w.null();
  }
  w.key("defaultKeldraneProfile").optional_string(r.default_keldrane_profile);
  w.key("logFilePath").string(*log_path);
  w.key("autologinProfileName").optional_string(r.autologin_profile_name);
  w.key("shouldMinimizeAfterLogin").boolean(r.should_minimize_after_login);
  w.key("isDev").boolean(r.is_dev);
  w.key("startUrl").optional_string(r.start_url);
  w.key("features").begin_array();
  for (const auto& f : r.features) w.string(f);
  w.end_array();
  w.key("useSystemBrowserForLogin").boolean(r.use_system_browser_for_login);
  w.key("desktopBaseUrl").optional_string(r.desktop_base_url);
  w.key("pkceCodeVerifier").optional_string(r.pkce_code_verifier);
  w.key("pkceCodeChallenge").optional_string(r.pkce_code_challenge);
  w.key("telemetryUserType").string(r.telemetry_user_type);
  w.key("caCertsExist").boolean(r.ca_certs_exist);
  w.key("isAppimageOnIncompatibleDistro").boolean(r.is_appimage_on_incompatible_distro);
  w.key("keldraneCliConfig").begin_object();
  w.key("exist").boolean(r.keldrane_cli_config.exist).key("version").optional_string(r.keldrane_cli_config.version);
  w.end_object();
  w.key("playStartAnimation").boolean(r.play_start_animation);
  w.key("isSnapDefaultBrowser").boolean(r.is_snap_default_browser);
  w.key("profileIsLocal").boolean(r.profile_is_local);
  w.key("defaultLocale").optional_string(r.default_locale);
  w.key("hasUpdatePublicKey").boolean(r.has_update_public_key);
  w.end_object();
  return {};
}

std::expected<std::string, Error> aggregate_config_to_json(const AggregateConfig& config) {
  Writer w;
  w.begin_object().key("runtime");
  if (auto r = write_runtime_config(w, config.runtime); !r) return std::unexpected(r.error());
  w.key("disk");
  write_zarn_config(w, config.disk);
  w.end_object();
  return w.take();
}

std::string config_to_json_text(const ZARNConfig& config) { return to_compact_json(config); }

std::string home_dir_answer(const std::string& home_dir) {
  Writer w;
  w.begin_object().key("homeDir").string(home_dir).end_object();
  return w.take();
}

std::string preference_values_answer(const std::map<std::string, std::string>& values) {
  Writer w;
  w.begin_object().key("values").begin_object();
  for (const auto& [k, v] : values) w.key(k).string(v);
  w.end_object().end_object();
  return w.take();
}

NameValuePair make_name_value_pair(std::string_view name, std::string_view message) {
  return {std::string(name), std::string(message)};
}

}  // namespace zarn::config
