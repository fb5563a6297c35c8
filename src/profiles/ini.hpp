// The INI document of the shared configuration and of the render client's configuration: ordered
// sections (the first one nameless, holding the keys before the first header), ordered key and
// value pairs, exact comparison, first-match lookups.
//
// Two text forms. Literal: values are taken and written as they stand (quotes and backslashes are
// ordinary characters), "key=value" with nothing escaped; the shared configuration uses it.
// Escaped: reading drops a key's leading blanks, one pair of surrounding quotes and decodes
// backslash escapes; writing escapes backslashes and control characters; the render client's file
// uses it. Both files are shared with the cloud's command-line tools and edited by hand, so a
// document keeps the lines it was read from: writing gives back every comment, blank line,
// header and entry that no change touched exactly as it was read, and writes only changed and new
// entries in the writer's own form. Both writers refuse what would change the document's
// structure when read back (see the writers).
//
// Lookups of a section by name take constant time, so reading or listing a file of many sections
// is linear in its size. Not thread-safe, not even for lookups.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/profiles/error.hpp"

namespace zarn::profiles {

struct IniSection {
  std::optional<std::string> name;  // none: the leading nameless section

  // The first value of `key`.
  const std::string* get(std::string_view key) const;
  // Removes every value of `key` and appends the pair after the section's last entry. A key that
  // already holds this one value alone stays where it is, as it was written.
  void set(std::string_view key, std::string value);
  // Removes every value of `key`.
  void remove(std::string_view key);
  // The key and value pairs in order.
  std::vector<std::pair<std::string, std::string>> entries() const;

 private:
  friend class IniDocument;
  // One line of the section: an entry, or a comment or blank line (`entry` false). `text` is the
  // line as read, without its line feed; empty for an entry set since.
  struct Line {
    bool entry = false;
    std::string key, value, text;
  };
  std::vector<Line> m_lines;
  // The header line as read; none for a section added since (and for the nameless one).
  std::optional<std::string> m_header;
};

class IniDocument {
 public:
  IniDocument() : m_sections(1) {}

  const std::vector<IniSection>& sections() const { return m_sections; }
  IniSection& nameless() { return m_sections.front(); }
  // The first section of that name.
  const IniSection* section(std::string_view name) const;
  IniSection* section(std::string_view name);
  // The first section of that name, a new one at the end when there is none.
  IniSection& section_or_add(std::string_view name);
  // A new section at the end, also when one of that name exists.
  IniSection& add_section(std::string name);
  // Removes every section of that name, with its lines.
  void remove_sections(std::string_view name);

  // Error: one of the ini_* kinds, with the line and column of the fault.
  [[nodiscard]] static std::expected<IniDocument, Error> parse_literal(std::string_view text);
  [[nodiscard]] static std::expected<IniDocument, Error> parse_escaped(std::string_view text);

  // Refuses "]", CR, LF or NUL in a section name, and CR, LF or NUL in a key or value, and "=",
  // ":" or a leading "[", ";" or "#" in a key: any of them would read back as another document.
  [[nodiscard]] std::expected<std::string, Error> write_literal() const;
  // Control characters and backslashes are escaped; refuses "]" in a section name and "=", ":" or
  // a leading "[", ";" or "#" in a key.
  [[nodiscard]] std::expected<std::string, Error> write_escaped() const;

 private:
  static std::expected<IniDocument, Error> parse(std::string_view text, bool escaped);
  std::string render(bool escaped) const;
  void index_section(size_t at);
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  using Index = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;
  const Index& index() const;

  std::vector<IniSection> m_sections;
  // Name to the position of the first section of that name; rebuilt on the next lookup after a
  // removal, which moves the sections behind it.
  mutable Index m_index;
  mutable bool m_index_stale = false;
};

}  // namespace zarn::profiles
