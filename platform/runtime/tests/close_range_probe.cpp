// Runs a credential-process style load (a supervised `sh -c` printing a credentials document,
// its output and errors read through pipes) where close_range answers the error number given as
// the argument. Prints the load's output and exit code on one line; then starts a supervised
// `sleep` and ends without letting it go, as a caller that dies would, after printing the sleep's
// pid and its supervisor's.
//
// With "--above-soft-limit" after the error number it first opens a descriptor numbered above the
// soft RLIMIT_NOFILE it then lowers, and two O_PATH ones (a file and a directory, which poll takes
// for numbers not open) below it, none close-on-exec; the load exits 1 when one of them reached it,
// 0 when none did; a close of any number from 1000 on, none of which is open, ends the process
// that makes it. After the load's line the probe marks its own descriptors close-on-exec, as a
// restart does, prints "marked:" and those of the three that are, and ends (run where /proc is
// hidden, which the sleep's part reads).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "platform/runtime/process.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/refuse_close_range.hpp"
#include "testing/files.hpp"

namespace {

using namespace ovx::runtime;

Task<std::string> load(Child child) {
  Pipe out = *child.take_stdout();
  Pipe err = *child.take_stderr();
  auto [text, errors, status] = co_await join(out.read_to_end(), err.read_to_end(), child.wait());
  if (!text || !errors) co_return "read failed";
  co_return *text + *errors + "|" + std::to_string(status.code().value_or(-1));
}

// The parent's pid from /proc/PID/stat: the fields after the command's ')' are the state and it.
pid_t parent_of(pid_t pid) {
  const std::string stat = ovx::testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 4 >= stat.size() ? 0 : std::atoi(stat.c_str() + paren + 4);
}

}  // namespace

int main(int argc, char** argv) {
  const bool above_soft_limit = argc == 3 && std::strcmp(argv[2], "--above-soft-limit") == 0;
  constexpr int high = 150, path_file = 60, path_directory = 61, soft_limit = 100, never_opened = 1000;
  constexpr int handed_over[] = {path_file, path_directory, high};
  if ((argc != 2 && !above_soft_limit) || !ovx::testing::refuse_close_range(std::atoi(argv[1]), above_soft_limit ? never_opened : 0))
    return 2;
  if (above_soft_limit) {
    for (auto [path, flags, fd] : {std::tuple{"/dev/null", O_RDONLY, high}, std::tuple{"/bin/sh", O_PATH, path_file},
                                   std::tuple{"/", O_PATH | O_DIRECTORY, path_directory}}) {
      const int opened = ::open(path, flags);
      if (opened < 0 || ::dup2(opened, fd) != fd) return 5;
      ::close(opened);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max <= high) return 6;
    limit.rlim_cur = soft_limit;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 6;
  }
  Runtime rt({.workers = 1});
  // bash, which takes a descriptor number above 9 in a redirection.
  Command command(above_soft_limit ? "bash" : "sh");
  std::string script = R"(printf '{"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S"}')";
  if (above_soft_limit) {
    for (int fd : handed_over) script += "; if { : <&" + std::to_string(fd) + "; } 2>/dev/null; then exit 1; fi";
  }
  command.arg("-c").arg(script);
  auto child = command.set_stdout(Stdio::pipe).set_stderr(Stdio::pipe).supervise().spawn();
  if (!child) return 3;
  std::printf("%s\n", rt.block_on(load(std::move(*child))).c_str());
  std::fflush(stdout);
  if (above_soft_limit) {
    close_descriptors(3, ~0U, CloseMode::on_exec);
    std::printf("marked:");
    for (int fd : handed_over) {
      if (::fcntl(fd, F_GETFD) == FD_CLOEXEC) std::printf(" %d", fd);
    }
    std::printf("\n");
    std::fflush(stdout);
    // No exit handlers: the leak check at exit reads /proc, which may be hidden.
    std::_Exit(0);
  }

  Command sleeper("sleep");
  sleeper.arg("600").set_stdin(Stdio::null).set_stdout(Stdio::null).set_stderr(Stdio::null).supervise();
  auto running = sleeper.spawn();
  if (!running) return 4;
  std::printf("%d %d\n", running->id(), parent_of(running->id()));
  std::fflush(stdout);
  std::_Exit(0);
}
