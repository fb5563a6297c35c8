#include "src/utils/exit_utilities.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <mutex>

#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/telemetry/telemetry_events.hpp"

namespace zarn::utils {
namespace {

// Telemetry that reports its shutdown through a pipe, so the parent sees it happened before exit.
class PipeTelemetry final : public telemetry::TelemetryEvents {
 public:
  explicit PipeTelemetry(int fd) : m_fd(fd) {}
  void record_error_event(std::string, std::optional<std::string>) override {}
  void record_log_event(std::string, std::string) override {}
  void shutdown(ovx::base::Duration) override { (void)!::write(m_fd, "S", 1); }

 private:
  int m_fd;
};

// The threads of this process now (from /proc/self/status).
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Forks only once this process is down to one thread. Earlier tests leave detached threads (the
// bounded telemetry wait's) that may still be ending; a child forked meanwhile can inherit one of
// their locks held (the sanitizers' stack-depot lock) and hang at its first allocation.
int run_child(const std::function<void(int)>& body, std::string* from_child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(thread_count(), 1) << "a thread of an earlier test is still running";
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(99);
  }
  ::close(fds[1]);
  char buf[16];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) from_child->append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExitProcess, WaitsForTelemetryThenExitsWithTheCode) {
  std::string seen;
  int code = run_child(
      [](int fd) {
        telemetry::install_telemetry(std::make_shared<PipeTelemetry>(fd));
        exit_process(1);
      },
      &seen);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(seen, "S");
}

// A fatal error on a runtime worker ends through the exit helper too: the wait runs on a thread of
// its own and is bounded, so it cannot stall on the runtime it is called from.
TEST(ExitProcess, EndsFromARuntimeWorkerAfterTheTelemetryWait) {
  std::string seen;
  int code = run_child(
      [](int fd) {
        telemetry::install_telemetry(std::make_shared<PipeTelemetry>(fd));
        ovx::runtime::Runtime runtime(ovx::runtime::RuntimeOptions{.workers = 1});
        runtime.block_on([]() -> ovx::runtime::Task<void> {
          exit_process(3);
          co_return;
        }());
      },
      &seen);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, "S");
}

// A client whose shutdown never ends on its own.
class HangingTelemetry final : public telemetry::TelemetryEvents {
 public:
  void record_error_event(std::string, std::optional<std::string>) override {}
  void record_log_event(std::string, std::string) override {}
  void shutdown(ovx::base::Duration) override {
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [&] { return m_release; });
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_release = true;
    m_released.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_release = false;
};

TEST(ExitApp, TheTelemetryWaitEndsAtItsBound) {
  auto hanging = std::make_shared<HangingTelemetry>();
  telemetry::install_telemetry(hanging);
  auto start = std::chrono::steady_clock::now();
  wait_for_telemetry(ovx::base::Duration::millis(100));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // The lock is free again: a recorder does not block.
  telemetry::lock_telemetry()->record_log_event("after", "info");
  hanging->release();
  telemetry::install_telemetry(nullptr);
}

// A reader that went away (`--version | true`) must not end the process, on either stream.
TEST(PrintLine, ClosedPipeIsIgnoredOnBothStreams) {
  struct Case {
    const char* name;
    int fd;
    void (*print)(std::string_view);
  };
  const Case cases[] = {{"standard output", STDOUT_FILENO, print_line},
                        {"standard error", STDERR_FILENO, print_error_line}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string unused;
    int code = run_child(
        [&](int) {
          int out[2];
          if (::pipe(out) != 0) ::_exit(2);
          ::close(out[0]);  // nobody will read
          ::dup2(out[1], c.fd);
          c.print("Keldrane Deriz Oreviro version 1.0.0");
          c.print("a second line");
          exit_process(0);
        },
        &unused);
    EXPECT_EQ(code, 0);
  }
}

// Telemetry that notes, at its shutdown, whether the host had already been asked to end.
class OrderTelemetry final : public telemetry::TelemetryEvents {
 public:
  explicit OrderTelemetry(std::shared_ptr<ovx::host::HeadlessHost> host) : m_host(std::move(host)) {}
  void record_error_event(std::string, std::optional<std::string>) override {}
  void record_log_event(std::string, std::string) override {}
  void shutdown(ovx::base::Duration) override {
    m_seen.push_back(m_host->exit_code() || m_host->restart_requested() ? "after the host" : "before the host");
  }
  std::vector<std::string> m_seen;

 private:
  std::shared_ptr<ovx::host::HeadlessHost> m_host;
};

TEST(ExitApp, ShutsTelemetryDownBeforeTheHostIsAskedToExitOrRestart) {
  auto exiting = ovx::host::HeadlessHost::create({});
  ASSERT_TRUE(exiting->start());
  auto events = std::make_shared<OrderTelemetry>(exiting);
  telemetry::install_telemetry(events);
  exit_app(exiting, 3);
  EXPECT_EQ(events->m_seen, std::vector<std::string>{"before the host"});
  EXPECT_EQ(exiting->exit_code(), 3);

  auto restarting = ovx::host::HeadlessHost::create({});
  ASSERT_TRUE(restarting->start());
  events = std::make_shared<OrderTelemetry>(restarting);
  telemetry::install_telemetry(events);
  restart_app(restarting);
  EXPECT_EQ(events->m_seen, std::vector<std::string>{"before the host"});
  EXPECT_TRUE(restarting->restart_requested());
  telemetry::install_telemetry(nullptr);
}

}  // namespace
}  // namespace zarn::utils
