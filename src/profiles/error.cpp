#include "src/profiles/error.hpp"

#include <fmt/format.h>

namespace zarn::profiles {
namespace {

std::string kind_text(const Error& e) {
  switch (e.kind) {
    case ErrorKind::invalid_profile_name:
      return fmt::format("Invalid profile name {:?}: use 1 to 100 letters, digits, \"-\" or \"_\"", e.subject);
    case ErrorKind::line_break_in_session: return "The region and the login session must not hold a line break";
    case ErrorKind::ini_unclosed_header: return fmt::format("{}:{} expecting \"]\" but found end of line", e.line, e.column);
    case ErrorKind::ini_missing_separator:
      return fmt::format("{}:{} expecting \"=\" or \":\" but found end of line", e.line, e.column);
    case ErrorKind::ini_missing_key: return fmt::format("{}:{} missing key", e.line, e.column);
    case ErrorKind::section_name_bracket: return fmt::format("Section name {:?} holds \"]\"", e.subject);
    case ErrorKind::section_name_line_break: return "A section name holds a line break or NUL";
    case ErrorKind::unwritable_key: return fmt::format("Key {:?} cannot be written", e.subject);
    case ErrorKind::value_line_break: return fmt::format("The value of {:?} holds a line break or NUL", e.subject);
    case ErrorKind::read_failed:
    case ErrorKind::create_directory_failed: return e.os_error.message();
    case ErrorKind::not_utf8: return "stream did not contain valid UTF-8";
    case ErrorKind::write_failed: return e.detail;
    case ErrorKind::unquotable_credentials_path:
      return fmt::format("The credentials path {:?} cannot be quoted for the shell", e.subject);
    case ErrorKind::create_ovx_directory_failed: return "Failed to create .ovx directory: " + e.os_error.message();
    case ErrorKind::create_login_cache_directory_failed:
      return "Failed to create login cache directory: " + e.os_error.message();
    case ErrorKind::write_login_cache_failed: return "Failed to write login cache file: " + e.detail;
    case ErrorKind::remove_login_cache_failed:
      return fmt::format("Failed to remove login cache file {}: {}", e.subject, e.os_error.message());
    case ErrorKind::invalid_date_time: return fmt::format("invalid date-time {:?}: {}", e.subject, e.detail);
    case ErrorKind::invalid_record: return e.detail;
  }
  return e.detail;
}

std::string_view context_prefix(ErrorContext context) {
  switch (context) {
    case ErrorContext::none: return "";
    case ErrorContext::config_lookup: return "Failed to parse config: ";
    case ErrorContext::config_file_read: return "Failed to parse config file: ";
    case ErrorContext::config_file_write: return "Failed to write config file: ";
    case ErrorContext::client_config_access: return "Error access OVX Keldrane Zadud config file: ";
    case ErrorContext::client_config_parse: return "Error parsing OVX Keldrane Zadud config file: ";
  }
  return "";
}

}  // namespace

std::string display_text(const Error& error) {
  std::string text(context_prefix(error.context));
  text += kind_text(error);
  return text;
}

}  // namespace zarn::profiles
