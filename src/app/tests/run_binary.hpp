// Runs a built program as a user would: its own process, a given environment, standard output
// and error captured, the exit code read. For the tests of the executable.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarn::testing {

struct Ran {
  std::string out;
  std::string err;
  int code = -1;  // -1: ended by a signal
};

// A temporary home with its XDG directories, removed at the end.
struct TempHome {
  TempHome() {
    // A short name: the program's instance socket lies in its cache directory, and a local
    // socket's path holds at most 107 bytes.
    std::string pattern = (std::filesystem::temp_directory_path() / "home-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", root.string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"LANG", "C.UTF-8"}};
  }
  std::filesystem::path app_config() const { return root / "config" / "com.orvaneovx.keldrane.dadudiv"; }
  std::filesystem::path app_cache() const { return root / "cache" / "com.orvaneovx.keldrane.dadudiv"; }
  std::filesystem::path log_dir() const { return root / "data" / "com.orvaneovx.keldrane.dadudiv" / "logs"; }
  std::vector<std::filesystem::path> log_files() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(log_dir(), ec)) files.push_back(entry.path());
    return files;
  }
  std::filesystem::path root;
};

// The argument and environment texts of a program to start, and the null-ended arrays of
// pointers into them that posix_spawn takes.
struct SpawnTexts {
  SpawnTexts(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : argv_text{program} {
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  SpawnTexts(const SpawnTexts&) = delete;
  SpawnTexts& operator=(const SpawnTexts&) = delete;
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
};

inline Ran run_binary(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  SpawnTexts texts(program, args, env);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, texts.argv.data(), texts.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Ran ran;
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return ran;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// unshare's arguments that run the program as a user id the password database does not know, in
// a user namespace: no home from the database, and permission bits hold also for root.
constexpr uid_t unknown_user = 3'999'999'999u;
inline const std::vector<std::string> as_unknown_user = {"--map-user=" + std::to_string(unknown_user),
                                                         "--map-group=" + std::to_string(unknown_user)};
inline bool user_namespaces() {
  std::vector<std::string> args = as_unknown_user;
  args.push_back("/bin/true");
  return run_binary("/usr/bin/unshare", args, {}).code == 0;
}

// Polls `done` every 50 ms until it holds or `limit` passes; answers whether it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A running instance of a program, in a process group of its own; killed at the end unless it
// ended. Its helpers (the web engine's processes) may outlive it and still write into its home:
// whatever of its group is left is killed at the end too and waited for. This process becomes
// their subreaper, so that they are its children once the program is gone.
struct Running {
  // Standard error goes to `err_file` when one is given, else it is the caller's.
  Running(const std::string& program, const std::map<std::string, std::string>& env,
          const std::filesystem::path& err_file = {}, const std::vector<std::string>& args = {}) {
    SpawnTexts texts(program, args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!err_file.empty()) posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (::posix_spawn(&pid, program.c_str(), &actions, &attr, texts.argv.data(), texts.envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    group = pid;
  }
  ~Running() {
    if (group <= 0) return;
    ::kill(-group, SIGKILL);
    while (::waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
    }
  }
  // The exit code once it ended within `limit`; -1 otherwise.
  int wait_exit(std::chrono::seconds limit) {
    int status = 0;
    bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid = -1;
  pid_t group = -1;  // the program's process group, which outlives it while a helper lives
};

// A "Name:   <n> kB" line of a /proc file (status, smaps_rollup), or -1.
inline long proc_kib(const std::filesystem::path& file, std::string_view name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name)) return std::stol(line.substr(name.size()));
  }
  return -1;
}

}  // namespace zarn::testing
