// Requests and responses between the SDK's types and the platform client's, and the connection
// record of a capture that holds no connection yet.
#include "sdk/ovx_fernix_http_client/conversion.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_http_client {
namespace {

// An extension type of the test's own; the number tells whether the extension that arrives is the
// one put in.
struct Marker {
  int value = 0;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const { return w.write("Marker"); }
};

// Follows one request through try_into_library_request and checks each part on the far side,
// extensions included, which travel beside the platform request and not in it.
TEST(Conversion, RequestKeepsRepeatedHeadersBodyAndExtensions) {
  sdk_http::HttpRequest request(ovx_fernix_types::SdkBody::from_string("payload"));
  ASSERT_TRUE(request.set_uri("https://service.example:8443/path?q=1"));
  request.set_method(sdk_http::Method::from_text("PUT").value());
  // The same name twice: a conversion that set headers instead of adding them would leave only
  // "two".
  ASSERT_TRUE(request.headers_mut().append("x-many", "one"));
  ASSERT_TRUE(request.headers_mut().append("x-many", "two"));
  request.add_extension(Marker{7});
  auto lib = try_into_library_request(std::move(request));
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->request.method, "PUT");
  EXPECT_EQ(lib->request.uri.to_string(), "https://service.example:8443/path?q=1");
  // Compares the order as well as the values.
  EXPECT_EQ(lib->request.headers.get_all("x-many"), (std::vector<std::string_view>{"one", "two"}));
  ASSERT_TRUE(lib->request.body);
  // "payload" is 7 bytes, and the length must be known without reading the body.
  EXPECT_EQ(lib->request.body->length(), 7u);
  ASSERT_TRUE(lib->extensions.get<Marker>());
  EXPECT_EQ(lib->extensions.get<Marker>()->value, 7);
}

// An empty SDK body must become a null body pointer, not a body of length zero.
TEST(Conversion, EmptyGetHasNoBody) {
  sdk_http::HttpRequest request;
  ASSERT_TRUE(request.set_uri("http://h/"));
  EXPECT_FALSE(try_into_library_request(std::move(request))->request.body);
}

// The SDK's parser has held a URI against the URI grammar, so what the platform client checks of
// it alone gives what its full checks give: the same URI, or the same refusal.
TEST(Conversion, TheSdkUriPartsNeedOnlyThePlatformsOwnChecks) {
  // Brings both outcomes to one string, so a single comparison covers the URI and the refusal's
  // text alike.
  auto text_of = [](const std::expected<ovx::http::Uri, ovx::http::Error>& u) {
    return u ? u->to_string() : "error: " + u.error().detail;
  };
  // The list mixes upper-case schemes and hosts, missing paths, IPv6 literals, user info, percent
  // escapes, empty and zero ports, and forms without a scheme or an authority.
  for (std::string_view text :
       {"HTTP://Example.COM:8080/a/b?c=d", "https://h", "http://h?x=1", "https://[2001:db8::1]:8443/x",
        "http://[2001:DB8::1]/", "http://a@[::1]:80/", "http://U:P@Host.Example/", "https://Ex%41mple:443?q",
        "http://h_~!$&'()*+,;=/p:@?q/?", "http://h:/", "ftp://h/", "http://h:0/", "http://[zz]/", "http://[1]/",
        "/origin/form", "?q", "host:443"}) {
    SCOPED_TRACE(text);
    auto sdk = ovx_fernix_http::Uri::parse(text);
    // The SDK parser has to accept every text here, so a refusal further down comes from the
    // platform's checks.
    ASSERT_TRUE(sdk);
    // A missing part goes on as empty text: "/origin/form" has neither scheme nor authority, and
    // both functions get "" for each.
    std::string_view scheme = sdk->scheme().value_or("");
    std::string_view authority = sdk->authority().value_or("");
    // Filled in place by the call below, and read only if that call succeeded.
    ovx::http::Uri filled;
    auto checked = ovx::http::fill_uri_from_checked_parts(filled, scheme, authority, sdk->path_and_query());
    EXPECT_EQ(checked ? filled.to_string() : "error: " + checked.error().detail,
              text_of(ovx::http::uri_from_parts(scheme, authority, sdk->path_and_query())));
  }
}

TEST(Conversion, UriThePlatformClientCannotAddressIsRefused) {
  sdk_http::HttpRequest request;
  // The SDK type accepts the ftp scheme; the refusal comes only with the conversion.
  ASSERT_TRUE(request.set_uri("ftp://h/file"));
  auto lib = try_into_library_request(std::move(request));
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().kind(), sdk_http::HttpError::Kind::invalid_uri);
  // Searches the whole chain, since the platform's text may stand in a source beneath the
  // HttpError.
  EXPECT_NE(ovx_fernix_types::error_chain_text(lib.error()).find("unsupported scheme"), std::string::npos);
}

// Builds a platform response by hand, with a connection record but no body, and checks that the
// conversion adds the path to the caller's extensions without displacing them.
TEST(Conversion, ResponseKeepsStatusHeadersAndExtensionsAndAddsThePath) {
  ovx::http::Response response;
  response.status = 503;
  response.headers.add("Retry-After", "1");
  response.headers.add("Set-Thing", "a");
  response.headers.add("Set-Thing", "b");
  auto tunnel = std::make_shared<ovx::http::ConnectionMetadata>();
  tunnel->path = ovx::http::ConnectPath::tunnel;
  response.connection = tunnel;
  sdk_http::Extensions extensions;
  extensions.insert(Marker{3});
  auto out = try_from_library_response(std::move(response), std::move(extensions));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status().as_u16(), 503);
  // Added as "Retry-After" and found in lower case, so the lookup does not depend on the case
  // sent.
  EXPECT_EQ(out->headers().get("retry-after"), "1");
  std::vector<std::string_view> things;
  out->headers().for_each_raw([&](std::string_view name, const sdk_http::HeaderValue& v) {
    // The comparison is exact, so the names must arrive in lower case although they were added as
    // "Set-Thing".
    if (name == "set-thing") things.push_back(v.bytes);
  });
  EXPECT_EQ(things, (std::vector<std::string_view>{"a", "b"}));
  ASSERT_TRUE(out->extensions().get<Marker>());
  ASSERT_TRUE(out->extensions().get<ConnectPathInner>());
  EXPECT_EQ(out->extensions().get<ConnectPathInner>()->kind, ConnectPathInner::Kind::tunnel);
}

// Each response carries the path of its own connection, also when responses of other paths came
// before; changing it in one response leaves the next one as received.
TEST(Conversion, EachResponseCarriesThePathOfItsConnection) {
  struct Case {
    std::string_view name;
    std::optional<ovx::http::ConnectPath> made;  // none: no connection record
    std::optional<std::string> credentials;       // the forwarding proxy's
    ConnectPathInner::Kind want;
  };
  // The order matters: direct cases follow a tunnel and a proxy with credentials, so a kind or
  // credentials left over from an earlier response would show in them.
  const Case cases[] = {{"no record", std::nullopt, std::nullopt, ConnectPathInner::Kind::direct},
                        {"tunnel", ovx::http::ConnectPath::tunnel, std::nullopt, ConnectPathInner::Kind::tunnel},
                        {"direct", ovx::http::ConnectPath::direct, std::nullopt, ConnectPathInner::Kind::direct},
                        {"http proxy", ovx::http::ConnectPath::http_proxy, std::nullopt, ConnectPathInner::Kind::http_proxy},
                        {"http proxy with credentials", ovx::http::ConnectPath::http_proxy, "Basic dTpw",
                         ConnectPathInner::Kind::http_proxy},
                        {"direct again", ovx::http::ConnectPath::direct, std::nullopt, ConnectPathInner::Kind::direct}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovx::http::Response response;
    response.status = 200;
    // Without a record the response's connection stays unset, and the path must still be there, as
    // direct.
    if (c.made) {
      auto record = std::make_shared<ovx::http::ConnectionMetadata>();
      record->path = *c.made;
      record->proxy_authorization = c.credentials;
      response.connection = record;
    }
    auto out = try_from_library_response(std::move(response), sdk_http::Extensions());
    ASSERT_TRUE(out);
    const ConnectPathInner* path = out->extensions().get<ConnectPathInner>();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->kind, c.want);
    // Compares optionals, so absent credentials must stay absent and not turn into an empty
    // string.
    EXPECT_EQ(path->auth, c.credentials);
    // Changes this response's path only. If responses shared one stored value, a later round would
    // find this text in the auth check above.
    out->extensions_mut().get_mut<ConnectPathInner>()->auth = "changed by a caller";
    EXPECT_EQ(out->extensions().get<ConnectPathInner>()->auth, "changed by a caller");
  }
}

// A fresh capture holds no connection, so there is no record to extract, and poisoning it must
// simply return.
TEST(Conversion, NoMetadataBeforeAConnectionIsAssigned) {
  auto capture = std::make_shared<ovx::http::ConnectionCapture>();
  EXPECT_FALSE(extract_connection_metadata(capture));
  capture->poison();  // nothing to poison: only a trace line
}

}  // namespace
}  // namespace ovx_fernix_http_client
