#include "src/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/host/origin.hpp"
#include "src/commands/tests/harness.hpp"

namespace zarn::commands {
namespace {

using testing::Harness;

Services services_for(const std::filesystem::path& home, ovx::base::FixedEnvironment& env) {
  env.set("HOME", home.string());
  Services s = default_services();
  s.environment = &env;
  s.opener_program = "/bin/true";
  return s;
}

TEST(CommandTable, ThirtyFiveNamesFoundByExactNameOnly) {
  std::set<std::string_view> names;
  std::map<size_t, int> per_length;
  for (const CommandSpec& spec : command_table()) {
    names.insert(spec.name);
    ++per_length[spec.name.size()];
    EXPECT_EQ(find_command(spec.name), &spec);
    std::string upper(spec.name);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(find_command(upper), nullptr);
    EXPECT_EQ(find_command(spec.name.substr(0, spec.name.size() - 1)), nullptr);
  }
  EXPECT_EQ(names.size(), 35u);
  EXPECT_EQ(per_length.begin()->first, 8u);
  EXPECT_EQ(per_length.rbegin()->first, 33u);
  for (const auto& [length, count] : per_length) EXPECT_LE(count, 6) << length;
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
  Harness h("names");
  for (const char* name : {"Get_qesk_config", "get_qesk", "no_such_command_at_all"}) {
    auto answer = h.call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, fmt::format("Command {} not found", name));
  }
}

TEST(Dispatcher, ArgumentErrorsUseTheBridgeTexts) {
  Harness h("args");
  struct Case {
    const char* name;
    const char* command;
    Json args;
    std::string want;
  } cases[] = {
      {"missing_key", "get_qesk_config", Json::object(), "command get_qesk_config missing required key input"},
      {"payload_not_object", "set_start_animation", Json::array(), "command set_start_animation missing required key input"},
      {"plain_value_wrong_type", "set_autologin", {{"autoLogin", "yes"}},
       "invalid args `autoLogin` for command `set_autologin`: invalid type: string \"yes\", expected a boolean"},
      {"record_missing_member", "update_qesk_profile_settings", {{"input", {{"profileName", "p"}, {"isAutoLogin", true}}}},
       "invalid args `input` for command `update_qesk_profile_settings`: missing field `isDefaultKeldraneProfile`"},
      {"record_wrong_kind", "set_start_animation", {{"input", true}},
       "invalid args `input` for command `set_start_animation`: invalid type: boolean `true`, expected struct StartAnimation"},
      {"task_command", "read_download_status_file", {{"input", 5}},
       "invalid args `input` for command `read_download_status_file`: invalid type: integer `5`, expected struct "
       "ReadDownloadStatusFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = h.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.want);
  }

  // State is never read from the payload.
  auto config = h.call("get_qesk_config", {{"input", Json::object()}});
  EXPECT_TRUE(config.ok);
  EXPECT_EQ(config.value["runtime"]["profileName"], "studio-a");

  auto bytes = h.main->invoke_as(ovx::host::local_origin(), "save_binary_file", ovx::host::Bytes{1, 2, 3});
  ASSERT_TRUE(h.host->pump_until([&] { return bytes->ready(); }, std::chrono::seconds(10)));
  EXPECT_EQ(bytes->get()->value,
            "command save_binary_file expected a value for key input but the IPC call used a bytes payload");
}

// The readers tell apart a call without the value from one whose value is wrong, and keep the
// reader's own error, which the texts above only show flattened.
TEST(Dispatcher, ArgumentReadersSayWhichKindOfFault) {
  Harness h("arg-kinds");
  using Kind = Error::Kind;
  struct Case {
    const char* name;
    std::variant<Json, ovx::host::Bytes> payload;
    bool optional;  // read with optional_flag_arg, else with arg(read_bool_arg)
    std::optional<Kind> want;  // empty: read
    std::optional<value_reader::Error::Kind> reader_kind{};
  } cases[] = {
      {"bytes", ovx::host::Bytes{1}, false, Kind::bytes_payload},
      {"bytes_optional", ovx::host::Bytes{1}, true, Kind::bytes_payload},
      {"absent", Json::object(), false, Kind::missing_key},
      {"absent_optional_is_no_choice", Json::object(), true, std::nullopt},
      {"list_payload", Json::array(), false, Kind::missing_key},
      {"list_payload_optional", Json::array(), true, Kind::missing_key},
      {"null_for_bool", Json{{"flag", nullptr}}, false, Kind::invalid_argument, value_reader::Error::Kind::invalid_type},
      {"null_optional", Json{{"flag", nullptr}}, true, std::nullopt},
      {"text_for_bool", Json{{"flag", "yes"}}, true, Kind::invalid_argument, value_reader::Error::Kind::invalid_type},
      {"bool", Json{{"flag", true}}, false, std::nullopt},
  };
  auto services = std::make_shared<const Services>(default_services());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context(h.host, ovx::host::Invocation{"set_autologin", c.payload, "main", "app://localhost"}, services);
    std::optional<Error> error;
    if (c.optional) {
      if (auto read = context.optional_flag_arg("flag"); !read) error = read.error();
    } else {
      if (auto read = context.arg("flag", read_bool_arg); !read) error = read.error();
    }
    ASSERT_EQ(error.has_value(), c.want.has_value());
    if (!error) continue;
    EXPECT_EQ(error->kind, *c.want);
    EXPECT_EQ(error->command, "set_autologin");
    EXPECT_EQ(error->key, "flag");
    const auto* reader = std::get_if<value_reader::Error>(&error->cause);
    ASSERT_EQ(reader != nullptr, c.reader_kind.has_value());
    if (reader) {
      EXPECT_EQ(reader->kind, *c.reader_kind);
    }
  }
}

TEST(Dispatcher, InlineCommandsAnswerOnTheCallingThreadTasksFromTheRuntime) {
  ovx::base::FixedEnvironment env;
  auto home = testing::fresh_directory("threads-home");
  Harness h("threads", services_for(home, env));
  for (const CommandSpec& spec : command_table()) {
    // Without a client to install, the submission waits for the user to dismiss its dialog.
    if (!spec.served() || spec.name == "submit_job_bundle") continue;
    SCOPED_TRACE(std::string(spec.name));
    std::mutex mutex;
    std::optional<std::thread::id> answered_on;
    std::atomic<bool> done{false};
    ovx::host::Responder responder(std::string(spec.name), [&](bool, ovx::host::Json) {
      std::lock_guard lock(mutex);
      answered_on = std::this_thread::get_id();
      done = true;
    });
    ovx::host::Invocation call{std::string(spec.name), Json::object(), "main", ovx::host::local_origin()};
    ASSERT_TRUE(h.dispatcher->dispatch_command(call, responder));
    if (spec.runs == Runs::inline_call) {
      ASSERT_TRUE(done);
    } else {
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(*answered_on == std::this_thread::get_id(), spec.runs == Runs::inline_call);
  }
  std::filesystem::remove_all(home);
}

TEST(Dispatcher, StructuredErrorsReachThePageKeySorted) {
  std::optional<std::pair<bool, Json>> got;
  ovx::host::Responder responder("save_network_settings", [&](bool ok, Json value) { got.emplace(ok, std::move(value)); });
  answer(responder, std::unexpected(Failure{JsonText{R"([{"field":"environment","index":2,"code":"env-name-denied"}])"}}));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->first);
  EXPECT_EQ(got->second.dump(), R"([{"code":"env-name-denied","field":"environment","index":2}])");

  got.reset();
  ovx::host::Responder broken("get_qesk_config", [&](bool ok, Json value) { got.emplace(ok, std::move(value)); });
  answer(broken, Value{JsonText{"{not json"}});
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->first);  // a value that is no JSON is answered as the parser's failure
  EXPECT_TRUE(got->second.is_string());
}

}  // namespace
}  // namespace zarn::commands
