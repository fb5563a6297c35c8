#include "platform/runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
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

struct ChildState {
  std::mutex mutex;
  pid_t pid = 0;
  int pidfd = -1;  // closed only by the reaper, so its number is never reused under a poll
  bool group_leader = false;  // spawned into a process group of its own, whose id is `pid`
  std::optional<ExitStatus> status;
  Waker waiter;

  // Collects the exit status if the child has ended. Called with `mutex` held.
  void try_reap_locked() {
    if (status) return;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
      // ECHILD: the kernel reaped the child itself (SIGCHLD ignored); the pidfd stays readable, so
      // waiting on would spin the reaper.
      if (errno == ECHILD) settle(ExitStatus::unknown());
      return;
    }
    if (info.si_pid == 0) return;
    settle(info.si_code == CLD_EXITED ? ExitStatus::exited(info.si_status) : ExitStatus::signalled(info.si_status));
  }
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
      for (auto& c : watched) fds.push_back(pollfd{c->pidfd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) runtime_fatal("the child reaper's poll failed");
      uint64_t count;
      while (::read(m_wake.get(), &count, sizeof count) > 0) {
      }
      for (size_t i = 0; i < watched.size(); ++i) {
        ChildState& c = *watched[i];
        std::lock_guard lock(c.mutex);
        if (fds[i + 1].revents != 0) c.try_reap_locked();
        if (c.status && c.pidfd >= 0) ::close(std::exchange(c.pidfd, -1));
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

// Into a plain or a wiping string; the chunk is wiped on every path for the second.
template <class Text>
Task<std::expected<Text, std::error_code>> read_to_end_on(PipeImpl* pipe) {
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
    if (*n == 0) co_return out;
    out.append(std::string_view(reinterpret_cast<const char*>(chunk.data()), *n));
  }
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
Task<std::expected<ovx::base::SecretString, std::error_code>> Pipe::read_secret_to_end() {
  return detail::read_to_end_on<ovx::base::SecretString>(m_impl.get());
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
  std::lock_guard lock(m_state->mutex);
  return kill_locked();
}

std::expected<void, std::error_code> Child::kill_locked() const {
  if (m_state->status || m_state->pidfd < 0) return {};
  if (pidfd_send_signal(m_state->pidfd, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> Child::kill_process_group() const {
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->group_leader) return kill_locked();
    if (::kill(-m_state->pid, SIGKILL) == 0 || errno == ESRCH) return {};
  }
  return std::unexpected(last_error());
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
Command& Command::new_process_group() {
  m_new_group = true;
  return *this;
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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (m_new_group) {
    posix_spawnattr_setpgroup(&sa.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&sa.attr, flags);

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

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, m_program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

  auto state = std::make_shared<detail::ChildState>();
  state->pid = pid;
  state->group_leader = m_new_group;
  state->pidfd = pidfd_open(pid);
  if (state->pidfd < 0) {
    // Without a pidfd the child cannot be watched; collect it here rather than leave a zombie.
    int status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::unexpected(last_error());
  }
  detail::Reaper::instance().watch(state);

  Child child(std::move(state));
  if (m_stdin == Stdio::pipe) child.m_stdin.emplace(Pipe(parent_end[0].release()));
  if (m_stdout == Stdio::pipe) child.m_stdout.emplace(Pipe(parent_end[1].release()));
  if (m_stderr == Stdio::pipe) child.m_stderr.emplace(Pipe(parent_end[2].release()));
  return child;
}

}  // namespace ovx::runtime
