/*
 * Turns a failure of the platform HTTP client into an SDK error chain and then into the
 * ConnectorError kind that retries are decided on. classify copies the facts it needs out of the
 * platform error, hands the error to library_error to build the chain, and picks the kind from
 * those facts. classify_body_failure decides instead by the types it finds in the request body's
 * own error chain. The error classes carry the text and diagnostics, and their sources link the
 * chain.
 */
#include "sdk/ovx_fernix_http_client/error.hpp"

#include <fmt/format.h>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_http_client {

namespace http = ovx::http;
using ovx_fernix_runtime_api::client::orchestrator::ConnectionStatus;
using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;
using ovx_fernix_types::Verbatim;

namespace {

constexpr std::string_view log_target = "ovx_fernix_http_client::client";
// The HTTP/2 code REFUSED_STREAM, by which a server says it did no work on the stream; classify
// treats it like a GOAWAY.
constexpr uint32_t refused_stream = 0x7;

// A duration in its short form: "1s", "250ms", "1.5s".
std::string short_duration(ovx::base::Duration d) {
  int64_t ms = d.total_millis();
  // Tested first, so 0 gives "0s" and 60000 gives "60s" without a decimal point.
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  // Floating-point division keeps the fraction: 1500 gives "1.5s", 12345 gives "12.345s".
  if (ms >= 1000) return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{}ms", ms);
}

}  // namespace

// The TimedOutError beneath is what classify_body_failure looks for, so a timeout stays
// recognisable by type when it comes up through another error.
HttpTimeoutError::HttpTimeoutError(std::string kind, ovx::base::Duration duration)
    : m_kind(std::move(kind)),
      m_duration(duration),
      m_source(ovx_fernix_types::box_error(ovx_fernix_async::rt::sleep::TimedOutError{})) {}

void HttpTimeoutError::display(std::string& out) const {
  out += m_kind + " timeout occurred after " + short_duration(m_duration);
}

WriteResult HttpTimeoutError::write_diagnostic(DiagnosticWriter& w) const {
  std::string d = short_duration(m_duration);
  return w.record("HttpTimeoutError").field("kind", m_kind).field("duration", Verbatim{d}).finish();
}

WriteResult TlsConnectError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("TlsConnectError").field("kind", Verbatim{"Protocol"}).field("source", m_source).finish();
}

void TunnelError::display(std::string& out) const {
  out += "tunnel error: ";
  out += http::display_text(m_kind);
}

WriteResult TunnelError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("TunnelError").field("kind", Verbatim{http::display_text(m_kind)}).field("source", m_source).finish();
}

WriteResult HttpLibraryError::write_diagnostic(DiagnosticWriter& w) const {
  std::string text = m_error.display();
  return w.record("HttpLibraryError").field("kind", Verbatim{http::display_text(m_error.kind)}).field("detail", text).finish();
}

BoxError library_error(http::Error e) {
  // Comes before the other checks, so an error with a timeout reads as one even if other fields
  // are set. A connect limit of 3100 ms gives "HTTP connect timeout occurred after 3.1s".
  if (e.timeout) {
    return ovx_fernix_types::box_error(HttpTimeoutError(e.timeout->phase == http::TimeoutPhase::connect ? "HTTP connect" : "HTTP read",
                                                        e.timeout->limit));
  }
  if (e.tunnel) {
    // What a tunnel wraps is the failed connection to the proxy, which the platform marks as such.
    BoxError cause = e.cause ? library_error(*e.cause) : nullptr;
    // The cause went through library_error too, so a connection failure under the tunnel has the
    // same form as one at the top. Without a cause the source is null and the chain ends here.
    return ovx_fernix_types::box_error(TunnelError(*e.tunnel, std::move(cause)));
  }
  if (e.plain) return ovx_fernix_types::message_error(std::move(e.detail));
  // Only the destination's handshake is a TLS connect error; a refused "https" proxy's one is the
  // connection's error as it is.
  bool tls_refused = e.tls && !e.to_proxy;
  // This moves the error away, so tls_refused has to be computed before it.
  BoxError library = ovx_fernix_types::box_error(HttpLibraryError(std::move(e)));
  if (tls_refused) return ovx_fernix_types::box_error(TlsConnectError(std::move(library)));
  return library;
}

ConnectorError classify(http::Error e) {
  http::ErrorKind kind = e.kind;
  // Read before library_error consumes the error. An error without HTTP/2 details gives false.
  bool goaway_or_refused = e.http2 && (e.http2->goaway || e.http2->error_code == refused_stream);
  BoxError source = library_error(std::move(e));
  switch (kind) {
    case http::ErrorKind::timeout: return ConnectorError::timeout(std::move(source), ConnectionStatus::unknown());
    // The ResolveDnsError link lets classify_body_failure recognise a failed lookup by type.
    case http::ErrorKind::dns:
      return ConnectorError::io(ovx_fernix_types::box_error(ovx_fernix_runtime_api::client::runtime_components::ResolveDnsError(source)),
                                ConnectionStatus::unknown());
    case http::ErrorKind::connect:
    case http::ErrorKind::io: return ConnectorError::io(std::move(source), ConnectionStatus::unknown());
    case http::ErrorKind::user: return ConnectorError::user(std::move(source));
    case http::ErrorKind::incomplete:
      return ConnectorError::other(std::move(source), ovx_fernix_runtime_api::client::retries::ErrorKind::transient_error);
    // Code 0x7 or a GOAWAY gives an I/O error; any other protocol error leaves the switch for the
    // warning below.
    case http::ErrorKind::protocol:
      if (goaway_or_refused) return ConnectorError::io(std::move(source), ConnectionStatus::unknown());
      break;
  }
  // The chain text is built only if the level is on, and before source is moved into the result.
  if (ovx::base::log::enabled(ovx::base::log::Level::warning, log_target)) {
    ovx::base::log::write(ovx::base::log::Level::warning, log_target,
                          "unrecognized error from ovx-http. If this error should be retried, please file an issue.",
                          {{"err", ovx_fernix_types::error_chain_text(*source)}});
  }
  return ConnectorError::other(std::move(source), std::nullopt);
}

ConnectorError classify_body_failure(http::Error e, BoxError body_error) {
  using ovx_fernix_runtime_api::client::runtime_components::ResolveDnsError;
  bool timed_out = false, dns = false;
  // The walk starts at the body's error itself and follows the sources to the end; a null error
  // leaves both flags false and so gives a user error.
  for (const StdError* link = body_error.get(); link; link = link->source()) {
    timed_out = timed_out || dynamic_cast<const ovx_fernix_async::rt::sleep::TimedOutError*>(link);
    dns = dns || dynamic_cast<const ResolveDnsError*>(link);
  }
  // Takes ownership of the chain, so it must follow the walk over its links.
  BoxError source = ovx_fernix_types::box_error(HttpLibraryError(std::move(e), std::move(body_error)));
  // Timeout wins over lookup: a ResolveDnsError over a TimedOutError gives a timeout.
  if (timed_out) return ConnectorError::timeout(std::move(source), ConnectionStatus::unknown());
  if (dns) return ConnectorError::io(std::move(source), ConnectionStatus::unknown());
  return ConnectorError::user(std::move(source));
}

}  // namespace ovx_fernix_http_client
