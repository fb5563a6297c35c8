// The environment credentials and region providers over fixed tables.
#include "sdk/ovx_config/environment.hpp"

#include <gtest/gtest.h>

#include "sdk/ovx_config/tests/support.hpp"

namespace {

using namespace ovx_config::testing;
using ovx_config::environment::EnvironmentVariableCredentialsProvider;
using ovx_config::environment::EnvironmentVariableRegionProvider;
using ovx_credential_types::CredentialFeature;
using Kind = ovx_credential_types::ProviderErrorKind;

using Vars = std::map<std::string, std::string>;
ovx_config::provider_config::Env env_of(const Vars& vars) {
  auto env = std::make_shared<ovx::base::FixedEnvironment>();
  for (const auto& [k, v] : vars) env->set(k, v);
  return env;
}

std::string cause_text(const ovx_credential_types::CredentialsError& e) {
  return e.source() ? e.source()->to_string() : "<none>";
}

TEST(EnvironmentCredentials, Table) {
  struct Case {
    std::string_view name;
    Vars vars;
    std::string_view access_key, secret;  // empty: not loaded
    std::optional<std::string_view> token, account;
  };
  const Case cases[] = {
      {"unset", {}, "", "", {}, {}},
      {"access_key_blank", {{"OVX_ACCESS_KEY_ID", " \t\u3000"}, {"OVX_SECRET_ACCESS_KEY", "s"}}, "", "", {}, {}},
      {"secret_under_neither_name", {{"OVX_ACCESS_KEY_ID", "AKID"}}, "", "", {}, {}},
      {"both_secrets_blank", {{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", " "}, {"SECRET_ACCESS_KEY", " "}}, "", "", {}, {}},
      {"access_key_kept_with_its_space", {{"OVX_ACCESS_KEY_ID", "AKID "}, {"OVX_SECRET_ACCESS_KEY", " s "}}, "AKID ", " s ", {}, {}},
      {"secret_fallback_when_unset", {{"OVX_ACCESS_KEY_ID", "AKID"}, {"SECRET_ACCESS_KEY", "second"}}, "AKID", "second", {}, {}},
      {"secret_fallback_when_blank",
       {{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", "  "}, {"SECRET_ACCESS_KEY", "second"}}, "AKID", "second", {}, {}},
      {"first_secret_wins",
       {{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", "first"}, {"SECRET_ACCESS_KEY", "second"}}, "AKID", "first", {}, {}},
      {"token_and_account_trimmed",
       {{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", "s"}, {"OVX_SESSION_TOKEN", "\n tok \t"}, {"OVX_ACCOUNT_ID", " 1234 "}},
       "AKID", "s", "tok", "1234"},
      {"blank_token_is_none",
       {{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", "s"}, {"OVX_SESSION_TOKEN", "  "}, {"OVX_ACCOUNT_ID", ""}},
       "AKID", "s", {}, {}},
      {"unreadable_token_is_none",
       {{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", "s"}, {"OVX_SESSION_TOKEN", "\xff\xfe"}}, "AKID", "s", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = EnvironmentVariableCredentialsProvider(env_of(c.vars)).load();
    if (c.access_key.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), Kind::not_loaded);
      EXPECT_EQ(cause_text(got.error()), "environment variable not set");
      continue;
    }
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->access_key_id(), c.access_key);
    EXPECT_EQ(got->secret_access_key(), c.secret);
    EXPECT_EQ(got->session_token(), c.token);
    EXPECT_EQ(got->account_id() ? std::optional<std::string_view>(got->account_id()->inner) : std::nullopt, c.account);
    EXPECT_EQ(got->provider_name(), "EnvironmentVariable");
    EXPECT_FALSE(got->expiry());
    ASSERT_FALSE(got->features_mut().empty());
    EXPECT_EQ(got->features_mut().back(), CredentialFeature::credentials_env_vars);
  }
}

// A required value that is not UTF-8 ends the load as Unhandled; the error names the variable and
// shows none of its bytes, in its text, its chain or its diagnostic.
TEST(EnvironmentCredentials, NonUtf8RequiredValueIsNamedNotShown) {
  const std::string secret_bytes = "S3CR\xff\xfeT";
  struct Case {
    std::string_view name;
    Vars vars;
    std::string_view variable;
  };
  const Case cases[] = {
      {"access_key", {{"OVX_ACCESS_KEY_ID", secret_bytes}, {"OVX_SECRET_ACCESS_KEY", "s"}}, "OVX_ACCESS_KEY_ID"},
      // The first name's failure moves on to the second; the second's outcome decides.
      {"secret_second_name", {{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", secret_bytes}, {"SECRET_ACCESS_KEY", secret_bytes}},
       "SECRET_ACCESS_KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    auto got = EnvironmentVariableCredentialsProvider(env_of(c.vars)).load();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), Kind::unhandled);
    std::string shown = ovx_fernix_types::error_with_context(got.error());
    EXPECT_NE(shown.find(c.variable), std::string::npos) << shown;
    EXPECT_EQ(shown.find("S3CR"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\xff'), std::string::npos);
    EXPECT_TRUE(capture.sink->records().empty());
  }
  // A non-UTF-8 first secret with a usable second name is no failure.
  auto fallback = EnvironmentVariableCredentialsProvider(
                      env_of({{"OVX_ACCESS_KEY_ID", "AKID"}, {"OVX_SECRET_ACCESS_KEY", secret_bytes}, {"SECRET_ACCESS_KEY", "ok"}}))
                      .load();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->secret_access_key(), "ok");
}

TEST(EnvironmentCredentials, EveryCallReadsAgainAndAnswersReady) {
  auto env = std::make_shared<ovx::base::FixedEnvironment>();
  EnvironmentVariableCredentialsProvider provider(env);
  auto future = provider.credentials();
  EXPECT_TRUE(future.is_ready());
  EXPECT_FALSE(run([&]() -> ovx::runtime::Task<bool> { co_return (co_await future).has_value(); }()));
  env->set("OVX_ACCESS_KEY_ID", "AKID");
  env->set("OVX_SECRET_ACCESS_KEY", "s");
  EXPECT_TRUE(provider.load());
  EXPECT_FALSE(provider.credentials_on_interrupt());
}

TEST(EnvironmentRegion, Table) {
  struct Case {
    std::string_view name;
    Vars vars;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"region_as_written", {{"OVX_REGION", " eu-x-1 "}, {"OVX_DEFAULT_REGION", "other"}}, " eu-x-1 "},
      {"empty_region_is_a_region", {{"OVX_REGION", ""}, {"OVX_DEFAULT_REGION", "other"}}, ""},
      {"default_region", {{"OVX_DEFAULT_REGION", "us-y-2"}}, "us-y-2"},
      {"unreadable_region_falls_back", {{"OVX_REGION", "\xff"}, {"OVX_DEFAULT_REGION", "us-y-2"}}, "us-y-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentVariableRegionProvider provider(env_of(c.vars));
    auto region = run([&]() -> ovx::runtime::Task<std::optional<ovx_types::Region>> {
      auto f = provider.region();
      co_return co_await f;
    }());
    EXPECT_EQ(region ? std::optional<std::string>(region->name) : std::nullopt, c.want);
  }
}

}  // namespace
