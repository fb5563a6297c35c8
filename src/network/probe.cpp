/*
 * Walks one HTTPS request through its stages (name lookup, TCP connect, optional proxy tunnel, TLS
 * handshake, HTTP head) and reports the stage that failed and why. `probe_http` drives the stages
 * in order, each under its own limit from `ProbeContext`, and fills the `ProbeResult` as it goes.
 * Streams are layered behind `tls::Transport`, so the same handshake and head reader work over
 * plain TCP, over TLS to a proxy and through a tunnel. Two small shared records, one for transport
 * errors and one for the certificate seen, carry details past the TLS layer that its own error
 * would not give.
 */
#include "src/network/probe.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/base/encoding.hpp"
#include "platform/http/uri.hpp"
#include "platform/runtime/asio_await.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/resolve.hpp"
#include "src/network/settings.hpp"

namespace zarn::network {

namespace asio = boost::asio;
namespace tls = ovx::tls;
namespace runtime = ovx::runtime;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t head_start_capacity = 1024;
// Counts the bytes of a head including its closing blank line. It bounds memory when a peer keeps
// sending without ever ending its headers.
constexpr size_t head_limit = 16384;

// End of file is handled first because asio reports it in a category of its own, with no errno
// behind it. `os_error` is filled only for the system category, since `classify_connect_error`
// reads it as an errno: a refused connect gives both ECONNREFUSED there and the kind
// `connection_refused`.
IoError io_error_of(const error_code& ec) {
  IoError e{IoKind::other, ec.message(), std::nullopt};
  if (ec == asio::error::eof) {
    e.kind = IoKind::unexpected_eof;
    return e;
  }
  if (ec.category() == boost::system::system_category()) e.os_error = ec.value();
  switch (ec.value()) {
    case ECONNREFUSED: e.kind = IoKind::connection_refused; break;
    case ECONNRESET: e.kind = IoKind::connection_reset; break;
    case ECONNABORTED: e.kind = IoKind::connection_aborted; break;
    case EPIPE: e.kind = IoKind::broken_pipe; break;
    case ETIMEDOUT: e.kind = IoKind::timed_out; break;
    case EHOSTUNREACH: e.kind = IoKind::host_unreachable; break;
    case ENETUNREACH: e.kind = IoKind::network_unreachable; break;
    default: break;
  }
  return e;
}

// The last transport failure under a chain of streams, so that a TLS handshake that failed for
// a reset or a close of the connection under it can say so.
struct TransportErrors {
  std::mutex mutex;
  std::optional<IoError> last;
  void record(IoError e) {
    std::lock_guard lock(mutex);
    last = std::move(e);
  }
  // Taking empties the record, so one failure cannot be blamed on two handshakes.
  std::optional<IoError> take() {
    std::lock_guard lock(mutex);
    return std::exchange(last, std::nullopt);
  }
};

// A stream of the probe: it knows where transport failures under it are recorded.
class ProbeTransport : public tls::Transport {
 public:
  explicit ProbeTransport(std::shared_ptr<TransportErrors> errors) : m_errors(std::move(errors)) {}
  const std::shared_ptr<TransportErrors>& errors() const { return m_errors; }

 protected:
  std::shared_ptr<TransportErrors> m_errors;
};

class TcpStream final : public ProbeTransport {
 public:
  explicit TcpStream(tcp::socket socket)
      : ProbeTransport(std::make_shared<TransportErrors>()), m_socket(std::move(socket)) {}

  runtime::Task<std::expected<size_t, std::string>> read_some(std::span<uint8_t> buffer) override {
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto h) { m_socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(h)); },
        [this] { cancel(); });
    // Zero bytes is how an orderly end of the connection is told to the reader. It is not recorded
    // as a transport failure; the layer above decides what an early end means.
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) {
      m_errors->record(io_error_of(ec));
      co_return std::unexpected(ec.message());
    }
    co_return n;
  }
  runtime::Task<std::expected<void, std::string>> write_all(std::span<const uint8_t> bytes) override {
    // `async_write` completes only when the whole span is written or an error occurs, so the byte
    // count adds nothing. The span must stay valid until then.
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto h) { asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), std::move(h)); },
        [this] { cancel(); });
    (void)n;
    if (ec) {
      m_errors->record(io_error_of(ec));
      co_return std::unexpected(ec.message());
    }
    co_return std::expected<void, std::string>{};
  }

 private:
  // Cancelling makes the pending operations complete with an aborted error and leaves the socket
  // open. The error code overload keeps a failure here from throwing.
  void cancel() {
    error_code ignored;
    m_socket.cancel(ignored);
  }
  tcp::socket m_socket;
};

// A TLS stream as the probe reads it: a close without close_notify ends the stream like a close
// with it, since the probe only reads a head and any end before it is "closed before a response".
class TlsTransport final : public ProbeTransport {
 public:
  // A null record is replaced by a fresh one, so `errors()` of this class never returns null. For
  // TLS to a proxy the caller passes the record of the TCP stream below, which lets a second
  // handshake on top still learn of a reset at the bottom.
  TlsTransport(std::unique_ptr<tls::TlsStream> stream, std::shared_ptr<TransportErrors> errors)
      : ProbeTransport(errors ? std::move(errors) : std::make_shared<TransportErrors>()), m_stream(std::move(stream)) {}
  runtime::Task<std::expected<size_t, std::string>> read_some(std::span<uint8_t> buffer) override {
    auto r = co_await m_stream->read(buffer);
    if (!r && r.error().code == tls::ErrorCode::end_of_stream) co_return size_t{0};
    if (!r) co_return std::unexpected(r.error().text());
    co_return *r;
  }
  runtime::Task<std::expected<void, std::string>> write_all(std::span<const uint8_t> bytes) override {
    auto r = co_await m_stream->write(bytes);
    if (!r) co_return std::unexpected(r.error().text());
    co_return std::expected<void, std::string>{};
  }

 private:
  std::unique_ptr<tls::TlsStream> m_stream;
};

// Gives null for a transport that is not one of the probe's own streams, so callers must allow for
// having no record.
std::shared_ptr<TransportErrors> errors_of(tls::Transport* stream) {
  auto* probe = dynamic_cast<ProbeTransport*>(stream);
  return probe ? probe->errors() : nullptr;
}

// What one handshake's verifier saw: the last presented leaf and the verdict on it.
struct CertCapture {
  std::mutex mutex;
  std::optional<std::vector<uint8_t>> leaf;
  // Empty both when the certificate was accepted and when no certificate was checked; `leaf` tells
  // the two apart.
  std::optional<tls::CertError> error;
};

// Passes every question on to the web PKI verifier and returns its verdict unchanged. It exists to
// keep a copy of the certificate and the verdict, because the issuer is wanted even when the
// handshake fails.
class ProbeCertVerifier final : public tls::ServerCertVerifier {
 public:
  ProbeCertVerifier(std::shared_ptr<const tls::WebPkiVerifier> web_pki, std::shared_ptr<CertCapture> capture)
      : m_web_pki(std::move(web_pki)), m_capture(std::move(capture)) {}

  std::expected<void, tls::CertError> verify_server_cert(tls::ByteView leaf, std::span<const tls::ByteView> intermediates,
                                                         const tls::ServerName& name,
                                                         ovx::base::SystemTime now) const override {
    auto verdict = m_web_pki->verify_server_cert(leaf, intermediates, name, now);
    // The lock is taken after the verification, so it covers only the two assignments. Both fields
    // are overwritten together, which keeps the leaf and the error from the same call.
    std::lock_guard lock(m_capture->mutex);
    m_capture->leaf.emplace(leaf.begin(), leaf.end());
    m_capture->error = verdict ? std::nullopt : std::optional<tls::CertError>(verdict.error());
    return verdict;
  }
  std::expected<void, tls::CertError> verify_signature(const tls::Certificate& leaf, tls::SignatureScheme scheme,
                                                       tls::ByteView message, tls::ByteView signature,
                                                       tls::ProtocolVersion version) const override {
    // A failed signature is not captured. It therefore surfaces as a general handshake failure and
    // not as an untrusted certificate.
    return m_web_pki->verify_signature(leaf, scheme, message, signature, version);
  }

 private:
  std::shared_ptr<const tls::WebPkiVerifier> m_web_pki;
  std::shared_ptr<CertCapture> m_capture;
};

std::string certificate_error_text(const tls::CertError& e) {
  std::string out = fmt::format("invalid peer certificate: {}", tls::display_text(e.kind));
  if (!e.detail.empty()) out += fmt::format(" ({})", e.detail);
  return out;
}

runtime::Task<std::expected<std::vector<SocketAddress>, IoError>> resolve_on_pool(std::string host, uint16_t port) {
  // The job owns copies of its arguments, so it refers to nothing in this coroutine's frame while
  // it runs on another thread. A lookup error keeps only its text, with the kind `other`.
  auto job = [host, port] { return runtime::resolve_tcp(host, port); };
  auto r = co_await runtime::spawn_blocking(std::move(job));
  if (!r) co_return std::unexpected(IoError{IoKind::other, std::move(r.error()), std::nullopt});
  co_return std::move(*r);
}

// The socket is taken by reference and must outlive the task. On a timeout the caller drops the
// attempt and the socket together and starts the next address with a new one.
runtime::Task<error_code> connect_one(tcp::socket& socket, SocketAddress address) {
  auto [ec] = co_await runtime::asio_await<error_code>([&](auto h) { socket.async_connect(address, std::move(h)); },
                                                       [&] {
                                                         error_code ignored;
                                                         socket.cancel(ignored);
                                                       });
  co_return ec;
}

std::string address_text(const SocketAddress& a) {
  const std::string ip = a.address().to_string();
  return a.address().is_v6() ? fmt::format("[{}]:{}", ip, a.port()) : fmt::format("{}:{}", ip, a.port());
}

std::string strip_brackets(std::string_view host) {
  // Both brackets must be there, so `[::1]` becomes `::1`, while a lone `[` or a plain name is
  // returned as it came. Lookups and certificate names need the bare form.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// A view, not a copy: the string has to live until the write has completed.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Writes the request, reads the answer's head and splits it.
runtime::Task<std::expected<ResponseHead, IoError>> send_and_read_head(tls::Transport& stream, std::string request) {
  // `request` is a by-value parameter, so it lives in this coroutine's frame while the write looks
  // at its bytes. There is no time limit in here; both callers wrap the whole exchange, write and
  // read, in one timeout.
  if (auto w = co_await stream.write_all(bytes_of(request)); !w) {
    co_return std::unexpected(IoError{IoKind::other, std::move(w.error()), std::nullopt});
  }
  auto head = co_await read_response_head(stream);
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return split_http_head(*head);
}

bool header_value_is_sendable(std::string_view value) {
  // Only tab and printable ASCII pass. A CR or LF inside the value would end the header line
  // early, and bytes from 0x80 up fail the range check whether `char` is signed or not.
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

}  // namespace

ProbeResolver system_resolver() {
  return [](std::string host, uint16_t port) { return resolve_on_pool(std::move(host), port); };
}

std::expected<ProbeContext, Error> build_probe_tls_config(const std::string& version,
                                                                const ovx::base::Environment& env) {
  tls::NativeCerts native = tls::load_native_certs(env);
  auto roots = std::make_shared<tls::RootStore>();
  roots->add_parsable(native.certs);
  // Load errors matter only when no root at all is left. As long as one certificate was usable the
  // probe goes on, and `native.errors` is not reported.
  if (roots->empty()) {
    std::string errors;
    // Each message is quoted and they are joined by commas, so two errors read as `"a", "b"`.
    for (const std::string& e : native.errors) errors += fmt::format("{}{:?}", errors.empty() ? "" : ", ", e);
    return std::unexpected(Error{.kind = Error::Kind::no_trusted_roots, .detail = std::move(errors)});
  }
  ProbeContext context;
  context.provider = tls::default_provider();
  context.verifier = std::make_shared<const tls::WebPkiVerifier>(std::move(roots), context.provider->verifier);
  context.proxy_matcher = ovx_fernix_http_client::client::proxy::ProxyMatcher::build(
      ovx_fernix_http_client::client::proxy::ProxySource::environment(), env);
  context.user_agent = fmt::format("KeldraneZadudDadudiv/{} network-check", version);
  context.resolver = system_resolver();
  context.clock = std::make_shared<runtime::WallClock>();
  return context;
}

runtime::Task<std::expected<std::vector<SocketAddress>, IoError>> probe_dns(std::string host, uint16_t port,
                                                                            const ProbeContext& context) {
  auto lookup = context.resolver(std::move(host), port);
  // Two layers come back: the outer one is empty when the time ran out, the inner one holds the
  // resolver's own error. An empty list is turned into an error below, so on success callers have
  // at least one address.
  auto r = co_await runtime::timeout(context.limits.dns, std::move(lookup));
  if (!r) co_return std::unexpected(IoError{IoKind::timed_out, "DNS lookup timed out", std::nullopt});
  if (!*r) co_return std::unexpected(std::move(r->error()));
  if ((*r)->empty()) co_return std::unexpected(IoError{IoKind::not_found, "no addresses", std::nullopt});
  co_return std::move(**r);
}

runtime::Task<std::expected<std::unique_ptr<tls::Transport>, IoError>> probe_tcp_connect(
    std::vector<SocketAddress> addresses, const ProbeContext& context) {
  // IPv4 goes first, and the resolver's order is kept within each family: v6a, v4a, v6b, v4b
  // becomes v4a, v4b, v6a, v6b.
  std::ranges::stable_partition(addresses, [](const SocketAddress& a) { return a.address().is_v4(); });
  // At least 1, so that an empty list does not divide by zero; the loop then does not run and the
  // initial "no addresses" is returned.
  const auto count = static_cast<int64_t>(std::max<size_t>(addresses.size(), 1));
  // An even share of the total, but no less than the minimum. If the total were 10 s and the
  // minimum 2 s, ten addresses would get 2 s each instead of 1 s, and the cutoff would end the
  // loop after about five silent ones.
  const std::chrono::nanoseconds per_attempt = std::max(context.limits.tcp_total / count, context.limits.tcp_min_attempt);
  const runtime::Instant cutoff = runtime::monotonic_now() + context.limits.tcp_total;
  IoError last{IoKind::not_found, "no addresses", std::nullopt};
  runtime::Executor* executor = runtime::Executor::current();
  for (const SocketAddress& address : addresses) {
    // Clamped at zero because the cutoff may already have passed. Leaving the loop then keeps the
    // error of the last address tried.
    const auto remaining = std::max(cutoff - runtime::monotonic_now(), runtime::Nanos::zero());
    if (remaining == runtime::Nanos::zero()) break;
    tcp::socket socket(executor->io_context());
    // Opened close-on-exec here: a child process started meanwhile must not inherit it.
    const int fd = ::socket(address.address().is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = io_error_of(error_code(errno, boost::system::system_category()));
      continue;
    }
    error_code assigned;
    socket.assign(address.protocol(), fd, assigned);
    // The socket owns the descriptor only after a successful assign. On failure it must be closed
    // by hand or it would leak.
    if (assigned) {
      ::close(fd);
      last = io_error_of(assigned);
      continue;
    }
    auto attempt = connect_one(socket, address);
    // The smaller of the two limits applies, so the last attempt cannot run past the overall
    // cutoff even when the minimum share is longer than the time left.
    auto r = co_await runtime::timeout(std::min(remaining, per_attempt), std::move(attempt));
    if (!r) {
      // No errno exists for a limit set here, so only the kind says it timed out.
      // `classify_connect_error` has its second switch for such errors.
      last = IoError{IoKind::timed_out, fmt::format("{}: no response", address_text(address)), std::nullopt};
      continue;
    }
    if (*r) {
      last = io_error_of(*r);
      continue;
    }
    error_code ignored;
    // Turns off Nagle's delay for the small writes of the probe. A failure is ignored, since the
    // connection works without it.
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::unique_ptr<tls::Transport>(std::make_unique<TcpStream>(std::move(socket)));
  }
  // Only the error of the last address that failed is reported; earlier ones have been
  // overwritten.
  co_return std::unexpected(std::move(last));
}

ProbeProblem classify_connect_error(const IoError& error) {
  // The errno decides when there is one, even if it maps to the general failure. The kind is
  // consulted only for errors without an errno.
  if (error.os_error) {
    switch (*error.os_error) {
      case ETIMEDOUT: return ProbeProblem::connect_timeout;
      case ECONNREFUSED: return ProbeProblem::connect_refused;
      case ENETUNREACH:
      case EHOSTUNREACH: return ProbeProblem::network_unreachable;
      default: return ProbeProblem::connect_failed;
    }
  }
  switch (error.kind) {
    case IoKind::timed_out: return ProbeProblem::connect_timeout;
    case IoKind::connection_refused: return ProbeProblem::connect_refused;
    case IoKind::host_unreachable:
    case IoKind::network_unreachable: return ProbeProblem::network_unreachable;
    default: return ProbeProblem::connect_failed;
  }
}

runtime::Task<std::expected<TlsProbeOutcome, TlsProbeFailure>> probe_tls_handshake(std::unique_ptr<tls::Transport> stream,
                                                                                   std::string server_name,
                                                                                   const ProbeContext& context) {
  auto capture = std::make_shared<CertCapture>();
  auto config = std::make_shared<tls::ClientConfig>(
      tls::default_client_config(std::make_shared<ProbeCertVerifier>(context.verifier, capture)));
  config->provider = context.provider;
  // The lambda holds its own reference to the clock, so the configuration does not depend on
  // `context` staying alive.
  config->clock = [clock = context.clock] { return clock->now(); };
  auto name = tls::ServerName::parse(server_name);
  if (!name) co_return std::unexpected(TlsProbeFailure{{ProbeProblem::tls_handshake_failed, "invalid dns name"}, std::nullopt});

  // Has to come before the stream is moved into the TLS connection, because afterwards there is no
  // pointer left to ask. The shared pointer keeps the record alive even when the stream is
  // destroyed with the failed handshake.
  std::shared_ptr<TransportErrors> errors = errors_of(stream.get());
  auto handshake = tls::TlsStream::connect(std::move(stream), std::move(config), std::move(*name));
  auto r = co_await runtime::timeout(context.limits.tls_handshake, std::move(handshake));

  std::optional<std::vector<uint8_t>> leaf;
  std::optional<tls::CertError> refused;
  {
    std::lock_guard lock(capture->mutex);
    // The capture is emptied before the result is looked at, so the issuer is available on every
    // path, including a handshake that timed out after the certificate had arrived.
    leaf = std::exchange(capture->leaf, std::nullopt);
    refused = std::exchange(capture->error, std::nullopt);
  }
  std::optional<IssuerNames> issuer = leaf ? extract_issuer_names(*leaf) : std::nullopt;
  auto fail = [&issuer](ProbeProblem problem, std::string detail) {
    return std::unexpected(TlsProbeFailure{{problem, std::move(detail)}, issuer});
  };

  if (!r) co_return fail(ProbeProblem::tls_handshake_failed, "TLS handshake timed out");
  if (!*r) {
    const tls::Error& e = r->error();
    // The verifier's verdict is checked before the TLS error because it is more precise. An
    // expired or not yet valid certificate gets its own problem, as it may point to a wrong clock;
    // all other refusals count as untrusted.
    if (refused) {
      const bool time = refused->kind == tls::CertErrorKind::expired || refused->kind == tls::CertErrorKind::not_yet_valid;
      co_return fail(time ? ProbeProblem::tls_certificate_time : ProbeProblem::tls_untrusted,
                     fmt::format("{}; issuer: {}", certificate_error_text(*refused),
                                 issuer ? format_issuer_label(*issuer) : std::string()));
    }
    if (e.code == tls::ErrorCode::end_of_stream) co_return fail(ProbeProblem::tls_reset, e.text());
    // A plain I/O error says little, so the record under the stream is asked for the cause.
    // Resets, aborts, broken pipes and early ends become `tls_reset`; everything else falls
    // through to the general failure.
    if (e.code == tls::ErrorCode::io && errors) {
      if (auto under = errors->take(); under && (under->kind == IoKind::connection_reset || under->kind == IoKind::connection_aborted ||
                                                 under->kind == IoKind::broken_pipe || under->kind == IoKind::unexpected_eof)) {
        co_return fail(ProbeProblem::tls_reset, under->message);
      }
    }
    co_return fail(ProbeProblem::tls_handshake_failed, e.text());
  }
  co_return TlsProbeOutcome{std::move(**r), std::move(issuer)};
}

runtime::Task<std::expected<std::string, IoError>> read_response_head(tls::Transport& stream) {
  std::string head;
  head.reserve(head_start_capacity);
  uint8_t byte = 0;
  for (;;) {
    // One byte at a time, so that nothing after the blank line is consumed. After a CONNECT the
    // following bytes belong to the TLS handshake, and a larger read could swallow some of them.
    auto n = co_await stream.read_some(std::span<uint8_t>(&byte, 1));
    if (!n) co_return std::unexpected(IoError{IoKind::other, std::move(n.error()), std::nullopt});
    if (*n == 0) co_return std::unexpected(IoError{IoKind::unexpected_eof, "connection closed before a response", std::nullopt});
    head.push_back(static_cast<char>(byte));
    // Tested before the limit, so a head whose blank line ends at exactly 16384 bytes is still
    // accepted. The same length without it is refused.
    if (head.size() >= 4 && head.ends_with("\r\n\r\n")) co_return ovx::base::to_utf8_lossy(head);
    if (head.size() >= head_limit) {
      co_return std::unexpected(IoError{IoKind::invalid_data, "response headers too long", std::nullopt});
    }
  }
}

// Fields of `result` are set as soon as they are known and stay set when a later stage fails, so a
// failure can be shown with the addresses, proxy or issuer found so far.
runtime::Task<std::optional<ProbeFailure>> probe_http(Url target, const ProbeContext& context, ProbeResult& result) {
  if (!target.host) co_return ProbeFailure{ProbeProblem::connect_failed, "URL has no host"};
  const std::string host = *target.host;
  const uint16_t port = target.port.value_or(target.scheme == "http" ? 80 : 443);
  auto uri = ovx::http::parse_uri(target.text());
  if (!uri) co_return ProbeFailure{ProbeProblem::connect_failed, uri.error().display()};

  std::unique_ptr<tls::Transport> stream;
  // Decides the route before any lookup. Through a proxy the target's name is never resolved here,
  // and `result.addresses` stays empty.
  auto intercept = context.proxy_matcher.intercept(*uri);
  if (!intercept) {
    auto addresses = co_await probe_dns(strip_brackets(host), port, context);
    if (!addresses) co_return ProbeFailure{ProbeProblem::dns_failed, addresses.error().message};
    for (const SocketAddress& a : *addresses) result.addresses.push_back(a.address().to_string());
    auto tcp = co_await probe_tcp_connect(std::move(*addresses), context);
    if (!tcp) co_return ProbeFailure{classify_connect_error(tcp.error()), tcp.error().message};
    stream = std::move(*tcp);
  } else {
    std::string proxy_text = redact_proxy_url(intercept->uri.to_string());
    while (proxy_text.ends_with('/')) proxy_text.pop_back();
    result.proxy = proxy_text;
    const std::string& scheme = intercept->uri.scheme;
    if (scheme != "http" && scheme != "https") co_return ProbeFailure{ProbeProblem::proxy_scheme_unsupported, scheme};
    const std::string proxy_host = strip_brackets(intercept->uri.host);
    // Port 0 means that the URI names none; the scheme then gives 443 or 80.
    const uint16_t proxy_port = intercept->uri.port != 0 ? intercept->uri.port : (scheme == "https" ? 443 : 80);

    auto addresses = co_await probe_dns(proxy_host, proxy_port, context);
    if (!addresses) {
      co_return ProbeFailure{ProbeProblem::proxy_dns_failed, fmt::format("{}: {}", proxy_host, addresses.error().message)};
    }
    auto tcp = co_await probe_tcp_connect(std::move(*addresses), context);
    if (!tcp) {
      ProbeProblem problem = ProbeProblem::proxy_connect_failed;
      // The direct connect problems are translated into their proxy counterparts, so the reader is
      // not told that the target refused. Unreachable networks and other causes keep the general
      // `proxy_connect_failed`.
      switch (classify_connect_error(tcp.error())) {
        case ProbeProblem::connect_timeout: problem = ProbeProblem::proxy_connect_timeout; break;
        case ProbeProblem::connect_refused: problem = ProbeProblem::proxy_connect_refused; break;
        default: break;
      }
      co_return ProbeFailure{problem, fmt::format("{}:{}: {}", proxy_host, proxy_port, tcp.error().message)};
    }
    stream = std::move(*tcp);
    if (scheme == "https") {
      // Fetched before the move for the same reason as inside the handshake, then handed to the
      // new stream. A reset of the TCP connection during the target's handshake is thus seen
      // through the proxy's TLS layer.
      std::shared_ptr<TransportErrors> errors = errors_of(stream.get());
      auto proxy_tls = co_await probe_tls_handshake(std::move(stream), proxy_host, context);
      if (!proxy_tls) {
        co_return ProbeFailure{ProbeProblem::proxy_connect_failed,
                               fmt::format("TLS to proxy {}: {}", proxy_host, proxy_tls.error().failure.detail)};
      }
      stream = std::make_unique<TlsTransport>(std::move(proxy_tls->stream), std::move(errors));
    }

    // The tunnel. An IPv6 literal is written in brackets, once.
    const bool bare_v6 = host.find(':') != std::string::npos && !host.starts_with('[');
    const std::string authority = bare_v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
    std::string request = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
    const bool credentials = intercept->basic.has_value();
    // A value that cannot stand in a header is left out, and the request goes on without it.
    if (credentials && header_value_is_sendable(*intercept->basic)) {
      request += fmt::format("Proxy-Authorization: {}\r\n", *intercept->basic);
    }
    request += "\r\n";
    // The stream is lent by reference and stays owned here, because the target's handshake runs
    // over it once the proxy has agreed.
    auto answer = co_await runtime::timeout(context.limits.connect_exchange, send_and_read_head(*stream, std::move(request)));
    if (!answer) co_return ProbeFailure{ProbeProblem::proxy_bad_response, "the proxy did not answer the CONNECT request"};
    if (!*answer) co_return ProbeFailure{ProbeProblem::proxy_bad_response, answer->error().message};
    if (auto refused = classify_connect_response(**answer, credentials)) co_return std::move(*refused);
  }

  // From here both routes are the same: `stream` leads to the target directly or through the
  // tunnel, and the certificate is checked against the target's host, not the proxy's.
  auto handshake = co_await probe_tls_handshake(std::move(stream), strip_brackets(host), context);
  if (!handshake) {
    // A refused certificate still names its issuer, for the advice that shows it.
    if (handshake.error().issuer) result.tls_issuer = format_issuer_label(*handshake.error().issuer);
    co_return std::move(handshake.error().failure);
  }
  // A certificate that passed verification can still come from an inspecting proxy whose root is
  // installed on the system; its issuer gives it away. When no issuer could be read, the
  // connection does not count as intercepted.
  const bool intercepted = handshake->issuer && !is_maker_ca_issuer(*handshake->issuer);
  if (handshake->issuer) result.tls_issuer = format_issuer_label(*handshake->issuer);
  // No record is passed, since no further handshake runs on top of this stream; it gets an empty
  // one of its own.
  TlsTransport tls_stream(std::move(handshake->stream), nullptr);

  std::string path = target.path;
  if (target.query) path += "?" + *target.query;
  if (path.empty()) path = "/";
  // One request per connection: only the head of the answer is read, and the body is left when the
  // stream is dropped.
  std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\nAccept: */*\r\nConnection: close\r\n\r\n",
                                    path, host, context.user_agent);
  auto answer = co_await runtime::timeout(context.limits.http_exchange, send_and_read_head(tls_stream, std::move(request)));
  if (!answer) co_return ProbeFailure{ProbeProblem::http_failed, "no HTTP response"};
  if (!*answer) co_return ProbeFailure{ProbeProblem::http_failed, answer->error().message};
  const ResponseHead& head = **answer;
  // Status and skew are stored before the evaluation, which receives `result` as well. The skew
  // uses the context's clock, the same one the certificate dates were checked against.
  result.http_status = head.status;
  result.clock_skew_seconds = measure_clock_skew(head, context.clock->now());
  co_return evaluate_completed_probe(head, intercepted, result);
}

}  // namespace zarn::network
