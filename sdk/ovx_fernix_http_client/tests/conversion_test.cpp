// Requests and responses between the SDK's types and the platform client's, and the connection
// record of a capture that holds no connection yet.
#include "sdk/ovx_fernix_http_client/conversion.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_http_client {
namespace {

struct Marker {
  int value = 0;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const { return w.write("Marker"); }
};

TEST(Conversion, RequestKeepsRepeatedHeadersBodyAndExtensions) {
  sdk_http::HttpRequest request(ovx_fernix_types::SdkBody::from_string("payload"));
  ASSERT_TRUE(request.set_uri("https://service.example:8443/path?q=1"));
  request.set_method(sdk_http::Method::from_text("PUT").value());
  ASSERT_TRUE(request.headers_mut().append("x-many", "one"));
  ASSERT_TRUE(request.headers_mut().append("x-many", "two"));
  request.add_extension(Marker{7});
  auto lib = try_into_library_request(std::move(request));
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->request.method, "PUT");
  EXPECT_EQ(lib->request.uri.to_string(), "https://service.example:8443/path?q=1");
  EXPECT_EQ(lib->request.headers.get_all("x-many"), (std::vector<std::string_view>{"one", "two"}));
  ASSERT_TRUE(lib->request.body);
  EXPECT_EQ(lib->request.body->length(), 7u);
  ASSERT_TRUE(lib->extensions.get<Marker>());
  EXPECT_EQ(lib->extensions.get<Marker>()->value, 7);
}

TEST(Conversion, EmptyGetHasNoBody) {
  sdk_http::HttpRequest request;
  ASSERT_TRUE(request.set_uri("http://h/"));
  EXPECT_FALSE(try_into_library_request(std::move(request))->request.body);
}

TEST(Conversion, UriThePlatformClientCannotAddressIsRefused) {
  sdk_http::HttpRequest request;
  ASSERT_TRUE(request.set_uri("ftp://h/file"));
  auto lib = try_into_library_request(std::move(request));
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().kind(), sdk_http::HttpError::Kind::invalid_uri);
  EXPECT_NE(ovx_fernix_types::error_chain_text(lib.error()).find("unsupported scheme"), std::string::npos);
}

TEST(Conversion, ResponseKeepsStatusHeadersAndExtensionsAndAddsThePath) {
  ovx::http::Response response;
  response.status = 503;
  response.headers.add("Retry-After", "1");
  response.headers.add("Set-Thing", "a");
  response.headers.add("Set-Thing", "b");
  auto tunnel = std::make_shared<ovx::http::ConnectionMetadata>();
  tunnel->is_proxied = true;
  tunnel->path = ovx::http::ConnectPath::tunnel;
  response.connection = tunnel;
  sdk_http::Extensions extensions;
  extensions.insert(Marker{3});
  auto out = try_from_library_response(std::move(response), std::move(extensions));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status().as_u16(), 503);
  EXPECT_EQ(out->headers().get("retry-after"), "1");
  std::vector<std::string_view> things;
  out->headers().for_each_raw([&](std::string_view name, const sdk_http::HeaderValue& v) {
    if (name == "set-thing") things.push_back(v.bytes);
  });
  EXPECT_EQ(things, (std::vector<std::string_view>{"a", "b"}));
  ASSERT_TRUE(out->extensions().get<Marker>());
  ASSERT_TRUE(out->extensions().get<ConnectPathInner>());
  EXPECT_EQ(out->extensions().get<ConnectPathInner>()->kind, ConnectPathInner::Kind::tunnel);
}

TEST(Conversion, NoMetadataBeforeAConnectionIsAssigned) {
  auto capture = std::make_shared<ovx::http::ConnectionCapture>();
  EXPECT_FALSE(extract_connection_metadata(capture));
  capture->poison();  // nothing to poison: only a trace line
}

}  // namespace
}  // namespace ovx_fernix_http_client
