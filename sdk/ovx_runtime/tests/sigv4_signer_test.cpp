/*
 * Runs the SigV4 and SigV4a signers on real request objects and checks what they write, which
 * error they return and what they log. The helpers build the inputs: an identity, runtime
 * components whose clock stands at noon, a config bag and a request. Signing reads the endpoint
 * properties and the bag, then changes the request in place, so the tests inspect the request
 * afterwards. Later tests cover the auth schemes and the channel through which a signer hands the
 * body encoder a chunk signer. That channel needs a living receiver when the request is signed.
 */
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_runtime/auth/sigv4a.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_runtime/content_encoding.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "sdk/ovx_types/types.hpp"

namespace s4 = ovx_runtime::auth::sigv4;
namespace s4a = ovx_runtime::auth::sigv4a;
using Kind = s4::SigV4SignerError::Kind;
using ovx::base::SystemTime;
using ovx_fernix_runtime_api::client::auth::SchemeEndpointConfig;
using ovx_fernix_runtime_api::client::identity::Identity;
using ovx_fernix_runtime_api::http::HttpRequest;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::Document;
using ovx_fernix_types::endpoint::EndpointAuthScheme;

namespace {

// 2025-03-01T12:00:00Z
const SystemTime noon = SystemTime::from_unix(1740830400);

// Without arguments the identity has no expiry and no session token, so neither a warning nor a
// token header gets in the way of the other checks.
Identity credentials(std::optional<SystemTime> expiry = std::nullopt, std::optional<std::string_view> token = std::nullopt) {
  return ovx_credential_types::identity_from_credentials(
      ovx_credential_types::Credentials("AKID", "SECRETKEY", token, expiry, "test"));
}

ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents components() {
  auto b = ovx_fernix_runtime_api::testing::complete_builder("test");
  // Replaces the builder's time source so that the dates in signatures are known: 20250301T120000Z
  // unless a skew applies.
  b.set_time_source(ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::StaticTimeSource(noon)));
  return std::move(b).build().value();
}

// Holds the three values that header signing needs: a name, a region and the operation's
// configuration. Tests that expect a missing value build their own bag instead.
ConfigBag bag_with(s4::SigV4OperationSigningConfig config = {}) {
  ConfigBag bag;
  ovx_fernix_types::Layer client("client");
  client.put(ovx_types::SigningName{"quarn"}).put(ovx_types::SigningRegion{"us-west-2"}).put(std::move(config));
  bag.push_layer(std::move(client));
  return bag;
}

HttpRequest request(std::string_view uri = "https://svc.example.com/p", std::string body = "{}") {
  HttpRequest r(ovx_fernix_types::SdkBody::from_string(std::move(body)));
  // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_TRUE(r.set_uri(uri));
  return r;
}

// "AKID/<scope>" of the authorization header or the credential parameter.
std::string scope_of(const HttpRequest& r) {
  // Falls back to the URI for a presigned request, where the slashes of the scope appear as %2F.
  // The scope ends at the comma of the header or at the ampersand of the query. A request with no
  // "AKID" at all makes substr throw.
  std::string_view text = r.headers().get("authorization").value_or(r.uri().as_string());
  auto from = text.find("AKID");
  auto to = text.find_first_of(",&", from);
  return std::string(text.substr(from, to - from));
}

// Owns the endpoint scheme that config() is built from. The tests keep it in a named variable, so
// the scheme outlives the signing call that uses its configuration.
struct Props {
  EndpointAuthScheme scheme;
  explicit Props(std::vector<std::pair<std::string, Document>> e) : scheme("sigv4", std::move(e)) {}
  SchemeEndpointConfig config() const { return SchemeEndpointConfig(scheme); }
};

// Turns a result into plain text so that success and each error can be compared in the same way;
// success reads "ok".
std::string error_text(const std::expected<void, ovx_fernix_types::BoxError>& r) {
  return r ? "ok" : r.error()->to_string();
}

}  // namespace

// The signing name and region come from the endpoint, else the bag; each failure names its cause,
// and the operation's configuration is checked before any endpoint property.
TEST(SigV4Signer, NameAndRegionPrecedenceAndFailures) {
  s4::SigV4Signer signer;
  auto rc = components();
  auto id = credentials();
  struct Row {
    std::vector<std::pair<std::string, Document>> props;
    std::string expect;  // the scope, or the error text
  };
  // The first row takes both values from the bag. The next two replace the region or the name
  // alone, which shows that each is looked up separately. The last three have a wrong type, which
  // is an error and not a reason to fall back to the bag.
  const Row rows[] = {
      {{}, "AKID/20250301/us-west-2/quarn/ovx4_request"},
      {{{"signingRegion", Document(std::string("us-east-1"))}}, "AKID/20250301/us-east-1/quarn/ovx4_request"},
      {{{"signingName", Document(std::string("other"))}}, "AKID/20250301/us-west-2/other/ovx4_request"},
      {{{"signingName", Document(ovx_fernix_types::Number::pos_int(3))}},
       "unexpected type for `signingName` in endpoint auth scheme config"},
      {{{"signingRegion", Document(true)}}, "unexpected type for `signingRegion` in endpoint auth scheme config"},
      {{{"disableDoubleEncoding", Document(std::string("true"))}},
       "unexpected type for `disableDoubleEncoding` in endpoint auth scheme config"},
  };
  for (const Row& row : rows) {
    Props props(row.props);
    // Each row gets its own bag and request, since signing changes the request.
    ConfigBag bag = bag_with();
    HttpRequest r = request();
    auto result = signer.sign_request(r, id, props.config(), rc, bag);
    EXPECT_EQ(result ? scope_of(r) : error_text(result), row.expect);
  }

  // Two things are wrong here, a boolean name and an empty bag. The error names the missing
  // configuration, which proves which check comes first.
  Props bad({{"signingName", Document(false)}});
  ConfigBag empty;
  HttpRequest r = request();
  EXPECT_EQ(error_text(signer.sign_request(r, id, bad.config(), rc, empty)), "missing operation signing config");
  // A failed call must leave no signature behind.
  EXPECT_FALSE(r.headers().contains("authorization"));

  // The configuration is present and the region alone is missing, so the error is about the
  // region. The bag after it does the same for the name.
  ConfigBag no_region;
  no_region.top_layer_mut().put(s4::SigV4OperationSigningConfig{}).put(ovx_types::SigningName{"quarn"});
  EXPECT_EQ(error_text(signer.sign_request(r, id, {}, rc, no_region)), "missing signing region");
  ConfigBag no_name;
  no_name.top_layer_mut().put(s4::SigV4OperationSigningConfig{}).put(ovx_types::SigningRegion{"r"});
  EXPECT_EQ(error_text(signer.sign_request(r, id, {}, rc, no_name)), "missing signing name");

  // Not credentials: the identity's own text, secrets redacted.
  struct BearerToken {
    // This text is what the signer quotes in its error, so the type itself decides what is shown
    // of the token.
    ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
      return w.record("Token").field("token", ovx_fernix_types::Verbatim{"** redacted **"}).finish();
    }
  };
  // Wraps a type that is not a set of credentials, which the signer finds out when it looks inside
  // the identity.
  auto token = Identity::make(BearerToken{}, std::nullopt);
  ConfigBag bag = bag_with();
  EXPECT_EQ(error_text(signer.sign_request(r, token, {}, rc, bag)),
            "wrong identity type for SigV4/sigV4a. Expected OVX credentials but got `" +
                ovx_fernix_types::diagnostic_text(token) + "`");
  // Both signers must report a wrong identity with the same words.
  EXPECT_EQ(error_text(s4a::SigV4aSigner().sign_request(r, token, {}, rc, bag)),
            error_text(signer.sign_request(r, token, {}, rc, bag)));
}

TEST(SigV4Signer, EndpointOptionsAndSettings) {
  s4::SigningOptions o;
  Props off({{"disableDoubleEncoding", Document(true)}});
  Props on({{"disableDoubleEncoding", Document(false)}});
  Props no_normalise({{"disableNormalizePath", Document(true)}});
  // There are two layers to unwrap: the outer one holds an error for a badly typed property, the
  // inner one is empty when the endpoint replaces nothing.
  EXPECT_FALSE(s4::endpoint_signing_options(off.config(), o).value()->double_uri_encode);
  EXPECT_TRUE(s4::endpoint_signing_options(on.config(), o).value()->double_uri_encode);
  EXPECT_FALSE(s4::endpoint_signing_options(no_normalise.config(), o).value()->normalize_uri_path);
  // With no endpoint properties the inner value is empty, which tells the caller to keep the
  // operation's options.
  EXPECT_FALSE(s4::endpoint_signing_options({}, o).value().has_value());

  // Without a replacing value the operation's configuration is used in place.
  ConfigBag plain;
  plain.top_layer_mut().put(s4::SigV4OperationSigningConfig{"r", std::nullopt, "n", {}});
  auto same = s4::effective_signing_config({}, plain).value();
  EXPECT_FALSE(same.is_copy());
  // The address is the one stored in the bag, so the result is a reference into it and the bag
  // must outlive the result.
  EXPECT_EQ(&same.get(), plain.load<s4::SigV4OperationSigningConfig>());

  // The options are set away from the values the endpoint checks started with, so each setting
  // below has to come from its option.
  o.double_uri_encode = false;
  o.omit_session_token = true;
  o.content_sha256_header = true;
  o.signature_type = s4::SignaturePlacement::HttpRequestQueryParams;
  auto s = s4::signing_settings(o);
  namespace hr = ovx_sigv4::http_request;
  EXPECT_EQ(s.percent_encoding_mode, hr::PercentEncodingMode::Single);
  EXPECT_EQ(s.session_token_mode, hr::SessionTokenMode::Exclude);
  EXPECT_EQ(s.payload_checksum_kind, hr::PayloadChecksumKind::XVqzSha256);
  EXPECT_EQ(s.signature_location, hr::SignatureLocation::QueryParams);
  EXPECT_EQ(s.excluded_headers->size(), 4u);
}

// The skew moves header signatures only; a presigned query keeps the clock's time.
TEST(SigV4Signer, SkewCorrectedTime) {
  using P = s4::SignaturePlacement;
  using ovx_runtime::service_clock_skew::ClockSkew;
  EXPECT_EQ(s4::signing_time(noon, ClockSkew{1500}, P::HttpRequestHeaders), SystemTime::from_unix(1740830401, 500'000'000));
  EXPECT_EQ(s4::signing_time(noon, ClockSkew{-250}, P::HttpRequestHeaders), SystemTime::from_unix(1740830399, 750'000'000));
  EXPECT_EQ(s4::signing_time(noon, ClockSkew{1500}, P::HttpRequestQueryParams), noon);

  s4::SigV4Signer signer;
  auto rc = components();
  auto id = credentials();
  ConfigBag bag = bag_with();
  // The skew is in milliseconds, so 10,000 moves the signing time from 12:00:00 to 12:00:10.
  bag.top_layer_mut().put(ovx_runtime::AttemptSkew{{10'000}});
  HttpRequest r = request();
  ASSERT_TRUE(signer.sign_request(r, id, {}, rc, bag));
  EXPECT_EQ(r.headers().get("x-vqz-date"), "20250301T120010Z");
}

// In-memory bytes are signed, streams are unsigned payloads, the operation's override wins and the
// bag's override wins over everything (with a trace).
TEST(SigV4Signer, BodyToSign) {
  s4::SigV4Signer signer;
  auto rc = components();
  auto id = credentials();
  s4::SigV4OperationSigningConfig with_hash;
  // Makes the signer write the payload hash into a header, where the lambda below can read what
  // was signed.
  with_hash.signing_options.content_sha256_header = true;
  // Takes the request and the bag by value, so each call signs its own copy and no header from an
  // earlier call can be read by mistake.
  auto signed_hash = [&](HttpRequest r, ConfigBag bag) {
    EXPECT_TRUE(signer.sign_request(r, id, {}, rc, bag));
    return std::string(r.headers().get("x-vqz-content-sha256").value_or(""));
  };
  // SHA-256 of "{}"
  EXPECT_EQ(signed_hash(request(), bag_with(with_hash)), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // A body wrapped in another body counts as a stream even though it is empty, because its bytes
  // are not at hand in memory.
  HttpRequest stream(ovx_fernix_types::SdkBody::from_body(std::make_unique<ovx_fernix_types::SdkBody>(ovx_fernix_types::SdkBody::empty())));
  ASSERT_TRUE(stream.set_uri("https://svc.example.com/"));
  EXPECT_EQ(signed_hash(std::move(stream), bag_with(with_hash)), "UNSIGNED-PAYLOAD");
  // Keeps the hash header switched on and adds an override, which is chosen although the body "{}"
  // could have been hashed.
  auto overridden = with_hash;
  overridden.signing_options.payload_override = ovx_sigv4::http_request::StreamingSignedPayloadTrailer{};
  EXPECT_EQ(signed_hash(request(), bag_with(overridden)), "STREAMING-OVX4-HMAC-SHA256-PAYLOAD-TRAILER");

  auto sink = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope(sink);
  ConfigBag bag = bag_with(overridden);
  // The operation's trailer override is still in this bag, so "abc" in the header shows that the
  // bag's override beats it. The precomputed text is written as it stands.
  bag.top_layer_mut().put(s4::SignedBodyOverride{ovx_sigv4::http_request::Precomputed{"abc"}});
  EXPECT_EQ(signed_hash(request(), std::move(bag)), "abc");
  EXPECT_TRUE(sink->contains(ovx::base::log::Level::trace, "ovx_runtime::auth::sigv4",
                             "payload signing was overridden, now set to Precomputed(\"abc\")"));
}

// Headers are replaced, not added; query parameters follow the existing ones; the token-name hook
// renames the token or ends the call with its error, leaving the request untouched.
TEST(SigV4Signer, SignaturePlacementAndHooks) {
  s4::SigV4Signer signer;
  auto rc = components();
  auto id = credentials(std::nullopt, "TOKEN");
  HttpRequest r = request();
  // Stands for a value left from earlier, which signing must replace.
  ASSERT_TRUE(r.headers_mut().append(std::string("authorization"), "old"));
  ConfigBag bag = bag_with();
  ASSERT_TRUE(signer.sign_request(r, id, {}, rc, bag));
  // Signing the same request a second time, as a retry might, must not add another header.
  ASSERT_TRUE(signer.sign_request(r, id, {}, rc, bag));
  int authorizations = 0;
  // Adds one for each header whose name matches, so a leftover value would make the count two.
  for (auto [n, v] : r.headers().iter()) authorizations += n == "authorization";
  EXPECT_EQ(authorizations, 1);
  EXPECT_TRUE(r.headers().get("authorization")->starts_with("OVX4-HMAC-SHA256 Credential=AKID/"));

  s4::SigV4OperationSigningConfig presign;
  presign.signing_options.signature_type = s4::SignaturePlacement::HttpRequestQueryParams;
  // Sets how long the presigned URL stays valid; the expiry belongs to query signatures.
  presign.signing_options.expires_in = ovx::base::Duration::seconds(900);
  // The existing query has an escaped slash, which must come out unchanged and not as %252F.
  HttpRequest q = request("https://svc.example.com/p?a=1&b=x%2Fy");
  ConfigBag qbag = bag_with(presign);
  // A skew of ten seconds is present on purpose: the date below still reads 120000Z, since query
  // signatures ignore it.
  qbag.top_layer_mut().put(ovx_runtime::AttemptSkew{{10'000}});
  ASSERT_TRUE(signer.sign_request(q, id, {}, rc, qbag));
  std::string_view uri = q.uri().as_string();
  // Checks the start of the URI as one string, so the order is part of the check: old parameters
  // first, then algorithm, credential and date.
  EXPECT_TRUE(uri.starts_with("https://svc.example.com/p?a=1&b=x%2Fy&X-Vqz-Algorithm=OVX4-HMAC-SHA256&X-Vqz-Credential="
                              "AKID%2F20250301%2Fus-west-2%2Fquarn%2Fovx4_request&X-Vqz-Date=20250301T120000Z&"))
      << uri;
  EXPECT_NE(uri.find("&X-Vqz-Signature="), std::string_view::npos);
  EXPECT_FALSE(q.headers().contains("authorization"));

  ConfigBag renamed = bag_with();
  // The hook returns a result around an optional name, so it can name a header or fail.
  auto rename = std::make_shared<const s4::SessionTokenNameOverride::Fn>(
      [](const auto&, const ConfigBag&) -> std::expected<std::optional<std::string_view>, ovx_fernix_types::BoxError> {
        return std::optional<std::string_view>("x-own-token");
      });
  renamed.top_layer_mut().put(s4::SessionTokenNameOverride{rename});
  HttpRequest t = request();
  ASSERT_TRUE(signer.sign_request(t, id, {}, rc, renamed));
  // The token moves to the new header, and the usual one must be absent so that it is not sent
  // twice.
  EXPECT_EQ(t.headers().get("x-own-token"), "TOKEN");
  EXPECT_FALSE(t.headers().contains("x-vqz-security-token"));

  ConfigBag failing = bag_with();
  auto refuse = std::make_shared<const s4::SessionTokenNameOverride::Fn>(
      [](const auto&, const ConfigBag&) -> std::expected<std::optional<std::string_view>, ovx_fernix_types::BoxError> {
        return std::unexpected(ovx_fernix_types::message_error("no token name"));
      });
  failing.top_layer_mut().put(s4::SessionTokenNameOverride{refuse});
  HttpRequest u = request();
  // The hook's error comes back with its own text and no wrapping.
  EXPECT_EQ(error_text(signer.sign_request(u, id, {}, rc, failing)), "no token name");
  // Not even the date header is set, so the hook runs before the request is changed.
  EXPECT_TRUE(u.headers().is_empty());
}

// A presigned request that outlives the credentials is signed, with one warning.
TEST(SigV4Signer, ExpiryWarning) {
  auto sink = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scope(sink);
  auto rc = components();
  s4::SigV4OperationSigningConfig presign;
  // The sigv4a signer fails without a region set, and bag_with supplies no SigningRegionSet. The
  // sigv4 signer accepts the same configuration.
  presign.region_set = "*";
  presign.signing_options.signature_type = s4::SignaturePlacement::HttpRequestQueryParams;
  presign.signing_options.expires_in = ovx::base::Duration::seconds(900);
  // Credentials that end 300 s after noon, against a signature that lasts 900 s, leave 600 s in
  // which the URL outlives them.
  auto soon = credentials(noon.checked_add(ovx::base::Duration::seconds(300)));
  for (std::string_view target : {"ovx_runtime::auth::sigv4", "ovx_runtime::auth::sigv4a"}) {
    // Both signers log to the same sink, so it is emptied to count the records of one round.
    sink->clear();
    ConfigBag bag = bag_with(presign);
    HttpRequest r = request();
    // The last letter of the log target picks the signer: "sigv4a" ends in a, "sigv4" does not.
    auto result = target.ends_with('a') ? s4a::SigV4aSigner().sign_request(r, soon, {}, rc, bag)
                                        : s4::SigV4Signer().sign_request(r, soon, {}, rc, bag);
    ASSERT_TRUE(result) << error_text(result);
    auto records = sink->records();
    // Drops records of other levels from a local copy, so additional trace output does not upset
    // the count.
    std::erase_if(records, [](const auto& rec) { return rec.level != ovx::base::log::Level::warning; });
    ASSERT_EQ(records.size(), 1u) << target;
    EXPECT_EQ(records[0].target, target);
    EXPECT_EQ(records[0].fields.at(0).name, "EXPIRATION_WARNING");
  }
}

// The region set: the bag's value, else the endpoint's list (text elements only), else the region.
TEST(SigV4aSigner, RegionSetPrecedence) {
  auto list = [](std::vector<Document> items) { return Document(Document::Array(std::move(items))); };
  Props star({{"signingRegionSet", list({Document(std::string("*"))})}});
  // The number in the middle is left out without an error, and the two texts around it are joined
  // by a comma.
  Props mixed({{"signingRegionSet", list({Document(std::string("us-east-1")), Document(ovx_fernix_types::Number::pos_int(4)),
                                          Document(std::string("ap-south-1"))})}});
  Props text({{"signingRegionSet", Document(std::string("us-east-1"))}});
  // The plain region is present in both forms, so it can serve as the last fallback; the flag adds
  // the set that wins over the rest.
  auto bag = [](bool with_set) {
    ConfigBag b;
    b.top_layer_mut().put(s4::SigV4OperationSigningConfig{}).put(ovx_types::Region{"us-east-1"});
    if (with_set) b.top_layer_mut().put(ovx_types::SigningRegionSet{"us-west-2"});
    return b;
  };
  // The bag is a temporary that lives until the end of the statement, long enough to read the
  // region set through the result.
  EXPECT_EQ(s4a::effective_signing_config(star.config(), bag(true)).value()->region_set, "us-west-2");
  EXPECT_EQ(s4a::effective_signing_config(star.config(), bag(false)).value()->region_set, "*");
  EXPECT_EQ(s4a::effective_signing_config(mixed.config(), bag(false)).value()->region_set, "us-east-1,ap-south-1");
  EXPECT_EQ(s4a::effective_signing_config({}, bag(false)).value()->region_set, "us-east-1");
  // The bag's set would have won, yet the badly typed endpoint property is still refused, so the
  // type is checked before precedence is applied.
  auto refused = s4a::effective_signing_config(text.config(), bag(true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::BadTypeInEndpointAuthSchemeConfig);

  ConfigBag none;
  // Has a name but neither a region nor a set, so the signer gets as far as the region set and
  // stops there.
  none.top_layer_mut().put(s4::SigV4OperationSigningConfig{}).put(ovx_types::SigningName{"quarn"});
  HttpRequest r = request();
  auto id = credentials();
  auto rc = components();
  EXPECT_EQ(error_text(s4a::SigV4aSigner().sign_request(r, id, {}, rc, none)), "missing signing region set");

  ConfigBag ok = bag(true);
  ok.top_layer_mut().put(ovx_types::SigningName{"quarn"});
  ASSERT_TRUE(s4a::SigV4aSigner().sign_request(r, id, star.config(), rc, ok));
  // The bag's set reaches the header, and the endpoint's star does not.
  EXPECT_EQ(r.headers().get("x-vqz-region-set"), "us-west-2");
  // The scope has no region in it, unlike that of sigv4: the date is followed directly by the
  // name. The regions travel in their own header instead.
  EXPECT_TRUE(r.headers().get("authorization")->starts_with("OVX4-ECDSA-P256-SHA256 Credential=AKID/20250301/quarn/ovx4_request"));
}

// The schemes answer their ids, the resolver registered for that id, and their signers.
TEST(AuthSchemes, IdsResolversAndTexts) {
  auto b = ovx_fernix_runtime_api::testing::complete_builder("test");
  auto provider = ovx_credential_types::SharedCredentialsProvider::make(
      ovx_credential_types::StaticCredentialsProvider(ovx_credential_types::Credentials("AKID", "S", std::nullopt, std::nullopt, "t")));
  // Registered under the sigv4 id alone, so that the lookup by the sigv4a scheme below has nothing
  // to find.
  b.set_identity_resolver(s4::scheme_id, provider.as_identity_resolver());
  auto rc = std::move(b).build().value();
  s4::SigV4AuthScheme v4;
  s4a::SigV4aAuthScheme v4a;
  EXPECT_EQ(v4.scheme_id().as_str(), "sigv4");
  EXPECT_EQ(v4a.scheme_id().as_str(), "sigv4a");
  ASSERT_TRUE(v4.identity_resolver(rc));
  // Equal cache partitions show that the scheme returns the resolver of this provider and not some
  // other one.
  EXPECT_EQ(v4.identity_resolver(rc)->cache_partition(), provider.cache_partition());
  EXPECT_FALSE(v4a.identity_resolver(rc));
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(v4), "SigV4AuthScheme { signer: SigV4Signer }");
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(v4a), "SigV4aAuthScheme { signer: SigV4aSigner }");
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(v4a.signer()), "SigV4aSigner");
}

// With a deferred-signer channel in the bag, each signed attempt hands the body's encoder a
// message signer seeded with that attempt's signature, at its signing time and scope; the
// encoder's stream of chunks and its trailer chain from there.
TEST(SigV4Signer, HandsAChainedMessageSignerToTheBodyEncoder) {
  namespace ce = ovx_runtime::content_encoding;
  s4::SigV4Signer signer;
  auto rc = components();
  auto id = credentials();
  ConfigBag bag = bag_with();
  // The sender goes into the bag for the signer to find, and the receiver stays here in the place
  // of the body encoder.
  auto [sender, receiver] = ce::deferred_signer();
  ovx_fernix_types::Layer encoder("encoder");
  encoder.put(sender);
  bag.push_layer(std::move(encoder));

  HttpRequest r = request();
  ASSERT_EQ(error_text(signer.sign_request(r, id, {}, rc, bag)), "ok");
  std::string auth(r.headers().get("authorization").value());
  // The signature is the last field of the header and is hex text, so what follows the final
  // equals sign is the whole of it.
  const std::string seed = auth.substr(auth.rfind('=') + 1);
  // Does not wait, so the signer must have been sent by the time sign_request returned.
  auto handed = receiver.try_recv();
  ASSERT_TRUE(handed.has_value());
  const std::string debug = ovx_fernix_types::diagnostic_text(**handed);
  EXPECT_TRUE(debug.starts_with("SigV4MessageSigner { running_signature: \"" + seed + "\"")) << debug;
  EXPECT_NE(debug.find("signing_region: \"us-west-2\", signing_name: \"quarn\""), std::string::npos) << debug;

  // The same stream through a signer made by hand from the seed, the signing time and the scope.
  ce::SigV4MessageSigner expected(seed, id, "us-west-2", "quarn", noon, {});
  // The same text appears twice and must get two different signatures, since each one also covers
  // the signature before it. The empty chunk checks that a chunk without data still moves the
  // chain on.
  const std::vector<std::string> chunks = {"first chunk", "", "first chunk"};
  std::string previous = seed;
  for (const std::string& chunk : chunks) {
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    std::string got = (*handed)->sign_chunk(bytes);
    // Both signers advance with each call, so they must be given the same chunks in the same order
    // to stay in step.
    EXPECT_EQ(got, expected.sign_chunk(bytes));
    EXPECT_NE(got, previous) << "each signature chains on the one before";
    previous = got;
  }
  // The trailer is signed last, from the state that the three chunks left behind, so it also
  // proves that both chains ended at the same point.
  EXPECT_EQ((*handed)->sign_trailer({{"x-vqz-checksum-crc32", "AAAAAA=="}}),
            expected.sign_trailer({{"x-vqz-checksum-crc32", "AAAAAA=="}}));

  // A second attempt sends a second signer, with that attempt's own seed.
  HttpRequest again = request("https://svc.example.com/other");
  // Reuses the same bag and sender. The different path gives a different signature, hence a new
  // seed.
  ASSERT_EQ(error_text(signer.sign_request(again, id, {}, rc, bag)), "ok");
  auto second = receiver.try_recv();
  ASSERT_TRUE(second.has_value());
  std::string auth2(again.headers().get("authorization").value());
  EXPECT_TRUE(ovx_fernix_types::diagnostic_text(**second).starts_with(
      "SigV4MessageSigner { running_signature: \"" + auth2.substr(auth2.rfind('=') + 1) + "\""));
}

TEST(SigV4SignerDeathTest, ASignerWithNobodyToReceiveItStopsTheProcess) {
  namespace ce = ovx_runtime::content_encoding;
  // The statement runs in a child process, so everything it needs is built inside it, and the text
  // is matched against what the child writes to stderr before it ends.
  EXPECT_DEATH(
      {
        s4::SigV4Signer signer;
        auto rc = components();
        ConfigBag bag = bag_with();
        ovx_fernix_types::Layer encoder("encoder");
        encoder.put(ce::deferred_signer().first);  // the receiver is gone at once
        bag.push_layer(std::move(encoder));
        HttpRequest r = request();
        (void)signer.sign_request(r, credentials(), {}, rc, bag);
      },
      "failed to send deferred signer");
}
