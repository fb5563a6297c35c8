// The asynchronous driver of a TLS client connection over any byte stream: a TCP connection, a
// CONNECT tunnel, or another TLS stream (TLS to an https proxy, and the destination's TLS inside
// it). The protocol lives in ClientConnection; this only moves bytes between it and the transport.
//
// One task uses a stream at a time. Every operation completes when its bytes moved or the
// connection failed; time limits are the caller's (wrap the call in runtime::timeout). Dropping an
// operation cancels it and leaves the stream unusable. Errors: the connection's Error; transport
// failures are ErrorCode::io, a transport that closes early ErrorCode::end_of_stream.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/runtime/task.hpp"
#include "platform/tls/client.hpp"

namespace ovx::tls {

// The byte stream under TLS; the HTTP layer adapts its streams to this.
class Transport {
 public:
  virtual ~Transport() = default;
  // At least one byte, 0 when the peer closed its side, or an error text.
  virtual runtime::Task<std::expected<size_t, std::string>> read_some(std::span<uint8_t> buffer) = 0;
  virtual runtime::Task<std::expected<void, std::string>> write_all(std::span<const uint8_t> bytes) = 0;
};

class TlsStream final : public Transport {
 public:
  // Runs the handshake. The stream keeps the transport and the configuration.
  static runtime::Task<std::expected<std::unique_ptr<TlsStream>, Error>> connect(
      std::unique_ptr<Transport> transport, std::shared_ptr<const ClientConfig> config, ServerName server);

  // Plaintext: at least one byte, or 0 after the server's close_notify. A transport that closes
  // without close_notify is end_of_stream (a truncation the caller may not ignore).
  runtime::Task<std::expected<size_t, Error>> read(std::span<uint8_t> buffer);
  runtime::Task<std::expected<void, Error>> write(std::span<const uint8_t> bytes);
  // TLS 1.3 KeyUpdate (sent at once).
  runtime::Task<std::expected<void, Error>> update_keys(bool request_peer);
  // Sends close_notify; reading may continue until the server's.
  runtime::Task<std::expected<void, Error>> shutdown();

  const ConnectionInfo& info() const { return m_connection.info(); }

  // As a Transport, for TLS inside TLS.
  runtime::Task<std::expected<size_t, std::string>> read_some(std::span<uint8_t> buffer) override;
  runtime::Task<std::expected<void, std::string>> write_all(std::span<const uint8_t> bytes) override;

  TlsStream(std::unique_ptr<Transport> transport, std::shared_ptr<const ClientConfig> config, ServerName server);

 private:
  runtime::Task<std::expected<void, Error>> flush();
  runtime::Task<std::expected<void, Error>> pump();  // one transport read into the connection

  std::unique_ptr<Transport> m_transport;
  ClientConnection m_connection;
};

}  // namespace ovx::tls
