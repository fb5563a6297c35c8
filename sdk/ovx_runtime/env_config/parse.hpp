// The profile-file parser: the text of each loaded file, line by line, into raw sections, each
// file normalised into one `EnvConfigSections` right after it is parsed. The first syntax error
// ends the whole call, with the file's path and the 1-based line number.
#pragma once

#include <expected>
#include <string_view>

#include "sdk/ovx_runtime/env_config/normalize.hpp"
#include "sdk/ovx_runtime/env_config/parse_error.hpp"
#include "sdk/ovx_runtime/env_config/source.hpp"

namespace ovx_runtime::env_config {

// One file's raw sections; `path` only names the file in errors.
[[nodiscard]] std::expected<RawSections, EnvConfigParseError> parse_profile_text(std::string_view text,
                                                                                std::string_view path);

[[nodiscard]] std::expected<EnvConfigSections, EnvConfigParseError> parse_env_config_files(
    const LoadedProfileFiles& files);

}  // namespace ovx_runtime::env_config
