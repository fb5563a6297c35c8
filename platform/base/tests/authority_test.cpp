/*
 * Runs tables of named authority strings and port texts through `split_authority` and `parse_port`
 * and compares the results exactly. The split only finds the borders between user information,
 * host and port, so its port stays text and may be empty or no number at all. Turning text into a
 * 16-bit number is checked separately, without a split before it.
 */
#include "platform/base/authority.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace ovx::base {
namespace {

using std::nullopt;
using namespace std::string_view_literals;

TEST(SplitAuthority, SplitsHostileAuthorities) {
  struct Case {
    std::string_view name, authority;
    // Absent and empty differ, here and in `port`: "example.test" has port nullopt, while
    // "example.test:" has port "", because the colon is there.
    std::optional<std::string_view> user_info;
    std::string_view host;
    std::optional<std::string_view> port;
  };
  // The last '@' is found first, then the host ends at its closing bracket or, without brackets,
  // at the first colon: "a:b:80" gives host "a" and port "b:80".
  const Case cases[] = {
      {"host alone", "example.test", nullopt, "example.test", nullopt},
      {"host and port", "example.test:8443", nullopt, "example.test", "8443"},
      {"empty", "", nullopt, "", nullopt},
      {"empty port", "example.test:", nullopt, "example.test", ""},
      {"port alone", ":80", nullopt, "", "80"},
      {"a second colon belongs to the port", "a:b:80", nullopt, "a", "b:80"},
      {"unbracketed IPv6 is no host", "::1:80", nullopt, "", ":1:80"},
      {"bracketed IPv6", "[::1]", nullopt, "[::1]", nullopt},
      {"bracketed IPv6 and port", "[2001:db8::1]:443", nullopt, "[2001:db8::1]", "443"},
      {"bracketed IPv6 and empty port", "[::1]:", nullopt, "[::1]", ""},
      {"empty brackets", "[]:1", nullopt, "[]", "1"},
      {"user information", "user:secret@example.test:80", "user:secret"sv, "example.test", "80"},
      {"empty user information", "@example.test", ""sv, "example.test", nullopt},
      {"user information and no host", "user@", "user"sv, "", nullopt},
      {"user information and a port only", "user@:80", "user"sv, "", "80"},
      {"the last '@' ends the user information", "a@b:c@example.test", "a@b:c"sv, "example.test", nullopt},
      {"brackets inside the user information", "[x]@[::1]:1", "[x]"sv, "[::1]", "1"},
      {"a colon in the user information only", "user:secret@host", "user:secret"sv, "host", nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = split_authority(c.authority);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->user_info, c.user_info);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
  }
}

TEST(SplitAuthority, RefusesBrokenLiterals) {
  struct Case {
    std::string_view name, authority;
    AuthorityError want;
  };
  // Colons inside an open bracket start no port, so "[::1:80" is unclosed. After the bracket only
  // a colon or the end may follow.
  const Case cases[] = {
      {"unclosed", "[::1", AuthorityError::unclosed_bracket},
      {"unclosed with a port", "[::1:80", AuthorityError::unclosed_bracket},
      {"unclosed after user information", "u@[::1", AuthorityError::unclosed_bracket},
      {"text after the bracket", "[::1]x", AuthorityError::text_after_bracket},
      {"a second literal", "[::1][::2]", AuthorityError::text_after_bracket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = split_authority(c.authority);
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error(), c.want);
  }
}

TEST(ParsePort, AcceptsDigitsUpTo65535) {
  struct Case {
    std::string_view name, text;
    // Refusal needs nullopt because 0 is an accepted port. 65536 cut to 16 bits would pass for it.
    std::optional<uint16_t> want;
  };
  // The value is limited, not the digit count: "000080" gives 80.
  const Case cases[] = {
      {"smallest", "0", 0},           {"common", "443", 443},
      {"largest", "65535", 65535},    {"leading zeros", "000080", 80},
      {"one past", "65536", nullopt}, {"far past", "99999999999999999999", nullopt},
      {"empty", "", nullopt},         {"plus sign", "+80", nullopt},
      {"minus sign", "-1", nullopt},  {"white space", " 80", nullopt},
      {"trailing text", "80x", nullopt}, {"hexadecimal", "0x50", nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_port(c.text), c.want);
  }
}

}  // namespace
}  // namespace ovx::base
