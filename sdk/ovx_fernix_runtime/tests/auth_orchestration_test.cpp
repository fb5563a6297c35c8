/*
 * Checks how auth selection explains its failures, orders its options and reads an endpoint's auth
 * configuration, and how an endpoint is applied to a request. Each test builds its own inputs and
 * compares exact text where the wording matters, so a change to a message must be made here too.
 */
#include <gtest/gtest.h>

#include "sdk/ovx_fernix_runtime/client/orchestrator/auth.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/endpoints.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"

namespace ovx_fernix_runtime::client::orchestrator {
namespace {

using auth::ExploredList;
using auth::ExploreOutcome;
using auth::NoMatchingAuthSchemeError;
using ovx_fernix_types::Document;
using ovx_fernix_types::endpoint::Endpoint;
using ovx_fernix_types::endpoint::EndpointAuthScheme;
using ovx_fernix_runtime_api::client::auth::AuthSchemeId;
using ovx_fernix_runtime_api::client::auth::AuthSchemeOption;

using ovx_fernix_runtime::testing::display;

// These sentences are kept apart from the full messages so that a test can look for one alone or
// assert its absence. The leading space is part of each, since it follows another sentence.
constexpr std::string_view identity_sentence =
    " Be sure to set an identity, such as credentials, auth token, or other identity type that is required for this service.";
constexpr std::string_view hint_start = " If you intended to make an unauthenticated request, consider using `@optionalAuth`";
constexpr std::string_view truncated_sentence = " Note: there were other auth schemes that were evaluated that weren't listed here.";

TEST(NoMatchingAuthScheme, Messages) {
  EXPECT_EQ(display(NoMatchingAuthSchemeError(ExploredList())),
            "no auth options are available. This can happen if there's a problem with the service model, or if there is a codegen bug.");
  // When every explored scheme failed for want of registration, one general message replaces the
  // list of schemes.
  ExploredList unregistered;
  unregistered.push("a", ExploreOutcome::no_auth_scheme);
  unregistered.push("b", ExploreOutcome::no_auth_scheme);
  EXPECT_EQ(display(NoMatchingAuthSchemeError(unregistered)),
            "no auth schemes are registered. This can happen if there's a problem with the service model, or if there is a codegen bug.");

  // A single different outcome is enough to switch to the itemised message, which follows the
  // order of the pushes. The exact comparison also shows that no hint about unauthenticated
  // requests appears here.
  ExploredList mixed;
  mixed.push("x", ExploreOutcome::no_auth_scheme);
  mixed.push("y", ExploreOutcome::no_identity_resolver);
  EXPECT_EQ(display(NoMatchingAuthSchemeError(mixed)),
            "failed to select an auth scheme to sign the request with. \"x\" wasn't a valid option because no auth scheme was "
            "registered for it. \"y\" wasn't a valid option because there was no identity resolver for it." +
                std::string(identity_sentence));

  ExploredList identity_only;  // the hint, since nothing points at a registration problem
  identity_only.push("sigv4", ExploreOutcome::no_identity_resolver);
  std::string text = display(NoMatchingAuthSchemeError(identity_only));
  EXPECT_NE(text.find(std::string(identity_sentence) + std::string(hint_start)), std::string::npos) << text;
  // The added entry has the same outcome as the first, so only its id can be what removes the
  // hint.
  identity_only.push("noAuth", ExploreOutcome::no_identity_resolver);  // ... unless noAuth was among them
  EXPECT_EQ(display(NoMatchingAuthSchemeError(identity_only)).find(hint_start), std::string::npos);

  ExploredList endpoint_refused;
  endpoint_refused.push("sigv4", ExploreOutcome::missing_endpoint_config);
  text = display(NoMatchingAuthSchemeError(endpoint_refused));
  EXPECT_TRUE(text.ends_with(" for more details). This is likely a bug.")) << text;

  ExploredList nine;
  // Pushes s0 to s8. The list holds eight, so s8 is dropped and only sets the truncated flag; the
  // message must then end with the truncation note and not name s8.
  for (int i = 0; i < 9; ++i) nine.push(AuthSchemeId("s" + std::to_string(i)), ExploreOutcome::no_identity_resolver);
  EXPECT_EQ(nine.items().size(), 8u);
  EXPECT_TRUE(nine.truncated());
  text = display(NoMatchingAuthSchemeError(nine));
  EXPECT_TRUE(text.ends_with(truncated_sentence)) << text;
  EXPECT_EQ(text.find("\"s8\""), std::string::npos);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(unregistered),
            "ExploredList { items: [ExploredAuthOption { scheme_id: AuthSchemeId { scheme_id: \"a\" }, result: NoAuthScheme }, "
            "ExploredAuthOption { scheme_id: AuthSchemeId { scheme_id: \"b\" }, result: NoAuthScheme }], truncated: false }");
}

TEST(AuthPreference, StableByPositionThenTheRest) {
  auto ids = [](const std::vector<AuthSchemeOption>& options) {
    std::string out;
    for (const auto& o : options) out += std::string(o.scheme_id().as_str()) + " ";
    return out;
  };
  // The repeated y shows that one preference moves every option with that id and drops none.
  std::vector<AuthSchemeOption> options = {AuthSchemeOption("x"), AuthSchemeOption("y"), AuthSchemeOption("z"), AuthSchemeOption("y")};
  // Both y entries come forward, while x and z, which are not preferred, keep their relative order
  // behind them.
  EXPECT_EQ(ids(auth::reorder_by_preference(options, {"y"})), "y y x z ");
  EXPECT_EQ(ids(auth::reorder_by_preference(options, {"z", "x"})), "z x y y ");
  // A preference that matches no option leaves the order as it was.
  EXPECT_EQ(ids(auth::reorder_by_preference(options, {"w"})), "x y z y ");
  // Here x is listed at positions 0 and 2 and z at 1. Position 2 counts for x, so z comes first.
  EXPECT_EQ(ids(auth::reorder_by_preference(options, {"x", "z", "x"})), "z x y y ");  // the last listing counts
}

TEST(EndpointAuthConfig, Lookup) {
  Endpoint plain = Endpoint::builder().url("https://a.example").build().value();
  Endpoint typed = Endpoint::builder().url("https://a.example").auth_scheme(EndpointAuthScheme("sigv4", {})).build().value();
  Document::Object named;
  named["name"] = Document(std::string("sigv4a"));
  Document::Object unnamed;
  unnamed["name"] = Document(true);
  // The first three array entries are a string, an object without a name and an object whose name
  // is not a string. The lookup must pass over them and still reach the valid last one.
  Endpoint documented = Endpoint::builder()
                            .url("https://a.example")
                            .property("authSchemes", Document(Document::Array{Document(std::string("junk")), Document(Document::Object{}),
                                                                              Document(unnamed), Document(named)}))
                            .build()
                            .value();
  // The property is a string instead of an array, which must give its own error and not count as a
  // missing scheme.
  Endpoint broken = Endpoint::builder().url("https://a.example").property("authSchemes", Document(std::string("sigv4"))).build().value();

  // An endpoint that lists no schemes at all yields an empty configuration, not an error.
  EXPECT_TRUE(auth::endpoint_auth_config(plain, "sigv4")->is_empty());
  EXPECT_FALSE(auth::endpoint_auth_config(typed, "sigv4")->is_empty());
  // Once an endpoint does list schemes, asking for one that is not listed is an error.
  EXPECT_EQ(display(auth::endpoint_auth_config(typed, "bearer").error()), "missing endpoint config");
  EXPECT_TRUE(auth::endpoint_auth_config(typed, "noAuth")->is_empty());
  EXPECT_NE(auth::endpoint_auth_config(documented, "sigv4a")->get("name"), nullptr);
  EXPECT_EQ(display(auth::endpoint_auth_config(documented, "sigv4").error()), "missing endpoint config");
  EXPECT_EQ(display(auth::endpoint_auth_config(broken, "sigv4").error()), "expected an array for `authSchemes` in endpoint config");
  // The noAuth id succeeds even with the malformed property that makes the sigv4 lookup fail.
  EXPECT_TRUE(auth::endpoint_auth_config(broken, "noAuth")->is_empty());
}

TEST(ApplyEndpoint, PrefixUrlAndHeaders) {
  using ovx_fernix_runtime_api::http::HttpRequest;
  ovx_fernix_types::ConfigBag bag;
  bag.top_layer_mut().put(endpoints::EndpointPrefix("data."));
  HttpRequest request;
  // The request starts with only a path and query. Applying the endpoint must keep them and supply
  // the scheme and the host, with the prefix in front: data. and host.example give
  // data.host.example.
  ASSERT_TRUE(request.set_uri("/items?x=1"));
  (void)request.headers_mut().append(std::string("x-zone"), "old1");
  (void)request.headers_mut().append(std::string("x-zone"), "old2");
  Endpoint endpoint = Endpoint::builder()
                          .url("https://host.example")
                          .header("x-zone", "a")
                          .header("x-zone", "b\tc\x80")
                          .build()
                          .value();
  ASSERT_TRUE(endpoints::apply_endpoint(&request, endpoint, bag));
  EXPECT_EQ(request.uri().as_string(), "https://data.host.example/items?x=1");
  auto headers = request.headers().iter();
  // The request held old1 and old2 under the same name, so a size of 1 also shows that the
  // endpoint's values replace earlier ones. The assertion stops the test before the index below
  // could go out of range.
  ASSERT_EQ(headers.size(), 1u);  // the non-UTF-8 value is kept but not listed
  EXPECT_EQ(headers[0].second, "a");

  ovx_fernix_types::ConfigBag no_prefix;
  HttpRequest other;
  // A newline makes a header value invalid, whereas the tab in the earlier value was accepted.
  Endpoint bad_value = Endpoint::builder().url("https://host.example").header("x-zone", "a\nb").build().value();
  auto failed = endpoints::apply_endpoint(&other, bad_value, no_prefix);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display(*failed.error()), "invalid header value");
  Endpoint bad_url = Endpoint::builder().url("not a url").build().value();
  failed = endpoints::apply_endpoint(&other, bad_url, no_prefix);
  ASSERT_FALSE(failed);
  // Only the start is compared, up to the point where the text of the request begins.
  EXPECT_TRUE(display(*failed.error()).starts_with("failed to apply endpoint `not a url` to request `")) << display(*failed.error());
}

}  // namespace
}  // namespace ovx_fernix_runtime::client::orchestrator
