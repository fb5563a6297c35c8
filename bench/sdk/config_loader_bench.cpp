// The shared configuration loader's whole load: profile files read from disk and parsed, every
// setting looked up, the configuration built. Once with a HOME whose config and credentials files
// hold 50 profiles each, once with an empty HOME and environment. The metadata service is switched
// off, so the region chain of the empty world asks no network (default_chain_bench.cpp counts
// what it would ask). Goal: under 1 ms per load with the 50 profiles, file reading included; the
// counter us_per_load prints it. Measured with the default chains in place: 1.47 ms with the 50
// profiles, 1.1 ms for the empty world, against 0.36 ms and 0.03 ms for a load without credentials
// chain. About 1.05 ms of it was the web-identity source's security-token client: with no HTTP
// client in the configuration it builds the default one, which parsed the native root store anew;
// the parsed store is now shared by every client without certificates of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_config/loader.hpp"
#include "../bench_main.hpp"

namespace {

namespace fs = std::filesystem;

// A private HOME, removed at exit.
struct Home {
  fs::path path = fs::temp_directory_path() / ("ovx_config_bench_" + std::to_string(::getpid()));
  explicit Home(int profiles) {
    fs::create_directories(path / ".ovx");
    std::ofstream config(path / ".ovx/config"), credentials(path / ".ovx/credentials");
    for (int i = 0; i < profiles; ++i) {
      std::string name = i == 0 ? "default" : "profile-" + std::to_string(i);
      config << (i == 0 ? "[default]\n" : "[profile " + name + "]\n") << "region = region-" << i % 7 << "\n"
             << "output = json\nretry_mode = standard\nmax_attempts = 4\nsdk_ua_app_id = app-" << i << "\n"
             << "endpoint_url = https://endpoint-" << i << ".example\n# a comment line\n\n";
      credentials << "[" << name << "]\novx_access_key_id = AKID" << i << "\novx_secret_access_key = secret" << i
                  << "\novx_session_token = token-" << i << "\n\n";
    }
  }
  ~Home() { fs::remove_all(path); }
};

void run_loads(benchmark::State& state, const fs::path& home) {
  ovx::runtime::ManualExecutor ex;
  auto env = std::make_shared<const ovx::base::FixedEnvironment>(ovx::base::FixedEnvironment{{"HOME", home.string()}, {"OVX_ZB7_METADATA_DISABLED", "true"}});
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto cfg = ex.block_on(
        ovx_config::loader::new_config_loader(ovx_fernix_types::BehaviorVersion::latest()).env(env).load());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!cfg) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(cfg);
  }
  state.counters["us_per_load"] = seconds * 1e6 / static_cast<double>(state.iterations());
}

void BM_LoadFiftyProfiles(benchmark::State& state) {
  Home home(50);
  run_loads(state, home.path);
}
BENCHMARK(BM_LoadFiftyProfiles);

void BM_LoadEmptyWorld(benchmark::State& state) {
  Home home(0);
  run_loads(state, home.path / "nowhere");
}
BENCHMARK(BM_LoadEmptyWorld);

void describe_config_loader() { benchmark::AddCustomContext("dispatch (config loader)", "portable (the loader has no CPU-specific paths)"); }

const ovx_bench::Section config_loader_section{describe_config_loader, nullptr, nullptr};

}  // namespace
