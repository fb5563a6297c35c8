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

// What the reader refuses, on `line` (from 1); `subject` is the key, group, word or character
// named in the text.
struct Error {
  enum class Kind {
    tab_indentation,         // a tab in a line's indentation
    expected_key,            // a line that is not a key of [A-Za-z0-9_-] followed by ":"
    expected_blank,          // no blank after the key's ":"
    group_without_members,   // a group (`subject`) with no member under it
    duplicate_key,           // a key (`subject`, group.member) that appeared before
    indented_outside_group,  // an indented key with no group above it
    uneven_members,          // a member indented unlike the group's first member
    nested_group,            // a group inside a group
    empty_text,              // a key (`subject`) whose text is empty
    reserved_first_character,  // a plain text opening with a character (`subject`) YAML reserves
    reserved_sequence,       // a plain text holding ": " or " #"
    reserved_word,           // a plain text (`subject`) YAML reads as a boolean or null
    text_after_quote,        // more than a note after a closing quote
    unknown_escape,          // a backslash before a character (`subject`) other than n, \ and "
    line_break_in_quote,     // a quoted text broken without a final backslash
    unclosed_quote,          // a quoted text the file ends inside
    uneven_block,            // a block line indented less than its first line
    empty_block,             // "|-" with no line under it
  };
  Kind kind{};
  size_t line = 0;
  std::string subject{};
};
// "<line>: <what>", e.g. "12: text without closing quote".
std::string display_text(const Error& error);

// The entries in file order.
[[nodiscard]] std::expected<std::vector<Entry>, Error> parse_catalogue(std::string_view content);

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
