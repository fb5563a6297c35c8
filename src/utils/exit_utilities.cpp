#include "src/utils/exit_utilities.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "src/telemetry/telemetry_events.hpp"

namespace zarn::utils {
namespace {

void write_line(int fd, std::string_view text) {
  // A reader that went away must not kill us with SIGPIPE before the exit code is set: the write
  // then fails with EPIPE, which is ignored like any other write error.
  static const bool ignore_sigpipe = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignore_sigpipe;
  // One lock per stream keeps two threads' lines apart.
  static std::mutex locks[3];
  std::string line(text);
  line += '\n';
  std::lock_guard lock(locks[fd]);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void exit_process(int code) {
  auto telemetry = telemetry::lock_telemetry();  // held until the process is gone
  telemetry->shutdown(telemetry_exit_wait);
  std::_Exit(code);
}

namespace {

// The telemetry wait shared by the exit helpers: the lock is held across the whole wait, so other
// threads recording meanwhile block until the exit is under way.
void wait_for_telemetry() {
  auto telemetry = telemetry::lock_telemetry();
  telemetry->shutdown(telemetry_exit_wait);
}

}  // namespace

void exit_app(ovx::host::AppHandle app, int code) {
  wait_for_telemetry();
  app->exit(code);
}

void restart_app(ovx::host::AppHandle app) {
  wait_for_telemetry();
  app->restart();
}

void print_line(std::string_view text) { write_line(STDOUT_FILENO, text); }

void print_error_line(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace zarn::utils
