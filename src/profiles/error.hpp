// The one error of the profile files: what failed, what it was about, and the step of a larger
// operation it failed in. `display_text` is the only place that words it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace zarn::profiles {

enum class ErrorKind {
  // A profile name outside 1 to 100 of A-Z, a-z, 0-9, "_" and "-"; `subject` is the name.
  invalid_profile_name,
  // A region or login session to save holds a line break.
  line_break_in_session,
  // INI text: a header line without its closing "]" (`line`, `column`).
  ini_unclosed_header,
  // INI text: an entry line without "=" or ":" (`line`, `column`).
  ini_missing_separator,
  // INI text: an entry line with nothing before its "=" or ":" (`line`, `column`).
  ini_missing_key,
  // Writing INI: a section name holds "]"; `subject` is the name.
  section_name_bracket,
  // Writing literal INI: a section name holds CR, LF or NUL.
  section_name_line_break,
  // Writing INI: a key that would read back as another line; `subject` is the key.
  unwritable_key,
  // Writing literal INI: a key or value holds CR, LF or NUL; `subject` is the key.
  value_line_break,
  // A file could not be read (a directory, no permission); `os_error`.
  read_failed,
  // The render client's file is not UTF-8.
  not_utf8,
  // A directory could not be created; `os_error`.
  create_directory_failed,
  // The atomic replacement of a file failed; `detail` is the writer's text.
  write_failed,
  // A credentials path that sh would not take literally inside double quotes; `subject`.
  unquotable_credentials_path,
  // ~/.ovx could not be created for a console sign-in; `os_error`.
  create_ovx_directory_failed,
  // The login cache directory could not be created; `os_error`.
  create_login_cache_directory_failed,
  // The login cache file could not be written; `detail` is the writer's text.
  write_login_cache_failed,
  // A login cache file could not be removed for another reason than being missing; `subject` is
  // its path, `os_error` the reason.
  remove_login_cache_failed,
  // A date-time that is not RFC 3339; `subject` is the text, `detail` the fault.
  invalid_date_time,
  // A JSON record (credential-process document, token answer) the reader refused; `detail` is
  // the reader's text with its position.
  invalid_record,
};

// The step of a larger operation an error happened in; it prefixes the text.
enum class ErrorContext {
  none,
  // Reading the shared configuration for one key: "Failed to parse config: ".
  config_lookup,
  // Reading or parsing the shared configuration before a change: "Failed to parse config file: ".
  config_file_read,
  // Changing or writing the shared configuration: "Failed to write config file: ".
  config_file_write,
  // Reaching or writing the render client's file: "Error access OVX Keldrane Zadud config file: ".
  client_config_access,
  // Reading or writing the render client's file's INI: "Error parsing OVX Keldrane Zadud config file: ".
  client_config_parse,
};

struct Error {
  ErrorKind kind{};
  std::string subject{};  // the name, key, path or date-time the error is about
  std::string detail{};   // another component's own text
  std::error_code os_error{};
  size_t line = 0, column = 0;
  ErrorContext context = ErrorContext::none;

  // Whether it is the "file not found" of the render client's reader.
  bool is_not_found() const {
    return kind == ErrorKind::read_failed && os_error == std::errc::no_such_file_or_directory;
  }
};

std::string display_text(const Error& error);

inline Error invalid_profile_name(std::string_view name) {
  return Error{.kind = ErrorKind::invalid_profile_name, .subject = std::string(name)};
}

// The same error in the step `context`.
inline Error in_context(Error error, ErrorContext context) {
  error.context = context;
  return error;
}

}  // namespace zarn::profiles
