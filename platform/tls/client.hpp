// The TLS client connection, sans I/O: bytes from the network go in through `receive`, bytes for
// the network come out of `take_output`, plaintext comes out of `read`. The caller (stream.hpp, or
// a test) moves the bytes; the connection never blocks and never touches a socket.
//
// TLS 1.3 (RFC 8446): key shares for the first groups sent at once, HelloRetryRequest, SNI, ALPN,
// PSK resumption with tickets (psk_dhe_ke, no early data), an empty Certificate when the server
// asks for one, KeyUpdate both ways, the downgrade sentinel. TLS 1.2 (RFC 5246) with the ECDHE
// suites only, extended master secret required, renegotiation refused.
//
// Any failure ends the connection: the alert for it is queued in the output and every later call
// answers the same error. Not thread-safe: one task drives a connection, or its caller keeps the
// others out. The received plaintext is the one exception: only the calls that receive or read
// touch it, never `write`, `close`, `update_keys` or the output calls, so the task that receives
// may count, view and consume it (`plaintext_available`, `plaintext_front`, `consume`) while
// another task writes.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/system_time.hpp"
#include "platform/tls/error.hpp"
#include "platform/tls/key_schedule.hpp"
#include "platform/tls/messages.hpp"
#include "platform/tls/provider.hpp"
#include "platform/tls/record.hpp"
#include "platform/tls/verifier.hpp"
#include "platform/tls/x509.hpp"

namespace ovx::tls {

// A resumption ticket of TLS 1.3 and what it needs.
struct SessionTicket {
  uint16_t cipher_suite;
  lc::WipedBytes psk;
  Bytes ticket;
  uint32_t age_add;
  base::SystemTime received;
  base::SystemTime expires;
};

// Tickets per server name, shared by the connections of one configuration. Thread-safe. A ticket
// is used once (RFC 8446 section C.4).
class SessionCache {
 public:
  explicit SessionCache(size_t max_per_server = 4) : m_max(max_per_server) {}
  void put(const std::string& server, std::shared_ptr<SessionTicket> ticket);
  std::shared_ptr<SessionTicket> take(const std::string& server, base::SystemTime now);

 private:
  size_t m_max;
  std::mutex m_mutex;
  std::vector<std::pair<std::string, std::deque<std::shared_ptr<SessionTicket>>>> m_entries;
};

struct ClientConfig {
  std::shared_ptr<const CryptoProvider> provider;
  std::vector<uint16_t> cipher_suites;  // in preference order
  bool enable_tls13 = true;
  bool enable_tls12 = true;
  // Groups in preference order; groups without a key exchange in the provider are left out.
  std::vector<NamedGroup> groups;
  std::vector<std::string> alpn;
  std::shared_ptr<const ServerCertVerifier> verifier;
  std::function<base::SystemTime()> clock = [] { return base::SystemTime::now(); };
  std::shared_ptr<SessionCache> sessions;  // null: no resumption
};

// The seven suites the SDK allows, in its order.
std::vector<uint16_t> default_cipher_suites();
// X25519MLKEM768, X25519, secp256r1, secp384r1.
std::vector<NamedGroup> default_groups();
// Defaults over the crypto library's provider and the given verifier.
ClientConfig default_client_config(std::shared_ptr<const ServerCertVerifier> verifier);

struct ConnectionInfo {
  std::optional<ProtocolVersion> version;
  const CipherSuite* suite = nullptr;
  std::optional<NamedGroup> group;
  std::string alpn;
  bool resumed = false;
  bool retried = false;  // a HelloRetryRequest came
  // The chain the server presented, leaf first, whether or not it verified.
  std::vector<Bytes> peer_chain;
};

// A server could keep a client busy for ever with records that carry nothing the application
// reads: these bound them. "In a row" counts restart with every record of application data.
namespace receive_limits {
inline constexpr size_t change_cipher_specs = 1;  // TLS 1.3's compatibility record, in a handshake
inline constexpr size_t empty_records_in_a_row = 32;
inline constexpr size_t post_handshake_messages_in_a_row = 32;  // NewSessionTicket, KeyUpdate
inline constexpr size_t key_updates_in_a_row = 8;
inline constexpr size_t ignored_alerts_in_a_row = 16;  // user_canceled, and TLS 1.2 warnings
}  // namespace receive_limits

class ClientConnection {
 public:
  ClientConnection(std::shared_ptr<const ClientConfig> config, ServerName server);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Queues the ClientHello. Errors: no usable suite, group or version; the random source.
  [[nodiscard]] std::expected<void, Error> start();
  // Processes received bytes, as many whole records as they complete.
  [[nodiscard]] std::expected<void, Error> receive(ByteView bytes);
  // The same without a copy: the caller reads from the network into `receive_space` (valid until
  // the next call that receives) and hands over the count with `received`.
  std::span<uint8_t> receive_space(size_t size) { return m_reader.space(size); }
  [[nodiscard]] std::expected<void, Error> received(size_t n);
  // The bytes to send now (possibly empty); the connection forgets them.
  Bytes take_output();
  // The same into `out`, whose earlier contents are dropped; the two buffers trade places, so a
  // caller that keeps `out` lets steady traffic run without allocating.
  void take_output_into(Bytes& out) {
    out.clear();
    out.swap(m_output);
  }
  bool has_output() const { return !m_output.empty(); }

  bool handshake_complete() const { return m_state == State::connected || m_state == State::closed; }
  bool failed() const { return m_error.has_value(); }
  // The peer sent close_notify: no more plaintext will come.
  bool peer_closed() const { return m_peer_closed; }

  // Plaintext received so far; copies up to out.size() bytes and returns the count.
  size_t read(std::span<uint8_t> out);
  size_t plaintext_available() const { return m_plaintext_bytes; }
  // The same without a copy: the first piece of plaintext where its record was opened (empty when
  // none is waiting), valid until the next call that receives, reads or consumes; `consume` then
  // drops the first `n` bytes of the plaintext as a read of them would.
  ByteView plaintext_front() const;
  void consume(size_t n);

  // Application data, after the handshake. Errors: closed, or before the handshake completed.
  [[nodiscard]] std::expected<void, Error> write(ByteView data);
  // Queues close_notify; later writes fail.
  void close();
  // TLS 1.3: new write keys, announced with KeyUpdate; `request_peer` asks the server to update
  // its keys too.
  [[nodiscard]] std::expected<void, Error> update_keys(bool request_peer);

  const ConnectionInfo& info() const { return m_info; }
  const Error* error() const { return m_error ? &*m_error : nullptr; }

 private:
  enum class State {
    idle,
    wait_server_hello,
    wait_encrypted_extensions,
    wait_certificate_or_request,
    wait_certificate,
    wait_certificate_verify,
    wait_finished,
    // TLS 1.2
    wait_certificate12,
    wait_server_key_exchange,
    wait_server_hello_done,
    wait_change_cipher_spec12,
    wait_finished12,
    connected,
    closed,
  };

  std::expected<void, Error> fail(Error e);
  std::expected<void, Error> process_record(const Record& record);
  std::expected<void, Error> process_alert(ByteView body);
  std::expected<void, Error> process_handshake(const HandshakeReassembler::Message& m);
  std::expected<void, Error> send_client_hello();
  std::expected<void, Error> on_server_hello(const HandshakeReassembler::Message& m);
  std::expected<void, Error> on_retry_request(const ServerHello& sh, ByteView raw);
  std::expected<void, Error> on_server_hello13(const ServerHello& sh, ByteView raw);
  std::expected<void, Error> on_encrypted_extensions(ByteView body);
  std::expected<void, Error> on_certificate13(ByteView body);
  std::expected<void, Error> verify_chain();
  std::expected<void, Error> on_certificate_verify13(ByteView body);
  std::expected<void, Error> on_finished13(ByteView body);
  std::expected<void, Error> on_post_handshake(const HandshakeReassembler::Message& m);
  std::expected<void, Error> on_server_hello12(const ServerHello& sh, ByteView raw);
  std::expected<void, Error> on_certificate12(ByteView body);
  std::expected<void, Error> on_server_key_exchange12(ByteView body);
  std::expected<void, Error> on_server_hello_done12();
  std::expected<void, Error> on_finished12(ByteView body);
  std::expected<void, Error> send_handshake(HandshakeType type, ByteView body);
  std::expected<void, Error> send_change_cipher_spec();
  std::expected<void, Error> install_write13(ByteView secret);
  std::expected<void, Error> install_read13(ByteView secret);
  void send_alert(AlertDescription alert);
  bool offered_suite(uint16_t id) const;

  std::shared_ptr<const ClientConfig> m_config;
  ServerName m_server;
  State m_state = State::idle;
  std::optional<Error> m_error;
  bool m_peer_closed = false;
  bool m_sent_close = false;
  ConnectionInfo m_info;

  RecordReader m_reader;
  RecordWriter m_writer;
  HandshakeReassembler m_handshake;
  Bytes m_output;
  // Application data not yet read, left where its records were opened in the reader's buffer:
  // the entries from m_plaintext_head on, oldest first. The entries read are dropped together when
  // none is left waiting (so the list is empty exactly when no plaintext waits) or when they are
  // the larger part; steady traffic allocates nothing.
  struct Plaintext {
    uint64_t position;
    size_t length;
  };
  std::vector<Plaintext> m_plaintext;
  size_t m_plaintext_head = 0;
  size_t m_plaintext_bytes = 0;

  ClientHelloParams m_hello;
  std::vector<std::unique_ptr<KeyShare>> m_shares;
  std::shared_ptr<SessionTicket> m_offered_ticket;
  bool m_sent_ccs = false;
  // What a server may send that carries no application data, counted against `receive_limits`.
  size_t m_ccs_received = 0;
  size_t m_empty_in_a_row = 0;
  size_t m_post_handshake_in_a_row = 0;
  size_t m_key_updates_in_a_row = 0;
  size_t m_ignored_alerts_in_a_row = 0;
  bool m_certificate_requested = false;
  Bytes m_request_context;
  Transcript m_transcript;
  std::optional<KeySchedule> m_schedule;
  const CipherSuite* m_suite = nullptr;
  Secret m_client_hs_secret, m_server_hs_secret;
  Secret m_client_ap_secret, m_server_ap_secret;
  Secret m_resumption_secret;
  std::optional<Certificate> m_leaf;
  // TLS 1.2
  std::array<uint8_t, 32> m_server_random{};
  Secret m_master12;
  Bytes m_server_finished_expected;
  std::optional<RecordCipher> m_pending_read12;
};

}  // namespace ovx::tls
