// The probe against real peers on loopback: HTTP fakes behind GnuTLS terminators with certificates
// of a test authority (the maker's, an inspecting company's, an expired and a self-signed one),
// scripted CONNECT proxies, a TLS proxy, listeners that stall or close. Names resolve through an
// injected resolver to 127.0.0.1, time limits are scaled down, and the wall clock is fixed in the
// certificates' validity.
#include "src/network/probe.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/runtime.hpp"
#include "src/constants/constants.hpp"
#include "testing/peer_process.hpp"
#include "testing/tls_front.hpp"

namespace zarn::network {
namespace {

using ovx::base::FixedEnvironment;
using ovx::base::SystemTime;
using ovx::testing::FakeHttp;
using ovx::testing::TlsFront;
using Json = nlohmann::json;
namespace runtime = ovx::runtime;
using namespace std::chrono_literals;

const std::string certs = OVX_PROBE_CERTS;
// Sits far below the 3000 ms delay of the /slow route, so a case using it times out well before
// the answer would come.
constexpr std::chrono::milliseconds short_limit{300};

class FixedClock final : public runtime::TimeSource {
 public:
  // The wall clock stands still, so the skew computed from a Date header is the same in every run.
  SystemTime now() const override { return SystemTime::from_unix(1'767'225'600); }  // 2026-01-01 00:00:00
};
// The same instant as FixedClock::now(), in HTTP form. The "/" route sends it, and the expected
// skew of 0 holds only while both are changed together.
constexpr std::string_view now_date = "Thu, 01 Jan 2026 00:00:00 GMT";

// Accepts and closes at once (or resets): a server gone in the middle of the TLS handshake.
class ClosingListener {
 public:
  // The port field stays zero, so the kernel picks a free port and getsockname reads back which
  // one. listen() comes before the thread starts, so a client that connects before the first
  // accept() waits in the queue and is not refused.
  explicit ClosingListener(bool reset) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 8);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Started last, when the socket is listening. The thread holds `this`, so the object must stay
    // where it was built until the destructor has joined it.
    m_thread = std::thread([this, reset] {
      for (;;) {
        int c = accept(m_fd, nullptr, nullptr);
        // The destructor's shutdown() makes a blocked accept() fail on Linux; the flag covers a
        // connection that slips in at that moment.
        if (c < 0 || m_stop) break;
        // Taking the client's bytes off the socket matters for the plain close: Linux answers a
        // close with unread data by a reset, and then both kinds of listener would behave alike.
        char buf[4096];
        (void)!recv(c, buf, sizeof buf, 0);  // the ClientHello
        if (reset) {
          // Lingering on with a time of zero makes the close() below send a reset in place of an
          // orderly end of stream.
          linger l{1, 0};
          setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(c);
      }
    });
  }
  ~ClosingListener() {
    // The order counts: the flag is set before the thread is woken, and the descriptor is closed
    // only after the join, so the thread can never call accept() on a number that has been given
    // to another socket.
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
  }
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Scripts one CONNECT reply: the bytes of `raw` exactly as given, then what becomes of the
// connection. "close" ends it, "hold" keeps it open without a word, "tunnel" carries on as if the
// tunnel stood.
Json raw_proxy(std::string raw, std::string after = "close") { return {{"kind", "proxy"}, {"connect", {{{"raw", raw}, {"after", after}}}}}; }

// Builds a response head of exactly `total` bytes. The start takes 24 bytes and the end 4, so
// 16384 with `complete` gets 16356 bytes of padding. `total` must cover start and end, as the
// subtraction is unsigned and would wrap. Without `complete` the blank line never comes and the
// reader has to give up by itself.
std::string padded_head(size_t total, bool complete) {
  std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  std::string end = complete ? "\r\n\r\n" : "";
  return start + std::string(total - start.size() - end.size(), 'p') + end;
}

class ProbeTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so all tests share these servers and their request logs. The fakes
  // start first because the TLS fronts need their port numbers.
  static void SetUpTestSuite() {
    Json ok = {{"status", 200}, {"headers", {{"Server", constants::service_server_names[0]}, {"Date", now_date}}}};
    // Two routes answer 503 and differ in who seems to speak: /denied carries a proxy's Server
    // header, /service-503 a request id header of the service. /skewed is dated ten minutes before
    // the fixed clock. /mid-head ends after one header line, without the blank line that closes a
    // head.
    Json routes = {
        {"/", ok},
        {"/skewed", {{"status", 200}, {"headers", {{"Date", "Wed, 31 Dec 2025 23:50:00 GMT"}}}}},
        {"/denied", {{"status", 503}, {"reason", "Service Unavailable"}, {"headers", {{"Server", "BlueCoat"}}}}},
        {"/service-503", {{"status", 503}, {"reason", "Slow Down"}, {"headers", {{"x-vqz-request-id", "r1"}}}}},
        {"/mid-head", {{"raw", "HTTP/1.1 200 OK\r\nServer: x\r\n"}}},
        {"/head-16k", {{"raw", padded_head(16384, true)}}},
        {"/head-too-long", {{"raw", padded_head(20000, false)}}},
        {"/slow", {{"status", 200}, {"delay_ms", 3000}}},
    };
    // Each key names a fake server whose port the tests look up with port(). The "extra" reply
    // passes its length by hand because the alert contains a zero byte, where a plain C string
    // would end: 39 bytes of head and 7 of alert make 46.
    Json config = {
        {"origin", {{"routes", routes}}},
        {"tunnel", {{"kind", "proxy"}}},
        {"basic", raw_proxy("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n")},
        {"negotiate", raw_proxy("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n"
                                "Proxy-Authenticate: NTLM\r\n\r\n")},
        {"forbidden", raw_proxy("HTTP/1.1 403 Forbidden\r\nServer: squid/5.7\r\nX-Squid-Error: ERR_ACCESS_DENIED 0\r\n"
                                "Content-Length: 0\r\n\r\n")},
        {"banner", raw_proxy("SSH-2.0-OpenSSH_9.2p1\r\n\r\n")},
        // A fatal handshake_failure alert right behind the head, in the same write: it reaches the
        // TLS client only if the head reader took nothing past the head.
        {"extra", raw_proxy(std::string("HTTP/1.1 200 Connection established\r\n\r\n\x15\x03\x03\x00\x02\x02\x28", 46), "tunnel")},
        {"mute", raw_proxy("", "hold")},
        {"backlog", {{"kind", "full-backlog"}}},
        {"silent", {{"kind", "silent"}}},
    };
    auto fakes = FakeHttp::start(config);
    ASSERT_TRUE(fakes) << fakes.error();
    // Moved to the heap so that the servers outlive this function; TearDownTestSuite deletes them.
    s_fakes = new FakeHttp(std::move(*fakes));
    // Starts a TLS terminator with the named certificate before a plain backend port. A failed
    // start is recorded and gives null. On success the caller owns the released pointer. EXPECT is
    // used since ASSERT cannot return from a function with a result.
    auto front = [](const std::string& leaf, uint16_t backend) {
      auto f = TlsFront::start(certs + "/" + leaf + ".pem", certs + "/" + leaf + ".key", backend);
      EXPECT_TRUE(f) << f.error();
      return f ? f->release() : nullptr;
    };
    // These four share one origin and differ only in the certificate, so a different outcome for
    // the same path comes from the certificate alone.
    s_valid = front("leaf-valid", s_fakes->port("origin"));
    s_expired = front("leaf-expired", s_fakes->port("origin"));
    s_self = front("leaf-self", s_fakes->port("origin"));
    s_inspected = front("leaf-inspected", s_fakes->port("origin"));
    // The last two stand before the CONNECT proxy instead, which makes it a proxy that is itself
    // reached over TLS.
    s_tls_proxy = front("leaf-valid", s_fakes->port("tunnel"));
    s_untrusted_proxy = front("leaf-self", s_fakes->port("tunnel"));
  }
  static void TearDownTestSuite() {
    // The fronts go before the fakes they forward to. A front that failed to start is null, and
    // deleting null does nothing.
    for (TlsFront* f : {s_valid, s_expired, s_self, s_inspected, s_tls_proxy, s_untrusted_proxy}) delete f;
    delete s_fakes;
  }

  // A context whose trust store is the test roots and whose proxy comes from `proxy_vars`. The
  // limits are the real ones, or all cut to 300 ms for a case whose point is that one passes (a
  // loaded machine under a sanitizer may take longer than that for a handshake).
  static ProbeContext context(std::initializer_list<std::pair<const std::string, std::string>> proxy_vars = {},
                              bool short_limits = false) {
    // Proxy settings come from this list and not from the machine's own variables, so a proxy
    // configured on the build host cannot change the path under test.
    FixedEnvironment env(proxy_vars);
    env.set("SSL_CERT_FILE", certs + "/roots.pem");
    // The version given here turns up in the User-Agent that the direct test compares.
    auto built = build_probe_tls_config("9.9.9", env);
    EXPECT_TRUE(built) << display_text(built.error());
    ProbeContext c = std::move(*built);
    // The lambda is no coroutine itself; it hands the host by value to one, whose frame then owns
    // the string for as long as the lookup is suspended.
    c.resolver = [](std::string host, uint16_t port) { return loopback_resolver(std::move(host), port); };
    c.clock = std::make_shared<FixedClock>();
    if (short_limits) {
      c.limits.dns = c.limits.tls_handshake = c.limits.connect_exchange = c.limits.http_exchange = short_limit;
      c.limits.tcp_total = short_limit;
      // A quarter of the total, 75 ms of 300, so that the least time for one attempt stays below
      // the whole connect budget.
      c.limits.tcp_min_attempt = short_limit / 4;
    }
    return c;
  }

  // "localhost" and "proxy.test" are 127.0.0.1; "nowhere.test" has no addresses; "void.test"
  // never answers.
  static runtime::Task<std::expected<std::vector<SocketAddress>, IoError>> loopback_resolver(std::string host,
                                                                                              uint16_t port) {
    // An hour outlasts the lookup limit by far, so it is the limit that ends this lookup.
    if (host == "void.test") co_await runtime::sleep(std::chrono::hours(1));
    // A lookup that succeeds with an empty list, which the probe must report differently from one
    // that fails.
    if (host == "nowhere.test") co_return std::vector<SocketAddress>{};
    // The message starts with the host because the dns_error case compares the full text. There is
    // no error number, as name lookups do not fail with one here.
    if (host != "localhost" && host != "proxy.test" && host != "127.0.0.1") {
      co_return std::unexpected(IoError{IoKind::other, host + ": Name or service not known", std::nullopt});
    }
    // Keeps the port it was asked for, so the one loopback address can lead to any of the fakes.
    co_return std::vector<SocketAddress>{SocketAddress(boost::asio::ip::make_address("127.0.0.1"), port)};
  }

  // The result stands beside the failure because the probe fills it in as it goes: a refused
  // certificate still leaves its issuer label there.
  struct Run {
    ProbeResult result;
    std::optional<ProbeFailure> failure;
  };
  // Runs one probe to its end on the calling thread. The coroutine writes through a reference to
  // run.result, which is sound because block_on returns only when it has finished.
  Run probe(const std::string& url, const ProbeContext& c) {
    auto parsed = parse_absolute_url(url);
    EXPECT_TRUE(parsed) << url;
    Run run;
    run.failure = m_runtime.block_on(probe_http(*parsed, c, run.result));
    return run;
  }

  // Uses the name localhost, which loopback_resolver knows, so lookup and certificate name check
  // both take part in the probe.
  static std::string https(uint16_t port, std::string_view path = "/") { return fmt::format("https://localhost:{}{}", port, path); }

  // A fixture object is made anew for each test, and with it the runtime; the servers below are
  // static and stay.
  runtime::Runtime m_runtime{runtime::RuntimeOptions{2, 8}};
  static inline FakeHttp* s_fakes = nullptr;
  static inline TlsFront *s_valid = nullptr, *s_expired = nullptr, *s_self = nullptr, *s_inspected = nullptr,
                         *s_tls_proxy = nullptr, *s_untrusted_proxy = nullptr;
};

// `pattern` with "..." standing for any text.
bool matches(std::string_view text, std::string_view pattern) {
  // `at` is the end of the text matched so far. Taking the leftmost hit for every middle piece is
  // enough, since it leaves the most text for the pieces after it.
  size_t at = 0;
  bool first = true;
  while (true) {
    const size_t cut = pattern.find("...");
    const std::string_view piece = pattern.substr(0, cut);
    // The last piece must end the text without overlapping what is already matched: "aba" does not
    // match "ab...ba", because 2 + 2 is more than 3. A pattern without "..." arrives here at once
    // and must be equal to the text.
    if (cut == std::string_view::npos) return first ? text == piece : text.size() >= at + piece.size() && text.ends_with(piece);
    const size_t found = text.find(piece, at);
    // The first piece has to stand at the very start. A pattern that begins with "..." has an
    // empty first piece, which is found at 0.
    if (found == std::string_view::npos || (first && found != 0)) return false;
    at = found + piece.size();
    pattern.remove_prefix(cut + 3);
    first = false;
  }
}

// The label that the result shows for the issuer of leaf-valid and leaf-expired.
constexpr std::string_view maker_label = "Orvane Root Authority T1 (Orvane Trust Services)";

TEST_F(ProbeTest, DirectPathReachesTheTargetsAnswer) {
  auto c = context();
  auto run = probe(https(s_valid->port()), c);
  EXPECT_EQ(run.failure, std::nullopt);
  EXPECT_EQ(run.result.status, ProbeStatus::ok);
  EXPECT_EQ(run.result.problem, std::nullopt);
  EXPECT_EQ(run.result.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(run.result.proxy, std::nullopt);
  EXPECT_EQ(run.result.http_status, 200);
  EXPECT_EQ(run.result.tls_issuer, maker_label);
  EXPECT_EQ(run.result.clock_skew_seconds, 0);

  // The request as the origin saw it: the path with its query, Host without the port.
  (void)probe(https(s_valid->port(), "/?q=1"), c);
  // The log grows over the whole suite, so the entry of the probe just made is the last one.
  auto requests = s_fakes->log_of("origin", "request");
  ASSERT_FALSE(requests.empty());
  const Json& last = requests.back();
  EXPECT_EQ(last["target"], "/?q=1");
  // Json::array keeps the pairs a list. A plain brace list of string pairs would become an object,
  // and the order of the headers would no longer be compared.
  Json want_headers = Json::array({{"Host", "localhost"}, {"User-Agent", "KeldraneZadudDadudiv/9.9.9 network-check"},
                                   {"Accept", "*/*"}, {"Connection", "close"}});
  EXPECT_EQ(last["headers"], want_headers);
}

TEST_F(ProbeTest, EachBreakGivesItsProblem) {
  // Both live to the end of the test, as the table below refers to their ports.
  ClosingListener closing(false), resetting(true);
  const uint16_t refused = [] {
    // A port nothing listens on: bound and closed again.
    ClosingListener gone(false);
    return gone.port();
  }();
  // The defaults describe a probe that met the valid certificate and found nothing to warn of.
  // Rows that break before a certificate arrives must set the issuer to none.
  struct Case {
    std::string name, url;
    std::optional<ProbeProblem> problem;  // none: the probe reached the answer
    std::string detail;                   // exact, or the start of it when it ends with "..."
    ProbeStatus status = ProbeStatus::ok;
    // The issuer label of the certificate the target presented, also of one that was refused.
    std::optional<std::string> issuer = std::string(maker_label);
  };
  const std::string inspector = "Example Corp Inspection CA (Example Corp)";
  // The two inspected 503 answers show the distinction: one with a proxy's Server header is a
  // denial, one with the service's request id counts as having reached the service and leaves just
  // the inspection warning. The head sizes bracket the limit: 16384 bytes are accepted, 20000
  // without an end are not.
  const Case cases[] = {
      {"expired", https(s_expired->port()), ProbeProblem::tls_certificate_time,
       fmt::format("invalid peer certificate: expired (...); issuer: {}", maker_label), ProbeStatus::ok, std::string(maker_label)},
      {"self_signed", https(s_self->port()), ProbeProblem::tls_untrusted,
       "invalid peer certificate: untrusted issuer...; issuer: leaf-self", ProbeStatus::ok, "leaf-self"},
      {"inspected", https(s_inspected->port()), std::nullopt, "", ProbeStatus::warning, inspector},
      {"inspected_denial", https(s_inspected->port(), "/denied"), ProbeProblem::proxy_denied,
       "HTTP 503 Service Unavailable; server: BlueCoat", ProbeStatus::ok, inspector},
      {"inspected_service_error", https(s_inspected->port(), "/service-503"), std::nullopt, "", ProbeStatus::warning,
       inspector},
      {"skewed_clock", https(s_valid->port(), "/skewed"), std::nullopt, "", ProbeStatus::warning},
      {"closed_mid_head", https(s_valid->port(), "/mid-head"), ProbeProblem::http_failed,
       "connection closed before a response"},
      {"head_of_16k", https(s_valid->port(), "/head-16k"), std::nullopt, ""},
      {"head_too_long", https(s_valid->port(), "/head-too-long"), ProbeProblem::http_failed, "response headers too long"},
      {"no_answer", https(s_valid->port(), "/slow"), ProbeProblem::http_failed, "no HTTP response"},
      {"closed_in_handshake", https(closing.port()), ProbeProblem::tls_reset, "...", ProbeStatus::ok, std::nullopt},
      {"reset_in_handshake", https(resetting.port()), ProbeProblem::tls_reset, "...", ProbeStatus::ok, std::nullopt},
      {"silent_server", https(s_fakes->port("silent")), ProbeProblem::tls_handshake_failed, "TLS handshake timed out",
       ProbeStatus::ok, std::nullopt},
      {"refused", https(refused), ProbeProblem::connect_refused, "Connection refused", ProbeStatus::ok, std::nullopt},
      {"full_backlog", https(s_fakes->port("backlog")), ProbeProblem::connect_timeout,
       fmt::format("127.0.0.1:{}: no response", s_fakes->port("backlog")), ProbeStatus::ok, std::nullopt},
      {"no_addresses", "https://nowhere.test/", ProbeProblem::dns_failed, "no addresses", ProbeStatus::ok, std::nullopt},
      {"dns_time_out", "https://void.test/", ProbeProblem::dns_failed, "DNS lookup timed out", ProbeStatus::ok,
       std::nullopt},
      {"dns_error", "https://unknown.test/", ProbeProblem::dns_failed, "unknown.test: Name or service not known",
       ProbeStatus::ok, std::nullopt},
      {"ip_literal_name", "https://127.0.0.1:" + std::to_string(s_valid->port()) + "/", std::nullopt, ""},
  };
  // Rows that end because a limit passes, matched by name. A new row of that kind belongs here
  // too, or it waits for the real limits.
  const std::vector<std::string> timed = {"no_answer", "silent_server", "full_backlog", "dns_time_out"};
  const ProbeContext normal = context(), quick = context({}, true);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto run = probe(k.url, std::ranges::count(timed, k.name) ? quick : normal);
    // Both sides are optional, so a row that expects no problem also fails when the probe reports
    // one, and the detail is then printed.
    EXPECT_EQ(run.failure ? std::optional(run.failure->problem) : std::nullopt, k.problem)
        << (run.failure ? run.failure->detail : "");
    if (run.failure) {
      EXPECT_TRUE(matches(run.failure->detail, k.detail)) << run.failure->detail;
    }
    // A failure is returned apart from the result, so failing rows still expect the status ok; a
    // warning appears only where the probe got its answer.
    EXPECT_EQ(run.result.status, k.status);
    EXPECT_EQ(run.result.tls_issuer, k.issuer);
  }
}

TEST_F(ProbeTest, WarningsKeepWhatTheProbeLearnt) {
  auto c = context();
  auto inspected = probe(https(s_inspected->port()), c);
  // A warning sets the problem in the result while the probe itself returns no failure, and the
  // later steps still run: the HTTP status is there too.
  EXPECT_EQ(inspected.result.problem, ProbeProblem::tls_inspected);
  EXPECT_EQ(inspected.result.tls_issuer, "Example Corp Inspection CA (Example Corp)");
  EXPECT_EQ(inspected.result.http_status, 200);

  auto skewed = probe(https(s_valid->port(), "/skewed"), c);
  EXPECT_EQ(skewed.result.problem, ProbeProblem::clock_skew);
  // The clock's 00:00:00 less the header's 23:50:00 is 600 seconds; positive means that the local
  // clock is ahead.
  EXPECT_EQ(skewed.result.clock_skew_seconds, 600);
}

TEST_F(ProbeTest, ProxiedPaths) {
  const uint16_t tunnel = s_fakes->port("tunnel");
  auto proxy = [](std::string_view scheme, uint16_t port, std::string_view user = "", std::string_view host = "proxy.test") {
    return fmt::format("{}://{}{}:{}", scheme, user, host, port);
  };
  const uint16_t gone = [] {
    ClosingListener l(false);
    return l.port();
  }();
  // An empty shown_proxy means that the row does not check it.
  struct Case {
    std::string name, proxy_url;
    std::optional<ProbeProblem> problem;
    std::string detail;
    std::string shown_proxy;
  };
  // The two Basic rows get the same 407 and differ only in whether credentials were sent, which
  // separates "required" from "rejected". In proxy_backlog the port appears twice: first with the
  // proxy's name, then with the address that was tried.
  const Case cases[] = {
      {"tunnel", proxy("http", tunnel), std::nullopt, "", proxy("http", tunnel)},
      // The credentials travel beside the proxy's address, which is shown without them.
      {"tunnel_with_credentials", proxy("http", tunnel, "ann:secret@"), std::nullopt, "", proxy("http", tunnel)},
      {"basic_required", proxy("http", s_fakes->port("basic")), ProbeProblem::proxy_auth_required, "Basic", ""},
      {"basic_rejected", proxy("http", s_fakes->port("basic"), "ann:wrong@"), ProbeProblem::proxy_auth_rejected, "Basic", ""},
      {"negotiate_and_ntlm", proxy("http", s_fakes->port("negotiate")), ProbeProblem::proxy_auth_unsupported,
       "Negotiate, NTLM", ""},
      {"forbidden", proxy("http", s_fakes->port("forbidden")), ProbeProblem::proxy_denied,
       "HTTP 403 Forbidden; server: squid/5.7; x-squid-error: ERR_ACCESS_DENIED 0", ""},
      {"banner", proxy("http", s_fakes->port("banner")), ProbeProblem::proxy_bad_response,
       "not an HTTP response: SSH-2.0-OpenSSH_9.2p1", ""},
      {"extra_bytes_reach_tls", proxy("http", s_fakes->port("extra")), ProbeProblem::tls_handshake_failed,
       "...handshake_failure...", ""},
      {"mute", proxy("http", s_fakes->port("mute")), ProbeProblem::proxy_bad_response,
       "the proxy did not answer the CONNECT request", ""},
      {"tls_proxy", proxy("https", s_tls_proxy->port(), "", "localhost"), std::nullopt, "",
       proxy("https", s_tls_proxy->port(), "", "localhost")},
      {"untrusted_tls_proxy", proxy("https", s_untrusted_proxy->port()), ProbeProblem::proxy_connect_failed,
       "TLS to proxy proxy.test: ...", ""},
      {"proxy_refused", proxy("http", gone), ProbeProblem::proxy_connect_refused,
       fmt::format("proxy.test:{}: Connection refused", gone), ""},
      {"proxy_backlog", proxy("http", s_fakes->port("backlog")), ProbeProblem::proxy_connect_timeout,
       fmt::format("proxy.test:{}: 127.0.0.1:{}: no response", s_fakes->port("backlog"), s_fakes->port("backlog")), ""},
      {"proxy_no_addresses", "http://nowhere.test:3128", ProbeProblem::proxy_dns_failed, "nowhere.test: no addresses", ""},
      {"socks", "socks5://proxy.test:1080", ProbeProblem::proxy_scheme_unsupported, "socks5", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // These two wait for a limit to pass; the others end by themselves and keep the real limits.
    const bool timed = k.name == "mute" || k.name == "proxy_backlog";
    // The proxy is read from the environment when the context is built, so each row needs its own
    // context.
    auto c = context({{"HTTPS_PROXY", k.proxy_url}}, timed);
    auto run = probe(https(s_valid->port(), "/"), c);
    EXPECT_EQ(run.failure ? std::optional(run.failure->problem) : std::nullopt, k.problem)
        << (run.failure ? run.failure->detail : "");
    if (run.failure) {
      EXPECT_TRUE(matches(run.failure->detail, k.detail)) << run.failure->detail;
    }
    if (!k.shown_proxy.empty()) {
      EXPECT_EQ(run.result.proxy, k.shown_proxy);
    }
    EXPECT_TRUE(run.result.addresses.empty());  // only direct connections list addresses
  }

  // Credentials go into the CONNECT request only, never into the request to the target.
  auto c = context({{"HTTPS_PROXY", proxy("http", tunnel, "ann:secret@")}});
  // Stops the test on failure, since the last log entry would otherwise belong to an earlier case.
  ASSERT_EQ(probe(https(s_valid->port(), "/"), c).failure, std::nullopt);
  auto connects = s_fakes->log_of("tunnel", "connect-request");
  ASSERT_FALSE(connects.empty());
  // The raw bytes are compared, so the order of the headers and the closing blank line count too.
  // The Basic value is made from the ann:secret of the proxy URL.
  EXPECT_EQ(connects.back()["raw"], fmt::format("CONNECT localhost:{0} HTTP/1.1\r\nHost: localhost:{0}\r\n"
                                                "Proxy-Authorization: Basic YW5uOnNlY3JldA==\r\n\r\n",
                                                s_valid->port()));
  // An IPv6 target goes into the CONNECT line in brackets, once (nothing serves it there).
  (void)probe(fmt::format("https://[::1]:{}/", s_valid->port()),
              context({{"HTTPS_PROXY", proxy("http", tunnel, "ann:secret@")}}, true));
  // The outcome of that probe is ignored: the proxy logs the CONNECT request whether or not the
  // target can be reached.
  EXPECT_EQ(s_fakes->log_of("tunnel", "connect-request").back()["raw"],
            fmt::format("CONNECT [::1]:{0} HTTP/1.1\r\nHost: [::1]:{0}\r\n"
                        "Proxy-Authorization: Basic YW5uOnNlY3JldA==\r\n\r\n",
                        s_valid->port()));

  // The IPv6 probe never got to the origin, so the last request there is still that of the
  // successful probe with credentials.
  const std::vector<Json> requests = s_fakes->log_of("origin", "request");
  ASSERT_FALSE(requests.empty());
  // Headers are logged as pairs of name and value, so element 0 is the name.
  for (const Json& header : requests.back()["headers"]) {
    EXPECT_NE(header[0], "Proxy-Authorization");
  }
}

// On a virtual clock: connects to a listener whose queue is full hang until their budget ends.
TEST_F(ProbeTest, ConnectBudgetIsSharedAndIPv4GoesFirst) {
  const uint16_t backlog = s_fakes->port("backlog");
  const SocketAddress v4(boost::asio::ip::make_address("127.0.0.1"), backlog);
  const SocketAddress v6(boost::asio::ip::make_address("::1"), backlog);  // nothing listens there: refused
  struct Case {
    std::string name;
    std::vector<SocketAddress> addresses;
    std::chrono::seconds elapsed;
    std::string error;
  };
  const std::string no_response = fmt::format("127.0.0.1:{}: no response", backlog);
  // One address may use all 12 s. Two get 12 / 2 = 6 s each: v4 hangs for 6 s although listed
  // second, then v6 is refused at once and gives the last error. For five, 12 / 5 = 2.4 s is
  // raised to the least attempt of 3 s; four hanging attempts use up 12 s and v6 is never tried,
  // or the error would be a refusal.
  const Case cases[] = {
      {"one_address_gets_12s", {v4}, 12s, no_response},
      {"two_get_6s_each_v4_first", {v6, v4}, 6s, "Connection refused"},
      {"five_get_3s_until_the_12s_are_used", {v4, v4, v4, v4, v6}, 12s, no_response},
  };
  ProbeContext c = context();
  // The expected times rest on the default limits, so they are set here whatever context() chose.
  c.limits = ProbeLimits{};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new executor for each row, so no timer or elapsed time carries over. Its clock jumps to
    // the next timer, and the 12 s are not really waited for.
    runtime::ManualExecutor executor;
    const runtime::Instant start = executor.now();
    auto r = executor.block_on(probe_tcp_connect(k.addresses, c));
    ASSERT_FALSE(r);
    // With no connection made, the error is that of the last address tried, which also reveals the
    // order.
    EXPECT_EQ(r.error().message, k.error);
    EXPECT_EQ(executor.now() - start, k.elapsed);
  }
}

TEST(ProbeContext, WithoutRootsTheRunCannotProbe) {
  // A certificate file that does not exist must leave no roots at all, so building the context
  // fails before any probe can run.
  FixedEnvironment env{{"SSL_CERT_FILE", "/nonexistent/roots.pem"}};
  auto built = build_probe_tls_config("1", env);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, Error::Kind::no_trusted_roots);
  const std::string text = display_text(built.error());
  // The message goes on with a bracketed list of quoted causes, of which just the path is checked,
  // not the wording around it.
  EXPECT_TRUE(text.starts_with("No trusted root certificates could be loaded: [\"")) << text;
  EXPECT_NE(text.find("/nonexistent/roots.pem"), std::string::npos) << text;
}

TEST(ProbeConnect, ClassifiesErrorNumbersAndKinds) {
  struct Case {
    std::string_view name;
    IoError error;
    ProbeProblem want;
  };
  // The numbers are Linux errno values. A number, when present, decides alone: the row with 22 has
  // the kind connection_refused and still comes out as connect_failed. The kind counts only
  // without a number, and one with no problem of its own falls back to connect_failed.
  const Case cases[] = {
      {"etimedout", {IoKind::other, "", 110}, ProbeProblem::connect_timeout},
      {"econnrefused", {IoKind::other, "", 111}, ProbeProblem::connect_refused},
      {"enetunreach", {IoKind::other, "", 101}, ProbeProblem::network_unreachable},
      {"ehostunreach", {IoKind::other, "", 113}, ProbeProblem::network_unreachable},
      {"other_number", {IoKind::connection_refused, "", 22}, ProbeProblem::connect_failed},
      {"timed_out_kind", {IoKind::timed_out, "x: no response", std::nullopt}, ProbeProblem::connect_timeout},
      {"not_found_kind", {IoKind::not_found, "no addresses", std::nullopt}, ProbeProblem::connect_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_connect_error(c.error), c.want);
  }
}

}  // namespace
}  // namespace zarn::network
