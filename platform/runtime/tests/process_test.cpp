#include "platform/runtime/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/runtime.hpp"
#include "testing/files.hpp"

extern char** environ;

namespace ovx::runtime {
namespace {

using namespace std::chrono_literals;

Task<ExitStatus> wait_for_exit(Child child) { co_return co_await child.wait(); }

TEST(Process, ShellExitCodeIsReported) {
  Runtime rt({.workers = 2});
  auto child = Command::shell("exit 3").spawn();
  ASSERT_TRUE(child) << child.error().message();
  ExitStatus status = rt.block_on(wait_for_exit(std::move(*child)));
  EXPECT_EQ(status.code(), 3);
  EXPECT_FALSE(status.success());
}

Task<bool> feed(Pipe in, std::string input) {
  auto written = co_await in.write_all(std::move(input));
  in.close();  // the child sees the end of its input (the parameter itself lives on with the task)
  co_return written.has_value();
}

Task<std::string> drain(Pipe out) {
  auto text = co_await out.read_to_end();
  co_return text ? *text : "read failed";
}

// Writes and reads at once: the child's output fills its pipe long before its input is all in.
Task<std::string> echo_through(Child child, std::string input) {
  auto [fed, text] = co_await join(feed(*child.take_stdin(), std::move(input)), drain(*child.take_stdout()));
  ExitStatus status = co_await child.wait();
  co_return (fed ? text : "write failed") + "|" + std::to_string(status.code().value_or(-1));
}

TEST(Process, ArgumentsEnvironmentDirectoryAndPipes) {
  Runtime rt({.workers = 2});
  // Arguments reach the program as they are: no shell splits or expands them.
  auto child = Command("/bin/sh")
                   .arg("-c")
                   .arg("cat; printf '[%s][%s][%s][%s]' \"$1\" \"$GREETING\" \"${HOME-unset}\" \"$(pwd)\"")
                   .arg("sh")
                   .arg("one $arg; not split")
                   .env("GREETING", "hello")
                   .env_remove("HOME")
                   .current_dir("/tmp")
                   .set_stdin(Stdio::pipe)
                   .set_stdout(Stdio::pipe)
                   .spawn();
  ASSERT_TRUE(child) << child.error().message();
  // Large enough to fill the pipe, so both directions wait for readiness.
  std::string input(200'000, 'x');
  std::string got = rt.block_on(echo_through(std::move(*child), input));
  EXPECT_EQ(got, input + "[one $arg; not split][hello][unset][/tmp]|0");
}

TEST(Process, SpawnErrorsAndKill) {
  auto missing = Command("/nonexistent/program").spawn();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  Runtime rt({.workers = 2});
  auto child = Command("/bin/cat").set_stdin(Stdio::pipe).spawn();
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->try_wait());
  ASSERT_TRUE(child->kill());
  auto wait = [](const Child* c) -> Task<ExitStatus> { co_return co_await c->wait(); };
  ExitStatus status = rt.block_on(wait(&*child));
  EXPECT_EQ(status.signal(), SIGKILL);
  EXPECT_EQ(child->try_wait(), status);
  EXPECT_TRUE(child->kill());  // after reaping: nothing is signalled
}

TEST(Process, CancelledWaitLeavesNoZombie) {
  ManualExecutor ex;
  auto child = Command("/bin/cat").set_stdin(Stdio::pipe).spawn();
  ASSERT_TRUE(child);
  pid_t pid = child->id();
  auto bounded = [](const Child* c) -> Task<std::expected<ExitStatus, TimedOut>> { co_return co_await c->wait_for(5s); };
  EXPECT_FALSE(ex.block_on(bounded(&*child)));  // cat waits for input: the wait times out
  const char running = ovx::testing::process_state(pid);
  EXPECT_TRUE(running != '\0' && running != 'Z') << running;

  // End of input ends cat; with its waiter gone and its Child dropped, the reaper collects it.
  child->take_stdin()->close();
  child = std::unexpected(std::error_code());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ovx::testing::process_state(pid) != '\0' && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ovx::testing::process_state(pid), '\0');
}

// A parent may start us with SIGCHLD ignored; the kernel would then reap children on its own and
// their exit statuses would be lost.
TEST(Process, WaitsSurviveAnInheritedIgnoredSigchld) {
  Runtime rt({.workers = 2});
  auto bounded = [](Child c) -> Task<std::expected<ExitStatus, TimedOut>> { co_return co_await c.wait_for(5s); };
  ::signal(SIGCHLD, SIG_IGN);
  auto child = Command::shell("exit 3").spawn();
  ASSERT_TRUE(child);
  auto status = rt.block_on(bounded(std::move(*child)));
  ASSERT_TRUE(status) << "the wait never completed";
  EXPECT_EQ(status->code(), 3);

  // Ignored again while a child runs: its status is gone, yet its wait still ends.
  auto late = Command::shell("read line").set_stdin(Stdio::pipe).spawn();
  ASSERT_TRUE(late);
  ::signal(SIGCHLD, SIG_IGN);
  late->take_stdin()->close();
  status = rt.block_on(bounded(std::move(*late)));
  ::signal(SIGCHLD, SIG_DFL);
  ASSERT_TRUE(status) << "the wait never completed";
  EXPECT_EQ(*status, ExitStatus::unknown());
  EXPECT_FALSE(status->success());
}

// A supervised child: its exit status and pid are its own, a spawn error is the spawn's, and
// kill ends what it started too, even a process that left its session.
TEST(Process, SupervisedChild) {
  auto missing = Command("/nonexistent/program").supervise().spawn();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  Runtime rt({.workers = 2});
  auto wait = [](const Child* c) -> Task<ExitStatus> { co_return co_await c->wait(); };
  for (auto [script, status] : {std::pair{"exit 3", ExitStatus::exited(3)}, std::pair{"kill -TERM $$", ExitStatus::signalled(SIGTERM)}}) {
    auto child = Command::shell(script).supervise().spawn();
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(rt.block_on(wait(&*child)), status) << script;
  }

  auto child = Command::shell("echo $$; setsid sleep 7777 & echo $!; exec sleep 7777").set_stdout(Stdio::pipe).supervise().spawn();
  ASSERT_TRUE(child) << child.error().message();
  // The two pids, once both lines are in.
  auto lines = [](Pipe out) -> Task<std::string> {
    std::string text;
    std::array<std::byte, 256> buffer;
    while (std::count(text.begin(), text.end(), '\n') < 2) {
      auto n = co_await out.read_some(buffer);
      if (!n || *n == 0) break;
      text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    co_return text;
  };
  pid_t shell = 0, session_leader = 0;
  std::istringstream(rt.block_on(lines(*child->take_stdout()))) >> shell >> session_leader;
  EXPECT_EQ(shell, child->id());
  ASSERT_GT(session_leader, 0);
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(rt.block_on(wait(&*child)), ExitStatus::signalled(SIGKILL));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ovx::testing::process_state(session_leader) != '\0' && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ovx::testing::process_state(session_leader), '\0') << "the process that left the session still runs";
  if (ovx::testing::process_state(session_leader) != '\0') ::kill(session_leader, SIGKILL);
}


// Where close_range is refused, a supervisor still closes what it inherited from the spawner: the
// load's pipes reach their end, and a supervisor whose spawner ended without letting it go sees
// that and ends its tree and itself. The probe runs in a process group of its own, which is ended
// whatever happened.
TEST(Process, SupervisorClosesWhatItInheritedWhereCloseRangeIsRefused) {
  for (auto [name, error] : {std::pair{"ENOSYS", ENOSYS}, std::pair{"EPERM", EPERM}}) {
    SCOPED_TRACE(name);
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::string error_number = std::to_string(error);
    char* argv[] = {const_cast<char*>(OVX_CLOSE_RANGE_PROBE), error_number.data(), nullptr};
    pid_t probe = 0;
    const int spawned = posix_spawn(&probe, OVX_CLOSE_RANGE_PROBE, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(output[1]);
    ASSERT_EQ(spawned, 0);

    std::string text;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{output[0], POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(output[0], buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
      ended = n == 0;
    }
    ::close(output[0]);
    std::istringstream lines(text);
    std::string loaded;
    pid_t sleeper = 0, supervisor = 0;
    std::getline(lines, loaded);
    lines >> sleeper >> supervisor;
    auto running = [&] {
      for (pid_t pid : {sleeper, supervisor}) {
        const char state = pid > 0 ? ovx::testing::process_state(pid) : '\0';
        if (state != '\0' && state != 'Z') return true;
      }
      return false;
    };
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const bool left_behind = running();
    ::kill(-probe, SIGKILL);
    int status = 0;
    ::waitpid(probe, &status, 0);
    EXPECT_EQ(loaded, R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S"}|0)");
    EXPECT_TRUE(ended) << "the probe's output was still open after 20 s: " << text;
    EXPECT_GT(supervisor, 0) << text;
    EXPECT_FALSE(left_behind) << "the supervisor " << supervisor << " or its child " << sleeper << " outlived the probe";
  }
}

// Where neither close_range nor /proc serves (/proc hidden in a mount namespace), the last loop
// still reaches every descriptor: one opened before the soft limit was lowered is numbered above
// it, and O_PATH ones, which poll takes for numbers not open, lie below it. None of them reaches
// the load, and a restart's marking pass marks them all. It closes only what is open: the probe's
// filter ends a supervisor that closes a number from 1000 on, none of which it opened, and the load
// then never runs (where the hard limit is above that).
TEST(Process, ClosesAndMarksEveryDescriptorWithoutCloseRangeOrProc) {
  const std::string hide_proc = R"(/usr/bin/unshare -rm sh -c 'mount -t tmpfs none /proc && exec "$0" "$@"' )";
  if (std::system((hide_proc + "sh -c '! test -e /proc/self' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no mount namespace in which /proc can be hidden";
  FILE* out = ::popen((hide_proc + OVX_CLOSE_RANGE_PROBE + " " + std::to_string(ENOSYS) + " --above-soft-limit").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = ::pclose(out);
  EXPECT_EQ(text, R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S"}|0)" "\nmarked: 60 61 150\n")
      << "|1: a descriptor reached the load; nothing: a number that was not open was closed";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ovx::runtime
