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
// uses a stream at a time, until it is shared (`share`): then one task may read while another
// writes. Time limits are the caller's: it drops an operation that took too long.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  class ReadInto;

  virtual ~ByteStream() = default;
  // Completes with the number of bytes read (at least 1), 0 when the peer closed its side, or an
  // io error.
  virtual runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) = 0;
  // The same read as read_some, awaited as an object of its own rather than a task: a stream that
  // can wait for its transport by itself (TCP waits for its socket) then makes no coroutine frame
  // for the read. For a layer that reads the stream under it once or more for every read of its
  // own (TLS); other streams await read_some through it.
  ReadInto read_into(std::span<uint8_t> buffer);
  // Completes when every byte was handed to the transport, or with an io error.
  virtual runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t> bytes) = 0;
  // Hands the transport what it takes now, without waiting, and drops that from the front of
  // `bytes`: true once every byte went; false when write_all of what is left of `bytes` must
  // finish the write before the stream is used otherwise (what is left may be nothing: a layer
  // may hold what it took until then). Errors as write_all's. A write the transport takes at
  // once then costs no operation of its own. The default takes nothing.
  virtual std::expected<bool, Error> try_write(std::span<const uint8_t>& bytes) { return bytes.empty(); }
  // read_some without the copy, for a stream that keeps what it received in a buffer of its own
  // (TLS opens its records in place): completes with a view of the first bytes waiting (at least
  // one; empty when the peer closed) or an io error. The view is valid until `release`, which
  // drops its first `n` bytes and gives the view of what waits next (empty when nothing does:
  // then read_held waits for more). `held` counts every byte waiting, of this view and beyond.
  // The default reads into a buffer of the stream's own. Not to be mixed with read_some while
  // bytes are held.
  virtual runtime::Task<std::expected<std::span<const uint8_t>, Error>> read_held();
  virtual std::span<const uint8_t> release(size_t n);
  virtual size_t held() const { return m_lent.size(); }
  // From now on one task may read while others write (an HTTP/2 connection's reader and its
  // requests). Called before the stream is handed to them; a stream used by one task at a time
  // is spared the guards that sharing needs. A stream over another shares that one too.
  virtual void share() {}
  // True when the stream is known to be unusable: the peer closed it or sent bytes nobody asked
  // for. A pooled connection is checked with this before reuse.
  virtual bool stale() const = 0;
  virtual const ConnectionInfo& info() const = 0;

 protected:
  // How a stream reads by itself for `ReadInto`. begin_read either ends the read at once
  // (`ReadInto::complete`) or starts a wait that wakes `awaiting`, with the state it shares with
  // the operation (`ReadInto::wait`); false when the stream has no way of its own, and read_some
  // is awaited instead. end_read settles a wait with that state: after the wake-up (it completes
  // the read), or when the await is dropped while it waits (`abandoned`: the operation must stop
  // touching the buffer). A stream whose read_some awaits read_into must answer true.
  virtual bool begin_read(ReadInto& read, std::coroutine_handle<> awaiting);
  virtual void end_read(ReadInto& read, std::shared_ptr<void> state, bool abandoned);

 private:
  std::vector<uint8_t> m_lending;  // read_held's buffer in the default form
  std::span<const uint8_t> m_lent;
};

class ByteStream::ReadInto {
 public:
  ReadInto(ByteStream& stream, std::span<uint8_t> buffer) : m_stream(stream), m_buffer(buffer) {}
  ReadInto(const ReadInto&) = delete;
  ReadInto& operator=(const ReadInto&) = delete;
  ~ReadInto() {
    if (m_wait) m_stream.end_read(*this, std::move(m_wait), true);
  }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) {
    if (m_stream.begin_read(*this, awaiting)) return !m_result;
    m_task.emplace(m_stream.read_some(m_buffer));
    return std::move(*m_task).operator co_await().await_suspend(awaiting);
  }
  std::expected<size_t, Error> await_resume() {
    if (m_task) return std::move(*m_task).operator co_await().await_resume();
    if (m_wait) m_stream.end_read(*this, std::exchange(m_wait, nullptr), false);
    return std::move(*m_result);
  }

  // For the stream's begin_read and end_read.
  std::span<uint8_t> buffer() const { return m_buffer; }
  void complete(std::expected<size_t, Error> result) { m_result.emplace(std::move(result)); }
  // The state the stream's wait shares with the operation, held until end_read.
  void wait(std::shared_ptr<void> state) { m_wait = std::move(state); }

 private:
  ByteStream& m_stream;
  std::span<uint8_t> m_buffer;
  std::optional<std::expected<size_t, Error>> m_result;
  std::shared_ptr<void> m_wait;
  std::optional<runtime::Task<std::expected<size_t, Error>>> m_task;  // read_some, for other streams
};

inline ByteStream::ReadInto ByteStream::read_into(std::span<uint8_t> buffer) { return ReadInto(*this, buffer); }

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
  // The network interface ("eth0") every socket is bound to before it connects (SO_BINDTODEVICE),
  // so the connection leaves through it whatever the routing table says; empty: any. The name
  // must outlive the connect (a client's options hold it): a view keeps these options trivially
  // copyable, as g++ 12 copies an aggregate argument built inside a co_await expression bytewise.
  std::string_view network_interface;
};

// Resolves `host` on the blocking pool (numeric addresses without a lookup), then connects to each
// address in turn until one answers. Must run inside a task of an executor with a real reactor.
// Errors: dns, connect (with the operating system's error of the last attempt, or of binding to
// the network interface, which no other address would mend). Dropping it cancels the attempt in
// progress (a name lookup already running finishes on its own). The stream may outlive the
// runtime it was made on (an idle pooled connection of a client destroyed later): the runtime's
// end closes it, and from then on it is stale and every operation fails with an io error.
runtime::Task<std::expected<std::unique_ptr<ByteStream>, Error>> connect_tcp(std::string host, uint16_t port,
                                                                             TcpOptions options = {});

}  // namespace ovx::http
