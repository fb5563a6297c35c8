// What an HTTPS upload costs the client: platform/http's client over the SDK's TLS layer POSTs a
// body of N MiB to testing/'s GnuTLS server (/sink, which drops the bytes), over HTTP/1.1 and
// over HTTP/2, one request a connection. Reported per row: the client's CPU time (the runtime's
// one worker, which runs the request, its TLS and its connection's reader) in all and per MiB,
// and how far the process's resident memory grew above its size at the start of the upload
// (sampled as each MiB of body is pulled). The body is made as it is pulled, 64 KiB at a time,
// so all that the client holds of it is its own doing.
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "../bench_main.hpp"
#include "tls_server.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"

namespace {

using ovx::runtime::Task;

constexpr size_t piece_size = 64 * 1024;
constexpr size_t mib = 1 << 20;

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// `size` bytes in pieces made as they are asked for; notes the resident size once a MiB.
class GeneratedBody final : public ovx::http::BodySource {
 public:
  GeneratedBody(uint64_t size, size_t& peak_resident) : m_size(size), m_peak(peak_resident) {}
  std::optional<uint64_t> length() const override { return m_size; }
  Task<std::expected<std::string, ovx::http::Error>> next() override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece_size, m_size - m_pulled));
    if (m_pulled % mib == 0) m_peak = std::max(m_peak, resident_bytes());
    m_pulled += n;
    co_return std::string(n, 'u');
  }

 private:
  uint64_t m_size;
  uint64_t m_pulled = 0;
  size_t& m_peak;
};

struct Upload {
  bool ok = false;
  double cpu_seconds = 0;
  size_t resident_growth = 0;
};

Task<Upload> upload(std::string alpn, uint64_t size) {
  ovx::http::ClientOptions o;
  namespace tls = ovx_fernix_http_client::client::tls;
  o.tls = std::make_shared<tls::TlsLayer>(tls::build_client_config({}, {alpn}));
  ovx::http::Client client(std::move(o));
  auto uri = ovx::http::parse_uri("https://localhost:" + std::to_string(ovx::bench::tls_server(alpn).port()) + "/sink");
  Upload out;
  if (!uri) co_return out;
  const size_t start_resident = resident_bytes();
  size_t peak = start_resident;
  const double start = thread_cpu_seconds();
  auto response = co_await client.send(
      ovx::http::Request("POST", std::move(*uri), {}, std::make_unique<GeneratedBody>(size, peak)));
  if (response) {
    auto body = co_await response->body.read_all();
    out.ok = response->status == 200 && body && *body == std::to_string(size) &&
             response->connection->info.alpn == alpn;
  }
  out.cpu_seconds = thread_cpu_seconds() - start;
  out.resident_growth = peak - start_resident;
  co_return out;
}

void BM_upload(benchmark::State& state, std::string alpn) {
  const uint64_t size = static_cast<uint64_t>(state.range(0)) * mib;
  ovx::bench::tls_server(alpn);
  ovx::runtime::Runtime rt({.workers = 1});
  for (auto _ : state) {
    Upload u = rt.block_on(upload(alpn, size));
    if (!u.ok) {
      state.SkipWithError("the upload failed");
      return;
    }
    state.SetIterationTime(u.cpu_seconds);
    state.counters["cpu_ms_per_MiB"] = u.cpu_seconds * 1e3 / static_cast<double>(state.range(0));
    state.counters["rss_growth_MiB"] = static_cast<double>(u.resident_growth) / static_cast<double>(mib);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_upload_h1(benchmark::State& state) { BM_upload(state, "http/1.1"); }
void BM_upload_h2(benchmark::State& state) { BM_upload(state, "h2"); }

BENCHMARK(BM_upload_h1)->Arg(5)->Arg(20)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_upload_h2)->Arg(5)->Arg(20)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return ovx_bench::run_benchmarks(argc, argv, "the crypto library's own selection for the TLS records");
}
