/*
 * Pins down what Uri::parse accepts, how it splits the text and which error kind each refusal
 * gives, then how uri_for_log masks a query. Many refusals come both with and without a path
 * because parse takes different routes: with a path it scans the authority itself and keeps the
 * text whole, without one it goes through from_parts or, lacking "://", the authority check alone.
 */
#include "sdk/ovx_fernix_http/uri.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_http {
namespace {

TEST(Uri, ParsesEachFormWithoutNormalising) {
  struct Case {
    std::string_view name, text, scheme, authority, path;
    // Absent and empty differ: "/p" has no query, "/p?" has an empty one.
    std::optional<std::string_view> query;
  };
  // Dot segments and an empty port stay as written. Only an absolute URI without a path gains
  // something, the path "/".
  const Case cases[] = {
      {"absolute", "https://h.example:8443/a/b?x=1", "https", "h.example:8443", "/a/b", "x=1"},
      {"absolute without path", "https://h.example", "https", "h.example", "/", std::nullopt},
      {"path alone", "/a/../b", "", "", "/a/../b", std::nullopt},
      {"query alone", "?a=1", "", "", "", "a=1"},
      {"empty query", "/p?", "", "", "/p", ""},
      {"authority alone", "h.example:443", "", "h.example:443", "", std::nullopt},
      {"bracketed address", "http://[::1]:80/", "http", "[::1]:80", "/", std::nullopt},
      {"user and port", "https://u:p@h:8/x", "https", "u:p@h:8", "/x", std::nullopt},
      {"empty port", "https://h:/x", "https", "h:", "/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto uri = Uri::parse(c.text);
    ASSERT_TRUE(uri) << uri.error().to_string();
    EXPECT_EQ(uri->scheme().value_or(""), c.scheme);
    EXPECT_EQ(uri->authority().value_or(""), c.authority);
    EXPECT_EQ(uri->path(), c.path);
    EXPECT_EQ(uri->query(), c.query);
  }
  // No '/' is put before a lone query, as that happens only when there is a scheme.
  EXPECT_EQ(Uri::parse("?a=1")->to_string(), "?a=1");
}

TEST(Uri, Refusals) {
  struct Case {
    std::string_view name, text;
    InvalidUri::Kind want;
  };
  // The first failing check names the kind: scheme and authority must come together, then scheme,
  // authority and path are checked in turn. So "://h:1/p" is an invalid authority, not an invalid
  // scheme. A port may have five digits at most, which refuses "000080" although its value is 80.
  const Case cases[] = {
      {"empty", "", InvalidUri::Kind::empty},
      {"space in path", "/a b", InvalidUri::Kind::invalid_char},
      {"space in query", "?a=b c", InvalidUri::Kind::invalid_char},
      {"scheme starts with a digit", "1http://h", InvalidUri::Kind::invalid_scheme},
      {"no authority", "https:///p", InvalidUri::Kind::invalid_authority},
      {"two user parts", "https://a@b@h/", InvalidUri::Kind::invalid_authority},
      {"port too large", "https://h:65536/", InvalidUri::Kind::invalid_port},
      {"port not digits", "h:8x", InvalidUri::Kind::invalid_port},
      // The same with a path, where a host and a port are checked as the authority scan split them.
      {"bad scheme before a path", "ht!p://h/p", InvalidUri::Kind::invalid_scheme},
      {"no scheme before a path", "://h:1/p", InvalidUri::Kind::invalid_authority},
      {"port alone before a path", "https://:80/p", InvalidUri::Kind::invalid_authority},
      {"port too large before a path", "https://h:65536/p", InvalidUri::Kind::invalid_port},
      {"port too long before a path", "https://h:000080/p", InvalidUri::Kind::invalid_port},
      {"port not digits before a path", "https://h:8x/p", InvalidUri::Kind::invalid_port},
      {"two colons before a path", "https://h:1:2/p", InvalidUri::Kind::invalid_port},
      {"space in the host before a path", "https://h t/p", InvalidUri::Kind::invalid_char},
      {"space in the path after a port", "https://h:1/a b", InvalidUri::Kind::invalid_char},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto uri = Uri::parse(c.text);
    ASSERT_FALSE(uri);
    EXPECT_EQ(uri.error().kind, c.want);
  }
}

TEST(Uri, LogTextHidesQueryValues) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://h.example/p", "https://h.example/p"},
      {"https://h.example/p?X-Vqz-Security-Token=T%2Fk&X-Vqz-Signature=ab&flag",
       "https://h.example/p?X-Vqz-Security-Token=<redacted>&X-Vqz-Signature=<redacted>&flag"},
      {"https://h.example?", "https://h.example?"},
      {"/p?a=", "/p?a=<redacted>"},
  };
  for (auto [uri, want] : cases) EXPECT_EQ(uri_for_log(uri), want) << uri;
}

}  // namespace
}  // namespace ovx_fernix_http
