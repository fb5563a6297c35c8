/*
 * Checks how a response body's encoding is chosen and decoded: a byte order mark wins, then a
 * known charset of the content type, then UTF-8. The second test looks up encoding labels and
 * charset parameters directly.
 */
#include "src/updater/body_text.hpp"

#include <gtest/gtest.h>

namespace zarn::updater {
namespace {

TEST(BodyText, MarksThenCharsetThenUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> content_type;
    std::string want;
  };
  const std::string json = R"({"version":"1.4.0"})";
  std::string utf16le, utf16be;
  for (char c : json) {
    // Each ASCII character becomes one 16-bit unit: "{" is 7B 00 here and 00 7B in big-endian
    // order.
    utf16le += c, utf16le += '\0';
    utf16be += '\0', utf16be += c;
  }
  // Inputs with a zero byte in a literal give their length, because a literal would otherwise end
  // at the first zero. In "lone_surrogate_utf16" the units are D800, which has no partner and
  // becomes U+FFFD, and 0041, "A". "malformed_utf8" splits its literal so that "b" is not read as
  // another hex digit.
  const Case cases[] = {
      {"utf8_mark", "\xEF\xBB\xBF" + json, std::nullopt, json},
      {"utf8_mark_beats_charset", "\xEF\xBB\xBF" + json, "application/json; charset=utf-16le", json},
      {"utf16le_mark", "\xFF\xFE" + utf16le, "application/json; charset=utf-8", json},
      {"utf16be_mark", "\xFE\xFF" + utf16be, std::nullopt, json},
      {"utf16le_label", utf16le, "application/json; charset=utf-16le", json},
      {"utf16le_label_quoted_upper", utf16le, "Application/JSON;Charset=\"UTF-16LE\"", json},
      {"utf16_label_means_le", utf16le, "text/plain; charset=utf-16", json},
      {"unknown_label", json, "application/json; charset=klingon", json},
      {"no_header", "caf\xC3\xA9", std::nullopt, "caf\u00e9"},
      {"latin1_label_is_windows_1252", "caf\xE9 \x80", "text/plain; charset=latin1", "caf\u00e9 \u20ac"},
      {"shift_jis", "\x93\xfa\x96\x7b", "text/plain; charset=Shift_JIS", "\u65e5\u672c"},
      {"not_a_media_type", "caf\xC3\xA9", "charset=latin1", "caf\u00e9"},
      {"not_visible_ascii", "caf\xC3\xA9", "text/plain; charset=latin1\x01", "caf\u00e9"},
      {"malformed_utf8", "a\xFF" "b", std::nullopt, "a\uFFFDb"},
      {"lone_surrogate_utf16", std::string("\x00\xD8\x41\x00", 4), "text/plain; charset=utf-16le", "\uFFFDA"},
      {"odd_utf16_length", std::string("A\x00\x42", 3), "text/plain; charset=utf-16le", "A\uFFFD"},
      {"malformed_in_legacy", "\x82", "text/plain; charset=shift_jis", "\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.want);
  }
}

TEST(BodyText, Labels) {
  // White space around a label and its case are ignored.
  EXPECT_EQ(encoding_for_label(" UTF8\t"), "UTF-8");
  EXPECT_EQ(encoding_for_label("unicode-1-1-utf-8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("iso-8859-1"), "windows-1252");
  EXPECT_EQ(encoding_for_label("iso-2022-kr"), "replacement");
  EXPECT_EQ(encoding_for_label("utf-32"), std::nullopt);
  EXPECT_EQ(charset_of_content_type("text/html; q=1; charset=koi8-r"), "koi8-r");
  EXPECT_EQ(charset_of_content_type("text/html"), std::nullopt);
  // A quoted value without its closing quote counts as no charset.
  EXPECT_EQ(charset_of_content_type("text/html; charset=\"unterminated"), std::nullopt);
}

}  // namespace
}  // namespace zarn::updater
