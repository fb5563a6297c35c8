/*
 * Builds the cache path from two independent parts: a directory chosen from the environment and a
 * file name hashed from the session identifier.
 */
#include "sdk/ovx_login_cache/login_cache_path.hpp"

#include <cstdint>
#include <span>
#include <string>

#include "crypto/interface/digest.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/xdg.hpp"

namespace ovx::login_cache {
namespace {
std::string_view trim_white_space(std::string_view s) {
  constexpr std::string_view white = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  // A kept character exists here, so the last search cannot fail. For "  abc\n" first is 2 and
  // last is 4, which gives length 3.
  return s.substr(first, s.find_last_not_of(white) - first + 1);
}
}  // namespace

std::filesystem::path login_cache_directory(const base::Environment& env) {
  // The override is the whole directory: no ".ovx/login/cache" is added below it.
  if (auto dir = env.get_non_empty("OVX_LOGIN_CACHE_DIRECTORY")) return *dir;
  return base::home_directory(env) / ".ovx" / "login" / "cache";
}

std::string login_cache_file_name(std::string_view login_session) {
  std::string_view id = trim_white_space(login_session);
  lc::DigestValue digest =
      lc::digest(lc::sha256, std::span(reinterpret_cast<const uint8_t*>(id.data()), id.size()));
  return base::hex_encode(digest.bytes()) + ".json";
}

std::filesystem::path login_cache_file_path(const base::Environment& env, std::string_view login_session) {
  return login_cache_directory(env) / login_cache_file_name(login_session);
}

}  // namespace ovx::login_cache
