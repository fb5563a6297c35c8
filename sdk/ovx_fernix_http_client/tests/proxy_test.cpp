// Proxy selection from the environment and from explicit settings, and the no-proxy rules.
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_http_client::client::proxy {
namespace {

using ovx::base::FixedEnvironment;

// "scheme://host:port/" of the proxy chosen for a destination, or "none".
std::string chosen(const ProxyMatcher& m, std::string_view scheme, std::string_view host = "example.com") {
  // An empty result from intercept means a direct connection; turning it into "none" lets the
  // tables below hold both outcomes as plain strings.
  auto i = m.intercept(scheme, host);
  return i ? i->uri.to_string() : "none";
}

// Each row gets its own matcher, built from fixed variables instead of the process environment,
// and is asked for both slots. A variable that fills the wrong slot therefore shows up as well as
// one that fills none.
TEST(ProxyEnvironment, VariablesAndFallbacks) {
  struct Case {
    const char* name;
    FixedEnvironment env;
    std::string http;
    std::string https;
  };
  std::vector<Case> cases;
  // The http column is "none" because HTTPS_PROXY fills the https slot alone; nothing here serves
  // plain http destinations.
  cases.push_back({"upper case wins", {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "none", "http://upper:1/"});
  cases.push_back({"lower case alone", {{"https_proxy", "http://lower:2"}}, "none", "http://lower:2/"});
  cases.push_back({"empty upper hides lower, all fills in",
                   {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}, {"ALL_PROXY", "http://all:3"}},
                   "http://all:3/", "http://all:3/"});
  // The same variables without ALL_PROXY: nothing fills the slot, and lower:2 must not come back
  // as a second choice.
  cases.push_back({"empty upper hides lower", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}}, "none", "none"});
  cases.push_back({"all for both", {{"ALL_PROXY", "http://all:3"}}, "http://all:3/", "http://all:3/"});
  cases.push_back({"host and port only", {{"HTTP_PROXY", "proxy.local:3128"}}, "http://proxy.local:3128/", "none"});
  cases.push_back({"path and query dropped", {{"HTTP_PROXY", "http://p:1/some/path?q=1"}}, "http://p:1/", "none"});
  // A value with an unsupported scheme leaves its slot unfilled instead of blocking it, so
  // ALL_PROXY still applies to http.
  cases.push_back({"unknown scheme falls back to all",
                   {{"HTTP_PROXY", "ftp://p:1"}, {"ALL_PROXY", "http://all:3"}}, "http://all:3/", "http://all:3/"});
  cases.push_back({"unknown scheme alone", {{"HTTP_PROXY", "ftp://p:1"}}, "none", "none"});
  cases.push_back({"no authority", {{"HTTP_PROXY", "http://"}}, "none", "none"});
  cases.push_back({"socks kept", {{"HTTPS_PROXY", "socks5://s:1080"}}, "none", "socks5://s:1080/"});
  // REQUEST_METHOD marks a CGI program, where request headers arrive as HTTP_ variables, so a
  // "Proxy" header would appear as HTTP_PROXY. The row expects no proxy at all, not even the one
  // in ALL_PROXY.
  cases.push_back({"CGI program", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://p:1"}, {"ALL_PROXY", "http://a:2"}}, "none", "none"});
  for (const Case& c : cases) {
    ProxyMatcher m = ProxyMatcher::build(ProxySource::environment(), c.env);
    EXPECT_EQ(chosen(m, "http"), c.http) << c.name;
    EXPECT_EQ(chosen(m, "https"), c.https) << c.name;
    // Holds in the rows with ALL_PROXY too: it stands in for the http and https slots and does not
    // extend to other schemes.
    EXPECT_EQ(chosen(m, "ftp"), "none") << c.name;
  }
}

// Texts a URI parser refuses: each gives no proxy for its slot, so ALL_PROXY takes over, and
// without it the request goes direct.
TEST(ProxyUrl, RefusedTextsGiveNoProxy) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Some rows sit right at a limit. 65536 is one above the largest port, and 18446744073709551696
  // is 2^64 + 80, which would pass as port 80 if the digits were summed in a wrapping 64-bit
  // integer. "%2:" and "%zz" are escapes without two hex digits.
  const Case cases[] = {
      {"IPv6 address without brackets", "http://::1:3128"},
      {"scheme without slashes", "http:proxy:3128"},
      {"two ports", "proxy:3128:99"},
      {"leading space", " http://p:1"},
      {"trailing tab", "http://p:1\t"},
      {"trailing line feed", "http://p:1\n"},
      {"space in the host", "http://pro xy:1"},
      {"control character in the host", "http://pro\x01xy:1"},
      {"non-ASCII host", "http://prox\xc3\xbc:1"},
      {"character outside a host name", "http://p^q:1"},
      {"broken escape in the host", "http://p%2:1"},
      {"empty host", "http://user@:1"},
      {"second @", "http://u@v@p:1"},
      {"space in the user information", "http://us er@p:1"},
      {"broken escape in the user information", "http://us%zzer@p:1"},
      {"port too large", "http://p:65536"},
      {"port overflowing", "http://p:18446744073709551696"},
      {"signed port", "http://p:+80"},
      {"port with a letter", "http://p:8o"},
      {"unclosed bracket", "http://[::1:1"},
      {"not IPv6 in brackets", "http://[10.0.0.1]:1"},
      {"bad IPv6 literal", "http://[::g]:1"},
      {"text after the bracket", "http://[::1]x:1"},
      {"space in the path", "http://p:1/a b"},
      {"bracket in the path", "http://p:1/[x]"},
      {"broken escape in the path", "http://p:1/a%4"},
      {"delete character in the query", "http://p:1/?q=\x7f"},
      {"non-ASCII in the query", "http://p:1/?q=\xc3\xbc"},
      {"second # in the fragment", "http://p:1/#a#b"},
      {"no authority", "socks5://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_proxy_url(c.text));
    // Both slots get the refused text while ALL_PROXY is valid, so the fallback is proved for each
    // slot separately.
    FixedEnvironment with_all{{"HTTP_PROXY", c.text}, {"HTTPS_PROXY", c.text}, {"ALL_PROXY", "http://all:3"}};
    ProxyMatcher m = ProxyMatcher::build(ProxySource::environment(), with_all);
    EXPECT_EQ(chosen(m, "http"), "http://all:3/");
    EXPECT_EQ(chosen(m, "https"), "http://all:3/");
    // With no ALL_PROXY to take over, the refused text must end in a direct connection, not in a
    // half-parsed proxy.
    FixedEnvironment alone{{"HTTP_PROXY", c.text}};
    EXPECT_EQ(chosen(ProxyMatcher::build(ProxySource::environment(), alone), "http"), "none");
  }
}

TEST(ProxyUrl, AcceptedForms) {
  struct Case {
    const char* name;
    const char* text;
    std::string uri;
    uint16_t port;
  };
  const Case cases[] = {
      {"no scheme means http", "proxy:3128", "http://proxy:3128/", 3128},
      {"scheme and host lower-cased", "HTTPS://Proxy.Example", "https://proxy.example/", 443},
      {"socks default port", "socks5h://s", "socks5h://s/", 1080},
      {"brackets kept", "http://[::1]:3128", "http://[::1]:3128/", 3128},
      {"IPv4-mapped literal", "http://[::FFFF:10.0.0.1]", "http://[::ffff:10.0.0.1]/", 80},
      {"IPv4 address", "http://10.0.0.1:8080", "http://10.0.0.1:8080/", 8080},
      {"empty port is the default", "http://p:", "http://p/", 80},
      {"leading zeros in the port", "http://p:00080", "http://p:80/", 80},
      {"largest port", "http://p:65535", "http://p:65535/", 65535},
      {"every host-name character", "http://a-b.c_d~e!$&'()*+,;=%41:1", "http://a-b.c_d~e!$&'()*+,;=%41:1/", 1},
      {"path, query and fragment dropped", "http://p:1/a:@%20/b?x=/?&y=%7e#f/?:@", "http://p:1/", 1},
      {"query without path", "http://p:1?x", "http://p:1/", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto i = parse_proxy_url(c.text);
    // ASSERT, not EXPECT, because the next lines dereference the result; a failure here ends the
    // whole test, so later rows do not run.
    ASSERT_TRUE(i);
    EXPECT_EQ(i->uri.to_string(), c.uri);
    EXPECT_EQ(i->uri.port, c.port);
  }
  // Escapes are decoded after the user information is split, so "%40" and "%3A" can carry the
  // separators themselves: the user is "a@b" and the password "c:d!$".
  auto escaped = parse_proxy_url("http://a%40b:c%3Ad!$@p:1");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->basic, "Basic YUBiOmM6ZCEk");  // base64("a@b:c:d!$")
}

TEST(ProxyEnvironment, OffNeverProxies) {
  FixedEnvironment env{{"ALL_PROXY", "http://all:3"}};
  EXPECT_EQ(chosen(ProxyMatcher::build(ProxySource::off(), env), "https"), "none");
}

TEST(ProxyCredentials, BasicValues) {
  // "us er" decoded, and a password that itself holds ":".
  auto i = parse_proxy_url("http://us%20er:pa:ss@p:8080");
  ASSERT_TRUE(i);
  // The split is at the first ":", which leaves "pa:ss" whole as the password.
  EXPECT_EQ(i->basic, "Basic " + std::string("dXMgZXI6cGE6c3M="));  // base64("us er:pa:ss")
  // User information does not appear in the proxy's URI text; it lives in the credential fields.
  EXPECT_EQ(i->uri.to_string(), "http://p:8080/");
  // Without a ":" the password is empty, but the separator is still encoded, as the Basic scheme
  // needs it.
  auto user_only = parse_proxy_url("http://alice@p:1");
  ASSERT_TRUE(user_only);
  EXPECT_EQ(user_only->basic, "Basic YWxpY2U6");  // base64("alice:")
  // SOCKS has its own login step instead of an HTTP header, so the pair is kept as separate user
  // and password and basic stays empty.
  auto socks = parse_proxy_url("socks5h://bob:secret@s:1");
  ASSERT_TRUE(socks);
  EXPECT_FALSE(socks->basic);
  ASSERT_TRUE(socks->socks_credentials);
  EXPECT_EQ(socks->socks_credentials->user, "bob");
  EXPECT_EQ(socks->socks_credentials->password, "secret");
  EXPECT_FALSE(parse_proxy_url("http://p:1")->basic);
}

TEST(ProxyExplicit, CredentialsInsertedOnlyWhenTheUrlHasNone) {
  // The URL carries no user information, so the separate pair is used, and all_traffic must give
  // it for both schemes.
  auto all = ProxyMatcher::build(ProxySource::explicit_proxy(ProxySource::Kind::all_traffic, "http://p:1",
                                                             ProxyCredentials{"u", "pw"}));
  for (auto scheme : {"http", "https"}) {
    auto i = all.intercept(scheme, "example.com");
    ASSERT_TRUE(i) << scheme;
    EXPECT_EQ(i->basic, "Basic dTpwdw==") << scheme;  // base64("u:pw")
  }
  // User information in the URL takes precedence over the separate pair: the result encodes
  // "me:x", not "u:pw". The https_only kind leaves http destinations direct.
  auto own = ProxyMatcher::build(ProxySource::explicit_proxy(ProxySource::Kind::https_only, "http://me:x@p:1",
                                                             ProxyCredentials{"u", "pw"}));
  EXPECT_EQ(own.intercept("https", "h")->basic, "Basic bWU6eA==");  // base64("me:x")
  EXPECT_FALSE(own.intercept("http", "h"));
  // A proxy text without a scheme is still accepted and used for http, but the separate pair is
  // not added to it, so basic stays empty.
  auto no_sep = ProxyMatcher::build(ProxySource::explicit_proxy(ProxySource::Kind::http_only, "p:1", ProxyCredentials{"u", "pw"}));
  ASSERT_TRUE(no_sep.intercept("http", "h"));
  EXPECT_FALSE(no_sep.intercept("http", "h")->basic);
  EXPECT_FALSE(no_sep.intercept("https", "h"));
}

TEST(NoProxy, Forms) {
  // Blanks around entries and the empty parts in ",, " are deliberate: they must neither spoil a
  // neighbouring entry nor match a host by themselves.
  FixedEnvironment env{{"ALL_PROXY", "http://p:1"},
                       {"NO_PROXY", " .corp.example , internal.test,10.0.0.0/8, 192.168.1.7 ,fd00::/8,host.test:8080,, "}};
  ProxyMatcher m = ProxyMatcher::build(ProxySource::environment(), env);
  struct Case {
    const char* host;
    bool bypassed;
  };
  for (Case c : std::vector<Case>{
           {"corp.example", true},         // a leading dot covers the domain itself
           {"a.b.corp.example", true},     // and every subdomain
           {"CORP.Example", true},         // ASCII case ignored
           {"notcorp.example", false},     // a longer name ending with the same letters
           {"internal.test", true},        // without a dot: the domain
           {"x.internal.test", true},      // and its subdomains
           {"xinternal.test", false},
           {"10.20.30.40", true},          // inside the network
           {"11.0.0.1", false},
           {"192.168.1.7", true},          // the address itself
           {"192.168.1.8", false},
           {"[fd00::1]", true},            // brackets removed before the check
           {"[fe80::1]", false},
           {"host.test", false},           // an entry with a port never matches
           {"example.com", false},
       }) {
    // ALL_PROXY covers every host in the table, so an empty result can come only from a no-proxy
    // entry; hence the negation.
    EXPECT_EQ(!m.intercept("https", c.host), c.bypassed) << c.host;
  }

  // The lower-case no_proxy is read when the upper-case name is absent.
  ProxyMatcher star = ProxyMatcher::build(ProxySource::environment(), FixedEnvironment{{"ALL_PROXY", "http://p:1"}, {"no_proxy", "*"}});
  EXPECT_FALSE(star.intercept("https", "anything.example"));
  // Loopback gets no built-in exception either; it is proxied unless an entry lists it.
  EXPECT_TRUE(star.intercept("https", "127.0.0.1"));  // "*" covers names, not addresses
  EXPECT_FALSE(m.intercept("https", ""));               // no host, no proxy
}

TEST(NoProxy, PartsTrimmedOfAllAsciiWhiteSpace) {
  // The separators include vertical tab and form feed, and the last part is white space alone, so
  // it trims down to an empty entry.
  FixedEnvironment env{{"ALL_PROXY", "http://p:1"},
                       {"NO_PROXY", "\r\n.corp.example\r\n,\v10.0.0.0/8\f,\t192.168.1.7\r,\n fd00::1 \v, \f\r\n\t\v "}};
  ProxyMatcher m = ProxyMatcher::build(ProxySource::environment(), env);
  for (auto host : {"a.corp.example", "10.1.2.3", "192.168.1.7", "[fd00::1]"}) {
    EXPECT_FALSE(m.intercept("https", host)) << host;
  }
  // Shows that the empty last entry does not act as a match for every host.
  EXPECT_TRUE(m.intercept("https", "example.com"));
}

// An entry covers hosts of its own address family only: an IPv4-mapped IPv6 host is no IPv4 host.
TEST(NoProxy, AddressFamiliesKeptApart) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool bypassed;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "[::ffff:10.1.2.3]", false},
      {"10.1.2.3", "[::ffff:10.1.2.3]", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"::/0", "10.1.2.3", false},
      {"::/0", "[::ffff:10.1.2.3]", true},
      {"::/0", "[2001:db8::1]", true},
      {"0.0.0.0/0", "[::1]", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"::ffff:10.1.2.3", "10.1.2.3", false},
      {"::ffff:0:0/96", "10.1.2.3", false},
      {"::ffff:10.1.2.3", "[::ffff:10.1.2.3]", true},
      {"128.0.0.0/1", "128.0.0.1", true},
      {"128.0.0.0/1", "127.255.255.255", false},
      {"10.0.0.0/32", "10.0.0.0", true},
      {"10.0.0.0/32", "10.0.0.1", false},
  };
  for (const Case& c : cases) {
    ProxyMatcher m = ProxyMatcher::build(ProxySource::environment(), FixedEnvironment{{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", c.no_proxy}});
    EXPECT_EQ(!m.intercept("https", c.host), c.bypassed) << c.no_proxy << " for " << c.host;
  }
}

}  // namespace
}  // namespace ovx_fernix_http_client::client::proxy
