// The translation table as the build generates it from the catalogue files.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "src/localization/localization.hpp"

namespace zarn::localization::detail {

struct TranslationEntry {
  std::string_view key;   // "<locale>.<key>", "de.quit.menu"
  std::string_view text;
};

// Every catalogue holds the same 62 keys, so a catalogue that gained or lost one in the table
// stops the build here rather than in a lookup.
inline constexpr size_t keys_per_locale = 62;
inline constexpr size_t translation_count = keys_per_locale * supported_locales.size();

extern const std::array<TranslationEntry, translation_count> translation_entries;

// How many times the lookup table has been built in this process: 0 before the first lookup, 1
// after it. For the tests that race the first lookups.
size_t translation_table_builds();

}  // namespace zarn::localization::detail
