#include "src/localization/detail/catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace zarn::localization::catalogue {
namespace {

struct Line {
  std::string_view text;
  size_t number;
};

std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  size_t start = 0, number = 1;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({line, number++});
    start = end + 1;
  }
  return lines;
}

size_t indentation(std::string_view line) { return std::min(line.find_first_not_of(' '), line.size()); }

bool is_blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// Notes to translators and empty lines carry no data.
bool carries_no_data(std::string_view line) { return is_blank(line) || line[indentation(line)] == '#'; }

bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// After a closing quote or "|-" only blanks or a note may follow.
bool only_note_follows(std::string_view rest) {
  size_t at = rest.find_first_not_of(' ');
  return at == std::string_view::npos || (at > 0 && rest[at] == '#');
}

std::unexpected<Error> fault(size_t line, Error::Kind kind, std::string subject = {}) {
  return std::unexpected(Error{kind, line, std::move(subject)});
}

class Parser {
 public:
  explicit Parser(std::string_view content) : m_lines(split_lines(content)) {}

  std::expected<std::vector<Entry>, Error> run() {
    std::vector<Entry> entries;
    std::set<std::string, std::less<>> keys;
    std::optional<std::string> group;      // the group whose members follow
    size_t member_indent = 0;              // fixed by the group's first member; 0 until then
    size_t group_line = 0, group_members = 0;
    auto close_group = [&]() -> std::expected<void, Error> {
      if (group && group_members == 0) return fault(group_line, Error::Kind::group_without_members, *group);
      group.reset();
      member_indent = 0;
      group_members = 0;
      return {};
    };

    while (m_next < m_lines.size()) {
      const Line line = m_lines[m_next++];
      if (carries_no_data(line.text)) continue;
      const size_t indent = indentation(line.text);
      if (line.text[indent] == '\t') return fault(line.number, Error::Kind::tab_indentation);
      std::string_view rest = line.text.substr(indent);
      size_t name_end = 0;
      while (name_end < rest.size() && is_key_character(rest[name_end])) ++name_end;
      if (name_end == 0 || name_end == rest.size() || rest[name_end] != ':')
        return fault(line.number, Error::Kind::expected_key);
      const std::string name(rest.substr(0, name_end));
      std::string_view value = rest.substr(name_end + 1);
      if (!value.empty() && value[0] != ' ') return fault(line.number, Error::Kind::expected_blank);
      const bool starts_group = only_note_follows(value);

      std::string key;
      if (indent == 0) {
        if (auto closed = close_group(); !closed) return std::unexpected(closed.error());
        key = name;
        if (starts_group) {
          if (!keys.insert(key).second) return fault(line.number, Error::Kind::duplicate_key, key);
          group = name;
          group_line = line.number;
          continue;
        }
      } else {
        if (!group) return fault(line.number, Error::Kind::indented_outside_group);
        if (member_indent == 0) member_indent = indent;
        if (indent != member_indent) return fault(line.number, Error::Kind::uneven_members);
        if (starts_group) return fault(line.number, Error::Kind::nested_group);
        key = *group + "." + name;
        ++group_members;
      }
      if (!keys.insert(key).second) return fault(line.number, Error::Kind::duplicate_key, key);
      auto text = read_value(value.substr(value.find_first_not_of(' ')), indent, line.number);
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return fault(line.number, Error::Kind::empty_text, key);
      entries.push_back({std::move(key), std::move(*text), line.number});
    }
    if (auto closed = close_group(); !closed) return std::unexpected(closed.error());
    return entries;
  }

 private:
  std::expected<std::string, Error> read_value(std::string_view value, size_t key_indent, size_t line) {
    if (value.starts_with('"')) return read_quoted(value.substr(1), line);
    if (value.starts_with("|-") && only_note_follows(value.substr(2))) return read_block(key_indent, line);
    // YAML gives these a meaning of their own at the start of a plain text; "%" is reserved, so a
    // text that opens with a placeholder must be quoted.
    if (std::string_view("'|>{}[]&*!%@`,?:-#").find(value[0]) != std::string_view::npos)
      return fault(line, Error::Kind::reserved_first_character, std::string(1, value[0]));
    if (value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos)
      return fault(line, Error::Kind::reserved_sequence);
    while (value.ends_with(' ')) value.remove_suffix(1);
    // YAML readers take these plain words for booleans or null rather than texts.
    std::string lower(value);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : {"true", "false", "yes", "no", "on", "off", "y", "n", "null", "~"}) {
      if (lower == word) return fault(line, Error::Kind::reserved_word, std::string(value));
    }
    return std::string(value);
  }

  // `rest` follows the opening quote on the key's line.
  std::expected<std::string, Error> read_quoted(std::string_view rest, size_t line) {
    std::string text;
    while (true) {
      bool joins_next = false;
      for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '"') {
          if (!only_note_follows(rest.substr(i + 1))) return fault(line, Error::Kind::text_after_quote);
          return text;
        }
        if (c != '\\') {
          text += c;
          continue;
        }
        if (i + 1 == rest.size()) {
          joins_next = true;
          break;
        }
        char escaped = rest[++i];
        if (escaped == 'n') {
          text += '\n';
        } else if (escaped == '\\' || escaped == '"') {
          text += escaped;
        } else {
          return fault(line, Error::Kind::unknown_escape, std::string(1, escaped));
        }
      }
      if (!joins_next)
        return fault(line, Error::Kind::line_break_in_quote);
      if (m_next == m_lines.size()) return fault(line, Error::Kind::unclosed_quote);
      std::string_view next = m_lines[m_next].text;
      line = m_lines[m_next++].number;
      rest = next.substr(indentation(next));
    }
  }

  // The lines after "|-" that are indented deeper than the key, the first one's indentation
  // removed from each, joined by line breaks, without the final break.
  std::expected<std::string, Error> read_block(size_t key_indent, size_t line) {
    std::optional<size_t> block_indent;
    std::vector<std::string_view> kept;
    while (m_next < m_lines.size()) {
      std::string_view text = m_lines[m_next].text;
      if (is_blank(text)) {
        kept.emplace_back();
        ++m_next;
        continue;
      }
      size_t indent = indentation(text);
      if (indent <= key_indent) break;
      if (!block_indent) block_indent = indent;
      if (indent < *block_indent) return fault(m_lines[m_next].number, Error::Kind::uneven_block);
      kept.push_back(text.substr(*block_indent));
      ++m_next;
    }
    while (!kept.empty() && kept.back().empty()) kept.pop_back();
    if (kept.empty()) return fault(line, Error::Kind::empty_block);
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += kept[i];
    }
    return joined;
  }

  std::vector<Line> m_lines;
  size_t m_next = 0;
};

std::string join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// A C++ string literal for any bytes: printable ASCII as it stands, the rest as three-digit octal
// escapes, which never run into the character that follows.
std::string cxx_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
  return out + "\"";
}

}  // namespace

std::string display_text(const Error& error) {
  using enum Error::Kind;
  const std::string& s = error.subject;
  std::string what;
  switch (error.kind) {
    case tab_indentation: what = "tab in the indentation"; break;
    case expected_key: what = "expected a key of letters, digits, - or _ followed by \":\""; break;
    case expected_blank: what = "expected a blank after \":\""; break;
    case group_without_members: what = "group " + s + " has no members"; break;
    case duplicate_key: what = "key " + s + " appears twice"; break;
    case indented_outside_group: what = "indented key outside a group"; break;
    case uneven_members: what = "member indented unlike the group's first member"; break;
    case nested_group: what = "groups nest one level only"; break;
    case empty_text: what = "empty text for " + s; break;
    case reserved_first_character: what = "a text starting with " + s + " must be double-quoted"; break;
    case reserved_sequence: what = "a text holding \": \" or \" #\" must be double-quoted"; break;
    case reserved_word: what = "the text " + s + " must be double-quoted"; break;
    case text_after_quote: what = "text after the closing quote"; break;
    case unknown_escape: what = "unknown escape \\" + s; break;
    case line_break_in_quote: what = "line break inside a quoted text: write \\n, or end the line with \\ to join the next"; break;
    case unclosed_quote: what = "text without closing quote"; break;
    case uneven_block: what = "block line indented less than its first line"; break;
    case empty_block: what = "empty block"; break;
  }
  return std::to_string(error.line) + ": " + what;
}

std::expected<std::vector<Entry>, Error> parse_catalogue(std::string_view content) {
  return Parser(content).run();
}

std::vector<std::string> placeholder_names(std::string_view text) {
  std::set<std::string> names;
  for (size_t at = text.find("%{"); at != std::string_view::npos; at = text.find("%{", at + 2)) {
    size_t close = text.find('}', at + 2);
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(at + 2, close - at - 2));
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> differences_from_english(const std::vector<Entry>& english, const std::vector<Entry>& other,
                                                  std::string_view file) {
  const std::string prefix = std::string(file) + ": ";
  std::vector<std::string> problems;
  auto find = [](const std::vector<Entry>& entries, std::string_view key) {
    auto found = std::ranges::find(entries, key, &Entry::key);
    return found == entries.end() ? nullptr : &*found;
  };
  for (const Entry& wanted : english) {
    const Entry* have = find(other, wanted.key);
    if (!have) {
      problems.push_back(prefix + "lacks " + wanted.key);
      continue;
    }
    auto names = placeholder_names(have->text), english_names = placeholder_names(wanted.text);
    if (names != english_names)
      problems.push_back(prefix + std::to_string(have->line) + ": " + have->key + " has placeholders {" + join(names) +
                         "}, English {" + join(english_names) + "}");
  }
  for (const Entry& entry : other) {
    if (!find(english, entry.key))
      problems.push_back(prefix + std::to_string(entry.line) + ": has " + entry.key + ", which English lacks");
  }
  return problems;
}

std::string table_source(const std::vector<std::pair<std::string, std::vector<Entry>>>& catalogues) {
  std::string out =
      "// Generated from the backend catalogues by generate_translation_table; edit the catalogues instead.\n"
      "#include \"src/localization/detail/translation_entries.hpp\"\n\n"
      "namespace zarn::localization::detail {\n\n"
      "const std::array<TranslationEntry, translation_count> translation_entries = {{\n";
  for (const auto& [locale, entries] : catalogues) {
    for (const Entry& entry : entries) {
      out += "    {" + cxx_literal(locale + "." + entry.key) + ", " + cxx_literal(entry.text) + "},\n";
    }
  }
  out += "}};\n\n}  // namespace zarn::localization::detail\n";
  return out;
}

}  // namespace zarn::localization::catalogue
