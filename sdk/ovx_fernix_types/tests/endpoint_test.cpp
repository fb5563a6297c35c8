/*
 * Checks the endpoint value built from a URL, headers, properties and auth schemes, and the error
 * and parameter types used when resolving one. The builder reports a missing URL when build is
 * called, and the finished value is compared through lookups and its full diagnostic text.
 * Resolver parameters and their extra properties are found by C++ type.
 */
#include "sdk/ovx_fernix_types/endpoint.hpp"

#include <gtest/gtest.h>


namespace ovx_fernix_types::endpoint {
namespace {

TEST(Endpoint, BuilderAndAuthSchemeSettings) {
  auto missing = Endpoint::builder().build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "URL was unset");

  // Repeating a header keeps both values in order, and repeating a scheme property keeps both
  // pairs, as the printed text shows.
  auto built = Endpoint::builder()
                   .url("https://svc.example/base")
                   .header("x-a", "1")
                   .header("x-a", "2")
                   .property("authSchemes", Document(Document::Array{}))
                   .auth_scheme(EndpointAuthScheme("sigv4", {{"signingName", Document::from_text("svc")},
                                                             {"signingName", Document::from_text("second")}}))
                   .build();
  ASSERT_TRUE(built);
  const EndpointAuthScheme& scheme = built->auth_schemes().at(0);
  EXPECT_EQ(*scheme.get("signingName"), Document::from_text("svc"));  // the first match
  EXPECT_EQ(scheme.get("signingname"), nullptr);                       // exact, not case-insensitive
  // A name that is merely a prefix of a stored one must not match.
  EXPECT_EQ(scheme.get("signingNam"), nullptr);
  EXPECT_EQ(diagnostic_text(*built),
            "Endpoint { url: \"https://svc.example/base\", headers: {\"x-a\": [\"1\", \"2\"]}, properties: "
            "{\"authSchemes\": Array([])}, auth_schemes: [EndpointAuthScheme { name: \"sigv4\", properties: [(\"signingName\", "
            "String(\"svc\")), (\"signingName\", String(\"second\"))] }] }");
}

TEST(Endpoint, ResolverErrorAndParams) {
  auto e = ResolveEndpointError::message("no region").with_source(message_error("cause"));
  // The cause stays out of the error's own text and is reached through source().
  EXPECT_EQ(e.to_string(), "no region");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->to_string(), "cause");

  struct Params {
    int region = 3;
    WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Params").field("region", region).finish(); }
  };
  auto params = EndpointResolverParams::make(Params{});
  EXPECT_EQ(params.get<Params>()->region, 3);
  EXPECT_EQ(params.get<int>(), nullptr);
  params.set_property(std::string("one"));
  // Properties are keyed by type, so the second string replaces the first.
  params.set_property(std::string("two"));
  EXPECT_EQ(*params.get_property<std::string>(), "two");
}

}  // namespace
}  // namespace ovx_fernix_types::endpoint
