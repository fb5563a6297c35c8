// Child processes: spawn a program with arguments, environment, working directory and standard
// streams; wait for it (with or without a time limit); kill it. Every child is reaped, also when
// its waiter was cancelled or its Child object dropped, so none is ever left a zombie.
//
// A program is run directly, never through a shell, unless the caller asks for one with
// Command::shell. A program name without a slash is looked up on this process's PATH.
//
// Children are watched through pidfds by one process-wide reaper thread, which reaps each child
// by its own pid only: children spawned by other code (GLib, the host) are left alone. Code that
// reaps any child (waitpid(-1)) would steal ours; nothing in this system does.
//
// A supervised child (Command::supervise) is started by a supervisor process between this process
// and the child; Child::kill reaches through it whatever the child started.
//
// A SIGCHLD disposition of "ignore" (or SA_NOCLDWAIT), which a parent can hand down through exec,
// makes the kernel discard exit statuses. It is put back to the default when the program starts
// and again before every spawn; a child that ends while somebody has set it once more still has
// its wait completed, with ExitStatus::unknown().
//
// Pipes to a child are non-blocking and are awaited on the reactor of the executor whose task
// first reads or writes them; use each pipe from tasks of one executor only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/secret.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::runtime {

enum class Stdio {
  inherit,  // the child shares this process's stream
  null,     // /dev/null
  pipe,     // a pipe, taken from the Child with take_stdin/take_stdout/take_stderr
};

class ExitStatus {
 public:
  static ExitStatus exited(int code) { return ExitStatus(code, 0); }
  static ExitStatus signalled(int signal) { return ExitStatus(0, signal); }
  // The child has ended but nobody can say how: something in this process set SIGCHLD to be
  // ignored while it ran, and the kernel discarded its status.
  static ExitStatus unknown() { return ExitStatus(0, 0, true); }
  // The exit code, when the child exited by itself.
  std::optional<int> code() const { return m_signal || m_unknown ? std::nullopt : std::optional<int>(m_code); }
  // The signal that ended the child, if one did.
  std::optional<int> signal() const { return m_signal ? std::optional<int>(m_signal) : std::nullopt; }
  bool success() const { return !m_signal && !m_unknown && m_code == 0; }
  bool operator==(const ExitStatus&) const = default;

 private:
  ExitStatus(int code, int signal, bool unknown = false) : m_code(code), m_signal(signal), m_unknown(unknown) {}
  int m_code;
  int m_signal;
  bool m_unknown;
};

namespace detail {
struct PipeImpl;
struct ChildState;
}  // namespace detail

// This process's end of a pipe to a child. Move-only; closing or dropping it closes the end (the
// child then sees end of input on its standard input). The pipe must outlive its operations.
class Pipe {
 public:
  Pipe(Pipe&&) noexcept;
  Pipe& operator=(Pipe&&) noexcept;
  ~Pipe();

  // Completes with the number of bytes read into `buffer` (0 at the end of the stream) once some
  // are available. Errors: the system's read error. Dropping it loses no data.
  Task<std::expected<size_t, std::error_code>> read_some(std::span<std::byte> buffer);
  // Completes with everything up to the end of the stream. Errors: as read_some. Dropping it
  // drops what was read so far.
  Task<std::expected<std::string, std::error_code>> read_to_end();
  // As read_to_end, for output that carries secrets (a credential process's): read into wiping
  // storage, so neither growth nor an error leaves a copy behind. Fails with
  // std::errc::file_too_large as soon as more than `limit` bytes have come; the pipe is left
  // unread after them.
  Task<std::expected<ovx::base::SecretString, std::error_code>> read_secret_to_end(size_t limit = SIZE_MAX);
  // As read_to_end, keeping only the last `keep` bytes of the stream: a writer that never stops
  // costs a bounded buffer.
  Task<std::expected<std::string, std::error_code>> read_to_end_keeping_last(size_t keep);
  // Completes once all of `data` is written. Errors: broken_pipe when the child closed its end,
  // else the system's write error. Dropping it leaves an unknown prefix of `data` written.
  Task<std::expected<void, std::error_code>> write_all(std::string data);
  void close();

 private:
  friend class Command;
  explicit Pipe(int fd);
  std::unique_ptr<detail::PipeImpl> m_impl;
};

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // Does not kill the child: a running child runs on and is reaped when it ends. A supervised
  // child's supervisor is let go: what the child started runs on too.
  ~Child();

  pid_t id() const;
  std::optional<Pipe> take_stdin() { return std::exchange(m_stdin, std::nullopt); }
  std::optional<Pipe> take_stdout() { return std::exchange(m_stdout, std::nullopt); }
  std::optional<Pipe> take_stderr() { return std::exchange(m_stderr, std::nullopt); }

  // Completes with the exit status once the child has ended (at once if it has). Never fails.
  // Dropping it leaves the child running; it is still reaped when it ends. The Child need not
  // outlive the wait.
  Task<ExitStatus> wait() const;
  // As wait, or TimedOut once `limit` has passed (counted from this call); the child keeps
  // running after a time-out.
  Task<std::expected<ExitStatus, TimedOut>> wait_for(Nanos limit) const;
  // The exit status if the child has ended.
  std::optional<ExitStatus> try_wait() const;
  // Sends SIGKILL. Succeeds without sending anything once the child has been reaped; the pid is
  // never signalled after it could have been reused. A supervised child is ended with everything
  // it started that still runs, its children's children too, also those that were orphaned or left
  // its process group or session (they may hold its pipes open after it ended); this returns once
  // the supervisor was asked, which kills them all with SIGKILL and reaps them.
  std::expected<void, std::error_code> kill() const;

 private:
  friend class Command;
  // This process's end of the pipe a supervisor watches: a kill request ends the tree, a release
  // or the supervisor's end of input without one (this process ended, however) ends the
  // supervisor after, or instead of, ending the tree.
  class SupervisorLink {
   public:
    SupervisorLink() = default;
    explicit SupervisorLink(int fd) : m_fd(fd) {}
    SupervisorLink(SupervisorLink&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    SupervisorLink& operator=(SupervisorLink&& o) noexcept;
    ~SupervisorLink() { release(); }
    bool linked() const { return m_fd >= 0; }
    std::expected<void, std::error_code> kill_tree() const;

   private:
    void release();
    int m_fd = -1;
  };
  explicit Child(std::shared_ptr<detail::ChildState> state) : m_state(std::move(state)) {}
  std::shared_ptr<detail::ChildState> m_state;
  std::optional<Pipe> m_stdin, m_stdout, m_stderr;
  SupervisorLink m_supervisor;
};

class Command {
 public:
  explicit Command(std::string program);
  // `/bin/sh -c script`: only for callers that mean to run shell text.
  static Command shell(std::string script);

  Command& arg(std::string a);
  Command& args(std::span<const std::string> list);
  // Environment changes on top of this process's environment (or of an empty one after
  // env_clear); later calls win.
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);
  Command& env_clear();
  Command& current_dir(std::filesystem::path dir);
  // Each stream defaults to inherit.
  Command& set_stdin(Stdio s);
  Command& set_stdout(Stdio s);
  Command& set_stderr(Stdio s);
  // The child runs under a supervisor: a copy of this process that runs nothing of the program
  // once forked and only starts the child, reports its exit and waits. The child stays in this
  // process's process group and session, so it may read this process's terminal as part of its
  // foreground and the terminal's signals (Ctrl-C) reach it. The supervisor adopts whatever the
  // child leaves orphaned (a child subreaper), so that Child::kill reaches everything the
  // child started; it does the same on its own when this process ends, however it ends (SIGKILL
  // too), while the Child still exists. The supervisor ignores the terminal's signals and ends
  // with the Child: dropping the Child lets everything still running run on. Child::id is the
  // child's pid; wait gives the child's exit status.
  Command& supervise();

  // Starts the child. Errors: the system's error, e.g. no_such_file_or_directory for a program
  // that is not found, permission_denied for one that cannot be run, or one from opening the
  // working directory.
  [[nodiscard]] std::expected<Child, std::error_code> spawn() const;

 private:
  std::string m_program;
  std::vector<std::string> m_args;
  bool m_clear_env = false;
  std::map<std::string, std::optional<std::string>> m_env;  // nullopt: removed
  std::optional<std::filesystem::path> m_dir;
  Stdio m_stdin = Stdio::inherit, m_stdout = Stdio::inherit, m_stderr = Stdio::inherit;
  bool m_supervise = false;
};

enum class CloseMode {
  now,      // closed at once
  on_exec,  // marked close-on-exec
};
// Closes, or marks close-on-exec, the open descriptors numbered `first` to `last` (inclusive). For
// a fork of a threaded process and a process about to execute a program: it makes system calls
// only, no allocation and no lock. Where close_range is refused (a kernel before 5.9, or before 5.11 for
// on_exec; a seccomp filter answering ENOSYS or EPERM) it goes through what /proc/self/fd lists,
// or without /proc one by one below the soft limit of open descriptors (up to 4,096) and, above
// that, through the numbers below the hard limit that poll finds open, which an O_PATH one is not.
void close_descriptors(unsigned first, unsigned last, CloseMode mode);

}  // namespace ovx::runtime
