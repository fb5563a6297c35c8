/*
 * Checks how signing settings are resolved from plain values, without a request or a signer.
 * Endpoint properties, the operation's configuration and the caller's name and region go in, and
 * the resulting configuration or a typed error comes out. The second test follows options into
 * signer settings, applies clock skew to the signing time and captures the log to check the expiry
 * warning.
 */
#include "sdk/ovx_runtime/auth/sigv4.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"

namespace s4 = ovx_runtime::auth::sigv4;
using Kind = s4::SigV4SignerError::Kind;
using List = std::vector<std::optional<std::string>>;

TEST(SigV4Config, NameRegionAndRegionSetPrecedence) {
  s4::SigV4OperationSigningConfig op;
  auto c = s4::effective_signing_config({}, op, "quarn", "us-west-2").value();
  EXPECT_EQ(c.name, "quarn");
  EXPECT_EQ(c.region, "us-west-2");
  // The endpoint's region replaces the one passed in.
  c = s4::effective_signing_config({{"signingRegion", std::string("us-east-1")}}, op, "quarn", "us-west-2").value();
  EXPECT_EQ(c.region, "us-east-1");
  // A property that is present with the wrong type is an error; it does not fall back to the name
  // passed in.
  auto bad = s4::effective_signing_config({{"signingName", s4::OtherValue{}}}, op, "quarn", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "unexpected type for `signingName` in endpoint auth scheme config");

  s4::AuthSchemeProperties star = {{"signingRegionSet", List{"*"}}};
  // The fourth argument, when set, wins over the endpoint's list. The next check leaves it out, so
  // the list wins over the fifth argument.
  EXPECT_EQ(s4::effective_signing_config_v4a(star, op, "n", "us-west-2", std::nullopt)->region_set, "us-west-2");
  EXPECT_EQ(s4::effective_signing_config_v4a(star, op, "n", std::nullopt, "r")->region_set, "*");
  // Empty elements are skipped and the rest joined by commas in their order.
  EXPECT_EQ(s4::effective_signing_config_v4a({{"signingRegionSet", List{"us-east-1", std::nullopt, "ap-south-1"}}}, op, "n",
                                             std::nullopt, std::nullopt)
                ->region_set,
            "us-east-1,ap-south-1");
  // With neither a set nor an endpoint list, the single region in the last argument becomes the
  // set.
  EXPECT_EQ(s4::effective_signing_config_v4a({}, op, "n", std::nullopt, "us-east-1")->region_set, "us-east-1");
  // The list must be a list: plain text is refused even though the fourth argument would have
  // decided the result.
  auto text_set = s4::effective_signing_config_v4a({{"signingRegionSet", std::string("us-east-1")}}, op, "n", "bag", std::nullopt);
  ASSERT_FALSE(text_set);
  EXPECT_EQ(text_set.error().kind, Kind::BadTypeInEndpointAuthSchemeConfig);
}

TEST(SigV4Config, OptionsSettingsAndTime) {
  s4::SigningOptions o;
  // The property disables and the option enables, so the value is inverted: true turns double
  // encoding off.
  EXPECT_FALSE(s4::endpoint_signing_options({{"disableDoubleEncoding", true}}, o)->double_uri_encode);
  EXPECT_TRUE(s4::endpoint_signing_options({{"disableDoubleEncoding", false}}, o)->double_uri_encode);
  EXPECT_FALSE(s4::endpoint_signing_options({{"disableNormalizePath", true}}, o)->normalize_uri_path);
  // The text "true" is not accepted as a boolean.
  EXPECT_FALSE(s4::endpoint_signing_options({{"disableDoubleEncoding", std::string("true")}}, o).has_value());

  o.double_uri_encode = false;
  o.omit_session_token = true;
  o.signature_type = s4::SignaturePlacement::HttpRequestQueryParams;
  auto s = s4::signing_settings(o);
  EXPECT_EQ(s.percent_encoding_mode, ovx_sigv4::http_request::PercentEncodingMode::Single);
  EXPECT_EQ(s.session_token_mode, ovx_sigv4::http_request::SessionTokenMode::Exclude);
  EXPECT_EQ(s.signature_location, ovx_sigv4::http_request::SignatureLocation::QueryParams);
  EXPECT_EQ(s.excluded_headers->size(), 4u);

  auto noon = ovx::base::SystemTime::from_unix(1740830400);
  using P = s4::SignaturePlacement;
  // 1500 ms is split into one whole second and 500,000,000 ns.
  EXPECT_EQ(s4::signing_time(noon, ovx_runtime::service_clock_skew::ClockSkew{1500}, P::HttpRequestHeaders),
            ovx::base::SystemTime::from_unix(1740830401, 500'000'000));
  EXPECT_EQ(s4::signing_time(noon, ovx_runtime::service_clock_skew::ClockSkew{-250}, P::HttpRequestHeaders),
            ovx::base::SystemTime::from_unix(1740830399, 750'000'000));
  // For a signature in the query the skew is ignored and the time stays at noon.
  EXPECT_EQ(s4::signing_time(noon, ovx_runtime::service_clock_skew::ClockSkew{1500}, P::HttpRequestQueryParams), noon);

  auto sink = std::make_shared<ovx::base::log::CaptureSink>();
  // Captures log records for the rest of this test, so it must be in place before the call that
  // warns.
  ovx::base::log::ScopedSink scope(sink);
  // The signature would last 900 s but the credentials end after 300 s, so the function warns and
  // returns true.
  EXPECT_TRUE(s4::warn_if_expires_after_credentials(noon, ovx::base::Duration::seconds(900),
                                                    noon.checked_add(ovx::base::Duration::seconds(300)),
                                                    "ovx_runtime::auth::sigv4"));
  ASSERT_EQ(sink->records().size(), 1u);
  EXPECT_EQ(sink->records()[0].fields.at(0).name, "EXPIRATION_WARNING");
  // Without a lifetime for the signature there is nothing to compare, so no warning is given even
  // for credentials that end right now.
  EXPECT_FALSE(s4::warn_if_expires_after_credentials(noon, std::nullopt, noon, "ovx_runtime::auth::sigv4"));
  EXPECT_EQ(s4::SigV4SignerError(Kind::MissingOperationSigningConfig).to_string(), "missing operation signing config");
}
