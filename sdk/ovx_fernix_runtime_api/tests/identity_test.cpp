#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"

#include <gtest/gtest.h>

#include "platform/base/log.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"

namespace ovx_fernix_runtime_api::testing {
namespace {

using namespace auth;
using namespace connection;
using identity::Identity;
using identity::IdentityBuilder;
using ovx_fernix_types::diagnostic_text;
namespace log = ovx::base::log;

TEST(AuthSchemeId, OnlyTheExactOldNoAuthNameIsRenamed) {
  EXPECT_EQ(AuthSchemeId("no_auth"), AuthSchemeId("noAuth"));
  EXPECT_EQ(AuthSchemeId("no_auth").as_str(), "noAuth");
  for (const char* other : {"No_auth", "no_auth ", "no_aut", "no_auth2", "sigv4"}) EXPECT_EQ(AuthSchemeId(other).as_str(), other);
  EXPECT_EQ(diagnostic_text(AuthSchemeId("sigv4")), "AuthSchemeId { scheme_id: \"sigv4\" }");
}

TEST(AuthSchemeOption, BuilderNeedsAnIdentifier) {
  auto missing = AuthSchemeOptionBuilder().build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(diagnostic_text(missing.error()), "AuthSchemeOptionBuilderError { kind: MissingRequiredField(\"auth_scheme_id\") }");
  auto built = AuthSchemeOptionBuilder().scheme_id("sigv4").build();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->scheme_id().as_str(), "sigv4");
  EXPECT_FALSE(built->properties());
}

TEST(Identity, BuilderAndPropertiesInTheDiagnosticText) {
  auto missing = IdentityBuilder().build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(diagnostic_text(missing.error()), "BuildError { kind: MissingRequiredField(\"data\") }");

  IdentityBuilder token;
  token.data(std::string("token"));
  auto plain = std::move(token).build();
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->expiration());
  EXPECT_EQ(diagnostic_text(*plain), "Identity { data: \"token\", expiration: None }");

  IdentityBuilder props;
  props.data(1).property(std::string("p")).property(true);
  auto with_props = std::move(props).build();
  std::string text = diagnostic_text(*with_props);
  EXPECT_NE(text.find("expiration: None, property_0: "), std::string::npos);
  EXPECT_NE(text.find(", property_1: "), std::string::npos);
  EXPECT_EQ(*with_props->property<bool>(), true);
}

ovx::runtime::Task<std::expected<Identity, ovx_fernix_types::BoxError>> resolve(const identity::SharedIdentityResolver& r,
                                                                                const RuntimeComponents& c) {
  ConfigBag bag;
  auto future = r.resolve(c, bag);
  co_return co_await future;
}

TEST(NoAuthIdentityResolver, ResolvesAtOnce) {
  auto components = complete_builder("t").build();
  auto resolver = identity::SharedIdentityResolver::make(identity::NoAuthIdentityResolver{});
  ConfigBag bag;
  EXPECT_TRUE(resolver.resolve(*components, bag).is_ready());
  ovx::runtime::ManualExecutor ex;
  auto identity = ex.block_on(resolve(resolver, *components));
  ASSERT_TRUE(identity);
  EXPECT_NE(identity->data<identity::NoAuthIdentity>(), nullptr);
  EXPECT_FALSE(identity->expiration());
  EXPECT_EQ(resolver.cache_location(), identity::CacheLocation::components_cache);
  auto other = identity::SharedIdentityResolver::make(identity::NoAuthIdentityResolver{});
  EXPECT_GT(other.cache_partition().value(), resolver.cache_partition().value());  // a new key each handle
}

TEST(SchemeEndpointConfig, ReadsTypedAndDocumentSettings) {
  using ovx_fernix_types::Document;
  ovx_fernix_types::endpoint::EndpointAuthScheme typed("sigv4", {{"signingName", Document::from_text("svc")}});
  EXPECT_EQ(*SchemeEndpointConfig(typed).get("signingName"), Document::from_text("svc"));
  Document element(Document::Object{{"signingRegion", Document::from_text("eu-1")}});
  EXPECT_EQ(*SchemeEndpointConfig(element).get("signingRegion"), Document::from_text("eu-1"));
  EXPECT_EQ(SchemeEndpointConfig(element).get("signingName"), nullptr);
  Document not_object = Document::from_text("x");
  EXPECT_EQ(SchemeEndpointConfig(not_object).get("signingRegion"), nullptr);
  EXPECT_EQ(SchemeEndpointConfig().get("signingRegion"), nullptr);
}

TEST(CaptureFernixConnection, LoaderAndItsAbsence) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::debug);
  log::ScopedSink scoped(sink);
  constexpr std::string_view target = "ovx_fernix_runtime_api::client::connection";
  CaptureFernixConnection capture;
  EXPECT_FALSE(capture.get());
  EXPECT_TRUE(sink->contains(log::Level::debug, target, "no loader was set on the CaptureFernixConnection"));
  sink->clear();

  CaptureFernixConnection copy = capture;  // shares the slot
  copy.set_connection_retriever([] { return std::optional<ConnectionMetadata>(); });
  EXPECT_FALSE(capture.get());
  EXPECT_TRUE(sink->records().empty());

  int poisoned = 0;
  capture.set_connection_retriever([&poisoned] {
    return std::optional(ConnectionMetadataBuilder().is_proxied(false).remote_addr("127.0.0.1:443").connection_id(ConnectionId(7))
                             .poison_fn([&poisoned] { ++poisoned; }).build());
  });
  auto metadata = copy.get();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(diagnostic_text(*metadata),
            "FernixConnection { is_proxied: false, remote_addr: Some(127.0.0.1:443), local_addr: None, connection_id: "
            "Some(ConnectionId(7)), establishment: None, .. }");
  metadata->poison();
  EXPECT_EQ(poisoned, 1);
  EXPECT_TRUE(sink->contains(log::Level::debug, target, "Connection encountered an issue and should not be re-used. Marking it for closure"));
  EXPECT_DEATH((void)ConnectionMetadataBuilder().poison_fn([] {}).build(), "is_proxied should be set for ConnectionMetadata");
  EXPECT_DEATH((void)ConnectionMetadataBuilder().is_proxied(true).build(), "poison_fn should be set for ConnectionMetadata");
}

TEST(CaptureHttpAttemptTelemetry, FirstDurationWins) {
  CaptureHttpAttemptTelemetry capture;
  CaptureHttpAttemptTelemetry copy = capture;
  EXPECT_FALSE(capture.read().acquisition_duration);
  EXPECT_TRUE(capture.set_acquisition_duration(ovx::base::Duration::millis(5)));
  EXPECT_FALSE(copy.set_acquisition_duration(ovx::base::Duration::millis(9)));
  EXPECT_EQ(copy.read().acquisition_duration, ovx::base::Duration::millis(5));
  EXPECT_FALSE(copy.read().connection);
  EXPECT_EQ(diagnostic_text(capture), "CaptureHttpAttemptTelemetry { .. }");
  EXPECT_EQ((ConnectorMetadata{"plain", std::nullopt}).to_string(), "http#plain");
  EXPECT_EQ((ConnectorMetadata{"ovx", "1.2"}).to_string(), "http#ovx-1.2");
}

}  // namespace
}  // namespace ovx_fernix_runtime_api::testing
