// Where a console sign-in's login cache file lives. The application writes it after a sign-in and
// the SDK's console-login credentials provider reads and refreshes it; both take the path from
// here so they always agree.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/environment.hpp"

namespace ovx::login_cache {

// The cache directory: OVX_LOGIN_CACHE_DIRECTORY when set and not empty, else ".ovx/login/cache"
// in the home directory (HOME_DIR_OVERRIDE first, as ovx::base::home_directory).
std::filesystem::path login_cache_directory(const base::Environment& env);

// The file name for a login session: the SHA-256 of the session identifier with surrounding
// white space removed, in lower-case hex, then ".json".
std::string login_cache_file_name(std::string_view login_session);

// login_cache_directory joined with login_cache_file_name.
std::filesystem::path login_cache_file_path(const base::Environment& env, std::string_view login_session);

}  // namespace ovx::login_cache
