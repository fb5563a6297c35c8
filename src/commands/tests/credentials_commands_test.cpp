#include "src/commands/credentials_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/commands/tests/harness.hpp"

namespace zarn::commands {
namespace {

using testing::ProfileHarness;
using testing::put;
using testing::slurp;
namespace fs = std::filesystem;

// The sign-in calls telemetry receives, in order.
struct LoginTelemetry final : telemetry::TelemetryEvents {
  void record_error_event(std::string, std::optional<std::string>) override {}
  void record_log_event(std::string, std::string) override {}
  void shutdown(ovx::base::Duration) override {}
  void set_dadudiv_id(std::string id) override { push("dadudiv " + id); }
  void set_region(std::string region) override { push("region " + region); }
  void record_app_login_event() override { push("login"); }
  void push(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

Json set_credentials_input(std::string secret, std::string expiration) {
  return {{"input",
           {{"dadudivId", "dd-1"}, {"subdomain", "studio"}, {"dadudivUrl", "https://studio.example.test"},
            {"accessKey", "AKID"}, {"secretKey", std::move(secret)}, {"sessionToken", "tok"}, {"region", "eu-west-1"},
            {"expiration", std::move(expiration)}, {"userId", "u-1"}, {"identityStoreId", "is-1"},
            {"accountId", "123456789012"}, {"dadudivApiUrlBase", "https://api.example.test"}, {"extraVar", "ignored"}}}};
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

struct UpdateChecks {
  std::mutex mutex;
  std::vector<std::string> started;
  std::optional<std::error_code> refuse;
};

struct SignInHarness {
  explicit SignInHarness(std::string_view name)
      : p(name, "/", [this](Services& s) {
          s.update_ui_for_connection_state = [this](const ovx::host::AppHandle&, const config::AggregateConfig& c) {
            std::lock_guard lock(checks.mutex);
            ui_states.push_back(c.runtime.connection_state);
          };
          s.start_update_check = [this](const ovx::host::AppHandle&, const std::string& profile, const std::string& base,
                                        const std::string& region) -> std::expected<void, std::error_code> {
            std::lock_guard lock(checks.mutex);
            if (checks.refuse) return std::unexpected(*checks.refuse);
            checks.started.push_back(profile + " " + base + " " + region);
            return {};
          };
        }) {
    telemetry::install_telemetry(telemetry);
  }
  fs::path credentials_file() const { return p.h.host->paths().app_cache_dir().value() / "credentials_studio-a.json"; }

  std::shared_ptr<LoginTelemetry> telemetry = std::make_shared<LoginTelemetry>();
  UpdateChecks checks;
  std::vector<config::ConnectionState> ui_states;
  ProfileHarness p;
};

TEST(SetCredentials, WritesTheFileRecordsTheProfileOnceAndConnects) {
  SignInHarness s("set-credentials");
  fs::remove(s.credentials_file());
  {
    std::unique_lock lock(s.p.h.config->mutex);
    s.p.h.config->value.runtime.pkce_code_verifier = "v";
    s.p.h.config->value.runtime.should_minimize_after_login = true;
  }
  auto answer = s.p.h.call("set_credentials", set_credentials_input("sec\"ret", "2030-01-01T02:00:00.5+02:00"));
  ASSERT_TRUE(answer.ok) << answer.value.dump();

  EXPECT_EQ(slurp(s.credentials_file()),
            R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"sec\"ret","SessionToken":"tok",)"
            R"("Expiration":"2030-01-01T00:00:00.500Z","AccountId":"123456789012"})");
  EXPECT_EQ(mode_of(s.credentials_file()), 0600u);
  EXPECT_EQ(slurp(s.p.shared()), "[profile studio-a]\nregion=eu-west-1\ncredential_process=cat \"" +
                                     s.credentials_file().string() +
                                     "\"\nuser_id=u-1\nidentity_store_id=is-1\ndadudiv_id=dd-1\n");
  {
    std::shared_lock lock(s.p.h.config->mutex);
    const config::AggregateConfig& state = s.p.h.config->value;
    EXPECT_EQ(state.runtime.connection_state, config::ConnectionState(config::Connected{"studio-a"}));
    EXPECT_EQ(state.runtime.pkce_code_verifier, std::nullopt);
    EXPECT_EQ(state.runtime.start_url, s.p.h.main->url().value());
    EXPECT_TRUE(state.runtime.has_written_profile_to_ovx_config);
    EXPECT_FALSE(state.runtime.should_minimize_after_login);
    EXPECT_EQ(state.disk.profiles.at("studio-a"), (config::DadudivConfig{"dd-1", "https://studio.example.test", "studio"}));
    EXPECT_EQ(answer.value, Json::parse(config::config_to_json_text(state.disk)).value());
  }
  EXPECT_TRUE(s.p.h.main->minimized());
  EXPECT_EQ(s.telemetry->taken(), (std::vector<std::string>{"dadudiv dd-1", "region eu-west-1", "login"}));
  EXPECT_EQ(s.checks.started, std::vector<std::string>{"studio-a https://api.example.test eu-west-1"});
  EXPECT_EQ(s.ui_states, std::vector<config::ConnectionState>{config::Connected{"studio-a"}});

  // A second call in the session rewrites the credentials but not the shared configuration.
  fs::remove(s.p.shared());
  ASSERT_TRUE(s.p.h.call("set_credentials", set_credentials_input("second", "2030-01-01T00:00:00Z")).ok);
  EXPECT_NE(slurp(s.credentials_file()).find(R"("SecretAccessKey":"second")"), std::string::npos);
  EXPECT_NE(slurp(s.credentials_file()).find(R"("Expiration":"2030-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_FALSE(fs::exists(s.p.shared()));
  // No secret reaches the log.
  for (const auto& record : s.p.h.log->records()) EXPECT_EQ(record.message.find("sec\"ret"), std::string::npos);
}

// After a sign-out the window state is the local interface's again, and the render client's
// default profile is what its configuration says now (absent once that file is gone). Only expired
// credentials ask for the user's attention, and only through an open main window.
TEST(ResetUi, DisconnectsForgetsTheStartAddressAndRereadsTheDefaultProfile) {
  SignInHarness s("reset-ui");
  ASSERT_TRUE(s.p.h.call("set_credentials", set_credentials_input("secret", "2030-01-01T00:00:00Z")).ok);
  put(s.p.client(), "[keldrane-deriz-oreviro]\npath=/opt/app\n\n[defaults]\novx_profile_name=b\n");
  auto answer = s.p.h.call("reset_ui", Json{{"input", {{"credsExpired", true}}}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  {
    std::shared_lock lock(s.p.h.config->mutex);
    const config::RuntimeConfig& runtime = s.p.h.config->value.runtime;
    EXPECT_EQ(runtime.connection_state, config::ConnectionState(config::Disconnected{}));
    EXPECT_FALSE(runtime.has_written_profile_to_ovx_config);
    EXPECT_EQ(runtime.start_url, std::nullopt);
    EXPECT_EQ(runtime.default_keldrane_profile, "b");
  }
  EXPECT_EQ(s.ui_states, (std::vector<config::ConnectionState>{config::Connected{"studio-a"}, config::Disconnected{}}));
  const std::vector<ovx::host::Attention> asked{ovx::host::Attention::informational};
  EXPECT_EQ(s.p.h.main->attention_requests(), asked);

  fs::remove(s.p.client());
  ASSERT_TRUE(s.p.h.call("reset_ui", Json{{"input", {{"credsExpired", false}}}}).ok);
  EXPECT_EQ(s.p.h.main->attention_requests(), asked);
  {
    std::shared_lock lock(s.p.h.config->mutex);
    EXPECT_EQ(s.p.h.config->value.runtime.default_keldrane_profile, std::nullopt);
  }
  EXPECT_FALSE(s.p.h.call("reset_ui", Json::object()).ok);  // the record is required

  // Another local window's page resets while the main window is gone.
  ovx::host::WindowOptions options;
  options.label = "about";
  options.url = "/";
  auto about = std::static_pointer_cast<ovx::host::HeadlessWindow>(*s.p.h.host->create_window(std::move(options)));
  ASSERT_TRUE(s.p.h.main->close());
  answer = s.p.h.host->call(*about, "reset_ui", Json{{"input", {{"credsExpired", true}}}}, std::chrono::seconds(20))
               .value_or(ovx::host::Answer{false, "no answer"});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_TRUE(about->attention_requests().empty());
}

TEST(SetCredentials, BadExpirationChangesNothing) {
  SignInHarness s("set-credentials-expiry");
  fs::remove(s.credentials_file());
  for (const char* expiration : {"", "2030-01-01", "2030-13-01T00:00:00Z", "tomorrow"}) {
    auto answer = s.p.h.call("set_credentials", set_credentials_input("k", expiration));
    EXPECT_FALSE(answer.ok) << expiration;
  }
  EXPECT_FALSE(fs::exists(s.credentials_file()));
  EXPECT_FALSE(fs::exists(s.p.shared()));
  EXPECT_EQ(s.p.h.config->value.runtime.connection_state, config::ConnectionState(config::Disconnected{}));
  EXPECT_TRUE(s.telemetry->taken().empty());
}

TEST(SetCredentials, FailedProfileWriteStillConnectsAndAnnouncesIt) {
  SignInHarness s("set-credentials-fail");
  fs::remove(s.credentials_file());
  const fs::path blocked = s.p.h.dir / "settings-dir";
  fs::create_directories(blocked);
  {
    std::unique_lock lock(s.p.h.config->mutex);
    s.p.h.config->value.runtime.config_file_path = blocked;  // the settings cannot be saved there
  }
  s.checks.refuse = std::make_error_code(std::errc::resource_unavailable_try_again);
  ASSERT_TRUE(s.p.h.call("plugin:event|listen", {{"event", "ovx-config-write-error"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}).ok);
  auto answer = s.p.h.call("set_credentials", set_credentials_input("k", "2030-01-01T00:00:00Z"));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(fs::exists(s.credentials_file()));
  EXPECT_EQ(s.p.h.config->value.runtime.connection_state, config::ConnectionState(config::Connected{"studio-a"}));
  EXPECT_FALSE(s.p.h.config->value.runtime.has_written_profile_to_ovx_config);

  auto events = s.p.h.main->received_events();
  auto announced = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.event == "ovx-config-write-error"; });
  ASSERT_NE(announced, events.end());
  EXPECT_EQ(announced->payload["path"], "~/.ovx/config");
  EXPECT_TRUE(announced->payload["error"].as_string().value_or("").starts_with("Could not create profile: "));
  std::vector<std::string> errors;
  for (const auto& record : s.p.h.log->records()) {
    if (record.level == ovx::base::log::Level::error) errors.push_back(record.message);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Failed to write OVX config: Could not create profile: ")) << errors[0];
  EXPECT_EQ(errors[1], "Failed to spawn update-check thread: " +
                           std::make_error_code(std::errc::resource_unavailable_try_again).message());
}

TEST(SetCredentials, UnusableSharedConfigStaysByteIdenticalAndIsAnnounced) {
  SignInHarness s("set-credentials-broken");
  const std::string broken = "[profile studio-a\nregion=x\n";
  put(s.p.shared(), broken);
  ASSERT_TRUE(s.p.h.call("plugin:event|listen", {{"event", "ovx-config-write-error"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}).ok);
  auto answer = s.p.h.call("set_credentials", set_credentials_input("k", "2030-01-01T00:00:00Z"));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(slurp(s.p.shared()), broken);
  EXPECT_TRUE(fs::exists(s.credentials_file()));
  EXPECT_FALSE(s.p.h.config->value.runtime.has_written_profile_to_ovx_config);
  auto events = s.p.h.main->received_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["error"], "1:18 expecting \"]\" but found end of line");

  // Once the file is mended, the next call records the profile.
  fs::remove(s.p.shared());
  ASSERT_TRUE(s.p.h.call("set_credentials", set_credentials_input("k", "2030-01-01T00:00:00Z")).ok);
  EXPECT_TRUE(s.p.h.config->value.runtime.has_written_profile_to_ovx_config);
  EXPECT_NE(slurp(s.p.shared()).find("[profile studio-a]"), std::string::npos);
  fs::remove(s.credentials_file());
}

TEST(SetCredentials, NoUpdateCheckWhenUpdatesAreOff) {
  SignInHarness s("set-credentials-no-updates");
  s.p.h.config->value.disk.enable_updates = false;
  ASSERT_TRUE(s.p.h.call("set_credentials", set_credentials_input("k", "2030-01-01T00:00:00Z")).ok);
  EXPECT_TRUE(s.checks.started.empty());
  fs::remove(s.credentials_file());
}

Json console_credentials() {
  return {{"accessKeyId", "AKID"},  {"secretAccessKey", "secret"},   {"sessionToken", "token"},
          {"refreshToken", "refresh"}, {"loginSessionQrn", "abc"}, {"accountId", "123456789012"},
          {"tokenType", "urn:dpop"}, {"idToken", "id"},           {"dpopKeyPem", "-----BEGIN EC PRIVATE KEY-----\nK\n"}};
}

// Without a choice the key is left out.
Json complete_args(std::string profile, std::optional<Json> use_as_default) {
  Json args{{"profileName", std::move(profile)}, {"region", "eu-west-1"}, {"credentials", console_credentials()}};
  if (use_as_default) args["useAsDefaultKeldraneProfile"] = std::move(*use_as_default);
  return args;
}

TEST(CompleteConsoleLogin, StoresProfileAndCacheAndTheDefaultOnlyWhenAsked) {
  ProfileHarness p("console-complete");
  // SHA-256("abc"): the cache file of the login session "abc".
  const fs::path cache = p.home / ".ovx/login/cache/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json";

  auto answer = p.h.call("complete_console_login_profile", complete_args("a", false));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(slurp(p.shared()), "[profile a]\nregion=eu-west-1\nlogin_session=abc\nx_keldrane_zadud_dadudiv_managed=true\n");
  EXPECT_EQ(mode_of(cache), 0600u);
  auto cached = Json::parse(slurp(cache)).value();
  EXPECT_EQ(cached["accessToken"]["secretAccessKey"], "secret");
  EXPECT_EQ(cached["dpopKey"], "-----BEGIN EC PRIVATE KEY-----\nK\n");
  EXPECT_EQ(cached["refreshToken"], "refresh");
  EXPECT_FALSE(fs::exists(p.client()));  // false leaves the render client alone

  ASSERT_TRUE(p.h.call("complete_console_login_profile", complete_args("b", std::nullopt)).ok);
  EXPECT_FALSE(fs::exists(p.client()));
  ASSERT_TRUE(p.h.call("complete_console_login_profile", complete_args("b", true)).ok);
  EXPECT_EQ(slurp(p.client()), "[keldrane-deriz-oreviro]\npath=/opt/Monitor.AppImage\n\n[defaults]\novx_profile_name=b\n");
}

TEST(CompleteConsoleLogin, RefusalsWriteNothing) {
  // A local page may call it, but the main window shows the monitor site.
  ProfileHarness remote("console-remote", "https://studio.example.test/");
  ovx::host::WindowOptions options;
  options.label = "other";
  options.url = "/";
  auto other = std::static_pointer_cast<ovx::host::HeadlessWindow>(*remote.h.host->create_window(std::move(options)));
  auto pending = other->invoke("complete_console_login_profile", complete_args("a", true));
  ASSERT_TRUE(remote.h.host->pump_until([&] { return pending->ready(); }, std::chrono::seconds(10)));
  auto answer = pending->get().value_or(ovx::host::Answer{});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Invalid Command");
  EXPECT_FALSE(fs::exists(remote.home / ".ovx"));

  ProfileHarness p("console-refused");
  for (const char* name : {"a/b", "..", "a]b", "a\nb", "a$(id)"}) {
    answer = p.h.call("complete_console_login_profile", complete_args(name, true));
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_TRUE(answer.value.as_string().value_or("").starts_with("Failed to create profile: ")) << answer.value.dump();
  }
  const std::string broken = "[profile a\n";
  put(p.shared(), broken);
  answer = p.h.call("complete_console_login_profile", complete_args("a", true));
  EXPECT_TRUE(answer.value.as_string().value_or("").starts_with("Failed to create profile: Failed to parse config file: "))
      << answer.value.dump();
  EXPECT_EQ(slurp(p.shared()), broken);
  fs::remove_all(p.home / ".ovx");

  Json args = complete_args("a", true);
  args["credentials"].erase("dpopKeyPem");
  EXPECT_EQ(p.h.call("complete_console_login_profile", args).value,
            "invalid args `credentials` for command `complete_console_login_profile`: missing field `dpopKeyPem`");
  EXPECT_EQ(p.h.call("complete_console_login_profile", complete_args("a", "true")).value,
            "invalid args `useAsDefaultKeldraneProfile` for command `complete_console_login_profile`: "
            "invalid type: string \"true\", expected a boolean");
  EXPECT_FALSE(fs::exists(p.home / ".ovx"));
  EXPECT_FALSE(fs::exists(p.client()));
}

}  // namespace
}  // namespace zarn::commands
