#include "platform/runtime/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/unique_fd.hpp"
#include "platform/runtime/asio_await.hpp"
#include "platform/runtime/detail/wait_list.hpp"
#include "platform/runtime/executor.hpp"

extern char** environ;

namespace ovx::runtime {

namespace {
// Through syscall(): this glibc's header declares the wrappers without C linkage.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

std::error_code last_error() { return {errno, std::system_category()}; }

using ovx::base::UniqueFd;

// One record of what getdents64 reads from a directory.
struct DirectoryEntry {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The number a directory entry's name spells (a pid, a descriptor), or -1 for another name.
long number_named(const char* name) {
  if (*name == '\0') return -1;
  long n = 0;
  for (; *name >= '0' && *name <= '9'; ++name) n = n * 10 + (*name - '0');
  return *name == '\0' ? n : -1;
}

// With SIGCHLD ignored, or SA_NOCLDWAIT set, the kernel reaps children itself and waitid finds
// none: put back the default, keeping any handler that was installed.
void restore_child_signal() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_IGN && !(current.sa_flags & SA_NOCLDWAIT)) return;
  if (current.sa_handler == SIG_IGN) current.sa_handler = SIG_DFL;
  current.sa_flags &= ~SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &current, nullptr);
}

// At start-up, before any thread exists (static initialisation of this program).
[[maybe_unused]] const bool child_signal_restored_at_start = (restore_child_signal(), true);

}  // namespace

namespace detail {

// What a supervisor tells its spawner, one message a write (atomic on a pipe).
struct SupervisorReport {
  enum Kind : int32_t { started, spawn_failed, exited, signalled };
  int32_t kind;
  int32_t value;  // the child's pid; the spawn's error number; the exit code; the signal
};

ExitStatus status_of(const siginfo_t& info) {
  return info.si_code == CLD_EXITED ? ExitStatus::exited(info.si_status) : ExitStatus::signalled(info.si_status);
}

struct ChildState {
  std::mutex mutex;
  pid_t pid = 0;   // the child's (a supervised child's too)
  int pidfd = -1;  // of the process spawned here, the child or its supervisor; closed only by the
                   // reaper once that is reaped, so its number is never reused under a poll
  int report_fd = -1;  // a supervisor's reports (non-blocking), until their end
  std::optional<ExitStatus> own_status;  // of the process spawned here, once reaped
  std::optional<ExitStatus> status;      // the child's
  Waker waiter;

  // Collects the exit status if the child has ended, and reaps the process spawned here if it has.
  // Called with `mutex` held.
  void try_reap_locked() {
    read_reports_locked();
    if (!own_status && pidfd >= 0) {
      siginfo_t info{};
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
        // ECHILD: the kernel reaped the child itself (SIGCHLD ignored); the pidfd stays readable,
        // so waiting on would spin the reaper.
        if (errno == ECHILD) own_status = ExitStatus::unknown();
      } else if (info.si_pid != 0) {
        own_status = status_of(info);
      }
      if (own_status) read_reports_locked();  // what a supervisor wrote before it ended
    }
    // Without a report of the child's end (its supervisor was killed first), the supervisor's own.
    if (!status && own_status && report_fd < 0) settle(*own_status);
  }
  void read_reports_locked() {
    while (report_fd >= 0) {
      SupervisorReport r{};
      const ssize_t n = ::read(report_fd, &r, sizeof r);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n == static_cast<ssize_t>(sizeof r)) {
        if (!status && r.kind == SupervisorReport::exited) settle(ExitStatus::exited(r.value));
        if (!status && r.kind == SupervisorReport::signalled) settle(ExitStatus::signalled(r.value));
        continue;
      }
      ::close(std::exchange(report_fd, -1));  // the end of the reports, or an error
    }
  }
  // Whether the reaper is done with this child.
  bool finished_locked() const { return own_status && report_fd < 0; }
  void settle(ExitStatus s) {
    status = s;
    if (waiter) std::exchange(waiter, {}).wake();
  }
};

namespace {

// The one thread that watches every child's pidfd and reaps each child as it ends, whether or not
// anybody still waits for it.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  void watch(std::shared_ptr<ChildState> child) {
    {
      std::lock_guard lock(m_mutex);
      m_children.push_back(std::move(child));
    }
    notify();
  }
  void notify() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake.get(), &one, sizeof one);
  }

 private:
  Reaper() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_wake.get() < 0) runtime_fatal("cannot create the child reaper's eventfd");
    m_thread = std::thread([this] { run(); });
  }
  ~Reaper() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    notify();
    m_thread.join();
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<ChildState>> watched;
    for (;;) {
      fds.assign(1, pollfd{m_wake.get(), POLLIN, 0});
      {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        watched = m_children;
      }
      // Two entries a child: its pidfd and a supervisor's reports (-1, which poll skips, when
      // there are none or no more).
      for (auto& c : watched) {
        std::lock_guard lock(c->mutex);
        fds.push_back(pollfd{c->own_status ? -1 : c->pidfd, POLLIN, 0});
        fds.push_back(pollfd{c->report_fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) runtime_fatal("the child reaper's poll failed");
      uint64_t count;
      while (::read(m_wake.get(), &count, sizeof count) > 0) {
      }
      for (size_t i = 0; i < watched.size(); ++i) {
        ChildState& c = *watched[i];
        std::lock_guard lock(c.mutex);
        if (fds[2 * i + 1].revents != 0 || fds[2 * i + 2].revents != 0) c.try_reap_locked();
        if (c.finished_locked() && c.pidfd >= 0) ::close(std::exchange(c.pidfd, -1));
      }
      std::lock_guard lock(m_mutex);
      std::erase_if(m_children, [](const std::shared_ptr<ChildState>& c) {
        std::lock_guard child_lock(c->mutex);
        return c->pidfd < 0;
      });
    }
  }

  UniqueFd m_wake;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<ChildState>> m_children;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace

struct PipeImpl {
  explicit PipeImpl(int fd) : fd(fd) {}
  ~PipeImpl() { close(); }

  void close() {
    if (descriptor) {
      boost::system::error_code ignored;
      descriptor->close(ignored);
      descriptor.reset();
    } else if (fd >= 0) {
      ::close(fd);
    }
    fd = -1;
  }
  // The descriptor on the reactor of the executor that first waits on it.
  boost::asio::posix::stream_descriptor& bind() {
    Executor* executor = Executor::current();
    if (!executor) runtime_fatal("a child's pipe was used outside a runtime task");
    if (!descriptor) {
      descriptor.emplace(executor->io_context(), fd);
      owner = executor;
    } else if (owner != executor) {
      runtime_fatal("a child's pipe was used from two executors");
    }
    return *descriptor;
  }

  int fd;
  Executor* owner = nullptr;
  std::optional<boost::asio::posix::stream_descriptor> descriptor;
};

namespace {

Task<std::error_code> wait_ready(PipeImpl& pipe, boost::asio::posix::descriptor_base::wait_type type) {
  auto& d = pipe.bind();
  auto [ec] = co_await asio_await<boost::system::error_code>([&](auto handler) { d.async_wait(type, std::move(handler)); },
                                                             [&] { d.cancel(); });
  co_return ec ? std::error_code(ec.value(), std::system_category()) : std::error_code();
}

Task<std::expected<size_t, std::error_code>> read_some_on(PipeImpl* pipe, std::span<std::byte> buffer) {
  for (;;) {
    if (pipe->fd < 0) co_return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    ssize_t n = ::read(pipe->fd, buffer.data(), buffer.size());
    if (n >= 0) co_return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return std::unexpected(last_error());
    if (std::error_code ec = co_await wait_ready(*pipe, boost::asio::posix::descriptor_base::wait_read)) co_return std::unexpected(ec);
  }
}

// Into a plain or a wiping string; the chunk is wiped on every path for the second. More than
// `limit` bytes fail; of a plain string only the last `keep` bytes are kept.
template <class Text>
Task<std::expected<Text, std::error_code>> read_to_end_on(PipeImpl* pipe, size_t limit = SIZE_MAX, size_t keep = SIZE_MAX) {
  Text out;
  std::array<std::byte, 16384> chunk;
  struct WipeChunk {
    std::array<std::byte, 16384>& chunk;
    ~WipeChunk() {
      if constexpr (std::is_same_v<Text, ovx::base::SecretString>) ovx::base::secure_wipe(chunk.data(), chunk.size());
    }
  } wipe{chunk};
  for (;;) {
    auto n = co_await read_some_on(pipe, chunk);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) break;
    if (*n > limit - out.size()) co_return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(std::string_view(reinterpret_cast<const char*>(chunk.data()), *n));
    if constexpr (std::is_same_v<Text, std::string>) {
      // Trimmed once it holds twice what is kept, so each byte is moved at most once.
      if (keep != SIZE_MAX && out.size() >= 2 * keep) out.erase(0, out.size() - keep);
    }
  }
  if constexpr (std::is_same_v<Text, std::string>) {
    if (out.size() > keep) out.erase(0, out.size() - keep);
  }
  co_return out;
}

// write() with SIGPIPE held back on this thread: a child that closed its input must cost us an
// EPIPE, not the process.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, saved;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
  ssize_t n = ::write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE) {
    timespec now{};
    while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return n;
}

Task<std::expected<void, std::error_code>> write_all_on(PipeImpl* pipe, std::string data) {
  size_t done = 0;
  while (done < data.size()) {
    if (pipe->fd < 0) co_return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    ssize_t n = write_without_sigpipe(pipe->fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return std::unexpected(last_error());
    if (std::error_code ec = co_await wait_ready(*pipe, boost::asio::posix::descriptor_base::wait_write)) co_return std::unexpected(ec);
  }
  co_return std::expected<void, std::error_code>();
}

struct ExitPolicy {
  static constexpr const char* busy = "two tasks wait for one child at once";
  static bool ready(const ChildState& c) { return c.status.has_value(); }
  static ExitStatus take(const ChildState& c) { return *c.status; }
};

Task<ExitStatus> wait_child(std::shared_ptr<ChildState> state) { co_return co_await SoleWaiter<ChildState, ExitPolicy>(std::move(state)); }

}  // namespace
}  // namespace detail

Pipe::Pipe(int fd) : m_impl(std::make_unique<detail::PipeImpl>(fd)) {}
Pipe::Pipe(Pipe&&) noexcept = default;
Pipe& Pipe::operator=(Pipe&&) noexcept = default;
Pipe::~Pipe() = default;

Task<std::expected<size_t, std::error_code>> Pipe::read_some(std::span<std::byte> buffer) {
  return detail::read_some_on(m_impl.get(), buffer);
}
Task<std::expected<std::string, std::error_code>> Pipe::read_to_end() {
  return detail::read_to_end_on<std::string>(m_impl.get());
}
Task<std::expected<ovx::base::SecretString, std::error_code>> Pipe::read_secret_to_end(size_t limit) {
  return detail::read_to_end_on<ovx::base::SecretString>(m_impl.get(), limit);
}
Task<std::expected<std::string, std::error_code>> Pipe::read_to_end_keeping_last(size_t keep) {
  return detail::read_to_end_on<std::string>(m_impl.get(), SIZE_MAX, keep);
}
Task<std::expected<void, std::error_code>> Pipe::write_all(std::string data) {
  return detail::write_all_on(m_impl.get(), std::move(data));
}
void Pipe::close() {
  if (m_impl) m_impl->close();
}

Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

namespace {
// The bytes a supervisor reads from its spawner.
constexpr char kill_request = 'k';
constexpr char release_request = 'r';
}  // namespace

Child::SupervisorLink& Child::SupervisorLink::operator=(SupervisorLink&& o) noexcept {
  if (this != &o) {
    release();
    m_fd = std::exchange(o.m_fd, -1);
  }
  return *this;
}

void Child::SupervisorLink::release() {
  if (m_fd < 0) return;
  (void)detail::write_without_sigpipe(m_fd, &release_request, 1);
  ::close(std::exchange(m_fd, -1));
}

std::expected<void, std::error_code> Child::SupervisorLink::kill_tree() const {
  for (;;) {
    if (detail::write_without_sigpipe(m_fd, &kill_request, 1) == 1) return {};
    if (errno == EINTR) continue;
    if (errno == EPIPE) return {};  // the supervisor has ended, and its tree with it
    return std::unexpected(last_error());
  }
}

pid_t Child::id() const { return m_state->pid; }

Task<ExitStatus> Child::wait() const { return detail::wait_child(m_state); }

Task<std::expected<ExitStatus, TimedOut>> Child::wait_for(Nanos limit) const { return timeout(limit, wait()); }

std::optional<ExitStatus> Child::try_wait() const {
  std::optional<ExitStatus> status;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->try_reap_locked();
    status = m_state->status;
  }
  if (status) detail::Reaper::instance().notify();  // so that it lets go of the pidfd
  return status;
}

std::expected<void, std::error_code> Child::kill() const {
  if (m_supervisor.linked()) return m_supervisor.kill_tree();
  std::lock_guard lock(m_state->mutex);
  if (m_state->status || m_state->pidfd < 0) return {};
  if (pidfd_send_signal(m_state->pidfd, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(last_error());
  return {};
}


Command::Command(std::string program) : m_program(std::move(program)) {}

Command Command::shell(std::string script) {
  Command c("/bin/sh");
  c.arg("-c").arg(std::move(script));
  return c;
}

Command& Command::arg(std::string a) {
  m_args.push_back(std::move(a));
  return *this;
}
Command& Command::args(std::span<const std::string> list) {
  m_args.insert(m_args.end(), list.begin(), list.end());
  return *this;
}
Command& Command::env(std::string name, std::string value) {
  m_env[std::move(name)] = std::move(value);
  return *this;
}
Command& Command::env_remove(std::string name) {
  m_env[std::move(name)] = std::nullopt;
  return *this;
}
Command& Command::env_clear() {
  m_clear_env = true;
  m_env.clear();
  return *this;
}
Command& Command::current_dir(std::filesystem::path dir) {
  m_dir = std::move(dir);
  return *this;
}
Command& Command::set_stdin(Stdio s) {
  m_stdin = s;
  return *this;
}
Command& Command::set_stdout(Stdio s) {
  m_stdout = s;
  return *this;
}
Command& Command::set_stderr(Stdio s) {
  m_stderr = s;
  return *this;
}
Command& Command::supervise() {
  m_supervise = true;
  return *this;
}

void close_descriptors(unsigned first, unsigned last, CloseMode mode) {
  if (first > last || ::syscall(SYS_close_range, first, last, mode == CloseMode::on_exec ? CLOSE_RANGE_CLOEXEC : 0) == 0) return;
  auto close_one = [mode](int fd) {
    if (mode == CloseMode::on_exec) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
      ::close(fd);
    }
  };
  // The listing goes by descriptor number from where it stands, so closing what it has listed
  // skips nothing after it.
  if (const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    alignas(8) char buffer[4096];
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const DirectoryEntry*>(buffer + at);
        at += e->reclen;
        const long fd = number_named(e->name);
        if (fd >= first && fd <= last && fd != dir) close_one(static_cast<int>(fd));
      }
    }
    ::close(dir);
    return;
  }
  // No descriptor is numbered at or above the hard limit; the soft one may have been lowered after
  // higher ones were opened. The kernel caps the hard limit (fs.nr_open, 2^20 by default), so an
  // infinite one is taken as that default.
  constexpr uint64_t default_nr_open = uint64_t{1} << 20;
  rlimit limit{};
  const bool limited = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
  const uint64_t end = limited && limit.rlim_max != RLIM_INFINITY ? limit.rlim_max : default_nr_open;
  const uint64_t stop = std::min(uint64_t{last} + 1, end);
  // Poll answers POLLNVAL for a number that is not open and also for an open O_PATH descriptor.
  // Every open call places a descriptor below the soft limit, so those numbers, up to the first
  // 4,096, go one by one. Above them a call per number would be up to a million calls: poll finds
  // the open ones a list at a time, and misses an O_PATH descriptor there (one opened before the
  // soft limit was lowered, or numbered past the first 4,096). The list lives on the stack and is
  // no longer than the soft limit, which poll refuses to exceed; where poll refuses all the same,
  // the numbers of that list go one by one.
  constexpr uint64_t one_by_one_numbers = 4096;
  const uint64_t soft = limited && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : end;
  const uint64_t polled_from = std::min({soft, one_by_one_numbers, stop});
  for (uint64_t fd = first; fd < polled_from; ++fd) close_one(static_cast<int>(fd));
  pollfd list[1024];
  const uint64_t list_size = std::clamp<uint64_t>(soft, 1, std::size(list));
  for (uint64_t from = std::max<uint64_t>(first, polled_from); from < stop;) {
    const auto count = static_cast<nfds_t>(std::min(list_size, stop - from));
    for (nfds_t i = 0; i < count; ++i) list[i] = pollfd{static_cast<int>(from + i), 0, 0};
    const int polled = ::poll(list, count, 0);
    if (polled < 0 && errno == EINTR) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (polled < 0 || (list[i].revents & POLLNVAL) == 0) close_one(list[i].fd);
    }
    from += count;
  }
}

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

using detail::status_of;
using detail::SupervisorReport;

// The supervisor's side. It is a fork of a threaded process: from the fork on it makes system
// calls only (no allocation, no lock another thread may have held).

// Writes all of a small buffer (a report) or gives up on an error: a spawner that is gone no longer
// reads, and SIGPIPE is ignored here.
void write_small(int fd, const void* data, size_t size) {
  while (::write(fd, data, size) < 0 && errno == EINTR) {
  }
}

// Closes every descriptor but those in `keep` (sorted).
void close_all_but(const int* keep, size_t count) {
  unsigned from = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto fd = static_cast<unsigned>(keep[i]);
    if (fd > from) close_descriptors(from, fd - 1, CloseMode::now);
    from = fd + 1;
  }
  close_descriptors(from, ~0U, CloseMode::now);
}

// The parent's pid from /proc/PID/stat, or -1. The command name in parentheses may hold anything,
// so the fields are read after the last ')'.
pid_t parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  std::strncat(path, pid_text, sizeof path - 12);
  std::strcat(path, "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return -1;
  stat[n] = '\0';
  const char* p = std::strrchr(stat, ')');
  if (p == nullptr || p[1] != ' ' || p[2] == '\0' || p[3] != ' ') return -1;
  pid_t parent = 0;
  for (p += 4; *p >= '0' && *p <= '9'; ++p) parent = parent * 10 + (*p - '0');
  return parent;
}

// Sends SIGKILL to every child of this process (its own and the orphans it adopted). A child's
// pid stays its own until this process reaps it, so a pid read here as a child cannot be another
// process's when the signal goes.
void kill_children() {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const pid_t self = ::getpid();
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      at += e->reclen;
      const long pid = number_named(e->name);
      if (pid > 0 && parent_of(e->name) == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  ::close(dir);
}

struct SupervisorSetup {
  const char* program;
  const posix_spawn_file_actions_t* actions;
  const posix_spawnattr_t* attr;
  char* const* argv;
  char* const* envp;
  int control;  // read end: the spawner's requests
  int report;   // write end: reports to the spawner
  int keep[8];  // for the spawn: the standard streams, the child's pipe ends, the two above; sorted
  size_t kept;
};

[[noreturn]] void run_supervisor(const SupervisorSetup& setup) {
  // The terminal's signals are meant for the child and the spawner; this process ends with the
  // spawner (its requests' end of input) or on a request.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
  // Children's ends arrive through a signalfd; the child's default dispositions and empty mask
  // come from the spawn attributes.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &child_default, nullptr);
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  close_all_but(setup.keep, setup.kept);
  const int children = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);

  pid_t child = 0;
  const int rc = children < 0 ? errno : ::posix_spawnp(&child, setup.program, setup.actions, setup.attr, setup.argv, setup.envp);
  const SupervisorReport started{rc == 0 ? SupervisorReport::started : SupervisorReport::spawn_failed, rc == 0 ? child : rc};
  write_small(setup.report, &started, sizeof started);
  if (rc != 0) ::_exit(0);
  int own[3] = {setup.control, setup.report, children};
  std::sort(own, own + 3);
  close_all_but(own, 3);

  // Reaps every child that has ended, reporting the child's status; false once none is left.
  bool reported = false;
  auto reap = [&] {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) return errno != ECHILD;
      if (info.si_pid == 0) return true;
      if (info.si_pid == child && !reported) {
        const ExitStatus status = status_of(info);
        const SupervisorReport ended = status.code() ? SupervisorReport{SupervisorReport::exited, *status.code()}
                                                     : SupervisorReport{SupervisorReport::signalled, info.si_status};
        write_small(setup.report, &ended, sizeof ended);
        reported = true;
      }
    }
  };
  for (;;) {
    pollfd fds[2] = {{setup.control, POLLIN, 0}, {children, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    signalfd_siginfo drained[8];
    while (::read(children, drained, sizeof drained) > 0) {
    }
    reap();
    if (fds[0].revents == 0) continue;
    char request = 0;
    const ssize_t n = ::read(setup.control, &request, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1 && request == release_request) ::_exit(0);
    break;  // a kill request, or the spawner has ended
  }
  // Kill whatever runs, reap it, and again for what its death handed over, until no child is left.
  if (!reported) ::kill(child, SIGKILL);  // not reaped, so still its pid
  do {
    kill_children();
    pollfd wait{children, POLLIN, 0};
    ::poll(&wait, 1, 10);
    signalfd_siginfo drained[8];
    while (::read(children, drained, sizeof drained) > 0) {
    }
  } while (reap());
  ::_exit(0);
}

}  // namespace

std::expected<Child, std::error_code> Command::spawn() const {
  // The environment: this process's, or none, with the changes applied.
  std::map<std::string, std::string> env;
  if (!m_clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : m_env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_entries;
  env_entries.reserve(env.size());
  for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_storage;
  argv_storage.push_back(m_program);
  argv_storage.insert(argv_storage.end(), m_args.begin(), m_args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  restore_child_signal();
  SpawnActions sa;
  // The child starts with no blocked signals and default handlers, whatever this process set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  UniqueFd parent_end[3], child_end[3];
  const Stdio modes[3] = {m_stdin, m_stdout, m_stderr};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == Stdio::pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
      // Standard input: the child reads fds[0]; output streams: the child writes fds[1].
      bool child_reads = stream == 0;
      child_end[stream].reset(child_reads ? fds[0] : fds[1]);
      parent_end[stream].reset(child_reads ? fds[1] : fds[0]);
      ::fcntl(parent_end[stream].get(), F_SETFL, ::fcntl(parent_end[stream].get(), F_GETFL) | O_NONBLOCK);
      posix_spawn_file_actions_adddup2(&sa.actions, child_end[stream].get(), stream);
    } else if (modes[stream] == Stdio::null) {
      posix_spawn_file_actions_addopen(&sa.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (m_dir) posix_spawn_file_actions_addchdir_np(&sa.actions, m_dir->c_str());

  auto state = std::make_shared<detail::ChildState>();
  UniqueFd control;  // a supervisor's requests: this end
  pid_t pid = 0;     // of the process spawned here
  if (m_supervise) {
    int requests[2], reports[2];
    if (::pipe2(requests, O_CLOEXEC) != 0) return std::unexpected(last_error());
    control.reset(requests[1]);
    UniqueFd request_end(requests[0]);
    if (::pipe2(reports, O_CLOEXEC) != 0) return std::unexpected(last_error());
    UniqueFd report_end(reports[0]), report_write_end(reports[1]);
    SupervisorSetup setup{m_program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data(), request_end.get(),
                                  report_write_end.get(), {0, 1, 2, request_end.get(), report_write_end.get()}, 5};
    for (auto& end : child_end)
      if (end) setup.keep[setup.kept++] = end.get();
    std::sort(setup.keep, setup.keep + setup.kept);
    pid = ::fork();
    if (pid < 0) return std::unexpected(last_error());
    if (pid == 0) run_supervisor(setup);
    request_end.reset();
    report_write_end.reset();
    // The supervisor's first report: the child's pid, or why it could not be started.
    detail::SupervisorReport started{};
    ssize_t n;
    while ((n = ::read(report_end.get(), &started, sizeof started)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof started) || started.kind != detail::SupervisorReport::started) {
      int status;
      ::waitpid(pid, &status, 0);
      if (n == static_cast<ssize_t>(sizeof started)) return std::unexpected(std::error_code(started.value, std::system_category()));
      return std::unexpected(std::make_error_code(std::errc::no_child_process));
    }
    ::fcntl(report_end.get(), F_SETFL, ::fcntl(report_end.get(), F_GETFL) | O_NONBLOCK);
    state->pid = started.value;
    state->report_fd = report_end.release();
  } else {
    int rc = ::posix_spawnp(&pid, m_program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
    state->pid = pid;
  }
  state->pidfd = pidfd_open(pid);
  if (state->pidfd < 0) {
    // Without a pidfd the child cannot be watched; collect it here rather than leave a zombie. A
    // supervisor ends its child and itself once its requests end.
    const std::error_code error = last_error();
    int status;
    if (control) {
      control.reset();
      ::close(state->report_fd);
    } else {
      ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    return std::unexpected(error);
  }
  detail::Reaper::instance().watch(state);

  Child child(std::move(state));
  if (control) child.m_supervisor = Child::SupervisorLink(control.release());
  if (m_stdin == Stdio::pipe) child.m_stdin.emplace(Pipe(parent_end[0].release()));
  if (m_stdout == Stdio::pipe) child.m_stdout.emplace(Pipe(parent_end[1].release()));
  if (m_stderr == Stdio::pipe) child.m_stderr.emplace(Pipe(parent_end[2].release()));
  return child;
}

}  // namespace ovx::runtime
