#include "sdk/ovx_runtime/env_config/parse.hpp"

#include <optional>

#include "sdk/ovx_runtime/env_config/detail_text.hpp"

namespace ovx_runtime::env_config {
namespace detail {
namespace {

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i` of well-formed UTF-8; returns its length.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  cp = len == 1 ? b : (b & (0x7F >> len));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

}  // namespace

bool whitespace_before(std::string_view s, size_t end) {
  if (end == 0) return false;
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  char32_t cp;
  decode_at(s, start, cp);
  return is_unicode_whitespace(cp);
}

std::string_view trim_unicode_whitespace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t len = decode_at(s, b, cp);
    if (!is_unicode_whitespace(cp)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b && whitespace_before(s, e)) {
    --e;
    while (e > b && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) --e;
  }
  return s.substr(b, e - b);
}

}  // namespace detail

namespace {

using detail::trim_blank;

bool is_comment_char(char c) { return c == '#' || c == ';'; }

// The trimmed line without its comment. With `comment_needs_whitespace` a comment character only
// starts a comment after white space, so "value#note" keeps its '#'.
std::string_view prepare_line(std::string_view line, bool comment_needs_whitespace) {
  line = trim_blank(line);
  for (size_t i = 0; i < line.size(); ++i) {
    if (!is_comment_char(line[i])) continue;
    if (!comment_needs_whitespace || detail::whitespace_before(line, i)) {
      line = line.substr(0, i);
      break;
    }
  }
  return trim_blank(line);
}

enum class PropertyError { no_equals, no_name };

struct PropertyLine {
  std::string_view key, value;
};

std::expected<PropertyLine, PropertyError> parse_property_line(std::string_view line) {
  std::string_view prepared = prepare_line(line, true);
  size_t eq = prepared.find('=');
  if (eq == std::string_view::npos) return std::unexpected(PropertyError::no_equals);
  std::string_view key = trim_blank(prepared.substr(0, eq));
  if (key.empty()) return std::unexpected(PropertyError::no_name);
  return PropertyLine{key, trim_blank(prepared.substr(eq + 1))};
}

std::string property_error_message(PropertyError e, std::string_view context) {
  if (e == PropertyError::no_equals) return "Expected an '=' sign defining a " + std::string(context);
  std::string word(context);
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word + " did not have a name";
}

}  // namespace

std::expected<RawSections, EnvConfigParseError> parse_profile_text(std::string_view text, std::string_view path) {
  RawSections sections;
  std::unordered_map<std::string, std::string>* section = nullptr;  // nodes of an unordered map stay put
  std::string* property = nullptr;
  bool sub_property_block = false;
  size_t line_number = 0;
  auto fail = [&](std::string message) {
    return std::unexpected(EnvConfigParseError(Location{line_number, std::string(path)}, std::move(message)));
  };

  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;

    if (trim_blank(line).empty() || is_comment_char(line[0])) continue;
    if (line[0] == '[') {
      std::string_view prepared = prepare_line(line, false);
      if (prepared.size() < 2 || prepared.back() != ']') return fail("Profile definition must end with ']'");
      section = &sections[std::string(prepared.substr(1, prepared.size() - 2))];
      property = nullptr;
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (!section) return fail("Expected a profile definition");
      if (!property) return fail("Expected a property definition, found continuation");
      if (sub_property_block) {
        auto sub = parse_property_line(line);
        if (!sub) return fail(property_error_message(sub.error(), "sub-property"));
      }
      *property += '\n';
      *property += trim_blank(line);
      continue;
    }
    if (!section) return fail("Expected a profile definition");
    auto parsed = parse_property_line(line);
    if (!parsed) return fail(property_error_message(parsed.error(), "property"));
    std::string& value = (*section)[detail::ascii_lower(parsed->key)];
    value.assign(parsed->value);
    property = &value;
    sub_property_block = parsed->value.empty();
  }
  return sections;
}

std::expected<EnvConfigSections, EnvConfigParseError> parse_env_config_files(const LoadedProfileFiles& files) {
  EnvConfigSections out(files.profile);
  for (const LoadedProfileFile& file : files.files) {
    auto raw = parse_profile_text(file.contents, file.path ? std::string_view(*file.path) : std::string_view());
    if (!raw) return std::unexpected(std::move(raw.error()));
    out.normalize(*raw, file.kind);
  }
  return out;
}

void EnvConfigParseError::display(std::string& out) const {
  out += "error parsing ";
  out += location.path;
  out += " on line ";
  out += std::to_string(location.line_number);
  out += ":\n  ";
  out += message;
}

ovx_fernix_types::WriteResult EnvConfigParseError::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("EnvConfigParseError")
      .field_with("location",
                  [&](ovx_fernix_types::DiagnosticWriter& fw) {
                    return fw.record("Location")
                        .field("line_number", static_cast<uint64_t>(location.line_number))
                        .field("path", location.path)
                        .finish();
                  })
      .field("message", message)
      .finish();
}

}  // namespace ovx_runtime::env_config
