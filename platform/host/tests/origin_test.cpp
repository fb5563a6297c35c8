/*
 * Checks the text form of origins, the test for the local origin, and how a window's URL setting
 * is resolved. The three belong together: a page's URL becomes an origin string, and comparing
 * that string decides whether the page counts as local. Input that gives no usable origin becomes
 * "null", which is never local.
 */
#include "platform/host/origin.hpp"

#include <gtest/gtest.h>

#include "platform/host/detail/bridge_core.hpp"

namespace ovx::host {
namespace {

TEST(Origin, SerialisesTheSchemeHostAndNonDefaultPort) {
  struct Case {
    std::string_view name, url, want;
  };
  // A port is dropped only if it is the default of its own scheme, so https keeps port 80. It is
  // compared as a number: "0080" is 80 and disappears for http, while 65536 is out of range and
  // makes the whole origin "null". An empty port counts as the default.
  constexpr Case cases[] = {
      {"local_page", "app://localhost/about?lng=de", "app://localhost"},
      {"case_folded", "HTTPS://Monitor.Example.COM/x", "https://monitor.example.com"},
      {"default_https_port_dropped", "https://a.example:443/", "https://a.example"},
      {"default_http_port_dropped", "http://127.0.0.1:80/", "http://127.0.0.1"},
      {"other_port_kept", "http://127.0.0.1:8080/page", "http://127.0.0.1:8080"},
      {"https_port_80_kept", "https://a.example:80", "https://a.example:80"},
      {"user_info_dropped", "https://user:pw@a.example/", "https://a.example"},
      {"ipv6_literal", "http://[::1]:9000/", "http://[::1]:9000"},
      {"no_authority", "data:text/html,hi", "null"},
      {"empty_host", "http:///x", "null"},
      {"bad_port", "http://a.example:8x/", "null"},
      {"port_past_65535", "http://a.example:65536/", "null"},
      {"leading_zeros_of_a_default_port", "http://a.example:0080/", "http://a.example"},
      {"empty_port", "http://a.example:/", "http://a.example"},
      {"text_after_ipv6_literal", "http://[::1]x:80/", "null"},
      {"unclosed_ipv6_literal", "http://[::1:80/", "null"},
      {"unbracketed_ipv6", "http://::1:80/", "null"},
      {"no_scheme", "/about", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(origin_of(c.url), c.want);
  }
}

TEST(Origin, OnlyTheAssetOriginIsLocal) {
  EXPECT_TRUE(is_local_origin(origin_of(local_base_url() + "index.html")));
  EXPECT_FALSE(is_local_origin("https://app.localhost"));
  EXPECT_FALSE(is_local_origin("http://localhost"));
  EXPECT_FALSE(is_local_origin("null"));
  // The whole origin has to match; a prefix test would let this host through.
  EXPECT_FALSE(is_local_origin("app://localhost.evil.example"));
}

TEST(Origin, WindowUrlsArePathsOfTheEmbeddedInterfaceOrAbsolute) {
  EXPECT_EQ(detail::resolve_window_url("/?lng=pt-BR"), "app://localhost/?lng=pt-BR");
  EXPECT_EQ(detail::resolve_window_url("https://a.example/x"), "https://a.example/x");
  EXPECT_EQ(detail::resolve_window_url("about:blank"), "about:blank");
  // Without a leading slash the text must carry a scheme, and "about" has no colon, unlike
  // "about:blank".
  EXPECT_EQ(detail::resolve_window_url("about"), std::nullopt);
  // A scheme has to begin with a letter, so the leading digit makes this invalid.
  EXPECT_EQ(detail::resolve_window_url("1http://x"), std::nullopt);
  EXPECT_EQ(detail::resolve_window_url(""), std::nullopt);
}

}  // namespace
}  // namespace ovx::host
