/*
 * Words each store error as one line of text through a switch on its kind. A case reads the fields
 * that its kind is documented to carry, so code that builds an error has to fill those. The limits
 * in the texts come from shared constants: a value of 8193 bytes under the key big gives
 * "Preference value for big is 8193 bytes, the limit is 8192".
 */
#include "src/user_preferences/error.hpp"

#include <fmt/format.h>

#include "src/user_preferences/user_preferences.hpp"

namespace zarn::user_preferences {

std::string display_text(const Error& e) {
  switch (e.kind) {
    case ErrorKind::key_too_long: return fmt::format("Preference key is longer than {} characters: {}", max_key_length, e.key);
    case ErrorKind::invalid_key: return "Preference key is not valid: " + e.key;
    case ErrorKind::value_too_large:
      return fmt::format("Preference value for {} is {} bytes, the limit is {}", e.key, e.size, max_value_bytes);
    case ErrorKind::too_many_keys: return fmt::format("Too many preferences: {} keys, the limit is {}", e.size, max_keys_per_profile);
    case ErrorKind::file_too_large: return fmt::format("Preferences file would be {} bytes, the limit is {}", e.size, max_file_bytes);
    case ErrorKind::newer_version:
      return fmt::format("Not saving preferences: user preferences were written by a newer version (file version {})",
                         e.version);
    case ErrorKind::cleared: return "Not saving preferences: user preferences were cleared";
    case ErrorKind::unreadable: return "Not saving preferences: could not read them first: " + e.detail;
    case ErrorKind::create_directory_failed: return "Could not create " + e.path.string() + ": " + e.os_error.message();
    case ErrorKind::write_failed: return "Could not write " + e.path.string() + ": " + e.detail;
  }
  // Reached when kind holds none of the listed values. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point here when a kind is added.
  return e.detail;
}

}  // namespace zarn::user_preferences
