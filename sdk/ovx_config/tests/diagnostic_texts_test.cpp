// The debug texts of the providers and their parts: the environment and file-system handles, the
// profile-file provider's factory and one-time cell, the container provider's state and builder,
// the metadata provider's kept credentials and the web-identity provider's source.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_config/file_systems.hpp"
#include "sdk/ovx_config/nmqs/credentials.hpp"
#include "sdk/ovx_config/profile/credentials.hpp"
#include "sdk/ovx_config/qcx.hpp"
#include "sdk/ovx_config/web_identity_token.hpp"

namespace {

namespace pc = ovx_config::provider_config;
using ovx_fernix_types::diagnostic_text;

struct DiagnosticWorld {
  ovx::runtime::Runtime rt{{.workers = 1}};
  std::shared_ptr<ovx::base::FixedEnvironment> env = std::make_shared<ovx::base::FixedEnvironment>();
  std::shared_ptr<ovx_config::file_systems::MapFs> fs = std::make_shared<ovx_config::file_systems::MapFs>();
  pc::ProviderConfig config() const {
    return pc::provider_config_with_fs(pc::provider_config_with_env(pc::new_provider_config(), env), fs);
  }
  void load(const ovx_credential_types::CredentialsProvider& p) {
    (void)rt.block_on([](const ovx_credential_types::CredentialsProvider& q) -> ovx::runtime::Task<ovx_credential_types::CredentialsResult> {
      auto f = q.credentials();
      co_return co_await f;
    }(p));
  }
};

TEST(ProviderDiagnostics, TheHandlesPrintTheirKindAndNoValues) {
  DiagnosticWorld world;
  world.env->set("OVX_SECRET_ACCESS_KEY", "SECRET");
  struct Case {
    std::string name, text, want;
  };
  const Case cases[] = {
      {"real_env", diagnostic_text(ovx_config::environment::EnvironmentVariableCredentialsProvider(pc::process_env())),
       "EnvironmentVariableCredentialsProvider { env: Env(Real) }"},
      {"fixed_env", diagnostic_text(ovx_config::environment::EnvironmentVariableCredentialsProvider(world.env)),
       "EnvironmentVariableCredentialsProvider { env: Env(Fake(..)) }"},
      {"region_env", diagnostic_text(ovx_config::environment::EnvironmentVariableRegionProvider(world.env)),
       "EnvironmentVariableRegionProvider { env: Env(Fake(..)) }"},
      {"config", diagnostic_text(world.config()).substr(0, 52), "ProviderConfig { env: Env(Fake(..)), fs: Fs(Fake(Map"},
      {"web_identity_from_env", diagnostic_text(std::move(ovx_config::web_identity_token::WebIdentityTokenCredentialsProvider::builder().configure(world.config())).build()).substr(0, 72),
       "WebIdentityTokenCredentialsProvider { source: Env(Env(Fake(..))), time_s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.want);
    EXPECT_EQ(c.text.find("SECRET"), std::string::npos);
  }
}

// The container provider's state is empty until the first load, then the outcome of its set-up
// with what it holds.
TEST(ProviderDiagnostics, TheContainerProviderShowsItsStateAndBuilder) {
  DiagnosticWorld world;
  const std::string config_text = diagnostic_text(world.config());
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string state;  // the text of the cell's value after one load
  };
  const Case cases[] = {
      {"not_configured", {}, "Some(NotConfigured)"},
      {"relative_unreadable", {{"OVX_CONTAINER_CREDENTIALS_RELATIVE_URI", ""}},
       R"(Some(InvalidConfiguration(InvalidRelativeUri { err: InvalidUri(Empty), uri: "" })))"},
      {"full_disallowed", {{"OVX_CONTAINER_CREDENTIALS_FULL_URI", "http://10.9.8.7/creds"}},
       R"(Some(InvalidConfiguration(InvalidFullUri { err: InvalidFullUriError { kind: DisallowedIP }, uri: "http://10.9.8.7/creds" })))"},
      {"full_unreadable", {{"OVX_CONTAINER_CREDENTIALS_FULL_URI", "http://[/creds"}},
       R"(Some(InvalidConfiguration(InvalidFullUri { err: InvalidFullUriError { kind: InvalidUri(InvalidUri(InvalidAuthority)) }, uri: "http://[/creds" })))"},
      {"configured", {{"OVX_CONTAINER_CREDENTIALS_RELATIVE_URI", "/creds"}},
       R"(Some(Configured(HttpCredentialProvider { operation: Operation { service_name: "HttpCredentialProvider", operation_name: "LoadCredentials", runtime_plugins: )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.vars) world.env->set(name, value);
    auto provider = std::move(ovx_config::qcx::QcxCredentialsProvider::builder().configure(world.config()).relative_uri_base("http://127.0.0.1:1")).build();
    const std::string rest = fmt::format(", env: Env(Fake(..)), fs: Fs(Fake(MapFs({{}}))), builder: Builder {{ provider_config: Some({}), dns: None, .. }} }}",
                                         config_text);
    EXPECT_EQ(diagnostic_text(provider), "QcxCredentialsProvider { inner: OnceCell { value: None }" + rest);
    world.load(provider);
    const std::string shown = diagnostic_text(provider);
    const std::string start = "QcxCredentialsProvider { inner: OnceCell { value: ";
    ASSERT_TRUE(shown.starts_with(start + c.state)) << shown;
    EXPECT_TRUE(shown.ends_with(rest)) << shown;
    if (c.name == "configured") {
      EXPECT_NE(shown.find(", _phantom: PhantomData<(ovx_config::http_credential_provider::HttpProviderAuth, ovx_credential_types::Credentials, "
                           "ovx_credential_types::CredentialsError)> } })) }"),
                std::string::npos)
          << shown;
    }
    for (const auto& [name, value] : c.vars) world.env->unset(name);
  }
}

// The profile-file provider shows its named sources and, once built, the chain it built or the
// error it keeps.
TEST(ProviderDiagnostics, TheProfileProviderShowsItsFactoryAndCell) {
  DiagnosticWorld world;
  world.env->set("HOME", "/home/me");
  world.env->set("OVX_PROFILE", "keys");
  (void)world.fs->write_file("/home/me/.ovx/config",
                             "[profile keys]\novx_access_key_id = AKID\novx_secret_access_key = SECRET\n"
                             "[profile hop]\nrole_qrn = qrn:ovx:iam::1:role/r\nsource_profile = keys\n"
                             "[profile broken]\nrole_qrn = qrn:ovx:iam::1:role/r\n");
  const pc::ProviderConfig config = world.config();
  const std::string config_text = diagnostic_text(config);
  auto provider = ovx_config::profile::credentials::ProfileFileCredentialsProvider::builder().configure(config).build();
  const std::string shown = diagnostic_text(provider);
  const std::string factory = "ProfileFileCredentialsProvider { config: Config { factory: NamedProviderFactory { providers: {\"environment\": "
                              "EnvironmentVariableCredentialsProvider { env: Env(Fake(..)) }, \"qcxcontainer\": QcxCredentialsProvider { ";
  EXPECT_TRUE(shown.starts_with(factory)) << shown;
  EXPECT_NE(shown.find(", \"zb7instancemetadata\": NmqsCredentialsProvider { "), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("} }, provider_config: " + config_text +
                              " }, inner_provider: ErrorTakingOnceCell { cell: OnceCell { value: None } } }"))
      << shown;

  struct Case {
    std::string name, profile, cell;  // the text of the cell after one load
  };
  const Case cases[] = {
      {"static_keys", "keys", "OnceCell { value: Some(Ok(ChainProvider { config: " + config_text +
                                  ", chain: Some(ProviderChain { base: Credentials { provider_name: \"ProfileFile\", access_key_id: \"AKID\", "
                                  "secret_access_key: \"** redacted **\", expires_after: \"never\" }, chain: [] }) })) } } }"},
      {"one_hop", "hop", "AssumeRoleProvider { role_qrn: \"qrn:ovx:iam::1:role/r\", external_id: None, session_name: "},
      // The first request took the build error; the cell keeps its substitute.
      {"broken", "broken",
       "OnceCell { value: Some(Err(Mutex { data: Unhandled(Unhandled { source: \"profile file credentials provider initialization error "
       "already taken\" }), poisoned: false, .. })) } } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.env->set("OVX_PROFILE", c.profile);
    auto p = ovx_config::profile::credentials::ProfileFileCredentialsProvider::builder().configure(world.config()).build();
    world.load(p);
    const std::string after = diagnostic_text(p);
    EXPECT_NE(after.find(c.cell), std::string::npos) << after.substr(after.find("inner_provider"));
    EXPECT_EQ(after.find("SECRET"), std::string::npos) << after;
  }
}

TEST(ProviderDiagnostics, TheMetadataProviderShowsItsClientAndKeptCredentials) {
  DiagnosticWorld world;
  auto provider = std::move(ovx_config::nmqs::credentials::NmqsCredentialsProvider::builder().configure(world.config())).build();
  const std::string shown = diagnostic_text(provider);
  EXPECT_TRUE(shown.starts_with(
      "NmqsCredentialsProvider { client: Client { operation: Operation { service_name: \"nmqs\", operation_name: \"get\", runtime_plugins: "))
      << shown;
  EXPECT_TRUE(shown.ends_with(
      ", _phantom: PhantomData<(std::string, ovx_config::nmqs::client::SensitiveString, ovx_config::nmqs::client::InnerNmqsError)> } }, "
      "env: Env(Fake(..)), profile: None, time_source: SharedTimeSource(SystemTimeSource), "
      "last_retrieved_credentials: RwLock { data: None, poisoned: false, .. } }"))
      << shown;
}

}  // namespace
