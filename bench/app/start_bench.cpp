// Process start to exit of `get-credentials` (it runs before every cloud-CLI call), and start to
// first paint of the window with the resident memory after start-up, beside a window of the toolkit
// and the engine alone: of the test executable (its hook reads the figures inside the process) and
// of the product executable (read from the X server and /proc). Each figure is a whole process,
// started the way a user or a CLI starts it.
//
//   start_bench [--runs=N] [--window-runs=N]     (the window rows need a display)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "src/app/tests/run_binary.hpp"
#include "testing/peer_process.hpp"

// Last: Xlib defines macros (None, Status, Bool) that other headers would trip over.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using zarn::testing::proc_kib;
using zarn::testing::run_binary;
using zarn::testing::Running;
using zarn::testing::TempHome;
namespace fs = std::filesystem;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void prepare(const TempHome& home, bool telemetry) {
  write_file(home.app_config() / "settings.json", std::string(R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":)") +
                                                      (telemetry ? "true" : "false") + "}");
  write_file(home.app_cache() / "credentials_bench.json",
             R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"c2VjcmV0","SessionToken":"token",)"
             R"("Expiration":"2099-01-01T00:00:00Z"})");
}

// From a start to a moment a process read on the monotonic clock.
double ms_until(std::chrono::steady_clock::time_point start, long long at_ns) {
  const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at_ns));
  return std::chrono::duration<double, std::milli>(at - start).count();
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// A home for one window start, with the display and session bus this bench runs under.
std::map<std::string, std::string> window_env(const TempHome& home) {
  prepare(home, false);
  auto env = home.env();
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

// One whole-process figure: a program started with its arguments and environment.
struct ProcessRow {
  std::string label;
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<double> ms;
};

// The rows take turns, one start each, so a change of the machine's load falls on all of them
// alike and the floors stay comparable with the rows they are read against.
void run_interleaved(std::vector<ProcessRow>& rows, int runs) {
  for (int i = 0; i < runs; ++i) {
    for (ProcessRow& row : rows) {
      auto begin = std::chrono::steady_clock::now();
      auto ran = run_binary(row.program, row.args, row.env);
      row.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
      if (ran.code != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", row.label.c_str(), ran.code, ran.err.c_str());
        std::exit(1);
      }
    }
  }
  for (const ProcessRow& row : rows) {
    std::printf("%-48s p50 %7.1f ms  p99 %7.1f ms  (%d runs)\n", row.label.c_str(), percentile(row.ms, 0.5),
                percentile(row.ms, 0.99), runs);
  }
}

// The resident KiB of the mappings of `file` with permissions `perms` in a /proc/<pid>/smaps, or -1.
long mapping_rss_kib(const fs::path& smaps, const fs::path& file, std::string_view perms) {
  std::ifstream in(smaps);
  long total = -1;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // A mapping's header: "start-end perms offset dev inode path"; its fields follow on lines of
    // their own ("Rss:  <n> kB").
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      const size_t perms_at = line.find(' ') + 1;
      const size_t path_at = line.find('/');
      inside = line.compare(perms_at, perms.size(), perms) == 0 && path_at != std::string::npos &&
               fs::path(line.substr(path_at)) == file;
    } else if (inside && line.starts_with("Rss:")) {
      total = std::max(total, 0L) + std::stol(line.substr(4));
    }
  }
  return total;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Whether a viewable top-level window of process `pid` shows the page's background at the pixel
// the other window rows read (the middle of the window, 10 pixels above its bottom), asked of the
// X server: the product has no hook of ours inside it. Windows may go away meanwhile; their
// errors are ignored.
bool product_painted(Display* display, pid_t pid) {
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
  if (wm_pid == 0) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
  bool painted = false;
  for (unsigned i = 0; i < count && !painted; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &value) != Success) {
      continue;
    }
    const bool ours = value && format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
    if (value) XFree(value);
    XWindowAttributes attributes{};
    if (!ours || !XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    XImage* image = XGetImage(display, children[i], attributes.width / 2, attributes.height - 10, 1, 1, AllPlanes, ZPixmap);
    if (!image) continue;
    painted = (XGetPixel(image, 0, 0) & 0xffffff) == 0x09090a;
    XDestroyImage(image);
  }
  if (children) XFree(children);
  return painted;
}

// One start of the product executable to its first paint, seen from outside: spawn to the first
// poll (every 2 ms) that finds the background on screen, VmRSS and Pss read then, and VmRSS again
// five seconds later (the hidden windows' pages and the start's background work done by then).
struct ProductStart {
  double paint_ms = -1;
  long rss_kib = -1, pss_kib = -1, later_rss_kib = -1;
  // The executable's own text and the window module's, resident at first paint.
  long text_kib = -1, module_text_kib = -1;
};

std::optional<ProductStart> start_product(Display* display, const std::map<std::string, std::string>& env) {
  const auto spawned = std::chrono::steady_clock::now();
  Running product(ZARN_APP_BINARY, env, "/dev/null");
  if (product.pid <= 0) return std::nullopt;
  const fs::path proc = "/proc/" + std::to_string(product.pid);
  ProductStart start;
  for (auto end = spawned + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
    if (::waitpid(product.pid, nullptr, WNOHANG) == product.pid) {
      product.pid = -1;
      return std::nullopt;
    }
    if (product_painted(display, product.pid)) {
      start.paint_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned).count();
      start.rss_kib = proc_kib(proc / "status", "VmRSS:");
      start.pss_kib = proc_kib(proc / "smaps_rollup", "Pss:");
      start.text_kib = mapping_rss_kib(proc / "smaps", fs::canonical(ZARN_APP_BINARY), "r-xp");
      start.module_text_kib = mapping_rss_kib(proc / "smaps", fs::canonical(ZARN_APP_WINDOW_MODULE), "r-xp");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (start.paint_ms < 0) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  start.later_rss_kib = proc_kib(proc / "status", "VmRSS:");
  return start;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50, window_runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--runs=")) runs = std::stoi(arg.substr(7));
    if (arg.starts_with("--window-runs=")) window_runs = std::stoi(arg.substr(14));
  }

  // The machine the figures come from, and how busy it was.
  {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
      if (line.starts_with("model name")) {
        std::printf("cpu: %s\n", line.substr(line.find(':') + 2).c_str());
        break;
      }
    }
    std::ifstream load("/proc/loadavg");
    std::string one;
    load >> one;
    std::printf("load average (1 min) at start: %s\n", one.c_str());
  }
  // Telemetry on: every start posts its C library event before it may exit. Only the test
  // executable takes a sink's address, and it links the window layer (the toolkit) directly.
  auto sink = ovx::testing::FakeHttp::start({{"sink", {{"routes", {{"/t", {{"status", 200}}}}}}}});
  if (!sink) {
    std::fprintf(stderr, "sink: %s\n", sink.error().c_str());
    return 1;
  }
  TempHome off, on;
  prepare(off, false);
  prepare(on, true);
  auto on_env = on.env();
  on_env["ZARN_TEST_TELEMETRY_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(sink->port("sink")) + "/t";
  const std::vector<std::string> get_credentials{"get-credentials", "-p", "bench"};
  // What any process start costs on this machine, and one on the shared C++ runtime that the
  // executable keeps (loading and relocating it, its constructors), for reading the rows below.
  std::vector<ProcessRow> rows{
      {"floor: /bin/true, start to exit", "/bin/true", {}, {}, {}},
      {"floor: empty C++ program, start to exit", ZARN_CXX_FLOOR_BINARY, {}, {}, {}},
      {"get-credentials, telemetry off", ZARN_APP_BINARY, get_credentials, off.env(), {}},
      // The test executable's own start (it maps the toolkit) beside its telemetry row: the
      // difference is what the C library event and its post add.
      {"  test executable, telemetry off", ZARN_APP_TESTING_BINARY, get_credentials, off.env(), {}},
      {"  test executable, telemetry to a loopback sink", ZARN_APP_TESTING_BINARY, get_credentials, on_env, {}}};
  run_interleaved(rows, runs);

  if (!std::getenv("DISPLAY")) {
    std::printf("window rows skipped: no display (run under scripts/with-display)\n");
    return 0;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  std::vector<double> paint, rss, pss, settled, tree, floor_paint, floor_rss, floor_settled;
  std::vector<double> product_paint, product_rss, product_pss, product_later, product_text, module_text;
  for (int i = 0; i < window_runs; ++i) {
    TempHome home;
    auto env = window_env(home);
    // The floor takes its turn before each start of the application, as the process rows do.
    {
      const auto floor_spawned = std::chrono::steady_clock::now();
      auto floor = run_binary(ZARN_WINDOW_FLOOR_BINARY, {}, env);
      long long floor_painted_ns = 0;
      long floor_kib = -1, floor_settled_kib = -1;
      if (floor.code != 0 || std::sscanf(floor.out.c_str(), "painted-at-ns=%lld rss-kib=%ld settled-rss-kib=%ld",
                                         &floor_painted_ns, &floor_kib, &floor_settled_kib) != 3) {
        std::fprintf(stderr, "window floor failed (%d): %s %s\n", floor.code, floor.out.c_str(), floor.err.c_str());
        return 1;
      }
      floor_paint.push_back(ms_until(floor_spawned, floor_painted_ns));
      floor_rss.push_back(mib(floor_kib));
      floor_settled.push_back(mib(floor_settled_kib));
    }
    env["ZARN_TEST_SCREENSHOT"] = (home.root / "shot.png").string();
    // From before the process exists: the figure includes exec and loading the libraries, which
    // a clock inside the process would miss.
    const auto spawned = std::chrono::steady_clock::now();
    auto ran = run_binary(ZARN_APP_TESTING_BINARY, {}, env);
    long first_paint = -1, kib = -1, pss_kib = -1, settled_kib = -1, tree_kib = -1;
    long long painted_at_ns = 0;
    if (ran.code != 0 ||
        std::sscanf(ran.out.c_str(),
                    "first-paint-ms=%ld rss-kib=%ld pss-kib=%ld painted-at-ns=%lld settled-rss-kib=%ld tree-pss-kib=%ld",
                    &first_paint, &kib, &pss_kib, &painted_at_ns, &settled_kib, &tree_kib) != 6 ||
        settled_kib < 0 || tree_kib < 0) {
      std::fprintf(stderr, "window start failed (%d): %s %s\n", ran.code, ran.out.c_str(), ran.err.c_str());
      return 1;
    }
    paint.push_back(ms_until(spawned, painted_at_ns));
    rss.push_back(mib(kib));
    pss.push_back(mib(pss_kib));
    settled.push_back(mib(settled_kib));
    tree.push_back(mib(tree_kib));
    // The product executable, which loads the window layer as a module, in a home of its own.
    TempHome product_home;
    auto product = start_product(display, window_env(product_home));
    if (!product) {
      std::fprintf(stderr, "the product's window start did not paint\n");
      return 1;
    }
    product_paint.push_back(product->paint_ms);
    product_rss.push_back(mib(product->rss_kib));
    product_pss.push_back(mib(product->pss_kib));
    product_later.push_back(mib(product->later_rss_kib));
    product_text.push_back(mib(product->text_kib));
    module_text.push_back(mib(product->module_text_kib));
  }
  std::printf("start to first paint                        p50 %7.1f ms  min %7.1f ms  max %7.1f ms  (%d runs)\n",
              percentile(paint, 0.5), percentile(paint, 0.0), percentile(paint, 1.0), window_runs);
  // The figures are MiB (VmRSS / 1024); the goal is written in MB (10^6 bytes): 100 MB is 95.4 MiB.
  auto memory_row = [](const char* label, const std::vector<double>& mib) {
    std::printf("%-43s p50 %7.1f MiB min %7.1f MiB max %7.1f MiB  (max %6.1f MB)\n", label, percentile(mib, 0.5),
                percentile(mib, 0.0), percentile(mib, 1.0), percentile(mib, 1.0) * 1.048576);
  };
  memory_row("resident memory at first paint (UI process)", rss);
  memory_row("  of it the UI process's proportional share", pss);
  memory_row("  once the start has settled", settled);
  // The whole application on the start page: the UI process and every process it started (the
  // engine's web and network processes), each shared page counted once among them.
  memory_row("whole process tree, proportional set size", tree);
  std::printf("product executable (window layer as a module), seen from outside\n");
  std::printf("  start to first paint                      p50 %7.1f ms  min %7.1f ms  max %7.1f ms\n",
              percentile(product_paint, 0.5), percentile(product_paint, 0.0), percentile(product_paint, 1.0));
  memory_row("  resident memory at first paint", product_rss);
  memory_row("  of it the proportional share", product_pss);
  memory_row("  five seconds later", product_later);
  memory_row("  of it the executable's own text", product_text);
  memory_row("  and the window module's text", module_text);
  std::printf("floor: toolkit and engine alone, same window\n");
  std::printf("  start to first paint                      p50 %7.1f ms  min %7.1f ms  max %7.1f ms\n",
              percentile(floor_paint, 0.5), percentile(floor_paint, 0.0), percentile(floor_paint, 1.0));
  memory_row("  resident memory at first paint", floor_rss);
  memory_row("  two seconds later", floor_settled);
  XCloseDisplay(display);
  return 0;
}
