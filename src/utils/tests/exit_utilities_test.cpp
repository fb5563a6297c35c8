#include "src/utils/exit_utilities.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/headless.hpp"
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

int run_child(const std::function<void(int)>& body, std::string* from_child) {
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

TEST(PrintLine, ClosedStandardOutputIsIgnored) {
  std::string unused;
  int code = run_child(
      [](int) {
        int out[2];
        if (::pipe(out) != 0) ::_exit(2);
        ::close(out[0]);  // nobody will read
        ::dup2(out[1], STDOUT_FILENO);
        print_line("Keldrane Deriz Oreviro version 1.0.0");
        exit_process(0);
      },
      &unused);
  EXPECT_EQ(code, 0);
}

TEST(ExitApp, ShutsTelemetryDownBeforeTheHostIsAskedToExitOrRestart) {
  auto events = std::make_shared<telemetry::RecordingTelemetry>();
  telemetry::install_telemetry(events);
  auto host = ovx::host::HeadlessHost::create({});
  ASSERT_TRUE(host->start());
  exit_app(host, 0);
  EXPECT_EQ(events->shutdowns(), 1);
  EXPECT_EQ(host->exit_code(), 0);

  auto restarted = ovx::host::HeadlessHost::create({});
  ASSERT_TRUE(restarted->start());
  restart_app(restarted);
  EXPECT_EQ(events->shutdowns(), 2);
  EXPECT_TRUE(restarted->restart_requested());
  telemetry::install_telemetry(nullptr);
}

}  // namespace
}  // namespace zarn::utils
