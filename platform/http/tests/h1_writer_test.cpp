/*
 * Checks URL parsing and the HTTP/1.1 writers by comparing exact text. Table rows go through
 * parse_uri or uri_from_parts, and the resulting Uri feeds write_request_head, whose output must
 * match byte for byte. Refusals must come back as errors of kind user, which puts the fault in the
 * caller's input. The chunk writers and connect_request need no Uri and are checked directly.
 */
#include "platform/http/h1_writer.hpp"

#include <gtest/gtest.h>

namespace ovx::http::h1 {
namespace {

// Parses a URL the calling test expects to be good. The check is EXPECT because ASSERT needs a
// function returning void; after a failure the caller goes on with a default Uri, so value_or must
// stay.
Uri uri_of(std::string_view text) {
  auto u = parse_uri(text);
  EXPECT_TRUE(u) << u.error().display();
  return u.value_or(Uri{});
}

TEST(Uri, ParsesWhatRequestsNeed) {
  struct Case {
    const char* name;
    const char* text;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* authority;
    const char* path;
  };
  const Case cases[] = {
      {"explicit_port", "HTTP://Example.COM:8080/a/b?c=d#frag", "http", "example.com", 8080, "example.com:8080", "/a/b?c=d"},
      {"default_https", "https://h", "https", "h", 443, "h", "/"},
      {"query_only", "http://h?x=1", "http", "h", 80, "h", "/?x=1"},
      {"ipv6", "https://[2001:db8::1]:8443/x", "https", "[2001:db8::1]", 8443, "[2001:db8::1]:8443", "/x"},
      {"user_info_dropped", "http://user:pw@other@h/", "http", "h", 80, "h", "/"},
      {"escapes_kept", "http://h/my%20file.zip", "http", "h", 80, "h", "/my%20file.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uri u = uri_of(c.text);
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.authority(), c.authority);
    EXPECT_EQ(u.path_and_query, c.path);
  }
  // The host field keeps the brackets of an IPv6 literal, as the ipv6 row shows; bare_host() takes
  // them off.
  EXPECT_EQ(uri_of("https://[::1]/").bare_host(), "::1");
}

TEST(Uri, RefusesWhatCannotBeSent) {
  for (const char* text : {"example.com/x", "ftp://h/", "http://", "http://:80/", "http://h:0/", "http://h:65536/",
                           "http://h:8x/", "http://h/a b", "http://h/a\r\nX: y", "http://[::1/", "http://[zz]/",
                           "http://h_\"/", "http://::1:80/", "http://[::1]x/", "http://[]/", "http://h:+80/",
                           "http://a:b:80/", "http://u@/"}) {
    SCOPED_TRACE(text);
    auto u = parse_uri(text);
    // Must stop the test on a parsed URL, since error() may not be called on an expected that
    // holds a value.
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind, ErrorKind::user);
  }
}

// A URL split where parse_uri splits it gives the same URI or the same refusal, message included;
// parts split elsewhere are refused.
TEST(Uri, FromPartsAgreesWithTheParser) {
  // Turns either outcome into one string, so a single comparison covers both the URI and the
  // refusal's message.
  auto text_of = [](const std::expected<Uri, Error>& u) { return u ? u->to_string() : "error: " + u.error().detail; };
  for (std::string_view text : {"HTTP://Example.COM:8080/a/b?c=d#frag", "https://h", "http://h?x=1", "http://h#f",
                                "https://[2001:db8::1]:8443/x", "http://user:pw@other@h/", "ftp://h/", "http://:80/",
                                "http://h:0/", "http://h:65536/", "http://[zz]/", "http://h/a b", "http://h_/",
                                "http://U:P@Host.Example/", "http://[2001:DB8::1]/", "http://a@[::1]:80/", "http://h:/",
                                "http://H\"x:80/", "http://h:8X/", "http://[::1]x/", "https://Ex%41mple:443?q#f"}) {
    SCOPED_TRACE(text);
    // Each text in the list needs "://": the result of find is not checked, and npos + 3 would
    // wrap to 2.
    size_t colon = text.find("://");
    std::string_view rest = text.substr(colon + 3);
    size_t end = rest.find_first_of("/?#");
    if (end == std::string_view::npos) end = rest.size();
    auto parts = uri_from_parts(text.substr(0, colon), rest.substr(0, end), rest.substr(end));
    EXPECT_EQ(text_of(parts), text_of(parse_uri(text)));
  }
  struct Case {
    const char *name, *scheme, *authority, *path_and_query, *want;
  };
  const Case refused[] = {
      {"no_scheme", "", "h:443", "", "missing scheme in URL \"h:443\""},
      {"path_in_authority", "http", "h/x", "", "bad authority in URL \"http://h/x\""},
      {"path_without_slash", "http", "h", "x", "bad authority in URL \"http://hx\""},
      {"control_character", "http", "h", "/\r\n", "white space or control character in URL \"http://h/\r\n\""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto u = uri_from_parts(c.scheme, c.authority, c.path_and_query);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind, ErrorKind::user);
    EXPECT_EQ(u.error().detail, c.want);
  }
}

// One row for both tests of write_request_head. The refusal rows leave `want` empty, and it is not
// read there.
struct WriteCase {
  const char* name;
  const char* method;
  const char* uri;
  Headers headers;
  TargetForm form;
  BodyFraming framing;
  uint64_t length;
  const char* want;
};

TEST(RequestWriter, WritesHeads) {
  // A POST without a body still announces Content-Length: 0, while a GET writes no length. A
  // caller's "host" or "content-length" is matched without regard to case and replaces the
  // generated field instead of adding a second one.
  const WriteCase cases[] = {
      {"origin_form", "GET", "http://example.com:8080/a?b#f", {{"Accept", "*/*"}}, TargetForm::origin,
       BodyFraming::none, 0, "GET /a?b HTTP/1.1\r\nHost: example.com:8080\r\nAccept: */*\r\n\r\n"},
      {"absolute_form_through_proxy", "GET", "http://example.com/x?y", {}, TargetForm::absolute, BodyFraming::none, 0,
       "GET http://example.com/x?y HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      {"fixed_length", "PUT", "http://h/o", {}, TargetForm::origin, BodyFraming::content_length, 5,
       "PUT /o HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n"},
      {"post_without_body", "POST", "http://h/", {}, TargetForm::origin, BodyFraming::none, 0,
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"chunked", "POST", "http://h/", {}, TargetForm::origin, BodyFraming::chunked, 0,
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"callers_own_framing_kept", "PUT", "http://h/", {{"host", "alias"}, {"content-length", "3"}}, TargetForm::origin,
       BodyFraming::content_length, 3, "PUT / HTTP/1.1\r\nhost: alias\r\ncontent-length: 3\r\n\r\n"},
      {"repeated_values_kept", "GET", "http://h/", {{"X-A", "1"}, {"X-A", "2"}}, TargetForm::origin, BodyFraming::none,
       0, "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nX-A: 2\r\n\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Uri u = uri_of(c.uri);
    std::string out;
    auto r = write_request_head(out, {c.method, &u, &c.headers, c.form, c.framing, c.length});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(out, c.want);
  }
}

TEST(RequestWriter, RefusesFieldsThatWouldReframeTheMessage) {
  // A caller's framing field must agree with the framing asked for: Content-Length "3" passes
  // above with length 3, but "4" is refused here. The NUL row gives its size, 3, because a plain
  // literal would end at "a".
  const WriteCase cases[] = {
      {"crlf_in_value", "GET", "http://h/", {{"X-A", "1\r\nX-Injected: 2"}}, TargetForm::origin, BodyFraming::none, 0, ""},
      {"nul_in_value", "GET", "http://h/", {{"X-A", std::string("a\0b", 3)}}, TargetForm::origin, BodyFraming::none, 0, ""},
      {"space_in_name", "GET", "http://h/", {{"X A", "1"}}, TargetForm::origin, BodyFraming::none, 0, ""},
      {"method_not_token", "GE T", "http://h/", {}, TargetForm::origin, BodyFraming::none, 0, ""},
      {"length_differs", "PUT", "http://h/", {{"Content-Length", "4"}}, TargetForm::origin, BodyFraming::content_length, 3, ""},
      {"coding_on_fixed_length", "PUT", "http://h/", {{"Transfer-Encoding", "chunked"}}, TargetForm::origin,
       BodyFraming::content_length, 3, ""},
      {"length_on_chunked", "PUT", "http://h/", {{"Content-Length", "3"}}, TargetForm::origin, BodyFraming::chunked, 0, ""},
      {"length_without_body", "GET", "http://h/", {{"Content-Length", "3"}}, TargetForm::origin, BodyFraming::none, 0, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Uri u = uri_of(c.uri);
    // Text already in the buffer shows that a refusal neither clears it nor leaves part of a head
    // behind, even when the bad field comes after a valid request line.
    std::string out = "kept";
    auto r = write_request_head(out, {c.method, &u, &c.headers, c.form, c.framing, c.length});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::user);
    EXPECT_EQ(out, "kept");
  }
}

TEST(RequestWriter, WritesChunks) {
  std::string out;
  // 17 bytes, so the size line must read "11" in hexadecimal. An array, unlike a string literal,
  // adds no terminating NUL to the count.
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!'};
  append_chunk(out, hello);
  // An empty chunk must write nothing: a size of 0 would end the body early.
  append_chunk(out, {});
  append_last_chunk(out);
  EXPECT_EQ(out, "11\r\nhello world!!!!!!\r\n0\r\n\r\n");
}

TEST(ConnectRequest, WritesExactlyTheTunnelRequest) {
  EXPECT_EQ(connect_request("example.com", 8443, std::nullopt),
            "CONNECT example.com:8443 HTTP/1.1\r\nHost: example.com:8443\r\n\r\n");
  // The port is written even when it is 443, unlike in authority() for an https URL. The host
  // arrives with its brackets on.
  EXPECT_EQ(connect_request("[2001:db8::1]", 443, "Basic dTpw"),
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
  // Credentials that would inject a field of their own are refused, not written.
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL: "Basic\0x"sv has 7 characters, where a const
  // char* would be read as the 5 of "Basic".
  for (std::string_view bad : {"Basic dTpw\r\nX-Injected: 1"sv, "Basic dTpw\nX"sv, "Basic\0x"sv}) {
    auto refused = connect_request("example.com", 443, bad);
    ASSERT_FALSE(refused) << *refused;
    EXPECT_EQ(refused.error().kind, ErrorKind::user);
  }
}

}  // namespace
}  // namespace ovx::http::h1
