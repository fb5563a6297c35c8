// Spawn+join and timer throughput of the runtime, each beside plain Asio doing the same work on the
// same number of threads (the floor any runtime on this reactor pays); and a supervised
// credential-process load where the supervisor must find the open descriptors without close_range
// or /proc.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../bench_main.hpp"
#include "platform/runtime/process.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task_set.hpp"
#include "platform/runtime/time.hpp"
#include "platform/runtime/tests/refuse_close_range.hpp"

namespace {

using namespace ovx::runtime;
using namespace std::chrono_literals;

constexpr int batch = 1000;

Task<int> trivial(int i) { co_return i; }

Task<long> spawn_and_join(Executor* ex) {
  std::vector<JoinHandle<int>> handles;
  handles.reserve(batch);
  for (int i = 0; i < batch; ++i) handles.push_back(ex->spawn(trivial(i)));
  long sum = 0;
  for (auto& h : handles) sum += (co_await std::move(h)).value();
  co_return sum;
}

void BM_SpawnJoin(benchmark::State& state) {
  Runtime rt({.workers = static_cast<size_t>(state.range(0))});
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(spawn_and_join(&rt)));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SpawnJoin)->Arg(1)->Arg(4)->UseRealTime();

// A pool of threads on one io_context, for the peer figures.
struct AsioPool {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{io.get_executor()};
  std::vector<std::thread> threads;
  explicit AsioPool(int n) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~AsioPool() {
    guard.reset();
    for (auto& t : threads) t.join();
  }
};

void wait_for_zero(std::atomic<int>& left) {
  for (int n = left.load(); n != 0; n = left.load()) left.wait(n);
}

void BM_AsioPostPeer(benchmark::State& state) {
  AsioPool pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::atomic<int> left{batch};
    for (int i = 0; i < batch; ++i) {
      boost::asio::post(pool.io, [&left] {
        if (left.fetch_sub(1) == 1) left.notify_all();
      });
    }
    wait_for_zero(left);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AsioPostPeer)->Arg(1)->Arg(4)->UseRealTime();

Task<void> short_sleep() { co_await sleep(1us); }

Task<int> many_timers(Executor* ex) {
  TaskSet<void> set(*ex);
  for (int i = 0; i < batch; ++i) set.spawn(short_sleep());
  int done = 0;
  while (co_await set.join_next()) ++done;
  co_return done;
}

void BM_Timers(benchmark::State& state) {
  Runtime rt({.workers = static_cast<size_t>(state.range(0))});
  for (auto _ : state) benchmark::DoNotOptimize(rt.block_on(many_timers(&rt)));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Timers)->Arg(1)->Arg(4)->UseRealTime();

void BM_AsioTimerPeer(benchmark::State& state) {
  AsioPool pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::atomic<int> left{batch};
    std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
    timers.reserve(batch);
    for (int i = 0; i < batch; ++i) {
      timers.push_back(std::make_unique<boost::asio::steady_timer>(pool.io, 1us));
      timers.back()->async_wait([&left](boost::system::error_code) {
        if (left.fetch_sub(1) == 1) left.notify_all();
      });
    }
    wait_for_zero(left);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AsioTimerPeer)->Arg(1)->Arg(4)->UseRealTime();

// --- A supervised load without close_range or /proc

// This process as root of a user and mount namespace of its own, /proc hidden by an empty tmpfs;
// false when the system allows no such namespace.
bool hide_proc() {
  const std::string uid_map = "0 " + std::to_string(::getuid()) + " 1", gid_map = "0 " + std::to_string(::getgid()) + " 1";
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  auto put = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) ::close(fd);
    return written;
  };
  return put("/proc/self/setgroups", "deny") && put("/proc/self/uid_map", uid_map) && put("/proc/self/gid_map", gid_map) &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

Task<bool> credential_load() {
  auto child = Command("sh")
                   .arg("-c")
                   .arg(R"(printf '{"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"S"}')")
                   .set_stdout(Stdio::pipe)
                   .set_stderr(Stdio::pipe)
                   .supervise()
                   .spawn();
  if (!child) co_return false;
  Pipe out = *child->take_stdout();
  Pipe err = *child->take_stderr();
  auto [text, errors, status] = co_await join(out.read_to_end(), err.read_to_end(), child->wait());
  co_return text && errors && status.success();
}

// What keeps the child from its loads, or nothing.
enum class Setup : char { ready, no_limit, no_namespace, no_filter };

// The child's side: one load for each byte that arrives on `requests`, its time in nanoseconds
// written to `reports` (0 for a load that failed). First the `Setup` it reached.
[[noreturn]] void run_loads(int requests, int reports, uint64_t hard_limit) {
  constexpr rlim_t soft_limit = 100;
  // A hard limit above the present one needs the privilege to raise it, before the namespace.
  const rlimit limit{soft_limit, hard_limit};
  const Setup setup = ::setrlimit(RLIMIT_NOFILE, &limit) != 0      ? Setup::no_limit
                      : !hide_proc()                               ? Setup::no_namespace
                      : !ovx::testing::refuse_close_range(ENOSYS) ? Setup::no_filter
                                                                   : Setup::ready;
  if (::write(reports, &setup, 1) != 1 || setup != Setup::ready) ::_exit(0);
  Runtime rt({.workers = 1});
  for (char request; ::read(requests, &request, 1) == 1;) {
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = rt.block_on(credential_load());
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    const uint64_t took = loaded ? uint64_t(elapsed.count()) : 0;
    if (::write(reports, &took, sizeof took) != ssize_t(sizeof took)) break;
  }
  ::_exit(0);
}

// A credential-process load at a soft descriptor limit of 100 and the hard limit of the argument,
// where close_range is refused and /proc hidden (a kernel before 5.9 in a container, say): the
// supervisor finds what is open below the hard limit before it starts the process. The loads run
// in a child process that is set up so; the time is the child's own of each load.
void BM_SupervisedLoadWithoutCloseRangeOrProc(benchmark::State& state) {
  int requests[2], reports[2];
  if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(requests[1]);
    ::close(reports[0]);
    run_loads(requests[0], reports[1], uint64_t(state.range(0)));
  }
  ::close(requests[0]);
  ::close(reports[1]);
  Setup setup = Setup::no_namespace;
  if (child < 0 || ::read(reports[0], &setup, 1) != 1 || setup != Setup::ready) {
    state.SkipWithError(setup == Setup::no_limit       ? "the hard descriptor limit cannot be set so high here"
                        : setup == Setup::no_namespace ? "no user and mount namespace to hide /proc in"
                                                       : "no seccomp filter to refuse close_range with");
  } else {
    for (auto _ : state) {
      uint64_t took = 0;
      if (::write(requests[1], "x", 1) != 1 || ::read(reports[0], &took, sizeof took) != ssize_t(sizeof took) || took == 0) {
        state.SkipWithError("the load failed");
        break;
      }
      state.SetIterationTime(double(took) / 1e9);
    }
  }
  ::close(requests[1]);
  ::close(reports[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_SupervisedLoadWithoutCloseRangeOrProc)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return ovx_bench::run_benchmarks(argc, argv, "Asio's epoll reactor; descriptors closed without close_range or /proc by poll lists");
}
