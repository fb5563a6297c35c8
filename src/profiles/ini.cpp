#include "src/profiles/ini.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zarn::profiles {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the sequences escaped writing produces, plus "\" before any other character, which
// stands for that character. "\x" takes up to four hexadecimal digits (a code point).
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        unsigned code = 0;
        size_t digits = 0;
        while (digits < 4 && i + 1 < s.size() && hex_value(s[i + 1]) >= 0) code = code * 16 + unsigned(hex_value(s[++i])), ++digits;
        if (digits == 0) {
          out += "\\x";
        } else if (code < 0x80) {
          out += char(code);
        } else if (code < 0x800) {
          out += char(0xC0 | (code >> 6));
          out += char(0x80 | (code & 0x3F));
        } else {
          out += char(0xE0 | (code >> 12));
          out += char(0x80 | ((code >> 6) & 0x3F));
          out += char(0x80 | (code & 0x3F));
        }
        break;
      }
      default: out += c;
    }
  }
  return out;
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

Error syntax(ErrorKind kind, size_t line, size_t column) {
  return Error{.kind = kind, .line = line, .column = column};
}

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

std::expected<void, Error> check_structure(const IniDocument& doc, bool literal) {
  for (const IniSection& section : doc.sections()) {
    if (section.name) {
      if (section.name->find(']') != std::string::npos)
        return std::unexpected(Error{.kind = ErrorKind::section_name_bracket, .subject = *section.name});
      if (literal && has_line_break_or_nul(*section.name))
        return std::unexpected(Error{.kind = ErrorKind::section_name_line_break});
    }
    for (const auto& [key, value] : section.entries()) {
      std::string_view head = trim_start(key);
      if (head.empty() || key.find_first_of("=:") != std::string::npos || head.front() == '[' ||
          head.front() == ';' || head.front() == '#')
        return std::unexpected(Error{.kind = ErrorKind::unwritable_key, .subject = key});
      if (literal && (has_line_break_or_nul(key) || has_line_break_or_nul(value)))
        return std::unexpected(Error{.kind = ErrorKind::value_line_break, .subject = key});
    }
  }
  return {};
}

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case 7: out += "\\a"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 11: out += "\\v"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      default:
        if (c < 32 || c == 127)
          out += fmt::format("\\x{:04x}", c);
        else
          out += ch;
    }
  }
  return out;
}

}  // namespace

std::expected<IniDocument, Error> IniDocument::parse(std::string_view text, bool escaped) {
  IniDocument doc;
  IniSection* current = &doc.nameless();
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    const std::string_view as_read = text.substr(0, end);
    std::string_view line = as_read;
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view content = trim(line);
    size_t indent = size_t(content.data() - line.data()) + 1;
    if (content.empty() || content.front() == ';' || content.front() == '#') {
      current->m_lines.push_back({false, {}, {}, std::string(as_read)});
      continue;
    }
    if (content.front() == '[') {
      if (content.back() != ']')
        return std::unexpected(syntax(ErrorKind::ini_unclosed_header, line_number, line.size() + 1));
      std::string_view name = trim(content.substr(1, content.size() - 2));
      current = &doc.add_section(escaped ? unescape(name) : std::string(name));
      current->m_header = std::string(as_read);
      continue;
    }
    size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos)
      return std::unexpected(syntax(ErrorKind::ini_missing_separator, line_number, line.size() + 1));
    std::string_view key = trim_end(line.substr(0, sep));
    if (escaped) key = trim_start(key);
    if (trim(key).empty()) return std::unexpected(syntax(ErrorKind::ini_missing_key, line_number, indent));
    std::string_view value = trim(line.substr(sep + 1));
    if (escaped) {
      current->m_lines.push_back({true, unescape(key), unescape(unquote(value)), std::string(as_read)});
    } else {
      current->m_lines.push_back({true, std::string(key), std::string(value), std::string(as_read)});
    }
  }
  return doc;
}

const std::string* IniSection::get(std::string_view key) const {
  for (const Line& line : m_lines)
    if (line.entry && line.key == key) return &line.value;
  return nullptr;
}

void IniSection::set(std::string_view key, std::string value) {
  size_t found = 0;
  const Line* only = nullptr;
  for (const Line& line : m_lines) {
    if (line.entry && line.key == key) {
      ++found;
      only = &line;
    }
  }
  if (found == 1 && only->value == value) return;
  remove(key);
  // After the last entry: comments and blank lines behind it belong to what follows.
  auto after = m_lines.end();
  while (after != m_lines.begin() && !std::prev(after)->entry) --after;
  m_lines.insert(after, Line{true, std::string(key), std::move(value), {}});
}

void IniSection::remove(std::string_view key) {
  std::erase_if(m_lines, [key](const Line& line) { return line.entry && line.key == key; });
}

std::vector<std::pair<std::string, std::string>> IniSection::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Line& line : m_lines)
    if (line.entry) out.emplace_back(line.key, line.value);
  return out;
}

void IniDocument::index_section(size_t at) {
  if (m_sections[at].name) m_index.try_emplace(*m_sections[at].name, at);
}

const IniDocument::Index& IniDocument::index() const {
  if (m_index_stale) {
    m_index.clear();
    for (size_t i = 0; i < m_sections.size(); ++i) {
      if (m_sections[i].name) m_index.try_emplace(*m_sections[i].name, i);
    }
    m_index_stale = false;
  }
  return m_index;
}

const IniSection* IniDocument::section(std::string_view name) const {
  const Index& names = index();
  auto found = names.find(name);
  return found == names.end() ? nullptr : &m_sections[found->second];
}

IniSection* IniDocument::section(std::string_view name) {
  return const_cast<IniSection*>(std::as_const(*this).section(name));
}

IniSection& IniDocument::section_or_add(std::string_view name) {
  if (IniSection* s = section(name)) return *s;
  return add_section(std::string(name));
}

IniSection& IniDocument::add_section(std::string name) {
  (void)index();
  IniSection added;
  added.name = std::move(name);
  m_sections.push_back(std::move(added));
  index_section(m_sections.size() - 1);
  return m_sections.back();
}

void IniDocument::remove_sections(std::string_view name) {
  const size_t before = m_sections.size();
  std::erase_if(m_sections, [name](const IniSection& s) { return s.name && *s.name == name; });
  if (m_sections.size() != before) m_index_stale = true;
}

std::expected<IniDocument, Error> IniDocument::parse_literal(std::string_view text) { return parse(text, false); }
std::expected<IniDocument, Error> IniDocument::parse_escaped(std::string_view text) { return parse(text, true); }

// Lines as read come back as they were; a section added since that holds entries is set off by a
// blank line from the entries before it.
std::string IniDocument::render(bool escaped) const {
  auto form = [escaped](std::string_view s) { return escaped ? escape(s) : std::string(s); };
  std::string out;
  bool wrote_entries = false;
  for (const IniSection& section : m_sections) {
    const bool has_entries =
        std::any_of(section.m_lines.begin(), section.m_lines.end(), [](const IniSection::Line& l) { return l.entry; });
    if (section.m_header) {
      out += *section.m_header;
      out += '\n';
    } else if (section.name) {
      if (has_entries && wrote_entries && !out.ends_with("\n\n")) out += '\n';
      out += "[" + form(*section.name) + "]\n";
    }
    wrote_entries = wrote_entries || has_entries;
    for (const IniSection::Line& line : section.m_lines) {
      if (line.entry && line.text.empty()) {
        out += form(line.key) + "=" + form(line.value);
      } else {
        out += line.text;
      }
      out += '\n';
    }
  }
  return out;
}

std::expected<std::string, Error> IniDocument::write_literal() const {
  if (auto ok = check_structure(*this, true); !ok) return std::unexpected(ok.error());
  return render(false);
}

std::expected<std::string, Error> IniDocument::write_escaped() const {
  if (auto ok = check_structure(*this, false); !ok) return std::unexpected(ok.error());
  return render(true);
}

}  // namespace zarn::profiles
