// Signature verification of a 100 MiB file: the updater's verifier (as a process of its own,
// zarn_minisign_verify) beside Debian's minisign command on the same file and signature, both as
// whole processes, timed by their process time (user + system, from wait4). Prints MB/s of each
// and their ratio (ours / minisign), with the CPU model and the path the digest ran.
//
//   zarn_updater_verify_bench [--runs=N] [--mib=N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/blake2/internal.h"

namespace {

namespace fs = std::filesystem;

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// Runs the program with its standard streams closed to the caller; answers the process time in
// seconds, or a negative value when it failed.
double process_seconds(const std::vector<std::string>& argv, const char* input = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (input) {
      FILE* f = std::freopen(input, "r", stdin);
      (void)f;
    }
    FILE* out = std::freopen("/dev/null", "w", stdout);
    (void)out;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  size_t mib = 100;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--runs=")) runs = std::max(1, std::stoi(arg.substr(7)));
    if (arg.starts_with("--mib=")) mib = std::max(1, std::stoi(arg.substr(6)));
  }
  const fs::path dir = fs::temp_directory_path() / ("zarn-verify-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "package.AppImage").string();
  {
    std::mt19937_64 rng(61);
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(file, std::ios::binary);
    for (size_t written = 0; written < mib << 20; written += block.size() * 8) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
  }
  const std::string minisign = "/usr/bin/minisign";
  const std::string pub = (dir / "bench.pub").string(), key = (dir / "bench.key").string();
  const std::string sig = file + ".minisig";
  if (process_seconds({minisign, "-G", "-W", "-f", "-p", pub, "-s", key}) < 0 ||
      process_seconds({minisign, "-S", "-s", key, "-m", file, "-x", sig}) < 0) {
    std::fprintf(stderr, "minisign could not make the key or the signature\n");
    fs::remove_all(dir);
    return 1;
  }
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    double a = process_seconds({ZARN_MINISIGN_VERIFY_TOOL, file, sig, pub});
    double b = process_seconds({minisign, "-V", "-q", "-p", pub, "-m", file, "-x", sig});
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a verification failed (ours %s, minisign %s)\n", a < 0 ? "failed" : "ok",
                   b < 0 ? "failed" : "ok");
      fs::remove_all(dir);
      return 1;
    }
    ours.push_back(a);
    theirs.push_back(b);
  }
  fs::remove_all(dir);
  const double mb = double(mib << 20) / 1e6;
  const double ours_rate = mb / median(ours), theirs_rate = mb / median(theirs);
  std::printf("CPU: %s\n", cpu_model().c_str());
  // The tool runs on this CPU with this environment, so its dispatcher picks what this one would.
  using namespace OVX_LC_NAMESPACE;
  const char* path = usable(kBlake2bAvx512) ? kBlake2bAvx512.name : usable(kBlake2bAvx2) ? kBlake2bAvx2.name : "portable";
  std::printf("path: BLAKE2b-512 %s (prehashed signature), the library's Ed25519\n", path);
  std::printf("%-28s %8.1f MB/s  (process time p50 %.3f s, %d runs, %zu MiB)\n", "zarn_minisign_verify", ours_rate,
              median(ours), runs, mib);
  std::printf("%-28s %8.1f MB/s  (process time p50 %.3f s)\n", "minisign -V", theirs_rate, median(theirs));
  std::printf("ratio (ours / minisign): %.2f  (goal: at least 1.0)\n", ours_rate / theirs_rate);
  return 0;
}
