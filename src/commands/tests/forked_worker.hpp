// A second application process for the tests that race two processes over one file.
//
// A child forked beside running threads gets a copy of every lock they held and no thread to
// release it: a child forked while the harness's runtime workers were starting (and allocating)
// waited forever on the allocator's lock. So a worker is forked before its test's harness starts
// any thread, and only once every other thread of the process (one an earlier test let go) is
// asleep, not running. It then waits until start() hands it the message its body needs (the
// harness's paths, say), so that two workers can be let go at once.
//
// Forked, not started anew with exec: a new process of this executable costs seconds each on a
// loaded machine, and the races run many rounds.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace zarn::commands::testing {

// The names of this process's other threads that are running (not asleep or blocked); empty when
// none is.
inline std::string running_threads() {
  std::string names;
  const std::string self = std::to_string(::gettid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    if (entry.path().filename() == self) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= stat.size()) continue;  // it ended
    const char state = stat[end_of_name + 2];
    if (state == 'S' || state == 'D' || state == 'T' || state == 't') continue;
    names += (names.empty() ? "" : " ") + stat.substr(0, end_of_name + 1);
  }
  return names;
}

class ForkedWorker {
 public:
  // Forks now; in the child, `body` runs with start()'s message, and its result is the exit status.
  explicit ForkedWorker(std::function<int(const std::string& message)> body) {
    std::string running = running_threads();
    for (int waited = 0; !running.empty() && waited < 100; ++waited) {
      ::usleep(50'000);
      running = running_threads();
    }
    if (!running.empty()) {
      ADD_FAILURE() << "a worker forked beside running threads could hang: " << running;
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe: " << errno;
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[1]);
      std::string message;
      char buffer[512];
      ssize_t n;
      while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ::_exit(3);
        message.append(buffer, static_cast<size_t>(n));
      }
      // Nothing at all: the parent went away without starting this worker.
      ::_exit(message.empty() ? 3 : body(message.substr(1)));
    }
    ::close(fds[0]);
    if (m_pid < 0) {
      ADD_FAILURE() << "fork: " << errno;
      ::close(fds[1]);
      return;
    }
    m_to_child = fds[1];
  }
  ForkedWorker(const ForkedWorker&) = delete;
  ForkedWorker& operator=(const ForkedWorker&) = delete;
  ~ForkedWorker() {
    if (m_to_child >= 0) ::close(m_to_child);
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // Lets the child run its body with `message`.
  void start(const std::string& message = {}) {
    if (m_to_child < 0) return;
    const std::string framed = "+" + message;  // an empty message still differs from none
    const char* p = framed.data();
    size_t left = framed.size();
    while (left > 0) {
      const ssize_t n = ::write(m_to_child, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::close(m_to_child);
    m_to_child = -1;
  }

  // The child's exit status once it ends; -1 when it did not exit normally or never ran.
  int wait() {
    if (m_pid <= 0 || m_reaped) return -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_to_child = -1;
  bool m_reaped = false;
};

}  // namespace zarn::commands::testing
