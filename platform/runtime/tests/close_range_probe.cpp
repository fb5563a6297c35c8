// Runs a credential-process style load (a supervised `sh -c` printing a credentials document,
// its output and errors read through pipes) where close_range answers the error number given as
// the argument. Prints the load's output and exit code on one line; then starts a supervised
// `sleep` and ends without letting it go, as a caller that dies would, after printing the sleep's
// pid and its supervisor's.
#include <cstdio>
#include <cstdlib>
#include <string>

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
  if (argc != 2 || !ovx::testing::refuse_close_range(std::atoi(argv[1]))) return 2;
  Runtime rt({.workers = 1});
  Command command("sh");
  command.arg("-c").arg(R"(printf '{"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S"}')");
  auto child = command.set_stdout(Stdio::pipe).set_stderr(Stdio::pipe).supervise().spawn();
  if (!child) return 3;
  std::printf("%s\n", rt.block_on(load(std::move(*child))).c_str());

  Command sleeper("sleep");
  sleeper.arg("600").set_stdin(Stdio::null).set_stdout(Stdio::null).set_stderr(Stdio::null).supervise();
  auto running = sleeper.spawn();
  if (!running) return 4;
  std::printf("%d %d\n", running->id(), parent_of(running->id()));
  std::fflush(stdout);
  std::_Exit(0);
}
