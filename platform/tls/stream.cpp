/*
 * Drives a TLS connection object that does no I/O of its own over an asynchronous transport.
 * Received bytes go from the transport into the connection's own buffer, and whatever the
 * connection queues in response is written back out by `flush`. `connect` repeats that cycle
 * through `pump` until the handshake completes, and `read` repeats it until there is plaintext, a
 * close or an error to report. Outgoing calls change the connection first and then flush.
 */
#include "platform/tls/stream.hpp"

namespace ovx::tls {

namespace {
// Larger than the longest record the record layer accepts (5 + 16384 + 2048 = 18437 bytes), so one
// read can bring in a whole record.
constexpr size_t read_size = 1 << 15;

Error io_error(std::string detail) {
  return Error{ErrorCode::io, AlertDescription::internal_error, std::move(detail), {}};
}
// A separate code lets callers tell a stream that ended without close_notify from a failed
// transport.
Error end_of_stream(std::string detail) {
  return Error{ErrorCode::end_of_stream, AlertDescription::internal_error, std::move(detail), {}};
}
}  // namespace

TlsStream::TlsStream(std::unique_ptr<Transport> transport, std::shared_ptr<const ClientConfig> config,
                     ServerName server)
    : m_transport(std::move(transport)), m_connection(std::move(config), std::move(server)) {}

runtime::Task<std::expected<void, Error>> TlsStream::flush() {
  if (!m_connection.has_output()) co_return std::expected<void, Error>{};
  std::vector<uint8_t> out = m_connection.take_output();
  auto w = co_await m_transport->write_all(out);
  if (!w) {
    // A write fails once the server has closed; a server that refused us (a TLS 1.3 server that
    // wanted a client certificate, after our Finished) sent its alert first, and the alert says
    // why. The socket has failed, so the reads end at once.
    for (int reads = 0; reads < 4 && !m_connection.error(); ++reads) {
      auto n = co_await m_transport->read_some(m_connection.receive_space(read_size));
      if (!n || *n == 0 || !m_connection.received(*n) || m_connection.peer_closed()) break;
    }
    // The peer's alert takes precedence over the write error, which is reported only when these
    // reads produced no connection error.
    if (const Error* refused = m_connection.error()) co_return std::unexpected(*refused);
    co_return std::unexpected(io_error(w.error()));
  }
  co_return std::expected<void, Error>{};
}

runtime::Task<std::expected<void, Error>> TlsStream::pump() {
  // Straight into the connection's record buffer: the records are opened where they land.
  auto n = co_await m_transport->read_some(m_connection.receive_space(read_size));
  if (!n) co_return std::unexpected(io_error(n.error()));
  if (*n == 0) {
    co_return std::unexpected(end_of_stream(m_connection.handshake_complete()
                                                ? "the server closed without close_notify"
                                                : "the server closed during the handshake"));
  }
  auto r = m_connection.received(*n);
  // The alert for a failure goes out before the error is reported; its write may fail quietly.
  auto f = co_await flush();
  if (!r) co_return std::unexpected(r.error());
  co_return f;
}

runtime::Task<std::expected<std::unique_ptr<TlsStream>, Error>> TlsStream::connect(
    std::unique_ptr<Transport> transport, std::shared_ptr<const ClientConfig> config, ServerName server) {
  // The stream lives on the heap because `flush` and `pump` hold `this` while suspended; an early
  // return destroys it along with its transport.
  auto stream = std::make_unique<TlsStream>(std::move(transport), std::move(config), std::move(server));
  if (auto s = stream->m_connection.start(); !s) co_return std::unexpected(s.error());
  if (auto f = co_await stream->flush(); !f) co_return std::unexpected(f.error());
  // `pump` flushes before it returns, so the client's last handshake bytes are written by the time
  // this loop ends.
  while (!stream->m_connection.handshake_complete()) {
    if (auto p = co_await stream->pump(); !p) co_return std::unexpected(p.error());
  }
  co_return std::move(stream);
}

runtime::Task<std::expected<size_t, Error>> TlsStream::read(std::span<uint8_t> buffer) {
  for (;;) {
    // Plaintext is checked before close and error, so data that arrived ahead of either is still
    // delivered. An empty buffer returns without waiting for the network.
    if (m_connection.plaintext_available() > 0 || buffer.empty()) co_return m_connection.read(buffer);
    if (m_connection.peer_closed()) co_return size_t{0};
    if (const Error* e = m_connection.error()) co_return std::unexpected(*e);
    // A successful pump may yield no plaintext, for example after part of a record, hence the
    // loop.
    if (auto p = co_await pump(); !p) co_return std::unexpected(p.error());
  }
}

runtime::Task<std::expected<void, Error>> TlsStream::write(std::span<const uint8_t> bytes) {
  if (auto w = m_connection.write(bytes); !w) co_return std::unexpected(w.error());
  co_return co_await flush();
}

runtime::Task<std::expected<void, Error>> TlsStream::update_keys(bool request_peer) {
  if (auto u = m_connection.update_keys(request_peer); !u) co_return std::unexpected(u.error());
  co_return co_await flush();
}

runtime::Task<std::expected<void, Error>> TlsStream::shutdown() {
  // Only the closing output is sent; the peer's own close is not awaited.
  m_connection.close();
  co_return co_await flush();
}

// Zero still means an orderly close here, but the error code is reduced to text.
runtime::Task<std::expected<size_t, std::string>> TlsStream::read_some(std::span<uint8_t> buffer) {
  auto r = co_await read(buffer);
  if (!r) co_return std::unexpected(r.error().text());
  co_return *r;
}

runtime::Task<std::expected<void, std::string>> TlsStream::write_all(std::span<const uint8_t> bytes) {
  auto r = co_await write(bytes);
  if (!r) co_return std::unexpected(r.error().text());
  co_return std::expected<void, std::string>{};
}

}  // namespace ovx::tls
