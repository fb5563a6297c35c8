// A 1 GiB download over loopback HTTPS to disk through the `download` command (events, the
// temporary file, the rename), in MB/s, beside platform/http's client alone reading the same body
// from the same server and writing it to /dev/null. Both use the same client options (our TLS,
// HTTP/1.1) against testing/'s GnuTLS server held to one suite, so the ratio is what the command's
// file handling costs. OVX_DOWNLOAD_BENCH_BYTES sets another size.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "src/commands/downloads.hpp"
#include "testing/loopback_listener.hpp"
#include "testing/tls_http_server.hpp"

namespace {

namespace fs = std::filesystem;
using ovx::runtime::Task;

constexpr std::string_view suite_priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:-GROUP-ALL:+GROUP-X25519";

size_t body_size() {
  const char* text = std::getenv("OVX_DOWNLOAD_BENCH_BYTES");
  return text ? std::stoull(text) : size_t(1) << 30;
}

ovx::testing::TlsHttpServer& server() {
  static std::unique_ptr<ovx::testing::TlsHttpServer> s = [] {
    ovx::testing::TlsHttpServerOptions o;
    o.chain_dir = ovx::tls::testing::chain_dir();
    o.alpn = "http/1.1";
    o.priority = std::string(suite_priority);
    return std::move(ovx::testing::TlsHttpServer::start(std::move(o)).value());
  }();
  return *s;
}

ovx::http::ClientOptions options() {
  namespace client = ovx_fernix_http_client::client;
  static const std::shared_ptr<ovx::http::StreamLayer> layer = [] {
    client::tls::TlsTrustSettings trust;
    trust.native_roots = false;
    trust.custom_certificates = {ovx::testing::read_text_file(ovx::tls::testing::chain_dir() + "/root-p256.pem")};
    return std::make_shared<client::tls::TlsLayer>(client::tls::build_client_config(trust, client::alpn_protocols()));
  }();
  ovx::http::ClientOptions o;
  o.tls = layer;
  return o;
}

std::string url() { return fmt::format("https://localhost:{}/bytes/{}", server().port(), body_size()); }

double g_command_mbps = 0, g_client_mbps = 0;

Task<size_t> read_to_dev_null(std::string target) {
  const ovx::http::Client client(options());
  auto response = co_await client.send(ovx::http::Request("GET", *ovx::http::parse_uri(target)));
  if (!response) co_return 0;
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  size_t total = 0;
  for (;;) {
    auto piece = co_await response->body.next();
    if (!piece || piece->empty()) break;
    total += piece->size();
    if (::write(fd, piece->data(), piece->size()) < 0) break;
  }
  ::close(fd);
  co_return total;
}

void BM_ClientToDevNull(benchmark::State& state) {
  ovx::runtime::Runtime runtime(ovx::runtime::RuntimeOptions{2, 2});
  const std::string target = url();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const size_t got = runtime.block_on(read_to_dev_null(target));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (got != body_size()) state.SkipWithError("short body");
    g_client_mbps = double(got) / 1e6 / seconds;
  }
  state.counters["MB/s"] = g_client_mbps;
}

void BM_DownloadCommandToDisk(benchmark::State& state) {
  ovx::runtime::Runtime runtime(ovx::runtime::RuntimeOptions{2, 2});
  const fs::path home = fs::temp_directory_path() / fmt::format("ovx-download-bench-{}", ::getpid());
  fs::create_directories(home / ".config");
  ovx::base::FixedEnvironment env{{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
  auto services = std::make_shared<zarn::commands::Services>(zarn::commands::default_services());
  services->environment = &env;
  services->http_client_options = options;
  ovx::host::AppConfig config;
  config.identifier = "com.example.download-bench";
  auto host = ovx::host::HeadlessHost::create(std::move(config));
  ovx::host::WindowOptions main;
  main.label = "main";
  (void)host->create_window(main);
  const std::string target = url();
  int round = 0;
  for (auto _ : state) {
    // A directory per round: a downloaded path stays reserved for the process.
    state.PauseTiming();
    const std::string folder = "Downloads-" + std::to_string(++round);
    fs::remove_all(home / fmt::format("Downloads-{}", round - 1));
    fs::create_directories(home / folder);
    std::ofstream(home / ".config" / "user-dirs.dirs", std::ios::trunc) << "XDG_DOWNLOAD_DIR=\"$HOME/" << folder << "\"\n";
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    (void)runtime.block_on(zarn::commands::download(host, zarn::commands::Download{target}, services));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host->pump();
    std::error_code ec;
    const auto written = fs::file_size(home / folder / std::to_string(body_size()), ec);
    if (ec || written != body_size()) state.SkipWithError("the file was not written whole");
    g_command_mbps = double(body_size()) / 1e6 / seconds;
  }
  state.counters["MB/s"] = g_command_mbps;
  fs::remove_all(home);
}

BENCHMARK(BM_ClientToDevNull)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadCommandToDisk)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("cpu_model", cpu_model());
  benchmark::AddCustomContext("dispatch", "the crypto library's own AES-GCM selection (bench/crypto prints its path)");
  benchmark::AddCustomContext("body_bytes", std::to_string(body_size()));
  benchmark::RunSpecifiedBenchmarks();
  if (g_client_mbps > 0) {
    std::printf("download command / client alone: %.1f / %.1f MB/s = %.3f (goal >= 0.9)\n", g_command_mbps,
                g_client_mbps, g_command_mbps / g_client_mbps);
  }
  benchmark::Shutdown();
  return 0;
}
