// The credential-process provider with real `sh -c` children running scripts in a private
// directory.
#include "sdk/ovx_config/credential_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/runtime/combinators.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_config/tests/support.hpp"
#include "testing/files.hpp"

namespace {

using namespace ovx_config::testing;
using ovx_config::credential_process::CredentialProcessProvider;
using ovx_config::sensitive_command::SensitiveCommand;
using ovx::testing::process_state;
using ovx_credential_types::CredentialsResult;

CredentialsResult load(ovx::runtime::Runtime& rt, const CredentialProcessProvider& provider) {
  return rt.block_on([](const CredentialProcessProvider& p) -> ovx::runtime::Task<CredentialsResult> {
    auto f = p.credentials();
    co_return co_await f;
  }(provider));
}

std::string cause(const CredentialsResult& r) { return r ? "<ok>" : r.error().source()->to_string(); }

TEST(SensitiveCommand, DisplayShowsTheFirstWordOnly) {
  struct Case {
    std::string_view name, command, shown;
  };
  const Case cases[] = {
      {"one_word", "/usr/bin/creds", "/usr/bin/creds"},
      {"arguments", "creds --secret hunter2", "creds ** arguments redacted **"},
      {"leading_space", " creds --secret", " ** arguments redacted **"},
      {"empty", "", ""},
      {"no_break_space", "creds\u00a0hunter2", "creds ** arguments redacted **"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SensitiveCommand(std::string(c.command)).display(), c.shown);
  }
  CredentialProcessProvider provider("creds --secret hunter2", std::nullopt);
  std::string diagnostic = ovx_fernix_types::diagnostic_text(provider);
  EXPECT_EQ(diagnostic.find("hunter2"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("creds ** arguments redacted **"), std::string::npos) << diagnostic;
}

class CredentialProcess : public ::testing::Test {
 protected:
  TempDir dir;
  ovx::runtime::Runtime rt{{.workers = 1}};
  // A script that prints `stdout_text` (from a file, so any bytes pass) and exits with `code`.
  std::string script(std::string_view name, std::string_view stdout_text, int code = 0, std::string_view stderr_text = "") {
    auto out = dir.write(std::string(name) + ".out", stdout_text);
    auto err = dir.write(std::string(name) + ".err", stderr_text);
    return "cat '" + out.string() + "'; cat '" + err.string() + "' >&2; exit " + std::to_string(code);
  }
};

TEST_F(CredentialProcess, Documents) {
  struct Case {
    std::string_view name, output;
    std::string_view want_error;  // empty: credentials
  };
  const Case cases[] = {
      {"valid", R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})", ""},
      {"expired_still_returned", R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S","Expiration":"2001-01-02T03:04:05Z"})", ""},
      {"partial", R"({"Version":1,"AccessKeyId":"AKID"})",
       "Error retrieving credentials from external process, could not parse response: Expected field `SecretAccessKey` in response but it was missing"},
      {"not_json", "hello",
       "Error retrieving credentials from external process, could not parse response: invalid JSON in response: "},
      {"nothing", "",
       "Error retrieving credentials from external process, could not parse response: invalid JSON in response: expected a JSON "
       "document starting with `{`"},
      {"version_2", R"({"Version":2,"AccessKeyId":"AKID","SecretAccessKey":"S"})",
       "Error retrieving credentials from external process, could not parse response: Invalid field in response: `version`. unknown "
       "version number: 2"},
      {"not_utf8", "{\"Version\":1,\xff}", "Error retrieving credentials from external process: could not decode output as UTF-8: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialProcessProvider provider(script(c.name, c.output), "acct-from-profile");
    auto got = load(rt, provider);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << cause(got);
      EXPECT_EQ(got->access_key_id(), "AKID");
      EXPECT_EQ(got->provider_name(), "CredentialProcess");
      EXPECT_EQ(got->account_id()->inner, "acct-from-profile");
      EXPECT_TRUE(got->expiry());
      EXPECT_EQ(got->features_mut().back(), ovx_credential_types::CredentialFeature::credentials_process);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ovx_credential_types::ProviderErrorKind::provider_error);
    EXPECT_TRUE(cause(got).starts_with(c.want_error)) << cause(got);
  }
}

TEST_F(CredentialProcess, FailingExitCarriesStderrNotTheCommand) {
  struct Case {
    std::string_view name, stderr_text, tail;
  };
  const Case cases[] = {
      {"text", "no luck\n", "no luck\n"},
      {"not_utf8", "bad \xff bytes", "could not decode stderr as UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    CredentialProcessProvider provider(script(c.name, R"({"Version":1})", 1, c.stderr_text) + " # token=hunter2", std::nullopt);
    auto got = load(rt, provider);
    ASSERT_FALSE(got);
    EXPECT_EQ(cause(got), "Error retrieving credentials: external process exited with code exit status: 1. Stderr: " + std::string(c.tail));
    for (const auto& r : capture.sink->records()) {
      for (const auto& f : r.fields) EXPECT_EQ(f.value.find("hunter2"), std::string::npos) << r.message;
    }
    ASSERT_FALSE(capture.at(lg::Level::debug, "ovx_config::credential_process").empty());
    EXPECT_EQ(field(capture.at(lg::Level::debug, "ovx_config::credential_process")[0], "command"), "cat ** arguments redacted **");
  }
}

// Both pipes well past a pipe's buffer: a reader of one while the child blocks on the other
// would hang here.
TEST_F(CredentialProcess, LargeStdoutAndStderrDrain) {
  std::string doc = R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S","Pad":")" + std::string(200 * 1024, 'p') + "\"}";
  std::string err(300 * 1024, 'e');
  auto out_file = dir.write("big.out", doc);
  // stderr first and large, so a child writing it blocks until someone drains it.
  std::string command = "head -c " + std::to_string(err.size()) + " /dev/zero | tr '\\0' e >&2; cat '" + out_file.string() +
                        "'; head -c 100000 /dev/zero >&2";
  CredentialProcessProvider provider(command, std::nullopt);
  auto got = load(rt, provider);
  ASSERT_TRUE(got) << cause(got);
  EXPECT_EQ(got->secret_access_key(), "S");
}

// A command that never ends, and one whose own child keeps the output pipe open after the command
// exited, hold the load; the caller's time-out ends it, and with it every process of the command's
// process group, which is reaped rather than left a zombie.
TEST_F(CredentialProcess, ACallerTimeOutKillsTheCommandsProcessGroup) {
  for (bool command_exits : {false, true}) {
    SCOPED_TRACE(command_exits ? "a child keeps the pipe open" : "the command never exits");
    auto pid_file = dir.path / "pid";
    auto child_pid_file = dir.path / "child-pid";
    std::filesystem::remove(pid_file);
    std::filesystem::remove(child_pid_file);
    std::string command = "echo $$ > '" + pid_file.string() + "'.tmp; mv '" + pid_file.string() + "'.tmp '" +
                          pid_file.string() + "'; sleep 30 & echo $! > '" + child_pid_file.string() + "'.tmp; mv '" +
                          child_pid_file.string() + "'.tmp '" + child_pid_file.string() + "'; " +
                          (command_exits ? "exit 0" : "wait");
    CredentialProcessProvider provider(command, std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = rt.block_on([](const CredentialProcessProvider& p, std::filesystem::path child_pid) -> ovx::runtime::Task<bool> {
      auto work = [](const CredentialProcessProvider& q) -> ovx::runtime::Task<CredentialsResult> {
        auto f = q.credentials();
        co_return co_await f;
      };
      // The caller's limit, once the command has started its child.
      auto limit = [](std::filesystem::path path) -> ovx::runtime::Task<void> {
        while (!std::filesystem::exists(path)) co_await ovx::runtime::sleep(ovx::runtime::Nanos(5'000'000));
        co_await ovx::runtime::sleep(ovx::runtime::Nanos(200'000'000));
      };
      auto r = co_await ovx::runtime::select_biased(work(p), limit(std::move(child_pid)));
      co_return r.index() == 1;
    }(provider, child_pid_file));
    ASSERT_TRUE(timed_out) << "the load ended by itself";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pid_t pid = 0, child = 0;
    std::ifstream(pid_file) >> pid;
    std::ifstream(child_pid_file) >> child;
    ASSERT_GT(pid, 0);
    ASSERT_GT(child, 0);
    // The command is ours to reap; its child went to whoever reaps orphans (a zombie there is dead).
    char state = process_state(pid), child_state = process_state(child);
    for (int i = 0; i < 300 && (state != '\0' || (child_state != '\0' && child_state != 'Z')); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      state = process_state(pid);
      child_state = process_state(child);
    }
    EXPECT_EQ(state, '\0') << "command " << pid << " is in state " << state;
    EXPECT_TRUE(child_state == '\0' || child_state == 'Z') << "its child " << child << " is in state " << child_state;
  }
}

}  // namespace
