// ovx-test-launcher COMMAND [ARG...]: runs one test command with a temporary directory of its own,
// and however the test ends leaves nothing of it running and nothing of it on disk.
//
// The directory is made with a short random name under the system's temporary directory ($TMPDIR
// where a local socket made below the directory still fits the 107 bytes of a socket path, else
// /tmp) and handed to the test as TMPDIR and TEST_TMPDIR (GoogleTest's TempDir), so a fixed name in
// it belongs to no other test, run or user.
//
// CTest ends a test at its timeout by stopping and killing this process and every process below it
// by parent, at once and with no grace. So the test does not run below this process: a supervisor,
// started through a child that ends at once, lives outside that tree in a session of its own (no
// signal of the terminal's reaches it). It adopts every orphan of the test, whatever group or
// session it made (it is their subreaper), so every process the test started is below it. It ends
// them all, and removes the directory, when the test ends, when this launcher ends without waiting
// for the test (CTest's timeout), or when this launcher is asked to stop (Ctrl-C, SIGTERM): each is
// asked first with SIGTERM, on which a D-Bus bus or an X server removes its socket in /tmp (on
// SIGINT the bus does not), and killed after a grace. The removal never follows a link or enters a
// mount. The exit status is the test's; a test killed by a signal is reported as killed by it, a
// launcher asked to stop ends by the signal that asked it, and a directory that cannot be removed
// is reported and fails a test that passed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.hpp"

namespace {

using ovx::base::UniqueFd;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto stop_grace = 5s;
constexpr auto kill_limit = 5s;
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A local socket's path holds 107 bytes. The deepest socket a test makes below its directory, the
// window's instance socket in a test home's cache, takes 59 of them.
constexpr size_t socket_path_max = 107;
constexpr size_t room_below = 64;
constexpr std::string_view directory_name = "ovx-test-XXXXXX";

// What the supervisor tells the launcher when it is done.
struct Report {
  int status;  // the test's, as waitpid gives it
  int clean;   // whether every process it started ended and its directory went
};

// ---- The directory

// Where a directory lies, the file system and the mount it was reached through, and its bits.
struct Place {
  dev_t device = 0;
  uint64_t mount = 0;  // 0 where the kernel does not tell
  mode_t mode = 0;
  bool operator==(const Place& other) const { return device == other.device && mount == other.mount; }
};

bool place_of(int fd, Place& place) {
  struct statx st{};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MODE | STATX_MNT_ID, &st) != 0) return false;
  place.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  place.mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
  place.mode = st.stx_mode;
  return true;
}

// Removes `name` in `parent` and everything below it, where all of it lies on `top`'s mount. Each
// directory is opened where it is, never through a link, and checked before anything in it
// changes; whatever then takes its name is not touched but by name, and a mount point is left with
// what is mounted there. A directory the test left unreadable or unwritable is opened up first.
// False, with errno set, when something stays.
bool remove_tree(int parent, const char* name, const Place& top) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  UniqueFd opened(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) return errno == ENOENT;
  Place place;
  if (!place_of(opened.get(), place)) return false;
  if (!(place == top)) {
    errno = EXDEV;
    return false;
  }
  if ((place.mode & S_IRWXU) != S_IRWXU) {
    // Through the descriptor's own link, which names the directory just opened and checked.
    const std::string self = "/proc/self/fd/" + std::to_string(opened.get());
    (void)::chmod(self.c_str(), S_IRWXU);
  }
  UniqueFd fd(::openat(opened.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  DIR* listing = ::fdopendir(fd.get());
  if (!listing) return false;
  (void)fd.release();
  // Listed whole before anything goes: a listing is not told what is removed meanwhile.
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) entries.emplace_back(entry->d_name);
  }
  bool removed = true;
  int first_error = 0;
  for (const std::string& entry : entries) {
    if (!remove_tree(::dirfd(listing), entry.c_str(), top) && removed) {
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

struct Directory {
  std::string base;  // where it was made
  std::string path;
  std::string name() const { return path.substr(base.size() + 1); }
};

// The test's directory removed, or a line saying why it stays.
bool remove_directory(const Directory& directory) {
  UniqueFd base(::open(directory.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Place top;
  if (base && place_of(base.get(), top) && remove_tree(base.get(), directory.name().c_str(), top)) return true;
  std::fprintf(stderr, "ovx-test-launcher: the test's directory %s stays: %s\n", directory.path.c_str(), std::strerror(errno));
  return false;
}

// In $TMPDIR where a socket below the directory still fits, else in /tmp.
bool make_directory(Directory& directory) {
  const char* tmpdir = std::getenv("TMPDIR");
  const bool fits = tmpdir && *tmpdir && std::strlen(tmpdir) + 1 + directory_name.size() + room_below <= socket_path_max;
  directory.base = fits ? tmpdir : "/tmp";
  while (directory.base.size() > 1 && directory.base.back() == '/') directory.base.pop_back();
  directory.path = directory.base + "/" + std::string(directory_name);
  if (::mkdtemp(directory.path.data())) return true;
  std::fprintf(stderr, "ovx-test-launcher: cannot make a directory %s: %s\n", directory.path.c_str(), std::strerror(errno));
  return false;
}

// ---- The test's processes

// Every process below `root` by parent that has not ended, read from /proc; with no /proc, none.
std::vector<pid_t> live_descendants(pid_t root) {
  struct Entry {
    pid_t pid;
    bool ended;
  };
  std::unordered_map<pid_t, std::vector<Entry>> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    UniqueFd stat(::openat(::dirfd(proc), (std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    char line[512];
    const ssize_t n = stat ? ::read(stat.get(), line, sizeof line - 1) : -1;
    if (n <= 0) continue;
    line[n] = '\0';
    // "pid (name) state parent ...", where the name may hold anything, a ")" too.
    const char* after_name = std::strrchr(line, ')');
    char state = 0;
    int parent = 0;
    if (!after_name || std::sscanf(after_name + 1, " %c %d", &state, &parent) != 2) continue;
    children[parent].push_back({pid_t(pid), state == 'Z' || state == 'X'});
  }
  ::closedir(proc);
  std::vector<pid_t> live;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (const Entry& child : children[parent]) {
      pending.push_back(child.pid);
      if (!child.ended) live.push_back(child.pid);
    }
  }
  return live;
}

class Supervisor {
 public:
  Supervisor(int link, Directory directory) : m_link(link), m_directory(std::move(directory)) {}

  [[noreturn]] void run(char** command) {
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::signal(SIGPIPE, SIG_IGN);  // CTest may have closed the output already
    sigset_t watched;
    sigset_t before;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    for (int signal : stop_signals) sigaddset(&watched, signal);
    ::sigprocmask(SIG_BLOCK, &watched, &before);
    m_signals.reset(::signalfd(-1, &watched, SFD_CLOEXEC));

    m_test = m_signals ? ::fork() : -1;
    if (m_test == 0) {
      ::sigprocmask(SIG_SETMASK, &before, nullptr);
      std::signal(SIGPIPE, SIG_DFL);
      ::setpgid(0, 0);
      ::execvp(command[0], command);
      std::fprintf(stderr, "ovx-test-launcher: cannot run %s: %s\n", command[0], std::strerror(errno));
      ::_exit(127);
    }
    if (m_test < 0) {
      std::perror("ovx-test-launcher: cannot start the test");
      m_status = 1 << 8;
      m_test_ended = true;
    } else {
      ::setpgid(m_test, m_test);  // whichever of the two runs first
      wait_for_an_end();
    }
    const bool ended = end_all();
    const Report report{m_status, remove_directory(m_directory) && ended ? 1 : 0};
    (void)::send(m_link.get(), &report, sizeof report, MSG_NOSIGNAL);
    ::_exit(0);
  }

 private:
  // Until the test ends, the launcher ends or asks to stop, or this process is asked to stop.
  void wait_for_an_end() {
    for (;;) {
      pollfd fds[] = {{m_link.get(), POLLIN, 0}, {m_signals.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;  // a signal the launcher was sent, or its end
      if (fds[1].revents) {
        signalfd_siginfo info{};
        if (::read(m_signals.get(), &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD) return;
        reap();
        if (m_test_ended) return;
      }
    }
  }

  void reap() {
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (pid == m_test) {
        m_status = status;
        m_test_ended = true;
      }
    }
  }

  // Whether every process below this one has ended, after reaping those that are its own; waits
  // up to `limit` for that, waking at each child's end.
  bool all_ended_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      reap();
      if (live_descendants(::getpid()).empty()) {
        reap();  // the last ones' zombies
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      // A grandchild's end wakes nobody here: look again at least every 20 ms.
      pollfd fd{m_signals.get(), POLLIN, 0};
      if (::poll(&fd, 1, int(std::min(left, 20ms).count())) > 0) {
        signalfd_siginfo info{};
        (void)!::read(m_signals.get(), &info, sizeof info);
      }
    }
  }

  void signal_all(std::initializer_list<int> signals) {
    const std::vector<pid_t> all = live_descendants(::getpid());
    for (int signal : signals) {
      if (m_test > 0) ::kill(-m_test, signal);  // the test's group, also where /proc cannot be read
      for (pid_t pid : all) ::kill(pid, signal);
    }
  }

  // Every process below this one ends: asked first (a stopped one is woken to hear it), killed
  // after the grace. False, with a line saying so, when one outlives that too.
  bool end_all() {
    if (all_ended_within(0ms)) return true;
    signal_all({SIGTERM, SIGCONT});
    if (all_ended_within(stop_grace)) return true;
    const auto deadline = Clock::now() + kill_limit;
    do {
      signal_all({SIGKILL});
      if (all_ended_within(10ms)) return true;
    } while (Clock::now() < deadline);
    std::fprintf(stderr, "ovx-test-launcher: a process the test started cannot be ended\n");
    return false;
  }

  UniqueFd m_link;
  Directory m_directory;
  UniqueFd m_signals;
  pid_t m_test = -1;
  int m_status = 0;
  bool m_test_ended = false;
};

// ---- The launcher

int g_link = -1;
volatile sig_atomic_t g_stop_signal = 0;

// Tells the supervisor to end the test; this process ends by the same signal once it has.
void ask_to_stop(int signal) {
  g_stop_signal = signal;
  const char byte = char(signal);
  (void)::send(g_link, &byte, 1, MSG_NOSIGNAL);
}

bool read_all(int fd, void* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(into) + got, size - got);
    if (n > 0) got += size_t(n);
    else if (n == 0 || errno != EINTR) return false;
  }
  return true;
}

// Without a core of the launcher.
[[noreturn]] void die_by(int signal) {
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

// The test's status as this process's own: a signal that killed the test kills this process too.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) die_by(WTERMSIG(status));
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ovx-test-launcher COMMAND [ARG...]\n");
    return 2;
  }
  Directory directory;
  if (!make_directory(directory)) return 1;
  ::setenv("TMPDIR", directory.path.c_str(), 1);
  ::setenv("TEST_TMPDIR", directory.path.c_str(), 1);

  int link[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
    std::perror("ovx-test-launcher: socketpair");
    remove_directory(directory);
    return 1;
  }
  // The supervisor is the child of a child that ends at once: it is adopted outside this process's
  // tree, by the nearest subreaper above it or by init.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(link[0]);
    const pid_t supervisor = ::fork();
    if (supervisor == 0) Supervisor(link[1], directory).run(argv + 1);
    ::_exit(supervisor < 0 ? 1 : 0);
  }
  ::close(link[1]);
  int started = 1 << 8;
  while (child > 0 && ::waitpid(child, &started, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(started) || WEXITSTATUS(started) != 0) {
    std::fprintf(stderr, "ovx-test-launcher: cannot start the test's supervisor\n");
    remove_directory(directory);
    return 1;
  }

  g_link = link[0];
  struct sigaction action{};
  action.sa_handler = ask_to_stop;
  sigemptyset(&action.sa_mask);
  for (int signal : stop_signals) ::sigaction(signal, &action, nullptr);
  // The report, then the end of the stream: the supervisor has exited and holds no output open.
  Report report{};
  const bool reported = read_all(g_link, &report, sizeof report);
  char rest;
  for (ssize_t n; (n = ::read(g_link, &rest, 1)) != 0;) {
    if (n < 0 && errno != EINTR) break;
  }
  if (!reported) {
    std::fprintf(stderr, "ovx-test-launcher: the test's supervisor ended without its status\n");
    return 1;
  }
  if (g_stop_signal != 0) die_by(g_stop_signal);
  if (!report.clean && WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) return 1;
  end_as(report.status);
}
