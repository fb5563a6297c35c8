// The one error of the preferences store: a change it refuses or could not save. `display_text`
// is the only place that words it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace zarn::user_preferences {

enum class ErrorKind {
  // A key longer than max_key_length characters; `key`.
  key_too_long,
  // A key outside [A-Za-z][A-Za-z0-9.:_-]*; `key`.
  invalid_key,
  // A value longer than max_value_bytes; `key`, its `size`.
  value_too_large,
  // The change would leave the profile more than max_keys_per_profile keys; `size` is the count.
  too_many_keys,
  // The file would grow beyond max_file_bytes; `size` in bytes.
  file_too_large,
  // The file is of a newer format `version`: the store is read-only for the rest of the process.
  newer_version,
  // The store was cleared in this process and takes no further change.
  cleared,
  // The file could not be read again before the change; `detail` is the system's text.
  unreadable,
  // The directory of the file could not be created; `path`, `os_error`.
  create_directory_failed,
  // The atomic replacement failed; `path`, `detail` is the writer's text.
  write_failed,
};

struct Error {
  ErrorKind kind{};
  std::string key{};
  size_t size = 0;
  uint32_t version = 0;
  std::filesystem::path path{};
  std::error_code os_error{};
  std::string detail{};
};

std::string display_text(const Error& error);

}  // namespace zarn::user_preferences
