#include "src/commands/local_credentials.hpp"

#include <gtest/gtest.h>

#include "sdk/ovx_config/default_provider/chains.hpp"
#include "sdk/ovx_config/provider_config.hpp"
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

// The local launch's part, done here without the launch: the SDK's default chain of the profile
// "render", over this environment (its HOME holds the profile files).
void select_chain(Harness& h, std::shared_ptr<ovx::base::FixedEnvironment> env) {
  namespace pc = ovx_config::provider_config;
  ovx_config::default_provider::credentials::Builder builder;
  builder.profile_name("render");
  builder.configure(pc::provider_config_with_env(pc::new_provider_config(), std::move(env)));
  h.local_credentials->chain.emplace(std::move(builder).build_with_region(ovx_types::Region{"us-east-1"}));
}

std::shared_ptr<ovx::base::FixedEnvironment> home_env(const Harness& h) {
  auto env = std::make_shared<ovx::base::FixedEnvironment>();
  env->set("HOME", h.dir.string());
  return env;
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
  // A chain whose profile source fails answers its error's text and changes nothing.
  testing::put(h.dir / ".ovx" / "config", "[profile render]\ncredential_process = false\n");
  select_chain(h, home_env(h));
  auto failed = h.call("get_local_credentials", local_input);
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value.is_string()) << failed.value.dump();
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
  auto env = home_env(h);
  env->set("OVX_ACCESS_KEY_ID", "AKIDENV");
  env->set("OVX_SECRET_ACCESS_KEY", "env-secret");
  select_chain(h, env);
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

TEST(LocalCredentials, FromFixtureProfileFilesWithExpiryInMilliseconds) {
  Harness h("local-file");
  enable_local_credentials(h);
  // The shared credentials file first: static keys, no expiry.
  testing::put(h.dir / ".ovx" / "credentials",
               "[render]\novx_access_key_id = AKIDFILE\novx_secret_access_key = file-secret\novx_session_token = file-token\n");
  select_chain(h, home_env(h));
  auto answer = h.call("get_local_credentials", local_input);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, (Json{{"credentials",
                                 {{"accessKeyId", "AKIDFILE"}, {"secretAccessKey", "file-secret"}, {"sessionToken", "file-token"},
                                  {"expiration", nullptr}}}}));

  // A monitor profile's form, launched anew: credential_process reads the profile's
  // credential-process document, and runs again on every call.
  const auto document = h.dir / "render.json";
  testing::put(document, R"({"Version":1,"AccessKeyId":"AKIDPROC","SecretAccessKey":"s","SessionToken":"t",)"
                         R"("Expiration":"2030-01-01T00:00:00.999Z"})");
  std::filesystem::remove(h.dir / ".ovx" / "credentials");
  testing::put(h.dir / ".ovx" / "config", "[profile render]\ncredential_process = cat \"" + document.string() + "\"\n");
  select_chain(h, home_env(h));
  answer = h.call("get_local_credentials", local_input);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["credentials"]["accessKeyId"], "AKIDPROC");
  EXPECT_EQ(answer.value["credentials"]["expiration"], 1893456000999);
  testing::put(document, R"({"Version":1,"AccessKeyId":"AKIDPROC2","SecretAccessKey":"s","SessionToken":"t",)"
                         R"("Expiration":"1970-01-01T00:00:01.0015Z"})");
  answer = h.call("get_local_credentials", local_input);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["credentials"]["accessKeyId"], "AKIDPROC2");
  EXPECT_EQ(answer.value["credentials"]["expiration"], 1001);
}

TEST(ResetUi, TwiceIsTheSameStateAsOnceAndForgetsTheChain) {
  Harness h("local-reset");
  enable_local_credentials(h);
  auto env = home_env(h);
  env->set("OVX_ACCESS_KEY_ID", "AKIDENV");
  env->set("OVX_SECRET_ACCESS_KEY", "env-secret");
  select_chain(h, env);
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
