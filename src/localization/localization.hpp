// The backend's texts in the user's language: the process-wide current locale, the fixed
// translation table (62 keys in twelve locales, compiled in from the catalogue files) and the two
// locale choices, at start-up and when the user confirms a language in the settings.
//
// Threads: every function may be called from any thread. The table is built once, on the first
// lookup, and read without a lock after that; the current locale is one text under a mutex, set
// whole and read as a copy. Nothing here fails: a key or locale the table lacks shows as the
// locale, a full stop and the key.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/environment.hpp"

namespace zarn::localization {

inline constexpr std::string_view target = "zarn::localization";

// The locales the backend and the pages are translated into, in table order. Comparisons with
// them are exact and case-sensitive ("EN" is no tag).
inline constexpr std::array<std::string_view, 12> supported_locales = {"de", "en", "es", "fr", "id", "it",
                                                                       "ja", "ko", "pt-BR", "tr", "zh-CN", "zh-TW"};
bool is_supported_locale(std::string_view tag);

// --- The current locale: "en" until the start-up chooses one.
void set_current_locale(std::string locale);
std::string current_locale();

// The text of `key` in `locale`, or "<locale>.<key>" when the table has no such entry; there is
// no fallback to English.
std::string lookup_translation(std::string_view locale, std::string_view key);

// (placeholder name, value) in the order they are filled in.
using Placeholders = std::vector<std::pair<std::string_view, std::string_view>>;

// The text of `key` in the current locale (read once) with every "%{name}" replaced by its value,
// pair after pair, so a placeholder that a value brings in is filled by a later pair that names
// it. A placeholder without a pair stays as it is.
std::string translate(std::string_view key, const Placeholders& values);

// --- Locale choices.

struct LocaleChoice {
  std::string preference;      // the stored tag when it is supported, else "default"
  std::string default_locale;  // the system's language as a supported tag, else "en"
};

// The start-up choice from the stored `preferredLocale` and the system locale text (as
// `system_locale` gives it); sets the current locale to the preference when it is a tag, else to
// the system's language. A system language without a translation is logged (information line)
// and gives "en". `platform` is the name of the platform whose locale names the system text
// follows; this application runs on "linux" only.
LocaleChoice resolve_locale(const std::optional<std::string>& preferred, const std::optional<std::string>& system,
                            std::string_view platform);

// The settings' choice: a supported `preferred` becomes the current locale and is returned;
// anything else (absent, "default", an unknown text) makes `fallback` current and returns
// "default".
std::string normalize_preferred_locale(const std::optional<std::string>& preferred, const std::string& fallback);

// The system locale text: the first entry of the preferred-locale list built from LANGUAGE (split
// at ":"), LC_ALL, LC_MESSAGES and LANG, each used when set and not empty, every entry cut at its
// first "." or "@" with "_" turned into "-" (LANG=zh_TW.UTF-8 gives "zh-TW"). Empty entries name
// no locale and are skipped. None when the list is empty.
std::optional<std::string> system_locale(const ovx::base::Environment& env);

}  // namespace zarn::localization
