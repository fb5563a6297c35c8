// The credential-process provider with real `sh -c` children running scripts in a private
// directory.
#include "sdk/ovx_config/credential_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Shell text that writes the shell's pid, and then the pid of a `sleep 7777` it starts, each to a
// file that appears whole.
std::string pid_files(const std::filesystem::path& pid_file, const std::filesystem::path& child_pid_file) {
  std::string command = "echo $$ > '" + pid_file.string() + "'.tmp; mv '" + pid_file.string() + "'.tmp '" + pid_file.string() + "'; ";
  if (!child_pid_file.empty())
    command += "sleep 7777 & echo $! > '" + child_pid_file.string() + "'.tmp; mv '" + child_pid_file.string() + "'.tmp '" +
               child_pid_file.string() + "'; ";
  return command;
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Waits (generously: a loaded machine, a sanitizer) for every process to be gone or dead; a zombie
// left to whoever reaps orphans is dead. Kills whatever still runs after the deadline, so a failing
// test leaves nothing behind.
bool all_end(std::initializer_list<pid_t> pids) {
  auto running = [](pid_t pid) {
    const char state = process_state(pid);
    return state != '\0' && state != 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = std::none_of(pids.begin(), pids.end(), running);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : pids)
    if (pid > 0 && running(pid)) ::kill(pid, SIGKILL);
  return ended;
}

// The caller in a process of its own: ovx_config_credential_process_caller beside this test.
std::string caller_program() { return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ovx_config_credential_process_caller").string(); }

// Runs the caller with `command` in a child of this process, with no signal blocked or ignored.
// `before_exec` runs in the child first (async-signal-safe calls only).
template <class F>
pid_t start_caller(const std::string& program, const std::string& command, F before_exec) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    before_exec();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::execl(program.c_str(), program.c_str(), command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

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
// exited, hold the load; the caller's time-out ends it, and with it the command and what it
// started, each reaped rather than left a zombie.
TEST_F(CredentialProcess, ACallerTimeOutKillsTheCommandAndWhatItStarted) {
  for (bool command_exits : {false, true}) {
    SCOPED_TRACE(command_exits ? "a child keeps the pipe open" : "the command never exits");
    auto pid_file = dir.path / "pid";
    auto child_pid_file = dir.path / "child-pid";
    std::filesystem::remove(pid_file);
    std::filesystem::remove(child_pid_file);
    std::string command = pid_files(pid_file, child_pid_file) + (command_exits ? "exit 0" : "wait");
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
    const pid_t pid = read_pid(pid_file), child = read_pid(child_pid_file);
    ASSERT_GT(pid, 0);
    ASSERT_GT(child, 0);
    // The command is ours to reap; its child went to whoever reaps orphans (a zombie there is dead).
    char state = process_state(pid), child_state = process_state(child);
    for (int i = 0; i < 3000 && (state != '\0' || (child_state != '\0' && child_state != 'Z')); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      state = process_state(pid);
      child_state = process_state(child);
    }
    EXPECT_EQ(state, '\0') << "command " << pid << " is in state " << state;
    EXPECT_TRUE(child_state == '\0' || child_state == 'Z') << "its child " << child << " is in state " << child_state;
  }
}

// A load that has ended leaves running what the command started and left behind (an agent it
// launched): only a load dropped unfinished, or its caller's end, ends those.
TEST_F(CredentialProcess, AnEndedLoadLeavesWhatTheCommandStartedRunning) {
  const auto agent_pid_file = dir.path / "agent";
  const auto doc = dir.write("doc.out", R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S"})");
  const std::string command = "sleep 7777 >/dev/null 2>&1 & echo $! > '" + agent_pid_file.string() + "'; cat '" + doc.string() + "'";
  CredentialProcessProvider provider(command, std::nullopt);
  auto got = load(rt, provider);
  ASSERT_TRUE(got) << cause(got);
  const pid_t agent = read_pid(agent_pid_file);
  ASSERT_GT(agent, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const char state = process_state(agent);
  EXPECT_TRUE(state != '\0' && state != 'Z') << "the agent " << agent << " was ended";
  ::kill(agent, SIGKILL);
  EXPECT_TRUE(all_end({agent}));
}

// The command reads the standard input it inherits: at a terminal, the line typed there. It
// belongs to the terminal's foreground with its caller, so reading does not get it stopped.
TEST_F(CredentialProcess, TheCommandReadsTheCallersTerminal) {
  const auto pid_file = dir.path / "pid";
  const std::string command = pid_files(pid_file, {}) + R"(read line; printf '{"Version":1,"AccessKeyId":"%s","SecretAccessKey":"S"}' "$line")";
  const std::string program = caller_program();
  int terminal = -1;
  const pid_t caller = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ::execl(program.c_str(), program.c_str(), command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string typed = "TYPED-KEY\n";
  ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string shown;
  char stopped = '\0';
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shown.find("loaded TYPED-KEY") == std::string::npos && shown.find("failed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[512];
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO: the caller has ended and the terminal hung up
      shown.append(buffer, static_cast<size_t>(n));
    }
    if (const pid_t pid = read_pid(pid_file); pid > 0 && process_state(pid) == 'T') {
      stopped = 'T';
      break;
    }
  }
  ::kill(caller, SIGKILL);
  ::waitpid(caller, nullptr, 0);
  ::close(terminal);
  EXPECT_NE(stopped, 'T') << "the terminal stopped the command for reading it";
  EXPECT_NE(shown.find("loaded TYPED-KEY"), std::string::npos) << shown;
}

// A caller that ends while the command runs ends the command and what it started: killed outright,
// or interrupted at its terminal (SIGINT to its process group) by a command that ignores the
// interrupt itself.
TEST_F(CredentialProcess, EndingTheCallerEndsTheCommandAndItsChildren) {
  struct Case {
    std::string_view name;
    int signal;
    bool to_group;
  };
  const Case cases[] = {{"killed", SIGKILL, false}, {"interrupted", SIGINT, true}};
  const std::string program = caller_program();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pid_file = dir.path / (std::string(c.name) + ".pid");
    const auto child_pid_file = dir.path / (std::string(c.name) + ".child");
    const pid_t caller = start_caller(program, "trap '' INT; " + pid_files(pid_file, child_pid_file) + "wait", [] { ::setpgid(0, 0); });
    ASSERT_GT(caller, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(child_pid_file) && std::chrono::steady_clock::now() < deadline && ::waitpid(caller, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(child_pid_file)) << "the command did not start";
    ::kill(c.to_group ? -caller : caller, c.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "caller status " << status;
    const pid_t command = read_pid(pid_file), child = read_pid(child_pid_file);
    ASSERT_GT(command, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(all_end({command, child})) << "command " << command << " or its child " << child << " still runs";
  }
}

// What is kept of the output is bounded: more standard output than any credential document ends
// the command and fails the load, endless output too; of standard error the end is kept, from a
// whole character on.
TEST_F(CredentialProcess, OutputIsKeptWithinBounds) {
  const std::string too_long = "Error retrieving credentials from external process: the output exceeds 1048576 bytes";
  const std::string exited = "Error retrieving credentials: external process exited with code exit status: 1. Stderr: ";
  std::string accents;
  for (int i = 0; i < 40000; ++i) accents += "\u00e9";
  std::string kept_accents;
  for (int i = 0; i < 32767; ++i) kept_accents += "\u00e9";
  const auto pid_file = dir.path / "pid";
  struct Case {
    std::string_view name;
    std::string command, cause;
  };
  // The endless commands last: the old, unbounded reading would grow without end on them.
  const Case cases[] = {
      {"long_output", "head -c 2000000 /dev/zero | tr '\\0' a", too_long},
      {"long_stderr", "head -c 5000000 /dev/zero | tr '\\0' e >&2; printf 'last words' >&2; exit 1",
       exited + std::string(65536 - 10, 'e') + "last words"},
      {"stderr_cut_inside_a_character", script("accents", "", 1, accents + "x"), exited + kept_accents + "x"},
      {"endless_output", pid_files(pid_file, {}) + "exec cat /dev/zero", too_long},
      {"endless_document", R"(printf '{"Version":1,"AccessKeyId":"'; exec yes A)", too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialProcessProvider provider(c.command, std::nullopt);
    auto got = load(rt, provider);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ovx_credential_types::ProviderErrorKind::provider_error);
    const std::string text = cause(got);
    ASSERT_EQ(text.size(), c.cause.size()) << text.substr(0, 200);
    ASSERT_EQ(text, c.cause);
  }
  EXPECT_TRUE(all_end({read_pid(pid_file)})) << "the endless command still runs";
}

}  // namespace
