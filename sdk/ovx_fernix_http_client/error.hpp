// The connector's errors as the SDK shows them, and the classification of a platform HTTP failure
// into the `ConnectorError` kind the retry strategy reads.
#pragma once

#include <string>

#include "platform/http/error.hpp"
#include "sdk/ovx_fernix_runtime_api/client/orchestrator.hpp"

namespace ovx_fernix_http_client {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::StdError;
using ovx_fernix_types::WriteResult;

// "HTTP read timeout occurred after 1s"; its source is a TimedOutError.
class HttpTimeoutError final : public StdError {
 public:
  HttpTimeoutError(std::string kind, ovx::base::Duration duration);
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string m_kind;  // "HTTP connect" or "HTTP read"
  ovx::base::Duration m_duration;
  BoxError m_source;
};

// "TLS handshake failed", over the error of the connection whose TLS handshake with the destination
// the TLS client refused (an HttpLibraryError that carries the TLS client's text).
class TlsConnectError final : public StdError {
 public:
  explicit TlsConnectError(BoxError source) : m_source(std::move(source)) {}
  void display(std::string& out) const override { out += "TLS handshake failed"; }
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  BoxError m_source;
};

// "tunnel error: proxy authorization required" and the other refusals of a CONNECT tunnel.
class TunnelError final : public StdError {
 public:
  TunnelError(ovx::http::TunnelError kind, BoxError source) : m_kind(kind), m_source(std::move(source)) {}
  ovx::http::TunnelError kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  ovx::http::TunnelError m_kind;
  BoxError m_source;
};

// Any other failure of the platform client, with its kind and detail.
class HttpLibraryError final : public StdError {
 public:
  // `source`: the SDK's own error beneath the failure, when it came from the SDK (the request
  // body's).
  explicit HttpLibraryError(ovx::http::Error e, BoxError source = nullptr) : m_error(std::move(e)), m_source(std::move(source)) {}
  const ovx::http::Error& error() const { return m_error; }
  void display(std::string& out) const override { out += m_error.display(); }
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  ovx::http::Error m_error;
  BoxError m_source;
};

// The SDK's view of a platform failure: the timeout and tunnel errors above; a plain message error
// for a plain platform error ("unsupported scheme socks5"); a TlsConnectError over the
// HttpLibraryError for a TLS handshake with the destination that the TLS client refused (not for
// one with a proxy, direct or under a tunnel error); else HttpLibraryError.
BoxError library_error(ovx::http::Error e);

// The kind the retry strategy sees: timeouts, connection failures (name lookup, connect, tunnel,
// TLS, reset connections, HTTP/2 GOAWAY or REFUSED_STREAM), a response cut off or never begun
// (transient), a request that cannot be sent (user), anything else (other, logged at warning).
ovx_fernix_runtime_api::client::orchestrator::ConnectorError classify(ovx::http::Error e);
// The same for a request whose body failed with `body_error` (an SDK error), which `e` reports: a
// time-out anywhere in the body's error is a timeout, a failed name lookup an I/O error, anything
// else a request that cannot be sent (user). The source is the platform's error over the body's.
ovx_fernix_runtime_api::client::orchestrator::ConnectorError classify_body_failure(ovx::http::Error e, BoxError body_error);

}  // namespace ovx_fernix_http_client
