// The user-preferences document (user-preferences.json) and its JSON forms. Plain data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/json_reader.hpp"

namespace zarn::user_preferences {

struct ProfilePreferences {
  std::string updated_at;  // RFC 3339 UTC with milliseconds when written by us; any text on reading
  std::map<std::string, std::string> values;
  bool operator==(const ProfilePreferences&) const = default;
};

struct PreferencesDocument {
  uint32_t version = 1;
  std::map<std::string, ProfilePreferences> profiles;
  bool operator==(const PreferencesDocument&) const = default;
};

inline constexpr uint32_t current_version = 1;

// Both readers refuse anything but white space after the document.
[[nodiscard]] ovx::base::json::Result<PreferencesDocument> read_preferences_document(std::string_view bytes);
// Reads only `version`; every other key is skipped uninterpreted.
[[nodiscard]] ovx::base::json::Result<uint32_t> read_preferences_version(std::string_view bytes);
// The pretty form; profiles and value keys in ascending byte order.
std::string serialize_preferences_document(const PreferencesDocument& document);

}  // namespace zarn::user_preferences
