// Full TLS 1.3 handshakes per second and a bulk AES-128-GCM upload on loopback: our client beside a
// GnuTLS client, both against the same GnuTLS server, which runs in child processes so that the
// bench process's processor time is the client's alone. Prints the ratios ours / GnuTLS.
//
// The server allows TLS 1.3 with AES-128-GCM and X25519 only and sends no tickets, so every
// handshake is a full one; both clients verify the chain (leaf and intermediate) against its root
// and the name "localhost". OVX_TLS_BENCH_BULK_MIB sets the upload (default 1024).
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../crypto/machine.hpp"
#include "crypto/core/aes/internal.h"
#include "crypto/core/bn/internal.h"
#include "crypto/core/cipher/gcm.h"
#include "crypto/core/curve25519/internal.h"
#include "crypto/core/ec/p256_x86_64.h"
#include "crypto/core/sha/internal.h"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/stream.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "platform/tls/tools/tcp_transport.hpp"
#include "platform/tls/verifier.hpp"

namespace {

using namespace ovx;

// Times whole TLS sessions from two clients and compares them. main forks one server per entry of
// peers(), then registers and runs the benchmarks; a benchmark sets up its trust once, and measure
// calls a session function that connects, handshakes, optionally uploads and closes. Both clients
// speak the same small protocol to serve: an 8-byte length, the data, a two-byte answer. measure
// leaves its totals in two named counters, which FigureReporter collects and print_ratios
// compares. The servers must be forked before the runtime starts its threads, and main kills and
// reaps them at the end.
const std::string chains = std::string(OVX_TLS_CHAIN_DIR) + "/";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This clock adds up the time of every thread in the process, so work on the runtime's worker
// counts as well as work on the calling thread.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Shifting by 20 turns MiB into bytes: 1024 gives 1073741824. Text without leading digits parses
// as 0; the sessions then skip the upload and measure sets no counters.
size_t bulk_bytes() {
  const char* mib = std::getenv("OVX_TLS_BENCH_BULK_MIB");
  return size_t(mib ? std::strtoul(mib, nullptr, 10) : 1024) << 20;
}

// --- the server (a child process per certificate) ---------------------------------------------

// Moves all n bytes through gnutls_record_recv or gnutls_record_send.
template <class Buffer, class Op>
bool record_all(gnutls_session_t s, Buffer* p, size_t n, Op op) {
  while (n > 0) {
    // One call may move fewer than n bytes, since a TLS 1.3 record holds at most 16 KiB of
    // plaintext, so pointer and count advance by what was really moved.
    ssize_t r = op(s, p, n);
    if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) continue;
    // On receive, zero is the peer's close; arriving before n bytes are done, it fails the
    // transfer just as an error does.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}
bool recv_exact(gnutls_session_t s, uint8_t* out, size_t n) { return record_all(s, out, n, gnutls_record_recv); }
bool gnutls_send_all(gnutls_session_t s, const uint8_t* p, size_t n) { return record_all(s, p, n, gnutls_record_send); }

// Handshake; then, if the client sends an 8-byte length, reads that many bytes and answers "ok";
// ends at the client's close.
void serve(int fd, gnutls_certificate_credentials_t cred, gnutls_priority_t priority) {
  int one = 1;
  // Without this, Nagle's algorithm could hold back small writes and add the delay to the client's
  // wall time.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  gnutls_session_t s;
  gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_TICKETS);
  gnutls_priority_set(s, priority);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
  gnutls_transport_set_int(s, fd);
  int r;
  do {
    // Non-fatal codes, such as an interrupted call, are retried; the loop ends with success or a
    // fatal error.
    r = gnutls_handshake(s);
  } while (r < 0 && !gnutls_error_is_fatal(r));
  uint8_t header[8];
  // A handshake-only client closes without sending a length, so recv_exact returns false and the
  // session is simply torn down.
  if (r == 0 && recv_exact(s, header, 8)) {
    uint64_t left = 0;
    // Most significant byte first, the order both clients write: 00 00 00 00 40 00 00 00 gives
    // 2^30, the default 1024 MiB.
    for (uint8_t b : header) left = left << 8 | b;
    std::vector<uint8_t> buf(1 << 16);
    while (left > 0) {
      ssize_t n = gnutls_record_recv(s, buf.data(), std::min<uint64_t>(buf.size(), left));
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0) break;
      left -= uint64_t(n);
    }
    // The answer goes out only once every announced byte has been received and decrypted, so a
    // client's upload time covers the server's side of the transfer too.
    if (left == 0) gnutls_record_send(s, "ok", 2);
    uint8_t rest[64];
    // Waits for the client's close. The accept loop does not go on until serve returns, so one
    // server handles its sessions strictly one after another.
    while (gnutls_record_recv(s, rest, sizeof rest) > 0) {
    }
  }
  gnutls_deinit(s);
  close(fd);
}

struct Server {
  pid_t pid = -1;
  uint16_t port = 0;
};

// Forks a server for `leaf` (with its intermediate) before any thread of this process starts.
Server start_server(const std::string& leaf, const std::string& intermediate) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays 0, which lets the kernel pick a free port; getsockname reads the choice back
  // below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Listening starts before the fork, so a connection made before the child reaches accept waits
  // in the backlog instead of being refused.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 128) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  Server server{-1, ntohs(addr.sin_port)};
  server.pid = fork();
  if (server.pid == 0) {
    // The accept loop has no exit, so the kernel is asked to end the child if the bench dies
    // before main can send its own SIGTERM.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    gnutls_global_init();
    // TLS sends the leaf first and its issuer after it. The root is left out because the clients
    // hold it as their trust anchor.
    const std::string chain = slurp(chains + leaf + ".pem") + slurp(chains + intermediate + ".pem");
    const std::string key = slurp(chains + leaf + ".key");
    gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(chain.data())), unsigned(chain.size())};
    gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())), unsigned(key.size())};
    gnutls_certificate_credentials_t cred;
    gnutls_certificate_allocate_credentials(&cred);
    // _exit skips the exit handlers and stdio buffers inherited from the parent. The parent is not
    // told; its sessions then fail to connect, which measure reports.
    if (gnutls_certificate_set_x509_key_mem2(cred, &c, &k, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) _exit(1);
    gnutls_priority_t priority;
    // The cipher is settled here: the GnuTLS client narrows only its versions and groups and still
    // offers NORMAL's ciphers.
    gnutls_priority_init(&priority, "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:-GROUP-ALL:+GROUP-X25519",
                         nullptr);
    for (;;) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) serve(fd, cred, priority);
    }
  }
  // Only the parent gets here. Closing its copy of the listener leaves the child's copy open, so
  // the port stays served.
  close(listener);
  return server;
}

struct Peer {
  const char* name;  // "x25519_p256", "x25519_rsa2048"
  const char* leaf;
  const char* intermediate;
  const char* root;
  Server server;
};

// main stores pids and ports in these entries and hands their addresses to the benchmarks, so the
// vector must not grow or be replaced after that.
std::vector<Peer>& peers() {
  static std::vector<Peer> p = {{"x25519_p256", "leaf-p256", "inter-p256", "root-p256", {}},
                                {"x25519_rsa2048", "leaf-rsa2048", "inter-rsa2048", "root-rsa2048", {}}};
  return p;
}

// --- the figures ------------------------------------------------------------------------------

struct Figure {
  double per_second = 0;  // handshakes or bytes, wall clock
  double cpu_per_item = 0;  // processor seconds of the client per handshake or per byte
};
// Every reported repetition's figure per benchmark (the runs that size the iteration count are not
// reported); the ratios compare the fastest repetition of each side, which a loaded machine's
// occasional slow repetition does not move.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("per_second"), cpu = run.counters.find("client_cpu_us");
      // Skips aggregate rows such as mean and median, failed runs, and runs for which measure set
      // no counters.
      if (run.run_type != Run::RT_Iteration || run.error_occurred || rate == run.counters.end() ||
          cpu == run.counters.end())
        continue;
      // function_name is the registered name without suffixes for iterations or manual time, so
      // print_ratios can look up plain names such as bulk/ovx. The counter is in microseconds, the
      // figure in seconds.
      m_figures[run.run_name.function_name].push_back({rate->second.value, cpu->second.value * 1e-6});
    }
  }
  // The highest rate and the least client processor time over the repetitions.
  std::optional<Figure> fastest(const std::string& key) const;

 private:
  std::map<std::string, std::vector<Figure>> m_figures;
};

std::optional<Figure> FigureReporter::fastest(const std::string& key) const {
  auto it = m_figures.find(key);
  if (it == m_figures.end() || it->second.empty()) return std::nullopt;
  Figure best = it->second.front();
  for (const Figure& f : it->second) {
    // The two extremes are taken separately and may come from different repetitions: 1000/s at 500
    // us and 900/s at 450 us give 1000/s and 450 us.
    best.per_second = std::max(best.per_second, f.per_second);
    best.cpu_per_item = std::min(best.cpu_per_item, f.cpu_per_item);
  }
  return best;
}

// Runs `one` per iteration, timing it on the wall clock and the process's processor time.
template <class F>
void measure(benchmark::State& state, double items_per_iteration, F one) {
  double wall = 0, cpu = 0, items = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!one()) {
      // The error mark keeps the whole run out of FigureReporter, even when earlier iterations
      // succeeded.
      state.SkipWithError("connection failed");
      break;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += process_cpu_seconds() - c0;
    // The benchmarks are registered with UseManualTime, so the library sizes the iteration count
    // from this value.
    state.SetIterationTime(s);
    wall += s;
    items += items_per_iteration;
  }
  if (items == 0) return;
  // The totals are divided here, hence plain counters without a rate flag: 500 handshakes in 0.25
  // s of wall time and 0.1 s of processor time give 2000 per second and 200 us each.
  state.counters["per_second"] = benchmark::Counter(items / wall);
  state.counters["client_cpu_us"] = benchmark::Counter(cpu / items * 1e6);
}

// --- our client -------------------------------------------------------------------------------

std::shared_ptr<const tls::ClientConfig> our_config(const Peer& peer, bool default_groups) {
  auto roots = std::make_shared<tls::RootStore>();
  auto root = tls::read_pem_certificates(slurp(chains + peer.root + ".pem"));
  if (root) roots->add_parsable(*root);
  auto cfg = std::make_shared<tls::ClientConfig>(tls::default_client_config(
      std::make_shared<tls::WebPkiVerifier>(roots, tls::default_provider()->verifier)));
  // Narrows the offer to the one group the GnuTLS client sends, so that both sides do the same key
  // exchange.
  if (!default_groups) cfg->groups = {tls::NamedGroup::x25519};
  return cfg;
}

runtime::Task<bool> our_session(uint16_t port, std::shared_ptr<const tls::ClientConfig> cfg, size_t upload) {
  auto transport = co_await tls::tools::connect_tcp("127.0.0.1", port);
  if (!transport) co_return false;
  auto stream = co_await tls::TlsStream::connect(std::move(*transport), cfg, *tls::ServerName::parse("localhost"));
  if (!stream) {
    std::fprintf(stderr, "ours: %s\n", stream.error().text().c_str());
    co_return false;
  }
  if (upload > 0) {
    uint8_t header[8];
    for (int i = 0; i < 8; ++i) header[i] = uint8_t(uint64_t(upload) >> (56 - 8 * i));
    if (!co_await (*stream)->write(header)) co_return false;
    std::vector<uint8_t> chunk(1 << 16, 0x5a);
    // sent moves on by whole chunks of 64 KiB, 16 to the MiB; the min keeps a last write from
    // passing upload.
    for (size_t sent = 0; sent < upload; sent += chunk.size())
      if (!co_await (*stream)->write(std::span<const uint8_t>(chunk.data(), std::min(chunk.size(), upload - sent))))
        co_return false;
    uint8_t ok[2];
    size_t got = 0;
    // A read may return a single byte, so this loops until both are in; zero bytes means the
    // server closed without answering.
    while (got < 2) {
      auto r = co_await (*stream)->read(std::span<uint8_t>(ok + got, 2 - got));
      if (!r || *r == 0) co_return false;
      got += *r;
    }
  }
  // A session counts as good only if its close succeeds too.
  co_return bool(co_await (*stream)->shutdown());
}

void BM_ours_handshake(benchmark::State& state, const Peer* peer, bool default_groups) {
  // Runtime and config are built once, outside the timed span; block_on takes each session to its
  // end before the next one starts.
  runtime::Runtime rt({.workers = 1});
  auto cfg = our_config(*peer, default_groups);
  measure(state, 1, [&] { return rt.block_on(our_session(peer->server.port, cfg, 0)); });
}

void BM_ours_bulk(benchmark::State& state) {
  runtime::Runtime rt({.workers = 1});
  const Peer& peer = peers()[0];
  auto cfg = our_config(peer, false);
  const size_t n = bulk_bytes();
  measure(state, double(n), [&] { return rt.block_on(our_session(peer.server.port, cfg, n)); });
}

// --- the GnuTLS client ------------------------------------------------------------------------

bool gnutls_session_run(uint16_t port, gnutls_certificate_credentials_t cred, size_t upload) {
  int fd = ovx::tls::testing::connect_blocking(port);
  if (fd < 0) return false;
  gnutls_session_t s;
  gnutls_init(&s, GNUTLS_CLIENT);
  // The same offer as ours where it matters: TLS 1.3, one X25519 share.
  gnutls_priority_set_direct(s, "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X25519", nullptr);
  gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
  gnutls_server_name_set(s, GNUTLS_NAME_DNS, "localhost", 9);
  // Makes the handshake itself check the chain and the name, so a mismatch surfaces as a handshake
  // error and needs no separate verify call.
  gnutls_session_set_verify_cert(s, "localhost", 0);
  gnutls_transport_set_int(s, fd);
  int r;
  do {
    r = gnutls_handshake(s);
  } while (r < 0 && !gnutls_error_is_fatal(r));
  bool ok = r == 0;
  if (!ok) std::fprintf(stderr, "gnutls: %s\n", gnutls_strerror(r));
  if (ok && upload > 0) {
    uint8_t header[8];
    for (int i = 0; i < 8; ++i) header[i] = uint8_t(uint64_t(upload) >> (56 - 8 * i));
    std::vector<uint8_t> chunk(1 << 16, 0x5a);
    ok = gnutls_send_all(s, header, 8);
    for (size_t sent = 0; ok && sent < upload; sent += chunk.size())
      ok = gnutls_send_all(s, chunk.data(), std::min(chunk.size(), upload - sent));
    uint8_t answer[2];
    ok = ok && recv_exact(s, answer, 2);
  }
  // GNUTLS_SHUT_WR sends the close alert without waiting for the server's. A failed session skips
  // it, but the session and socket are released either way.
  if (ok) ok = gnutls_bye(s, GNUTLS_SHUT_WR) == 0;
  gnutls_deinit(s);
  close(fd);
  return ok;
}

// The caller owns the result and must free it only after measure returns, since the sessions refer
// to the credentials rather than copy them.
gnutls_certificate_credentials_t gnutls_trusting(const Peer& peer) {
  gnutls_certificate_credentials_t cred;
  gnutls_certificate_allocate_credentials(&cred);
  gnutls_certificate_set_x509_trust_file(cred, (chains + peer.root + ".pem").c_str(), GNUTLS_X509_FMT_PEM);
  return cred;
}

void BM_gnutls_handshake(benchmark::State& state, const Peer* peer) {
  auto cred = gnutls_trusting(*peer);
  measure(state, 1,
          [&] { return gnutls_session_run(peer->server.port, cred, 0); });
  gnutls_certificate_free_credentials(cred);
}

void BM_gnutls_bulk(benchmark::State& state) {
  const Peer& peer = peers()[0];
  auto cred = gnutls_trusting(peer);
  const size_t n = bulk_bytes();
  measure(state, double(n), [&] { return gnutls_session_run(peer.server.port, cred, n); });
  gnutls_certificate_free_credentials(cred);
}

void print_ratios(const FigureReporter& figures) {
  std::printf("\nours / GnuTLS (same run, same server; the fastest repetition of each):\n");
  for (const Peer& peer : peers()) {
    const std::string base = std::string("handshake/") + peer.name;
    auto ours = figures.fastest(base + "/ovx"), theirs = figures.fastest(base + "/gnutls");
    // A benchmark filter or a failed run can leave one side without figures, and then there is no
    // ratio to print.
    if (!ours || !theirs) continue;
    // The processor time ratio is turned round, theirs over ours, so that above 1 favours our
    // client in both: 1000/s against 800/s, and 400 us against 500 us, each give 1.25.
    std::printf("  TLS 1.3 handshake %-15s %7.0f/s vs %7.0f/s  ratio %.2f;  client cpu %6.0f us vs %6.0f us  ratio %.2f\n",
                peer.name, ours->per_second, theirs->per_second, ours->per_second / theirs->per_second,
                ours->cpu_per_item * 1e6, theirs->cpu_per_item * 1e6, theirs->cpu_per_item / ours->cpu_per_item);
    if (auto dflt = figures.fastest(base + "/ovx_default_groups"))
      std::printf("    ours with the default groups (the hybrid share sent too): %7.0f/s, client cpu %6.0f us\n",
                  dflt->per_second, dflt->cpu_per_item * 1e6);
  }
  auto ours = figures.fastest("bulk/ovx"), theirs = figures.fastest("bulk/gnutls");
  if (ours && theirs)
    std::printf("  %zu MiB AES-128-GCM upload      %7.0f MB/s vs %7.0f MB/s  ratio %.2f;  client cpu %5.2f vs %5.2f ns/B  ratio %.2f\n",
                bulk_bytes() >> 20, ours->per_second / 1e6, theirs->per_second / 1e6,
                ours->per_second / theirs->per_second, ours->cpu_per_item * 1e9, theirs->cpu_per_item * 1e9,
                theirs->cpu_per_item / ours->cpu_per_item);
}

}  // namespace

int main(int argc, char** argv) {
  for (Peer& peer : peers()) peer.server = start_server(peer.leaf, peer.intermediate);
  gnutls_global_init();
  {
    // The crypto kernels our client's handshakes and records run on here.
    namespace lc = OVX_LC_NAMESPACE;
    ovx_lc_bench::print_machine(
        {{"X25519", {&lc::kCurve25519Mulx}},
         {"P-256 (the chain's ECDSA)", {&lc::kP256Adx, &lc::kP256Nohw}},
         {"RSA-2048 verify (the chain's RSA)", {&lc::kRsazIfma, &lc::kBnMulx}},
         {"SHA-256 (transcript, HKDF)", {&lc::kSha256Hw, &lc::kSha256Avx, &lc::kSha256Ssse3}},
         {"AES-128-GCM records (the key's GHASH; under 192 bytes the AES-NI form)",
          {&lc::kGhashAvx512, &lc::kAesGcmAvx, &lc::kGhashAvx, &lc::kGhashClmul, &lc::kAesHw, &lc::kGhashSsse3,
           &lc::kVpaes}}});
  }
  for (const Peer& peer : peers()) {
    benchmark::RegisterBenchmark((std::string("handshake/") + peer.name + "/ovx").c_str(), BM_ours_handshake, &peer,
                                 false)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("handshake/") + peer.name + "/gnutls").c_str(), BM_gnutls_handshake,
                                 &peer)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    // This variant has no GnuTLS counterpart; print_ratios shows it as an extra line under the
    // pair.
    benchmark::RegisterBenchmark((std::string("handshake/") + peer.name + "/ovx_default_groups").c_str(),
                                 BM_ours_handshake, &peer, true)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  // One iteration already moves the whole upload, so the count is fixed rather than left to the
  // library to raise.
  benchmark::RegisterBenchmark("bulk/ovx", BM_ours_bulk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bulk/gnutls", BM_gnutls_bulk)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  int status = 0;
  // Initialize has removed the flags it knows from argv, so what is left is an error. The branch
  // sets status instead of returning, so the servers below are still stopped.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    status = 1;
  } else {
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
  }
  benchmark::Shutdown();
  for (const Peer& peer : peers()) {
    // The servers never exit by themselves; waitpid then reaps them so that no zombie is left.
    kill(peer.server.pid, SIGTERM);
    waitpid(peer.server.pid, nullptr, 0);
  }
  gnutls_global_deinit();
  return status;
}
