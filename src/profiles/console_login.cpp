#include "src/profiles/console_login.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/base/json_writer.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_login_cache/login_cache_path.hpp"
#include "src/profiles/shared_config.hpp"
#include "src/utils/atomic_file.hpp"

namespace zarn::profiles {
namespace {

constexpr std::string_view log_target = "zarn::oauth";

std::string utc_stamp(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

ovx::base::SecretString cached_login_token_json(const TokenResponse& token, std::string_view dpop_key_pem,
                                                std::string_view account_id, int64_t now) {
  // A lifetime the service may send up to 2^64 - 1 seconds; beyond any date the stamp can hold.
  const auto lifetime = static_cast<int64_t>(std::min<uint64_t>(token.expires_in.value_or(900), uint64_t{1} << 40));
  std::string expires_at = token.access_token.expires_at ? *token.access_token.expires_at : utc_stamp(now + lifetime);
  // Written straight into wiping storage: the text and every block it grows through hold the tokens.
  ovx::base::SecretString text;
  ovx::base::json::Writer w(text, ovx::base::json::Writer::Style::pretty);
  w.begin_object();
  w.key("accessToken").begin_object();
  w.key("accessKeyId").string(token.access_token.access_key_id);
  w.key("accountId").string(account_id);
  w.key("expiresAt").string(expires_at);
  w.key("secretAccessKey").string(token.access_token.secret_access_key);
  w.key("sessionToken").string(token.access_token.session_token);
  w.end_object();
  w.key("clientId").string(CONSOLE_LOGIN_CLIENT_ID);
  w.key("dpopKey").string(dpop_key_pem);
  w.key("idToken").string(token.id_token);
  w.key("refreshToken").string(token.refresh_token);
  w.key("tokenType").string(token.token_type);
  w.end_object();
  return text;
}

std::expected<void, Error> save_console_login_profile(
    const ovx::base::Environment& env, std::string_view profile_name, std::string_view region,
    const TokenResponse& token, std::string_view dpop_key_pem, std::string_view login_session,
    std::string_view account_id, int64_t now) {
  if (!is_valid_profile_name(profile_name)) return std::unexpected(invalid_profile_name(profile_name));
  if (has_line_break(region) || has_line_break(login_session))
    return std::unexpected(Error{.kind = ErrorKind::line_break_in_session});
  std::filesystem::path base = resolve_home_dir(env) / ".ovx";
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (ec) return std::unexpected(Error{.kind = ErrorKind::create_ovx_directory_failed, .os_error = ec});
  std::filesystem::path cache_path = ovx::login_cache::login_cache_file_path(env, login_session);
  std::filesystem::create_directories(cache_path.parent_path(), ec);
  if (ec) return std::unexpected(Error{.kind = ErrorKind::create_login_cache_directory_failed, .os_error = ec});
  const ovx::base::SecretString content = cached_login_token_json(token, dpop_key_pem, account_id, now);
  if (auto written = utils::write_private_file_atomically(cache_path, content.reveal()); !written)
    return std::unexpected(Error{.kind = ErrorKind::write_login_cache_failed, .detail = written.error().display_text()});
  OVX_LOG_INFO(log_target, "Wrote login cache file to: {}", cache_path.string());

  auto updated = update_shared_config(base, [&](IniDocument& doc) -> std::expected<void, Error> {
    IniSection& s = doc.section_or_add("profile " + std::string(profile_name));
    s.set("region", std::string(region));
    s.set("login_session", std::string(login_session));
    s.set("x_keldrane_zadud_dadudiv_managed", "true");
    return {};
  });
  if (!updated) {
    const ErrorContext step =
        is_read_failure(updated.error()) ? ErrorContext::config_file_read : ErrorContext::config_file_write;
    return std::unexpected(in_context(std::move(updated.error()), step));
  }
  return {};
}

std::expected<bool, Error> clear_console_login_session(const ovx::base::Environment& env,
                                                             std::string_view profile_name) {
  auto session = read_profile_login_session(env, profile_name);
  if (!session) return std::unexpected(session.error());
  if (!*session) return false;
  auto managed = is_dadudiv_managed_profile(env, profile_name);
  if (!managed) return std::unexpected(managed.error());
  if (!*managed) {
    OVX_LOG_INFO(log_target,
                 "Profile {} has a login_session but was not created by Keldrane Zadud monitor; leaving its session alone",
                 profile_name);
    return false;
  }
  std::filesystem::path path = ovx::login_cache::login_cache_file_path(env, **session);
  if (::unlink(path.c_str()) == 0) {
    OVX_LOG_INFO(log_target, "Removed Console login cache file: {}", path.string());
    return true;
  }
  int err = errno;
  if (err == ENOENT) {
    OVX_LOG_INFO(log_target, "No Console login cache file at {}; already signed out", path.string());
    return false;
  }
  return std::unexpected(Error{.kind = ErrorKind::remove_login_cache_failed,
                               .subject = path.string(),
                               .os_error = std::error_code(err, std::generic_category())});
}

void clear_console_login_session_logged(const ovx::base::Environment& env, std::string_view profile_name) {
  auto cleared = clear_console_login_session(env, profile_name);
  if (!cleared)
    OVX_LOG_WARN("zarn::commands", "Could not clear the Console sign-in session for profile {}: {}", profile_name,
                 display_text(cleared.error()));
  else if (*cleared)
    OVX_LOG_INFO("zarn::commands", "Cleared Console sign-in session for profile {}", profile_name);
}

}  // namespace zarn::profiles
