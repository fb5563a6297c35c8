// The network check's probe of one endpoint, the way the application's own HTTPS traffic would
// reach it: name resolution, TCP, the proxy the environment picks for the URL (plain or TLS to the
// proxy, then a CONNECT tunnel), a TLS handshake with the target that captures the certificate it
// presents, one GET and its response head. Every failure is classified into one problem with a
// short detail; two soft findings (an inspecting proxy, a skewed clock) only make it a warning.
//
// A `ProbeContext` is built once per run and shared read-only by the run's probes: trust store
// and verifier, the proxy matcher (a snapshot of the environment it was built from), the user
// agent, the resolver, the wall clock and the time limits. Resolver, clock and limits are there so
// tests can put a fake resolver and scaled limits in; the run uses the defaults. Probes are tasks
// on the runtime; each writes only its own result.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"
#include "platform/tls/stream.hpp"
#include "platform/tls/verifier.hpp"
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"
#include "src/network/signs.hpp"
#include "src/network/url.hpp"

namespace zarn::network {

using SocketAddress = boost::asio::ip::tcp::endpoint;

struct ProbeLimits {
  std::chrono::nanoseconds dns = std::chrono::seconds(5);
  std::chrono::nanoseconds tcp_total = std::chrono::seconds(12);
  std::chrono::nanoseconds tcp_min_attempt = std::chrono::seconds(3);
  std::chrono::nanoseconds tls_handshake = std::chrono::seconds(10);
  std::chrono::nanoseconds connect_exchange = std::chrono::seconds(10);
  std::chrono::nanoseconds http_exchange = std::chrono::seconds(10);
};

// Resolves host and port (the host without IPv6 brackets); the addresses in resolver order.
using ProbeResolver =
    std::function<ovx::runtime::Task<std::expected<std::vector<SocketAddress>, IoError>>(std::string host, uint16_t port)>;
// The system's resolver, on the runtime's blocking pool.
ProbeResolver system_resolver();

struct ProbeContext {
  ovx_fernix_http_client::client::proxy::ProxyMatcher proxy_matcher;
  std::string user_agent;
  std::shared_ptr<const ovx::tls::WebPkiVerifier> verifier;
  std::shared_ptr<const ovx::tls::CryptoProvider> provider;
  ProbeResolver resolver;
  std::shared_ptr<const ovx::runtime::TimeSource> clock;
  ProbeLimits limits;
};

// Roots from the system (honouring SSL_CERT_FILE and SSL_CERT_DIR of `env`), the verifier over
// them, the proxy matcher of `env`, the user agent "KeldraneZadudDadudiv/<version> network-check".
// Errors: Error::Kind::no_trusted_roots with the loader's errors. Reads files: run it on a
// blocking worker.
std::expected<ProbeContext, Error> build_probe_tls_config(
    const std::string& version, const ovx::base::Environment& env = ovx::base::process_environment());

// The resolver's addresses under the DNS limit. Errors: the resolver's; timed out "DNS lookup
// timed out"; not found "no addresses" for an empty answer.
ovx::runtime::Task<std::expected<std::vector<SocketAddress>, IoError>> probe_dns(std::string host, uint16_t port,
                                                                                 const ProbeContext& context);

// IPv4 addresses first, then IPv6, each in resolver order, with one shared budget: each attempt
// gets max(total / n, minimum), all together at most the total. Errors: the last attempt's; timed
// out "<address>: no response" for an attempt cut off.
ovx::runtime::Task<std::expected<std::unique_ptr<ovx::tls::Transport>, IoError>> probe_tcp_connect(
    std::vector<SocketAddress> addresses, const ProbeContext& context);

// connect-timeout, connect-refused, network-unreachable, or connect-failed for anything else.
ProbeProblem classify_connect_error(const IoError& error);

struct TlsProbeOutcome {
  std::unique_ptr<ovx::tls::TlsStream> stream;
  std::optional<IssuerNames> issuer;
};
// A failed handshake, with the issuer of the certificate that was presented (and refused), when
// one was and it parsed.
struct TlsProbeFailure {
  ProbeFailure failure;
  std::optional<IssuerNames> issuer;
};
// The handshake with `server_name` over `stream` under the TLS limit, the presented certificate
// captured whether or not it verified. Failures: tls-certificate-time or tls-untrusted for a refused
// certificate ("<error>; issuer: <label>"), tls-reset for a connection that was closed or reset
// before any certificate was checked, tls-handshake-failed for the rest.
ovx::runtime::Task<std::expected<TlsProbeOutcome, TlsProbeFailure>> probe_tls_handshake(
    std::unique_ptr<ovx::tls::Transport> stream, std::string server_name, const ProbeContext& context);

// The head up to and including the blank line, read one byte at a time so that nothing after it
// is taken from the stream. Errors: unexpected_eof "connection closed before a response";
// invalid_data "response headers too long" at 16384 bytes; the stream's own.
ovx::runtime::Task<std::expected<std::string, IoError>> read_response_head(ovx::tls::Transport& stream);

// Probes `target`, filling the fields a probe owns in `result` (proxy, addresses, tlsIssuer,
// httpStatus, clockSkewSeconds, and a warning's status and problem). None: the target answered.
// tlsIssuer names the target's certificate also when the handshake refused it, so the advice can
// say who issued it.
// `context` must outlive the task.
ovx::runtime::Task<std::optional<ProbeFailure>> probe_http(Url target, const ProbeContext& context,
                                                           ProbeResult& result);

}  // namespace zarn::network
