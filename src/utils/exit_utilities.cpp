#include "src/utils/exit_utilities.hpp"

#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/fatal.hpp"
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
  // The text and its line feed go out in one call from where they are, without a copy: the text
  // may be a credential document that lives in a wiping buffer.
  std::lock_guard lock(locks[fd]);
  static const char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(&line_feed), 1}};
  size_t first = 0;
  while (first < 2) {
    ssize_t n = ::writev(fd, parts + first, static_cast<int>(2 - first));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto written = static_cast<size_t>(n);
    while (first < 2 && written >= parts[first].iov_len) written -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
      parts[first].iov_len -= written;
    }
  }
}

// Runs the client's shutdown on a thread of its own and waits for it at most `bound`: the bound
// is the exit's promise, not the client's. The thread keeps the client alive if it overruns.
void bounded_shutdown(const telemetry::TelemetryGuard& telemetry, ovx::base::Duration bound) {
  // Without a running sender the shutdown returns at once; a command-line exit (get-credentials
  // before every cloud-CLI call) then starts no thread.
  if (telemetry->shutdown_is_immediate()) {
    telemetry->shutdown(bound);
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([events = telemetry.shared(), done, bound] {
    events->shutdown(bound);
    done->set_value();
  }).detach();
  finished.wait_for(std::chrono::nanoseconds(bound.total_nanos()));
}

}  // namespace

void wait_for_telemetry(ovx::base::Duration bound) {
  // The lock is held across the whole wait, so other threads recording meanwhile block until the
  // exit is under way.
  auto telemetry = telemetry::lock_telemetry();
  bounded_shutdown(telemetry, bound);
}

void exit_process(int code, ovx::base::Duration bound) {
  auto telemetry = telemetry::lock_telemetry();  // held until the process is gone
  bounded_shutdown(telemetry, bound);
  std::_Exit(code);
}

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
