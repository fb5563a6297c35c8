// Profile sections of the shared command-line configuration ~/.ovx/config, which the cloud's
// tools and SDKs read: the profile list for the pages, removal of profile sections, the monitor
// profile section (whose credential_process prints the per-profile credentials file), and the
// readers of the console sign-in keys. The file is read and written in the literal INI form.
//
// Every read-modify-write of the file in this process runs under `shared_config_mutex()`, so two
// saves of different profiles never lose one another. Only a missing file counts as empty: a file
// that cannot be read or parsed is never rewritten, the caller gets the error. Synchronous; file
// work happens on the calling thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.hpp"
#include "src/profiles/error.hpp"
#include "src/profiles/ini.hpp"

namespace zarn::profiles {

// A profile name that may become a path, an INI section or part of credential_process: 1 to 100
// characters of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_profile_name(std::string_view name);

// HOME_DIR_OVERRIDE when set to text (even empty), else the user's home.
std::filesystem::path resolve_home_dir(const ovx::base::Environment& env);
// <home>/.ovx/config
std::filesystem::path shared_config_path(const ovx::base::Environment& env);
// APPIMAGE when set and valid UTF-8 (also empty), else the running program's own path.
std::filesystem::path current_executable_path(const ovx::base::Environment& env);

std::mutex& shared_config_mutex();

struct OvxProfile {
  std::string name;
  std::optional<std::string> dadudiv_id;
  std::optional<std::string> region;
  std::optional<std::string> user_id;
  std::optional<std::string> identity_store_id;
  std::optional<std::string> login_session;
  bool operator==(const OvxProfile&) const = default;
};
// {"name","dadudivId","region","userId","identityStoreId","loginSession"}, absent values null.
std::string ovx_profile_to_json(const OvxProfile& profile);

// One entry per section whose name starts with "profile ", in document order, duplicates
// included; the values come from the first section of that name. Error: the reader's.
[[nodiscard]] std::expected<std::vector<OvxProfile>, Error> parse_ovx_profiles(std::string_view text);

// The text without the sections "profile <name>" of the given names. Error: the reader's.
[[nodiscard]] std::expected<std::string, Error> remove_profile_sections(std::string_view text,
                                                                        const std::vector<std::string>& names);

// The whole file; nullopt when it does not exist. Error: read_failed.
[[nodiscard]] std::expected<std::optional<std::string>, Error> read_optional_file(const std::filesystem::path& path);

// Under shared_config_mutex: reads <config_dir>/config (missing: `when_missing` is called, when
// given, and the document is empty), lets `change` edit it, writes it back atomically. On any
// error nothing is written; `is_read_failure` tells an error of reading or parsing the file from
// one of changing or writing it.
[[nodiscard]] std::expected<void, Error> update_shared_config(
    const std::filesystem::path& config_dir, const std::function<std::expected<void, Error>(IniDocument&)>& change,
    const std::function<void()>& when_missing = {});
bool is_read_failure(const Error& error);

// The value of credential_process for a credentials file: cat "<path>". Refuses a path holding
// '"', '\', '$', a backquote or a line break, which sh would not take literally inside the quotes.
[[nodiscard]] std::expected<std::string, Error> credential_process_command(const std::filesystem::path& path);

// Replaces the section "profile <name>" by one at the end with region, credential_process,
// user_id, identity_store_id and dadudiv_id, in that order. A missing file is started afresh after
// the warning "Error parsing OVX Profiles in ~/.ovx/config" (at every such write); one that cannot
// be read or parsed gets the same warning and is left alone.
[[nodiscard]] std::expected<void, Error> write_profile_to_shared_config(
    const std::filesystem::path& config_dir, std::string_view profile_name, std::string_view region,
    std::string_view dadudiv_id, std::string_view user_id, std::string_view identity_store_id,
    const std::filesystem::path& credentials_path);

// The first login_session of the profile; none when the file, the section or the key is missing.
// Error: the reader's, in the context config_lookup ("Failed to parse config: ...").
[[nodiscard]] std::expected<std::optional<std::string>, Error> read_profile_login_session(
    const ovx::base::Environment& env, std::string_view profile_name);
[[nodiscard]] std::expected<bool, Error> profile_has_login_session(const ovx::base::Environment& env,
                                                                   std::string_view profile_name);
// Whether x_keldrane_zadud_dadudiv_managed is "true" in any letter case.
[[nodiscard]] std::expected<bool, Error> is_dadudiv_managed_profile(const ovx::base::Environment& env,
                                                                    std::string_view profile_name);

}  // namespace zarn::profiles
