// The start page's profile list: get_ovx_profiles reads the shared configuration, parses it and
// answers every profile section as JSON. Rows of 1,000, 10,000 and 100,000 profiles show whether
// the time grows with the file's size alone; the goal is 10,000 profiles in under 50 ms. The code
// is portable C++ throughout: there is no kernel dispatch to report.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/environment.hpp"
#include "src/commands/profile_commands.hpp"

namespace {

namespace fs = std::filesystem;

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// A shared configuration as the cloud's tools and this application leave it: a default section,
// comments, and one monitor profile section per profile.
void write_config(const fs::path& home, int profiles) {
  fs::create_directories(home / ".ovx");
  std::ofstream out(home / ".ovx" / "config");
  out << "# written by hand\n[default]\nregion = us-west-2\n\n";
  for (int i = 0; i < profiles; ++i) {
    out << "[profile studio-" << i << "]\nregion=us-west-2\ncredential_process=cat \"/home/u/.cache/app/credentials_studio-"
        << i << ".json\"\nuser_id=\nidentity_store_id=\ndadudiv_id=farm-" << i << "\n\n";
  }
}

void BM_get_ovx_profiles(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "zarn-profile-list-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  write_config(home, static_cast<int>(state.range(0)));
  ovx::base::FixedEnvironment env{{"HOME", home.string()}};
  zarn::commands::Services services;
  services.environment = &env;
  for (auto _ : state) {
    auto listed = zarn::commands::get_ovx_profiles(services);
    if (!listed) state.SkipWithError("the profile list failed");
    benchmark::DoNotOptimize(listed);
  }
  state.counters["profiles"] = static_cast<double>(state.range(0));
  fs::remove_all(home);
}
BENCHMARK(BM_get_ovx_profiles)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("cpu_model", cpu_model());
  benchmark::AddCustomContext("dispatch", "portable C++ (no kernels)");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
