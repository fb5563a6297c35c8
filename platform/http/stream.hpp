// The byte streams that HTTP runs over, and the seam where TLS plugs in.
//
// A `ByteStream` is one established connection: TCP, or a layer over another stream (TLS over
// TCP, TLS inside a CONNECT tunnel). A `StreamLayer` turns a stream to a destination into the
// stream HTTP should speak on: `PlainLayer` hands it back unchanged for "http"; the TLS client
// provides the layer for "https" and reports the protocol its handshake negotiated (ALPN), which
// picks HTTP/2 or HTTP/1.1.
//
// Operations complete when the bytes moved or the stream failed; dropping an operation cancels it
// and leaves the stream unusable for HTTP (the peer may have seen part of a message). One task
// uses a stream at a time. Time limits are the caller's: it drops an operation that took too long.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/error.hpp"
#include "platform/http/uri.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::http {

struct ConnectionInfo {
  std::string remote_addr;  // "127.0.0.1:8080", "[::1]:443": the peer of the TCP connection
  std::string local_addr;
  std::string alpn;         // the protocol a TLS handshake negotiated; empty without TLS
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Completes with the number of bytes read (at least 1), 0 when the peer closed its side, or an
  // io error.
  virtual runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) = 0;
  // Completes when every byte was handed to the transport, or with an io error.
  virtual runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t> bytes) = 0;
  // True when the stream is known to be unusable: the peer closed it or sent bytes nobody asked
  // for. A pooled connection is checked with this before reuse.
  virtual bool stale() const = 0;
  virtual const ConnectionInfo& info() const = 0;
};

// Turns a connection to `destination` into the stream to speak HTTP on.
class StreamLayer {
 public:
  virtual ~StreamLayer() = default;
  // `destination` is what the stream leads to (also inside a tunnel, where `inner` leads to the
  // proxy first). Errors: connect (handshake failed), io.
  virtual runtime::Task<std::expected<std::unique_ptr<ByteStream>, Error>> wrap(std::unique_ptr<ByteStream> inner,
                                                                                const Uri& destination) = 0;
};

// Cleartext: the stream as it is.
class PlainLayer final : public StreamLayer {
 public:
  runtime::Task<std::expected<std::unique_ptr<ByteStream>, Error>> wrap(std::unique_ptr<ByteStream> inner,
                                                                        const Uri& destination) override;
};

struct TcpOptions {
  bool nodelay = true;
};

// Resolves `host` on the blocking pool (numeric addresses without a lookup), then connects to each
// address in turn until one answers. Must run inside a task of an executor with a real reactor.
// Errors: dns, connect (with the operating system's error of the last attempt). Dropping it
// cancels the attempt in progress (a name lookup already running finishes on its own).
runtime::Task<std::expected<std::unique_ptr<ByteStream>, Error>> connect_tcp(std::string host, uint16_t port,
                                                                             TcpOptions options = {});

}  // namespace ovx::http
