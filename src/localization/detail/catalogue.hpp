// The backend catalogue files, read at build time only: the generator turns them into the
// translation table, and the program never sees them.
//
// A catalogue is a small YAML subset: a mapping whose members are texts or groups of texts (one
// level), the full key joining group and member with "."; a text is plain, double-quoted (escapes
// \n, \\ and \", a backslash at the end of a line joins the next line without a break) or a
// literal block "|-"; lines starting with "#" are translator notes. Everything else YAML allows is
// refused, so a catalogue means the same to every YAML reader.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::localization::catalogue {

struct Entry {
  std::string key;   // "sign-out.title"
  std::string text;  // unescaped
  size_t line = 0;   // where the key stands, from 1
};

// The entries in file order. The error names the line: "12: text without closing quote".
[[nodiscard]] std::expected<std::vector<Entry>, std::string> parse_catalogue(std::string_view content);

// The names of the "%{name}" placeholders of a text, sorted, each once.
std::vector<std::string> placeholder_names(std::string_view text);

// What keeps `other` (named `file` in the messages) from matching English: a key English lacks
// or has alone, a text whose placeholder set differs. Empty when it matches.
std::vector<std::string> differences_from_english(const std::vector<Entry>& english, const std::vector<Entry>& other,
                                                  std::string_view file);

// The C++ source of the table: every (locale, entries) pair in order, each entry under
// "<locale>.<key>".
std::string table_source(const std::vector<std::pair<std::string, std::vector<Entry>>>& catalogues);

}  // namespace zarn::localization::catalogue
