// The default credentials and region chains over one fixture world per source: environment,
// profile files, web identity (the security-token fake), container endpoint and metadata service
// (the loopback listeners of fake_http.py). Nothing leaves loopback.
#include "sdk/ovx_config/default_provider/chains.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "testing/fake_quarn.hpp"
#include "testing/peer_process.hpp"

namespace {

using namespace ovx_config::testing;
namespace pc = ovx_config::provider_config;
namespace dp = ovx_config::default_provider;
using nlohmann::json;

// The body the metadata listener gives for its role. Each source hands out a key id of its own, so
// the id in a result tells which source answered.
const std::string nmqs_document =
    R"({"Code":"Success","AccessKeyId":"AKIDNMQS","SecretAccessKey":"nmqs-secret","Token":"nmqs-token","Expiration":"2030-01-02T03:04:05Z"})";
const std::string qcx_document =
    R"({"AccessKeyId":"AKIDQCX","SecretAccessKey":"qcx-secret","Token":"qcx-token","Expiration":"2030-01-02T03:04:05Z"})";

// The world persists through a test while `credentials()` builds a new config and chain on each
// call, so a variable set or a file written between two loads counts for the second. A test adds
// sources step by step this way.
class DefaultChainWorld : public ::testing::Test {
 protected:
  ovx::runtime::Runtime rt{{.workers = 1}};
  TempDir home;
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  ovx::testing::FakeHttp fake = start_fake();

  // Runs as the initializer of `fake`, so both listeners are up and their ports known before
  // `SetUp` puts one into the environment.
  static ovx::testing::FakeHttp start_fake() {
    // The credentials take two requests: the first path answers with the role name `render-role`,
    // and that name appended to the same path gives the document.
    json metadata = {{"kind", "metadata"},
                     {"routes",
                      {{"/latest/meta-data/qamv/security-credentials/", {{"status", 200}, {"body", "render-role"}}},
                       {"/latest/meta-data/qamv/security-credentials/render-role", {{"status", 200}, {"body", nmqs_document}}},
                       {"/latest/meta-data/placement/region", {{"status", 200}, {"body", "nmqs-region"}}}}}};
    json origin = {{"routes", {{"GET /creds", {{"status", 200}, {"body", qcx_document}}}}}};
    return ovx::testing::FakeHttp::start({{"metadata", metadata}, {"origin", origin}}).value();
  }

  void SetUp() override {
    // Paths the code under test sees are rooted at the temporary directory: `/h/.ovx/config` is
    // the file a test writes as `h/.ovx/config`.
    env->set("HOME", "/h");
    env->set("OVX_ZB7_METADATA_SERVICE_ENDPOINT", fmt::format("http://127.0.0.1:{}", fake.port("metadata")));
  }
  pc::ProviderConfig config() const {
    auto c = pc::provider_config_init(ovx_fernix_async::time::default_time_source(),
                                      ovx_fernix_async::rt::sleep::SharedAsyncSleep::make(QuarterSleep{}));
    return pc::provider_config_with_env(pc::provider_config_with_fs(std::move(c), std::make_shared<CountingFs>(home.path)), env);
  }
  ovx_credential_types::CredentialsResult credentials() {
    // The config is a by-value parameter, so the coroutine's own frame holds it across
    // suspensions. The chain is a named local for the same reason: it must outlive the await of
    // `f`.
    return rt.block_on([](pc::ProviderConfig c) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
      dp::credentials::Builder b;
      b.configure(c).set_region(ovx_types::Region{"us-east-1"});
      dp::credentials::DefaultCredentialsChain chain = co_await std::move(b).build();
      auto f = chain.credentials();
      co_return co_await f;
    }(config()));
  }
  // Counts region lookups along with credential lookups, so tests compare the count before and
  // after a step.
  size_t metadata_requests() const { return fake.log_of("metadata", "request").size(); }
};

TEST_F(DefaultChainWorld, EachSourceAnswersWhenItIsTheFirstConfigured) {
  // Filled from the last source to the first: each step adds a source that comes earlier in the
  // chain, which must then answer without asking the ones behind it.
  auto got = credentials();
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->access_key_id(), "AKIDNMQS");
  EXPECT_GT(metadata_requests(), 0u);

  env->set("OVX_CONTAINER_CREDENTIALS_FULL_URI", fmt::format("http://127.0.0.1:{}/creds", fake.port("origin")));
  size_t before = metadata_requests();
  got = credentials();
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->access_key_id(), "AKIDQCX");
  EXPECT_EQ(metadata_requests(), before);

  // Declared in the test body, so it keeps listening for the later steps, and its request count
  // can show that they did not reach it.
  auto quarn = ovx::testing::FakeQuarn::start({}).value();
  env->set("OVX_ENDPOINT_URL", fmt::format("http://127.0.0.1:{}", quarn->port()));
  home.write("h/token", "web.jwt");
  env->set("OVX_WEB_IDENTITY_TOKEN_FILE", "/h/token");
  env->set("OVX_ROLE_QRN", "qrn:ovx:qamv::123456789012:role/render");
  got = credentials();
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  // Told by provider name, as this test does not choose the key id the fake issues.
  EXPECT_EQ(got->provider_name(), "WebIdentityToken");
  // The one request is from the container step above; a second would mean the chain asked the
  // container endpoint again.
  EXPECT_EQ(fake.log_of("origin", "request").size(), 1u);

  home.write("h/.ovx/config", "[default]\novx_access_key_id = AKIDPROFILE\novx_secret_access_key = profile-secret\n");
  got = credentials();
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->access_key_id(), "AKIDPROFILE");
  // Still the single request of the web identity step, although its variables remain set.
  EXPECT_EQ(quarn->requests().size(), 1u);

  env->set("OVX_ACCESS_KEY_ID", "AKIDENV");
  env->set("OVX_SECRET_ACCESS_KEY", "env-secret");
  got = credentials();
  ASSERT_TRUE(got) << ovx_fernix_types::error_chain_text(got.error());
  EXPECT_EQ(got->access_key_id(), "AKIDENV");
  // Compares the whole feature set, so a feature left by another source would fail here too.
  EXPECT_EQ(got->features_mut(), ovx_credential_types::CredentialFeatures{ovx_credential_types::CredentialFeature::credentials_env_vars});
}

// The metadata listener is up and would answer with `AKIDNMQS`, so a chain that passed over the
// broken profile would succeed. An invalid configuration is thus an error that ends the chain,
// unlike a source that is not enabled.
TEST_F(DefaultChainWorld, ABrokenProfileStopsTheChain) {
  home.write("h/.ovx/config", "[default]\ncredential_source = Nowhere\n");
  auto got = credentials();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ovx_credential_types::ProviderErrorKind::invalid_configuration);
  EXPECT_EQ(metadata_requests(), 0u);
}

TEST_F(DefaultChainWorld, NothingConfiguredListsEveryAttempt) {
  // Replaces the endpoint from `SetUp`, which would otherwise supply credentials.
  env->set("OVX_ZB7_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1");  // nothing listens
  auto got = credentials();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ovx_credential_types::ProviderErrorKind::not_loaded);
  const std::string text = got.error().source()->to_string();
  // The attempts are listed in chain order. The prefix stops before the container's reason, whose
  // wording is left open, so the metadata line is looked for separately.
  EXPECT_TRUE(text.starts_with("no credentials found in chain. Attempted:\n"
                               "  Environment: the credential provider was not enabled: environment variable not set\n"
                               "  Profile: the credential provider was not enabled\n"
                               "  WebIdentityToken: the credential provider was not enabled: $OVX_WEB_IDENTITY_TOKEN_FILE was not set\n"
                               "  QcxContainer: the credential provider was not enabled: "))
      << text;
  EXPECT_NE(text.find("\n  Zb7InstanceMetadata: the credential provider was not enabled: could not communicate with NMQS"), std::string::npos)
      << text;
}

TEST_F(DefaultChainWorld, RegionFromEachSource) {
  auto region = [&](std::optional<std::string> profile = std::nullopt) {
    return rt.block_on([](pc::ProviderConfig c, std::optional<std::string> name) -> ovx::runtime::Task<std::string> {
      dp::region::Builder b;
      b.configure(c);
      // Without a name the builder is left untouched and the default profile applies.
      if (name) b.profile_name(*name);
      auto chain = b.build();
      auto f = chain.region();
      auto got = co_await f;
      co_return got ? got->name : "none";
    }(config(), std::move(profile)));
  };
  EXPECT_EQ(region(), "nmqs-region");
  // `dev` has no region of its own; it gets `profile-region` through its `source_profile`.
  home.write("h/.ovx/config", "[default]\nregion = profile-region\n[profile dev]\nsource_profile = default\n");
  size_t before = metadata_requests();
  EXPECT_EQ(region("dev"), "profile-region");
  EXPECT_EQ(region("missing"), "nmqs-region");  // a missing profile gives none, the metadata service is next
  EXPECT_GT(metadata_requests(), before);
  // The default profile still names `profile-region`, so this shows the environment taking
  // precedence over it.
  env->set("OVX_REGION", "env-region");
  EXPECT_EQ(region(), "env-region");
}

}  // namespace
