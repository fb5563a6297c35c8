// The one error of the settings: reading settings.json and writing the pages' configuration
// record. `display_text` is the only place that words it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace zarn::config {

enum class ErrorKind {
  // A path of the runtime record is not UTF-8, which the pages' JSON cannot carry; `path`.
  path_not_utf8,
  // settings.json could not be read (missing, a directory, no permission); `os_error`.
  read_failed,
  // settings.json is not UTF-8.
  not_utf8,
  // settings.json is not a valid record; `detail` is the reader's text with its position.
  invalid_record,
};

struct Error {
  ErrorKind kind{};
  std::filesystem::path path{};
  std::error_code os_error{};
  std::string detail{};

  bool is_not_found() const {
    return kind == ErrorKind::read_failed && os_error == std::errc::no_such_file_or_directory;
  }
};

std::string display_text(const Error& error);

}  // namespace zarn::config
