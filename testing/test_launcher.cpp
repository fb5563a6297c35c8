// ovx-test-launcher COMMAND [ARG...]: runs one test command with a temporary directory of its own
// and removes that directory when the command ends, whatever the test left in it.
//
// The directory is made under the system's temporary directory ($TMPDIR, else /tmp) with a short
// random name and handed to the test as TMPDIR and TEST_TMPDIR (GoogleTest's TempDir), so a fixed
// name in it belongs to no other test, run or user, and the local sockets the tests make there stay
// within the 107 bytes of a socket path, however deep the checkout lies.
//
// The test runs in a process group of its own. When it ends, what is left of that group is asked
// to stop (SIGTERM, so that a D-Bus bus or a browser removes its own sockets), killed after a
// grace, and the directory is removed. CTest ends a test at its timeout by killing this process
// alone (SIGKILL), so a watcher started first, in a group of its own, does the same when this
// process ends without saying that it is done. Signals sent to this process are passed to the
// test's group. The exit status is the test's; a test killed by a signal is reported as killed by
// it. A directory that cannot be removed is reported and fails a test that passed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto stop_grace = 5s;
constexpr int passed_on_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_test_group = 0;

void pass_on(int signal) {
  if (g_test_group > 0) ::kill(-g_test_group, signal);
}

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// A zombie still counts as the group's: the launcher reaps those of the group it adopted.
bool wait_until_gone(pid_t group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (group_gone(group)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The test's leftover processes: asked first, killed after the grace.
void end_group(pid_t group) {
  if (::kill(-group, SIGTERM) != 0) return;  // none left
  if (wait_until_gone(group, stop_grace)) return;
  ::kill(-group, SIGKILL);
  (void)wait_until_gone(group, 1s);
}

// Removes `name` in `parent` and everything below it, never following a link or entering another
// file system mounted there. A directory the test left unreadable or unwritable is opened up
// first. False, with errno set, when something stays.
bool remove_tree(int parent, const char* name, dev_t device) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  struct stat st{};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_dev != device) {
    errno = EXDEV;
    return false;
  }
  if ((st.st_mode & S_IRWXU) != S_IRWXU) (void)::fchmodat(parent, name, S_IRWXU, 0);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return false;
  }
  // Listed whole before anything goes: a listing is not told what is removed meanwhile.
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) entries.emplace_back(entry->d_name);
  }
  bool removed = true;
  int first_error = 0;
  for (const std::string& entry : entries) {
    if (!remove_tree(::dirfd(listing), entry.c_str(), device) && removed) {
      removed = false;
      first_error = errno;
    }
  }
  ::closedir(listing);
  if (!removed) {
    errno = first_error;
    return false;
  }
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// The test's directory removed, or a line saying why it stays.
bool remove_directory(const std::string& directory) {
  struct stat st{};
  if (::lstat(directory.c_str(), &st) != 0) return errno == ENOENT;
  if (remove_tree(AT_FDCWD, directory.c_str(), st.st_dev)) return true;
  std::fprintf(stderr, "ovx-test-launcher: the test's directory %s stays: %s\n", directory.c_str(), std::strerror(errno));
  return false;
}

// The watcher: it reads the test's process group from `alive`, then waits for this launcher to
// say that it is done or to end without saying so; then it cleans up in its place.
[[noreturn]] void watch(int alive, const std::string& directory) {
  ::setpgid(0, 0);  // a signal to the launcher's group does not reach it
  for (int signal : passed_on_signals) std::signal(signal, SIG_IGN);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);  // CTest waits for the output it reads to end
  pid_t group = 0;
  size_t got = 0;
  while (got < sizeof group) {
    const ssize_t n = ::read(alive, reinterpret_cast<char*>(&group) + got, sizeof group - got);
    if (n > 0) got += size_t(n);
    else if (n == 0 || errno != EINTR) break;
  }
  char done = 0;
  ssize_t n;
  while ((n = ::read(alive, &done, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) ::_exit(0);
  if (got == sizeof group && group > 0) end_group(group);
  remove_directory(directory);
  ::_exit(0);
}

// The test's status as this process's own: a signal that killed the test kills this process too,
// without a core of the launcher.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), signal);
    std::exit(128 + signal);
  }
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ovx-test-launcher COMMAND [ARG...]\n");
    return 2;
  }
  const char* base = std::getenv("TMPDIR");
  std::string directory = std::string(base && *base ? base : "/tmp") + "/ovx-test-XXXXXX";
  if (!::mkdtemp(directory.data())) {
    std::fprintf(stderr, "ovx-test-launcher: cannot make a directory %s: %s\n", directory.c_str(), std::strerror(errno));
    return 1;
  }
  ::setenv("TMPDIR", directory.c_str(), 1);
  ::setenv("TEST_TMPDIR", directory.c_str(), 1);

  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) {
    std::perror("ovx-test-launcher: pipe");
    remove_directory(directory);
    return 1;
  }
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(alive[1]);
    watch(alive[0], directory);
  }
  ::close(alive[0]);
  if (watcher < 0) {
    std::perror("ovx-test-launcher: fork");
    remove_directory(directory);
    return 1;
  }

  // The test's orphans come to this process, which reaps them as soon as they end.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const pid_t test = ::fork();
  if (test == 0) {
    ::setpgid(0, 0);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "ovx-test-launcher: cannot run %s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  if (test < 0) {
    std::perror("ovx-test-launcher: fork");
    status = 1 << 8;
  } else {
    ::setpgid(test, test);  // whichever of the two runs first
    g_test_group = test;
    (void)!::write(alive[1], &test, sizeof test);
    struct sigaction action{};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (int signal : passed_on_signals) ::sigaction(signal, &action, nullptr);
    while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {
    }
    end_group(test);
  }
  const bool removed = remove_directory(directory);
  (void)!::write(alive[1], "", 1);
  ::close(alive[1]);
  while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!removed && WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
  end_as(status);
}
