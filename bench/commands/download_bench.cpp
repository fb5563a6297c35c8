// A 1 GiB download over loopback HTTPS to disk through the `download` command (events, the
// temporary file, the rename), in MB/s, beside platform/http's client alone reading the same body
// from the same server and writing it to /dev/null. Both use the same client options (our TLS,
// HTTP/1.1) against testing/'s GnuTLS server held to one suite, so the ratio is what the command's
// file handling costs. OVX_DOWNLOAD_BENCH_BYTES sets another size.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/headless.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "src/commands/downloads.hpp"
#include "testing/files.hpp"
#include "testing/tls_http_server.hpp"
#include "../bench_main.hpp"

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

// The client alone, each piece written as it comes to `sink` (/dev/null, or a file for the third
// figure: what writing to this disk costs by itself).
Task<size_t> read_to(std::string target, std::string sink) {
  const ovx::http::Client client(options());
  auto response = co_await client.send(ovx::http::Request("GET", *ovx::http::parse_uri(target)));
  if (!response) co_return 0;
  const int fd = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double g_ratio = 0, g_command_mbps = 0, g_client_mbps = 0, g_client_file_mbps = 0;
bool g_download_ran = false;

// Each round reads the body once with the client alone and once through the command, one right
// after the other, so a busy machine slows both alike; the figures are the medians of the rounds.
void BM_DownloadBesideClient(benchmark::State& state) {
  g_download_ran = true;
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
  const double megabytes = double(body_size()) / 1e6;
  std::vector<double> client, client_to_file, command, ratio;
  int round = 0;
  for (auto _ : state) {
    // A directory per round: a downloaded path stays reserved for the process.
    const std::string folder = "Downloads-" + std::to_string(++round);
    fs::remove_all(home / fmt::format("Downloads-{}", round - 1));
    fs::create_directories(home / folder);
    std::ofstream(home / ".config" / "user-dirs.dirs", std::ios::trunc) << "XDG_DOWNLOAD_DIR=\"$HOME/" << folder << "\"\n";

    auto start = std::chrono::steady_clock::now();
    const size_t got = runtime.block_on(read_to(target, "/dev/null"));
    const double alone = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const size_t filed = runtime.block_on(read_to(target, (home / "client-file").string()));
    const double to_file = seconds_since(start);
    fs::remove(home / "client-file");
    start = std::chrono::steady_clock::now();
    (void)runtime.block_on(zarn::commands::download(host, zarn::commands::Download{target}, services));
    const double through = seconds_since(start);
    host->pump();
    std::error_code ec;
    const auto written = fs::file_size(home / folder / std::to_string(body_size()), ec);
    if (got != body_size() || filed != body_size() || ec || written != body_size()) state.SkipWithError("a body did not arrive whole");
    client.push_back(megabytes / alone);
    command.push_back(megabytes / through);
    client_to_file.push_back(megabytes / to_file);
    ratio.push_back(alone / through);
  }
  g_client_mbps = median(client);
  g_command_mbps = median(command);
  g_ratio = median(ratio);
  g_client_file_mbps = median(client_to_file);
  state.counters["client MB/s"] = g_client_mbps;
  state.counters["command MB/s"] = g_command_mbps;
  state.counters["client to a file MB/s"] = g_client_file_mbps;
  state.counters["ratio"] = g_ratio;
  fs::remove_all(home);
}

BENCHMARK(BM_DownloadBesideClient)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void describe_download() {
  benchmark::AddCustomContext("dispatch", "the crypto library's own AES-GCM selection (bench/crypto prints its path)");
  benchmark::AddCustomContext("body_bytes", std::to_string(body_size()));
}

void print_download_summary() {
  if (!g_download_ran) return;
  std::printf("download command / client alone (medians of rounds): %.1f / %.1f MB/s, ratio %.3f (goal >= 0.9); "
              "the client alone writing each piece to a file on the same disk: %.1f MB/s\n",
              g_command_mbps, g_client_mbps, g_ratio, g_client_file_mbps);
}

const ovx_bench::Section download_section{describe_download, nullptr, print_download_summary};

}  // namespace
