// The INI document of the shared configuration and of the render client's configuration: ordered
// sections (the first one nameless, holding the keys before the first header), ordered key and
// value pairs, exact comparison, first-match lookups.
//
// Two text forms. Literal: values are taken and written as they stand (quotes and backslashes are
// ordinary characters), "key=value" with nothing escaped; the shared configuration uses it.
// Escaped: reading drops a key's leading blanks, one pair of surrounding quotes and decodes
// backslash escapes; writing escapes backslashes and control characters; the render client's file
// uses it. Both writers drop comments and blank lines of the read text and refuse what would
// change the document's structure when read back (see the writers). Not thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::profiles {

struct IniSection {
  std::optional<std::string> name;  // none: the leading nameless section
  std::vector<std::pair<std::string, std::string>> entries;

  // The first value of `key`.
  const std::string* get(std::string_view key) const;
  // Removes every value of `key` and appends the pair at the end.
  void set(std::string_view key, std::string value);
  // Removes every value of `key`.
  void remove(std::string_view key);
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
  // Removes every section of that name.
  void remove_sections(std::string_view name);

  // Error: "<line>:<column> <message>".
  [[nodiscard]] static std::expected<IniDocument, std::string> parse_literal(std::string_view text);
  [[nodiscard]] static std::expected<IniDocument, std::string> parse_escaped(std::string_view text);

  // Refuses "]", CR, LF or NUL in a section name, and CR, LF or NUL in a key or value, and "=",
  // ":" or a leading "[", ";" or "#" in a key: any of them would read back as another document.
  [[nodiscard]] std::expected<std::string, std::string> write_literal() const;
  // Control characters and backslashes are escaped; refuses "]" in a section name and "=", ":" or
  // a leading "[", ";" or "#" in a key.
  [[nodiscard]] std::expected<std::string, std::string> write_escaped() const;

 private:
  std::vector<IniSection> m_sections;
};

}  // namespace zarn::profiles
