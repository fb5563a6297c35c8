// The error taxonomy of the HTTP client: one value type for every failure a request can meet.
//
// The kind tells the caller what failed so that a retry policy can decide without reading texts:
// the request itself (user), the name lookup (dns), the connection set-up (connect), a time limit
// (timeout), the transport of an established connection (io), a response cut short or never begun
// before the connection ended (incomplete) or a peer that broke HTTP (protocol). The detail text is
// for people and logs; it never holds request or response bodies or header values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/system_time.hpp"

namespace ovx::http {

enum class ErrorKind {
  user,        // the request cannot be sent as it stands: bad URL, header or body framing
  dns,         // the host name did not resolve to any address
  connect,     // no connection to the peer or proxy: refused, unreachable, tunnel refused
  timeout,     // the connect or read time limit elapsed; `timeout` says which
  io,          // reading or writing an established connection failed, or it was closed or reset
  incomplete,  // the connection ended before the response was complete (or had begun)
  protocol,    // the peer broke HTTP: malformed or refused head, framing or HTTP/2 frames
};
std::string_view display_text(ErrorKind kind);

// Which limit elapsed: establishing a connection, or receiving the response head.
enum class TimeoutPhase { connect, read };

// Why a CONNECT tunnel through a proxy could not be opened.
enum class TunnelError {
  underlying_connection,  // the connection to the proxy itself failed
  io,                     // writing the CONNECT request or reading the answer failed
  missing_host,           // the destination has no host
  auth_required,          // the proxy answered 407
  headers_too_long,       // the proxy's head did not end within the head buffer
  unexpected_eof,         // the proxy closed the connection before a complete head
  unsuccessful,           // a malformed head, or any status other than 200 and 407
};
// "failed to create underlying connection", "io error establishing tunnel", ...
std::string_view display_text(TunnelError e);

struct TimeoutInfo {
  TimeoutPhase phase = TimeoutPhase::read;
  base::Duration limit;
};

// HTTP/2 details of an io error: the peer went away, or refused or reset the stream.
struct Http2Info {
  uint32_t error_code = 0;  // RFC 9113 section 7 error code
  bool goaway = false;      // true for GOAWAY, false for RST_STREAM
};

struct Error {
  ErrorKind kind = ErrorKind::io;
  std::string detail;
  std::optional<TimeoutInfo> timeout;  // set exactly for kind timeout
  std::optional<TunnelError> tunnel;   // set for a failed CONNECT tunnel (kind connect)
  std::optional<Http2Info> http2;      // set when an HTTP/2 stream or session ended with an error
  std::error_code os_error;            // the operating system's error, when one caused this
  // The TLS client refused the handshake on TLS grounds (protocol, certificate, alert); its text is
  // the detail. A transport that failed under the handshake is an io error without it.
  bool tls = false;
  // The error this one wraps: the failed connection to the proxy under a tunnel error.
  std::shared_ptr<const Error> cause;
  // The detail is a whole message of its own ("unsupported scheme socks5"), not the detail of a
  // failed step of the kind: it displays alone.
  bool plain = false;
  // The failure is of the connection to the proxy (its TCP connection, or the TLS handshake with an
  // "https" proxy), not of the destination's.
  bool to_proxy = false;

  // "<kind>: <detail>" (the detail alone for a plain error), for logs and messages.
  std::string display() const;
};

Error make_error(ErrorKind kind, std::string detail, std::error_code os = {});
// A plain error: `text` is the whole message.
Error plain_error(ErrorKind kind, std::string text);
Error timeout_error(TimeoutPhase phase, base::Duration limit);
Error tunnel_error(TunnelError e, std::error_code os = {});

}  // namespace ovx::http
