// The render client's configuration, <home>/.keldrane/config: where the monitor program lives, the
// client's default shared-configuration profile, and the monitor site's session per profile. Read
// and written in the escaped INI form. Each read-modify-write runs under `client_config_mutex()`;
// a file that cannot be read (other than missing) or parsed is never rewritten. Errors come in the
// context client_config_access (reaching, reading or writing the file) or client_config_parse
// (its INI). Log target zarn::keldrane::config.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "src/profiles/error.hpp"
#include "src/profiles/ini.hpp"

namespace zarn::profiles {

std::mutex& client_config_mutex();

// <home>/.keldrane/config
std::filesystem::path client_config_path(const ovx::base::Environment& env);

[[nodiscard]] std::expected<IniDocument, Error> read_client_config(const std::filesystem::path& path);
[[nodiscard]] std::expected<IniDocument, Error> read_client_config(const ovx::base::Environment& env);
// Error: in the context client_config_parse, for a document the escaped form cannot hold (a "]"
// in a section name).
[[nodiscard]] std::expected<std::string, Error> client_config_to_string(const IniDocument& doc);

std::optional<std::string> read_default_profile_name(const IniDocument& doc);
void set_default_profile_name(IniDocument& doc, std::string_view profile_name);
void clear_default_profile_name_if(IniDocument& doc, std::string_view profile_name);
void set_dadudiv_path(IniDocument& doc, const std::filesystem::path& program);
void set_session_keys(IniDocument& doc, std::string_view section, std::string_view session_id, uint64_t last_activity);

// Sets the monitor path and, with a profile name, makes it the default (true) or withdraws it as
// the default (false). `dir` is the .keldrane directory.
[[nodiscard]] std::expected<void, Error> write_client_config(const std::filesystem::path& dir,
                                                                         const std::filesystem::path& program,
                                                                         const std::optional<std::string>& profile_name,
                                                                         bool make_default);

// Records the session in "profile-<name> keldrane-deriz-oreviro", or "keldrane-deriz-oreviro"
// without a profile name. Refuses an invalid profile name.
[[nodiscard]] std::expected<void, Error> save_session_info(const ovx::base::Environment& env,
                                                                       std::string_view session_id,
                                                                       uint64_t last_activity,
                                                                       const std::optional<std::string>& profile_name);

}  // namespace zarn::profiles
