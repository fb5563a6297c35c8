#include "src/commands/local_credentials.hpp"

#include <gtest/gtest.h>

#include "sdk/ovx_config/credential_process.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "src/commands/tests/harness.hpp"

namespace zarn::commands {
namespace {

using testing::Harness;

const Json local_input = Json{{"input", Json::object()}};

void enable_local_credentials(Harness& h) {
  std::unique_lock lock(h.config->mutex);
  h.config->value.runtime.features = {"local-credentials"};
  h.config->value.runtime.pkce_code_verifier = "v";
  h.config->value.runtime.pkce_code_challenge = "c";
}

void select_chain(Harness& h, ovx_credential_types::SharedCredentialsProvider chain) {
  // The local launch's part, done here without the launch.
  h.local_credentials->chain.emplace(std::move(chain));
}

std::string config_text(Harness& h) {
  std::shared_lock lock(h.config->mutex);
  return *config::aggregate_config_to_json(h.config->value);
}

TEST(LocalCredentials, NeedTheFeatureAndALaunchedChain) {
  Harness h("local-refused");
  EXPECT_EQ(h.call("get_local_credentials", local_input).value, "Invalid Command");
  enable_local_credentials(h);
  const std::string before = config_text(h);
  EXPECT_EQ(h.call("get_local_credentials", local_input).value, "Programming error: No local credentials selected");
  // A chain that finds nothing answers its own text and changes nothing.
  select_chain(h, ovx_credential_types::SharedCredentialsProvider::make(ovx_config::environment::EnvironmentVariableCredentialsProvider(
                      std::make_shared<ovx::base::FixedEnvironment>())));
  auto failed = h.call("get_local_credentials", local_input);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "the credential provider was not enabled");
  EXPECT_EQ(config_text(h), before);
}

TEST(LocalCredentials, FromTheEnvironmentConnectTheWindow) {
  int ui_updates = 0;
  Services services = default_services();
  services.update_ui_for_connection_state = [&](const ovx::host::AppHandle&, const config::AggregateConfig& snapshot) {
    ++ui_updates;
    EXPECT_EQ(snapshot.runtime.connection_state, config::ConnectionState(config::Connected{"studio-a"}));
  };
  Harness h("local-env", services);
  enable_local_credentials(h);
  auto env = std::make_shared<ovx::base::FixedEnvironment>(
      ovx::base::FixedEnvironment{{"OVX_ACCESS_KEY_ID", "AKIDENV"}, {"OVX_SECRET_ACCESS_KEY", "env-secret"}});
  select_chain(h, ovx_credential_types::SharedCredentialsProvider::make(
                      ovx_config::environment::EnvironmentVariableCredentialsProvider(env)));
  auto answer = h.call("get_local_credentials", local_input);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, (Json{{"credentials",
                                 {{"accessKeyId", "AKIDENV"}, {"secretAccessKey", "env-secret"}, {"sessionToken", nullptr},
                                  {"expiration", nullptr}}}}));
  EXPECT_EQ(ui_updates, 1);
  std::shared_lock lock(h.config->mutex);
  const config::RuntimeConfig& runtime = h.config->value.runtime;
  EXPECT_EQ(runtime.connection_state, config::ConnectionState(config::Connected{"studio-a"}));
  EXPECT_FALSE(runtime.pkce_code_verifier);
  EXPECT_FALSE(runtime.pkce_code_challenge);
  EXPECT_EQ(runtime.start_url, h.main->url().value());
}

TEST(LocalCredentials, FromAFixtureCredentialsFileWithExpiryInMilliseconds) {
  Harness h("local-file");
  enable_local_credentials(h);
  const auto file = h.dir / "render.json";
  testing::put(file, R"({"Version":1,"AccessKeyId":"AKIDFILE","SecretAccessKey":"file-secret","SessionToken":"file-token",)"
                     R"("Expiration":"2030-01-01T00:00:00.999Z"})");
  // What a monitor profile's credential_process names: the profile's credentials file.
  select_chain(h, ovx_credential_types::SharedCredentialsProvider::make(
                      ovx_config::credential_process::CredentialProcessProvider("cat '" + file.string() + "'", std::nullopt)));
  auto answer = h.call("get_local_credentials", local_input);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["credentials"]["sessionToken"], "file-token");
  EXPECT_EQ(answer.value["credentials"]["expiration"], 1893456000999);
  // Resolved afresh on every call.
  testing::put(file, R"({"Version":1,"AccessKeyId":"AKIDFILE2","SecretAccessKey":"s2","Expiration":"1970-01-01T00:00:01.0015Z"})");
  answer = h.call("get_local_credentials", local_input);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["credentials"]["accessKeyId"], "AKIDFILE2");
  EXPECT_EQ(answer.value["credentials"]["expiration"], 1001);
}

TEST(ResetUi, TwiceIsTheSameStateAsOnceAndForgetsTheChain) {
  Harness h("local-reset");
  enable_local_credentials(h);
  auto env = std::make_shared<ovx::base::FixedEnvironment>(
      ovx::base::FixedEnvironment{{"OVX_ACCESS_KEY_ID", "AKIDENV"}, {"OVX_SECRET_ACCESS_KEY", "env-secret"}});
  select_chain(h, ovx_credential_types::SharedCredentialsProvider::make(
                      ovx_config::environment::EnvironmentVariableCredentialsProvider(env)));
  ASSERT_TRUE(h.call("get_local_credentials", local_input).ok);

  ASSERT_TRUE(h.call("reset_ui", Json{{"input", {{"credsExpired", false}}}}).ok);
  const std::string once = config_text(h);
  ASSERT_TRUE(h.call("reset_ui", Json{{"input", Json::array({true})}}).ok);
  EXPECT_EQ(config_text(h), once);
  EXPECT_FALSE(h.local_credentials->chain);
  EXPECT_EQ(h.call("get_local_credentials", local_input).value, "Programming error: No local credentials selected");
  for (const Json& bad : {Json{{"credsExpired", "yes"}}, Json::object()}) {
    auto refused = h.call("reset_ui", Json{{"input", bad}});
    EXPECT_FALSE(refused.ok) << bad.dump();
  }
}

}  // namespace
}  // namespace zarn::commands
