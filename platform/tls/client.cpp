/*
 * Runs the client side of TLS 1.3 and 1.2 without any I/O of its own: the caller feeds received
 * bytes in, sends what take_output returns and reads plaintext that stays in the record reader's
 * buffer. start queues the ClientHello; from then on records pass through process_record, and
 * reassembled handshake messages through process_handshake, where m_state decides what may come
 * next. Handlers extend the transcript and switch record keys in an order the protocol fixes. The
 * first failure is kept in m_error, ends the connection and is returned by later calls to receive,
 * write and update_keys.
 */
#include "platform/tls/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "crypto/interface/tls_prf.hpp"
#include "platform/base/secret.hpp"
#include "platform/tls/detail/wire.hpp"

namespace ovx::tls {

namespace {

// 604,800 seconds, the most RFC 8446 allows. on_post_handshake refuses a longer lifetime instead
// of clamping it.
constexpr uint32_t max_ticket_lifetime = 7 * 24 * 3600;

// Only builds the error value. The alert itself is queued when the error reaches fail.
std::unexpected<Error> alert(AlertDescription a, std::string detail) {
  return std::unexpected(protocol_error(a, std::move(detail)));
}
std::unexpected<Error> unexpected_message(std::string detail) {
  return alert(AlertDescription::unexpected_message, std::move(detail));
}
std::unexpected<Error> illegal(std::string detail) {
  return alert(AlertDescription::illegal_parameter, std::move(detail));
}

// Braced initialisers are evaluated left to right, so `e.kind` and `e.detail` are read before `e`
// is moved into the last field. Keep the move last.
Error certificate_failure(CertError e) {
  Error out{ErrorCode::certificate, alert_for(e.kind), e.detail, std::move(e)};
  return out;
}

bool contains(const std::vector<uint16_t>& v, uint16_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// RFC 8446 section 4.4.3: 64 spaces, the context string, a zero byte, the transcript hash.
Bytes certificate_verify_content(ByteView transcript_hash) {
  constexpr std::string_view context = "TLS 1.3, server CertificateVerify";
  Bytes out;
  // With a 32-byte SHA-256 hash the result is 64 + 33 + 1 + 32 = 130 bytes. The context string
  // names the server's role, so a signature made for a client's CertificateVerify does not fit
  // here.
  detail::Writer w(out);
  for (int i = 0; i < 64; ++i) w.u8(0x20);
  for (char ch : context) w.u8(uint8_t(ch));
  w.u8(0);
  w.bytes(transcript_hash);
  return out;
}

// A traffic secret serves one direction. `sealing` is true for the cipher that goes to the writer
// and false for the reader's.
std::expected<RecordCipher, Error> cipher13(const CipherSuite& suite, ByteView secret, bool sealing) {
  TrafficKeys k = traffic_keys(suite, secret);
  return RecordCipher::tls13(suite, k.key.span(), k.iv.span(), sealing);
}

}  // namespace

// Each server name has one list, oldest ticket first. A new ticket goes to the back and the
// surplus leaves at the front: with m_max at 2, adding t3 to t1, t2 leaves t2, t3.
void SessionCache::put(const std::string& server, std::shared_ptr<SessionTicket> ticket) {
  std::lock_guard lock(m_mutex);
  for (auto& [name, list] : m_entries) {
    if (name != server) continue;
    list.push_back(std::move(ticket));
    while (list.size() > m_max) list.pop_front();
    return;
  }
  m_entries.emplace_back(server, std::deque<std::shared_ptr<SessionTicket>>{std::move(ticket)});
}

// Hands out the newest ticket that is still valid and removes it, so one ticket is not offered
// twice. Expired tickets met on the way are dropped, and one that expires exactly at `now` counts
// as expired. An emptied list stays under its name for put to reuse.
std::shared_ptr<SessionTicket> SessionCache::take(const std::string& server, base::SystemTime now) {
  std::lock_guard lock(m_mutex);
  for (auto& [name, list] : m_entries) {
    if (name != server) continue;
    while (!list.empty()) {
      auto t = std::move(list.back());
      list.pop_back();
      if (now < t->expires) return t;
    }
  }
  return nullptr;
}

// The order here is the order of the offer: start copies the ids in sequence and leaves out those
// of a disabled version.
std::vector<uint16_t> default_cipher_suites() {
  return {suite_id::tls13_aes_256_gcm_sha384,          suite_id::tls13_aes_128_gcm_sha256,
          suite_id::ecdhe_ecdsa_aes_256_gcm_sha384,    suite_id::ecdhe_ecdsa_aes_128_gcm_sha256,
          suite_id::ecdhe_rsa_aes_256_gcm_sha384,      suite_id::ecdhe_rsa_aes_128_gcm_sha256,
          suite_id::ecdhe_rsa_chacha20_poly1305_sha256};
}

// With this list and a provider that has the first two groups, start sends key shares for those
// two only. The other two are merely named, so a server that wants one has to ask with a
// HelloRetryRequest.
std::vector<NamedGroup> default_groups() {
  return {NamedGroup::x25519mlkem768, NamedGroup::x25519, NamedGroup::secp256r1, NamedGroup::secp384r1};
}

// A null `verifier` is not refused here; the handshake then fails in verify_chain, before any
// certificate is accepted.
ClientConfig default_client_config(std::shared_ptr<const ServerCertVerifier> verifier) {
  ClientConfig c;
  c.provider = default_provider();
  c.cipher_suites = default_cipher_suites();
  c.groups = default_groups();
  c.verifier = std::move(verifier);
  return c;
}

ClientConnection::ClientConnection(std::shared_ptr<const ClientConfig> config, ServerName server)
    : m_config(std::move(config)), m_server(std::move(server)) {}

ClientConnection::~ClientConnection() = default;

// Records the first error only; a later call leaves m_error and the output alone and returns its
// own argument. The alert is queued before the state changes. An error that came from the peer's
// alert, or one that says the connection is closed, is not answered with an alert.
std::expected<void, Error> ClientConnection::fail(Error e) {
  if (!m_error) {
    if (e.code != ErrorCode::peer_alert && e.code != ErrorCode::closed) send_alert(e.alert);
    m_error = e;
    m_state = State::closed;
  }
  return std::unexpected(std::move(e));
}

// Level 1 (warning) goes with close_notify and level 2 (fatal) with the rest. The writer uses
// whatever keys are installed at this moment. A failed write is ignored, since both callers are
// ending the connection.
void ClientConnection::send_alert(AlertDescription a) {
  const uint8_t body[2] = {uint8_t(a == AlertDescription::close_notify ? 1 : 2), uint8_t(a)};
  (void)m_writer.write(ContentType::alert, body, m_output);
}

bool ClientConnection::offered_suite(uint16_t id) const { return contains(m_hello.cipher_suites, id); }

Bytes ClientConnection::take_output() { return std::exchange(m_output, {}); }

// Copies first and consumes afterwards, because consume lets the reader drop the bytes being
// copied. With pieces of 10 and 20 bytes and room for 15, it takes 10 + 5 and leaves 15 in the
// second piece. It returns 0 when nothing is waiting.
size_t ClientConnection::read(std::span<uint8_t> out) {
  size_t n = 0;
  for (auto p = m_plaintext.begin() + m_plaintext_head; n < out.size() && p != m_plaintext.end(); ++p) {
    const size_t take = std::min(out.size() - n, p->length);
    std::memcpy(out.data() + n, m_reader.at(p->position), take);
    n += take;
  }
  consume(n);
  return n;
}

ByteView ClientConnection::plaintext_front() const {
  // This test is enough to make the index below valid: consume clears the vector as soon as the
  // head reaches its end. The view covers the first piece only, so a caller repeats
  // plaintext_front and consume to see the rest.
  if (m_plaintext.empty()) return {};
  const Plaintext& p = m_plaintext[m_plaintext_head];
  return {m_reader.at(p.position), p.length};
}

void ClientConnection::consume(size_t n) {
  // m_plaintext_bytes is the sum of the lengths from the head on, so clamping to it keeps the loop
  // below from running past the last piece.
  n = std::min(n, m_plaintext_bytes);
  m_plaintext_bytes -= n;
  while (n > 0) {
    Plaintext& p = m_plaintext[m_plaintext_head];
    const size_t take = std::min(n, p.length);
    p.position += take;
    p.length -= take;
    n -= take;
    if (p.length == 0) ++m_plaintext_head;
  }
  if (m_plaintext_head == m_plaintext.size()) {
    m_plaintext.clear();
    m_plaintext_head = 0;
    m_reader.keep_none();
    return;
  }
  // Erases the used front only once it is at least half of the vector, which keeps the cost per
  // piece constant on average. Of 10 pieces, the first four stay in place when used up; the fifth
  // triggers an erase of five.
  if (2 * m_plaintext_head >= m_plaintext.size()) {
    m_plaintext.erase(m_plaintext.begin(), m_plaintext.begin() + ptrdiff_t(m_plaintext_head));
    m_plaintext_head = 0;
  }
  // The remaining pieces are positions in the reader's buffer, not copies, so it must keep
  // everything from the first unread byte.
  m_reader.keep_from(m_plaintext[m_plaintext_head].position);
}

// Fills m_hello once. A HelloRetryRequest later edits the same object and sends it again, so the
// random and the session id are equal in both hellos. A second call returns an error but leaves
// the running connection as it is.
std::expected<void, Error> ClientConnection::start() {
  if (m_state != State::idle)
    return std::unexpected(Error{ErrorCode::closed, AlertDescription::internal_error, "already started", {}});
  const ClientConfig& cfg = *m_config;
  const CryptoProvider& provider = *cfg.provider;
  m_hello.offer_tls13 = cfg.enable_tls13;
  m_hello.offer_tls12 = cfg.enable_tls12;
  for (uint16_t id : cfg.cipher_suites) {
    const CipherSuite* s = find_cipher_suite(id);
    // Unknown ids are skipped without an error. What ends up in m_hello is the list that
    // offered_suite checks the server's choice against.
    if (!s) continue;
    if ((s->version == ProtocolVersion::tls13 && cfg.enable_tls13) ||
        (s->version == ProtocolVersion::tls12 && cfg.enable_tls12))
      m_hello.cipher_suites.push_back(id);
  }
  // Groups the provider lacks are left out, which is why later calls of find on an offered group
  // use the result without a null check.
  for (NamedGroup g : cfg.groups)
    if (provider.find(g)) m_hello.groups.push_back(uint16_t(g));
  if (m_hello.cipher_suites.empty()) return fail(internal_error("no usable cipher suites configured"));
  if (m_hello.groups.empty()) return fail(internal_error("no key exchange groups available"));
  if (!cfg.enable_tls13 && !cfg.enable_tls12) return fail(internal_error("no protocol version enabled"));
  if (auto r = provider.random(m_hello.random); !r) return fail(r.error());
  // A session id that is not empty puts TLS 1.3 into its middlebox compatibility mode. The server
  // has to echo it, and the TLS 1.3 hello handlers compare the echo.
  m_hello.session_id.resize(32);
  if (auto r = provider.random(m_hello.session_id); !r) return fail(r.error());
  // An IP address is not sent as a server name. The empty string also marks the extension as not
  // offered, so a server_name reply is then refused.
  m_hello.server_name = m_server.is_ip() ? std::string() : m_server.dns();
  m_hello.alpn = cfg.alpn;
  if (cfg.enable_tls13) {
    // Shares for the hybrid and X25519 at once when both are there, else for the first group.
    std::vector<NamedGroup> share_groups;
    for (NamedGroup g : {NamedGroup::x25519mlkem768, NamedGroup::x25519})
      if (contains(m_hello.groups, uint16_t(g))) share_groups.push_back(g);
    if (share_groups.empty()) share_groups.push_back(NamedGroup(m_hello.groups.front()));
    for (NamedGroup g : share_groups) {
      auto share = provider.find(g)->generate();
      if (!share) return fail(share.error());
      m_hello.key_shares.push_back({uint16_t(g), Bytes((*share)->public_key().begin(), (*share)->public_key().end())});
      // m_shares keeps the private halves; the server's reply is matched to one of them by its
      // group.
      m_shares.push_back(std::move(*share));
    }
    if (cfg.sessions && !m_server.is_ip()) {
      const base::SystemTime now = cfg.clock();
      // take has already removed the ticket from the cache, so one whose suite is not on offer is
      // dropped here and not put back.
      m_offered_ticket = cfg.sessions->take(m_server.dns(), now);
      if (m_offered_ticket && !offered_suite(m_offered_ticket->cipher_suite)) m_offered_ticket.reset();
    }
  }
  return send_client_hello();
}

// Used for the first hello and again after a HelloRetryRequest. The PSK binder is computed over
// the hello that carries it, so the message is encoded with room for the binder, hashed up to that
// point and then patched in place.
std::expected<void, Error> ClientConnection::send_client_hello() {
  // Only the hello sent from start finds the state idle. Its record carries version 0x0301 and the
  // second one 0x0303, which RFC 8446 permits for the sake of old servers.
  const bool first = !m_transcript.has_hash() && m_state == State::idle;
  if (m_offered_ticket) {
    const CipherSuite* s = find_cipher_suite(m_offered_ticket->cipher_suite);
    auto age = m_config->clock().duration_since(m_offered_ticket->received);
    // A clock that went back gives age 0. The cast in the next line wraps modulo 2^32, as the RFC
    // asks: an age of 32 ms with an age_add of 0xFFFFFFF0 is sent as 16.
    const uint64_t age_ms = age && !age->is_negative() ? uint64_t(age->total_millis()) : 0;
    m_hello.psk = PskOffer{m_offered_ticket->ticket, uint32_t(age_ms + m_offered_ticket->age_add), s->hash->output_len};
  } else {
    m_hello.psk.reset();
  }
  Bytes ch = encode_client_hello(m_hello);
  if (m_hello.psk) {
    const CipherSuite* s = find_cipher_suite(m_offered_ticket->cipher_suite);
    KeySchedule early(*s->hash, m_offered_ticket->psk.span());
    Secret binder_key = early.resumption_binder_key();
    // Leaves out the whole binders list, length fields included: for one 32-byte binder that is 2
    // + 1 + 32 = 35 bytes.
    ByteView truncated(ch.data(), ch.size() - binders_len(s->hash->output_len));
    auto th = m_transcript.hash_with(*s->hash, truncated);
    Secret binder = finished_verify_data(*s->hash, binder_key.span(), th);
    set_psk_binder(ch, binder.span());
  }
  // Must follow the patching of the binder, so that the transcript holds exactly the bytes that
  // are sent.
  m_transcript.add(ch);
  if (auto w = m_writer.write(ContentType::handshake, ch, m_output, first ? 0x0301 : 0x0303); !w)
    return fail(w.error());
  m_state = State::wait_server_hello;
  return {};
}

std::expected<void, Error> ClientConnection::receive(ByteView bytes) {
  if (m_error) return std::unexpected(*m_error);
  m_reader.feed(bytes);
  return received(0);
}

// Handles complete records until the reader needs more bytes, a record fails or the peer closes.
// Errors from the handlers pass through fail here, which is where their alert is queued. receive
// ends up here too, with 0, because feed has already added its bytes.
std::expected<void, Error> ClientConnection::received(size_t n) {
  if (m_error) return std::unexpected(*m_error);
  m_reader.commit(n);
  for (;;) {
    auto rec = m_reader.next();
    if (!rec) return fail(rec.error());
    if (!*rec) return {};
    if (auto r = process_record(**rec); !r) return fail(r.error());
    if (m_peer_closed) return {};
  }
}

std::expected<void, Error> ClientConnection::process_record(const Record& record) {
  // A reassembler that is not empty holds part of a message, whose rest must come in the next
  // record. Even an alert is refused in between.
  if (record.type != ContentType::handshake && !m_handshake.empty())
    return unexpected_message("record interleaved with a fragmented handshake message");
  // The counters bound traffic that brings nothing forward. Only application data with content
  // resets them, so a peer that mixes empty records, KeyUpdates, tickets and ignored alerts still
  // reaches a limit.
  if (record.fragment.empty()) {
    if (++m_empty_in_a_row > receive_limits::empty_records_in_a_row)
      return unexpected_message("too many empty records in a row");
  } else if (record.type == ContentType::application_data) {
    m_empty_in_a_row = m_post_handshake_in_a_row = m_key_updates_in_a_row = m_ignored_alerts_in_a_row = 0;
  }
  switch (record.type) {
    case ContentType::alert:
      return process_alert(record.fragment);
    case ContentType::change_cipher_spec: {
      if (record.fragment.size() != 1 || record.fragment[0] != 1)
        return unexpected_message("malformed change_cipher_spec");
      // In TLS 1.2 this record marks the switch of the server's keys. The read cipher was prepared
      // in on_server_hello_done12 and is installed only now, because the server's next record, its
      // Finished, is the first protected one.
      if (m_state == State::wait_change_cipher_spec12) {
        std::optional<RecordCipher> cipher = std::move(m_pending_read12);
        m_pending_read12.reset();
        m_reader.set_cipher(std::move(*cipher));
        m_state = State::wait_finished12;
        return {};
      }
      // TLS 1.3 middlebox compatibility: tolerated, unprotected, during the handshake only.
      const bool tls13_handshake = m_info.version == ProtocolVersion::tls13 && !handshake_complete();
      // While a ServerHello is awaited, the transcript has a hash only if a HelloRetryRequest was
      // handled. m_info.version is not set yet at that point, so this second condition is needed.
      const bool before_version = m_state == State::wait_server_hello && m_transcript.has_hash();
      if ((tls13_handshake || before_version) && ++m_ccs_received > receive_limits::change_cipher_specs)
        return unexpected_message("a second change_cipher_spec");
      if (tls13_handshake || before_version) return {};
      return unexpected_message("unexpected change_cipher_spec");
    }
    case ContentType::handshake: {
      m_handshake.feed(record.fragment);
      // One record can hold several messages and one message can span records. A handler may
      // switch keys in the middle of this loop, which is why those that do so first check that the
      // reassembler is empty.
      for (;;) {
        auto m = m_handshake.next();
        if (!m) return std::unexpected(m.error());
        if (!*m) return {};
        if (auto r = process_handshake(**m); !r) return r;
        if (m_error) return std::unexpected(*m_error);
      }
    }
    case ContentType::application_data:
      // After a local close the peer may still be sending, so its data is accepted as long as no
      // error ended the connection.
      if (m_state != State::connected && !(m_state == State::closed && m_sent_close && !m_error))
        return unexpected_message("application data before the handshake completed");
      if (!record.fragment.empty()) {
        // The plaintext stays in the reader's buffer and the queue stores where it lies. The first
        // piece makes the reader keep everything from there on; later pieces lie behind it and
        // need no call of their own.
        if (m_plaintext.empty()) m_reader.keep_from(m_reader.position_of(record.fragment.data()));
        m_plaintext.push_back({m_reader.position_of(record.fragment.data()), record.fragment.size()});
        m_plaintext_bytes += record.fragment.size();
      }
      return {};
  }
  return unexpected_message("unknown content type");
}

// close_notify only sets a flag, so this side can go on writing. A fatal alert stores m_error
// here, and fail then finds it set and sends nothing in reply.
std::expected<void, Error> ClientConnection::process_alert(ByteView body) {
  if (body.size() != 2) return std::unexpected(decode_error("malformed alert"));
  const auto desc = AlertDescription(body[1]);
  if (desc == AlertDescription::close_notify) {
    m_peer_closed = true;
    return {};
  }
  const bool tls12 = m_info.version == ProtocolVersion::tls12;
  // user_canceled is ignored in both versions. The warning level counts only under TLS 1.2; in TLS
  // 1.3 other alerts end the connection whatever level they carry.
  if (desc == AlertDescription::user_canceled || (tls12 && body[0] == 1)) {  // warnings
    // Ignored, but not for ever: a peer could otherwise keep the client busy with nothing else.
    if (++m_ignored_alerts_in_a_row > receive_limits::ignored_alerts_in_a_row)
      return unexpected_message("too many ignored alerts in a row");
    return {};
  }
  Error e{ErrorCode::peer_alert, desc, alert_name(body[1]), std::nullopt};
  m_error = e;
  m_state = State::closed;
  return std::unexpected(e);
}

// The point at which a message enters the transcript matters. CertificateVerify and Finished prove
// the transcript before them, so they are checked first and added afterwards. ServerHello is added
// by its handler, because the hash function is known only once the suite is.
std::expected<void, Error> ClientConnection::process_handshake(const HandshakeReassembler::Message& m) {
  switch (m_state) {
    case State::wait_server_hello:
      if (m.type != HandshakeType::server_hello) return unexpected_message("expected ServerHello");
      return on_server_hello(m);
    case State::wait_encrypted_extensions:
      if (m.type != HandshakeType::encrypted_extensions) return unexpected_message("expected EncryptedExtensions");
      m_transcript.add(m.raw);
      return on_encrypted_extensions(m.body);
    case State::wait_certificate_or_request:
      if (m.type == HandshakeType::certificate_request) {
        auto cr = parse_certificate_request13(m.body);
        if (!cr) return std::unexpected(cr.error());
        m_transcript.add(m.raw);
        m_certificate_requested = true;
        m_request_context = std::move(cr->context);
        m_state = State::wait_certificate;
        return {};
      }
      // The request is optional in TLS 1.3. Without one, the message at hand has to be the
      // Certificate itself.
      [[fallthrough]];
    case State::wait_certificate:
      if (m.type != HandshakeType::certificate) return unexpected_message("expected Certificate");
      m_transcript.add(m.raw);
      return on_certificate13(m.body);
    case State::wait_certificate_verify:
      if (m.type != HandshakeType::certificate_verify) return unexpected_message("expected CertificateVerify");
      if (auto r = on_certificate_verify13(m.body); !r) return r;
      m_transcript.add(m.raw);
      m_state = State::wait_finished;
      return {};
    case State::wait_finished:
      if (m.type != HandshakeType::finished) return unexpected_message("expected Finished");
      if (auto r = on_finished13(m.body); !r) return r;
      return {};
    case State::wait_certificate12:
      if (m.type != HandshakeType::certificate) return unexpected_message("expected Certificate");
      m_transcript.add(m.raw);
      return on_certificate12(m.body);
    case State::wait_server_key_exchange:
      if (m.type != HandshakeType::server_key_exchange) return unexpected_message("expected ServerKeyExchange");
      m_transcript.add(m.raw);
      return on_server_key_exchange12(m.body);
    case State::wait_server_hello_done:
      if (m.type == HandshakeType::certificate_request) {
        // The state stays the same after a TLS 1.2 request, so the flag is what refuses a second
        // one. In TLS 1.3 the change of state does that.
        if (m_certificate_requested) return unexpected_message("second CertificateRequest");
        m_transcript.add(m.raw);
        m_certificate_requested = true;
        return {};
      }
      if (m.type != HandshakeType::server_hello_done) return unexpected_message("expected ServerHelloDone");
      if (!m.body.empty()) return std::unexpected(decode_error("ServerHelloDone is not empty"));
      m_transcript.add(m.raw);
      return on_server_hello_done12();
    case State::wait_finished12:
      if (m.type != HandshakeType::finished) return unexpected_message("expected Finished");
      // Not added to the transcript: in this handshake the server's Finished comes last and
      // nothing is derived after it.
      return on_finished12(m.body);
    case State::connected:
      return on_post_handshake(m);
    case State::wait_change_cipher_spec12:
      return unexpected_message("expected ChangeCipherSpec");
    case State::idle:
    case State::closed:
      break;
  }
  return unexpected_message("handshake message in the wrong state");
}

// legacy_version cannot tell the versions apart, since a TLS 1.3 server also sends 0x0303 there
// and puts 0x0304 into supported_versions. A hello without that extension is therefore TLS 1.2 or
// refused.
std::expected<void, Error> ClientConnection::on_server_hello(const HandshakeReassembler::Message& m) {
  auto sh = parse_server_hello(m.body);
  if (!sh) return std::unexpected(sh.error());
  if (!sh->selected_version) {
    if (sh->is_retry_request) return illegal("HelloRetryRequest without supported_versions");
    if (sh->legacy_version == 0x0303 && m_hello.offer_tls12) return on_server_hello12(*sh, m.raw);
    return alert(AlertDescription::protocol_version, "the server does not speak an enabled version");
  }
  if (*sh->selected_version != 0x0304 || !m_hello.offer_tls13 || sh->legacy_version != 0x0303)
    return illegal("the server selected a version that was not offered");
  if (sh->is_retry_request) return on_retry_request(*sh, m.raw);
  return on_server_hello13(*sh, m.raw);
}

std::expected<void, Error> ClientConnection::on_retry_request(const ServerHello& sh, ByteView raw) {
  if (m_info.retried) return unexpected_message("second HelloRetryRequest");
  const CipherSuite* suite = find_cipher_suite(sh.cipher_suite);
  if (!suite || suite->version != ProtocolVersion::tls13 || !offered_suite(sh.cipher_suite))
    return illegal("HelloRetryRequest selects a suite that was not offered");
  if (!std::ranges::equal(sh.session_id_echo, m_hello.session_id)) return illegal("session id not echoed");
  for (const Extension& e : sh.extensions)
    if (e.type != ext::supported_versions && e.type != ext::key_share && e.type != ext::cookie)
      return alert(AlertDescription::unsupported_extension, "unexpected extension in HelloRetryRequest");
  if (!sh.retry_group && !sh.cookie) return illegal("HelloRetryRequest changes nothing");
  m_info.retried = true;
  // Kept so that on_server_hello13 can insist on the same suite in the final ServerHello.
  m_suite = suite;
  m_transcript.set_hash(*suite->hash);
  // RFC 8446 puts a synthetic message with the hash of the first ClientHello in its place. This
  // needs the hash function set, and has to happen before the HelloRetryRequest is added.
  m_transcript.replace_with_message_hash();
  m_transcript.add(raw);
  if (sh.retry_group) {
    const uint16_t g = *sh.retry_group;
    if (!contains(m_hello.groups, g)) return illegal("HelloRetryRequest asks for a group that was not offered");
    for (const auto& s : m_shares)
      if (uint16_t(s->group()) == g) return illegal("HelloRetryRequest asks for a group already shared");
    auto share = m_config->provider->find(NamedGroup(g))->generate();
    if (!share) return std::unexpected(share.error());
    // With the earlier shares gone, the server can only answer with the group it asked for. If it
    // sent just a cookie, the old shares stay in use.
    m_shares.clear();
    m_shares.push_back(std::move(*share));
    m_hello.key_shares = {{g, Bytes(m_shares[0]->public_key().begin(), m_shares[0]->public_key().end())}};
  }
  m_hello.cookie = sh.cookie;
  if (m_offered_ticket) {
    const CipherSuite* ts = find_cipher_suite(m_offered_ticket->cipher_suite);
    // A PSK is tied to the hash of the suite it came from. If the ticket belongs to a SHA-256
    // suite and the server now picks a SHA-384 one, the second hello goes out without a PSK.
    if (ts->hash->id != suite->hash->id) m_offered_ticket.reset();
  }
  if (auto r = send_change_cipher_spec(); !r) return r;
  return send_client_hello();
}

// Checks the answer against the offer, then derives both handshake secrets from the transcript up
// to and including ServerHello. Only the read key is installed here. The write key waits for
// on_finished13, as the client has nothing to protect before its own last flight.
std::expected<void, Error> ClientConnection::on_server_hello13(const ServerHello& sh, ByteView raw) {
  const CipherSuite* suite = find_cipher_suite(sh.cipher_suite);
  if (!suite || suite->version != ProtocolVersion::tls13 || !offered_suite(sh.cipher_suite))
    return illegal("ServerHello selects a suite that was not offered");
  if (m_info.retried && suite != m_suite) return illegal("ServerHello changes the suite of the HelloRetryRequest");
  if (!std::ranges::equal(sh.session_id_echo, m_hello.session_id)) return illegal("session id not echoed");
  for (const Extension& e : sh.extensions) {
    if (e.type == ext::supported_versions || e.type == ext::key_share) continue;
    if (e.type == ext::pre_shared_key && m_hello.psk) continue;
    return alert(AlertDescription::unsupported_extension, "unexpected extension in ServerHello");
  }
  if (!sh.key_share) return alert(AlertDescription::missing_extension, "ServerHello without key_share");
  KeyShare* share = nullptr;
  for (const auto& s : m_shares)
    if (uint16_t(s->group()) == sh.key_share->group) share = s.get();
  if (!share) return illegal("ServerHello key share for a group that was not shared");
  Secret psk;
  if (sh.selected_identity) {
    // One ticket at most is offered, so 0 is the only index the server can rightly select.
    if (*sh.selected_identity != 0 || !m_offered_ticket)
      return illegal("the server selected a PSK that was not offered");
    const CipherSuite* ts = find_cipher_suite(m_offered_ticket->cipher_suite);
    if (ts->hash->id != suite->hash->id) return illegal("the PSK's hash differs from the suite's");
    // `psk` stays empty in a full handshake; the key schedule is started from it either way.
    psk = Secret(m_offered_ticket->psk.span());
    m_info.resumed = true;
  }
  m_suite = suite;
  m_info.version = ProtocolVersion::tls13;
  m_info.suite = suite;
  m_info.group = share->group();
  // After a HelloRetryRequest the hash is already set and the transcript already rewritten for it.
  if (!m_transcript.has_hash()) m_transcript.set_hash(*suite->hash);
  m_transcript.add(raw);
  auto shared = share->agree(sh.key_share->key_exchange);
  if (!shared) return std::unexpected(shared.error());
  m_shares.clear();
  m_schedule.emplace(*suite->hash, psk.span());
  m_schedule->enter_handshake(shared->span());
  auto th = m_transcript.current();
  m_client_hs_secret = m_schedule->derive("c hs traffic", th);
  m_server_hs_secret = m_schedule->derive("s hs traffic", th);
  // Leftover bytes arrived under the old keys. They must not be taken for messages protected by
  // the new ones, so a key change is allowed only at a message boundary.
  if (!m_handshake.empty()) return unexpected_message("handshake data across a key change");
  if (auto r = install_read13(m_server_hs_secret.span()); !r) return r;
  m_state = State::wait_encrypted_extensions;
  return {};
}

std::expected<void, Error> ClientConnection::install_read13(ByteView secret) {
  auto c = cipher13(*m_suite, secret, false);
  if (!c) return std::unexpected(c.error());
  m_reader.set_cipher(std::move(*c));
  return {};
}

std::expected<void, Error> ClientConnection::install_write13(ByteView secret) {
  auto c = cipher13(*m_suite, secret, true);
  if (!c) return std::unexpected(c.error());
  m_writer.set_cipher(std::move(*c));
  return {};
}

// The server may only answer what the hello offered. supported_groups is let through as
// information and not used. Known extensions that belong to other messages give illegal_parameter,
// unknown ones unsupported_extension.
std::expected<void, Error> ClientConnection::on_encrypted_extensions(ByteView body) {
  auto ee = parse_encrypted_extensions(body);
  if (!ee) return std::unexpected(ee.error());
  for (const Extension& e : ee->extensions) {
    switch (e.type) {
      case ext::alpn:
        if (m_hello.alpn.empty()) return alert(AlertDescription::unsupported_extension, "ALPN was not offered");
        break;
      case ext::server_name:
        if (m_hello.server_name.empty())
          return alert(AlertDescription::unsupported_extension, "server_name was not offered");
        break;
      case ext::supported_groups:
        break;
      case ext::key_share:
      case ext::pre_shared_key:
      case ext::supported_versions:
      case ext::signature_algorithms:
      case ext::cookie:
      case ext::psk_key_exchange_modes:
      case ext::extended_master_secret:
      case ext::ec_point_formats:
      case ext::renegotiation_info:
        return illegal("extension not allowed in EncryptedExtensions");
      default:
        return alert(AlertDescription::unsupported_extension, "unexpected extension in EncryptedExtensions");
    }
  }
  if (ee->alpn) {
    if (std::find(m_hello.alpn.begin(), m_hello.alpn.end(), *ee->alpn) == m_hello.alpn.end())
      return illegal("the server selected an ALPN protocol that was not offered");
    m_info.alpn = *ee->alpn;
  }
  // Knowledge of the PSK already authenticates a resuming server, so no certificate follows and
  // Finished is next.
  m_state = m_info.resumed ? State::wait_finished : State::wait_certificate_or_request;
  return {};
}

// Shared by both versions. Entry 0 is the leaf, and the rest go to the verifier in the order the
// server sent them. m_leaf is set only after the chain was accepted, so the signature checks that
// follow use a key from an accepted certificate.
std::expected<void, Error> ClientConnection::verify_chain() {
  if (m_info.peer_chain.empty()) return std::unexpected(decode_error("the server sent no certificate"));
  std::vector<ByteView> intermediates;
  for (size_t i = 1; i < m_info.peer_chain.size(); ++i) intermediates.push_back(m_info.peer_chain[i]);
  auto leaf = Certificate::parse(m_info.peer_chain[0]);
  if (!leaf) return std::unexpected(certificate_failure(leaf.error()));
  if (!m_config->verifier) return std::unexpected(internal_error("no certificate verifier configured"));
  auto ok = m_config->verifier->verify_server_cert(m_info.peer_chain[0], intermediates, m_server, m_config->clock());
  if (!ok) return std::unexpected(certificate_failure(ok.error()));
  m_leaf = std::move(*leaf);
  return {};
}

std::expected<void, Error> ClientConnection::on_certificate13(ByteView body) {
  auto c = parse_certificate13(body);
  if (!c) return std::unexpected(c.error());
  if (!c->context.empty()) return illegal("server Certificate with a request context");
  for (const CertificateEntry& e : c->entries) {
    if (!e.extensions.empty())
      return alert(AlertDescription::unsupported_extension, "certificate extensions were not requested");
    m_info.peer_chain.emplace_back(e.der.begin(), e.der.end());
  }
  if (auto r = verify_chain(); !r) return r;
  m_state = State::wait_certificate_verify;
  return {};
}

std::expected<void, Error> ClientConnection::on_certificate_verify13(ByteView body) {
  auto cv = parse_certificate_verify(body);
  if (!cv) return std::unexpected(cv.error());
  const auto scheme = SignatureScheme(cv->scheme);
  if (!allowed_in_tls13_handshake(scheme)) return illegal("CertificateVerify with a scheme that was not offered");
  // The transcript must still end with the server's Certificate here, since that is what the
  // server signed.
  Bytes content = certificate_verify_content(m_transcript.current());
  auto ok = m_config->verifier->verify_signature(*m_leaf, scheme, content, cv->signature, ProtocolVersion::tls13);
  if (!ok) return std::unexpected(certificate_failure(ok.error()));
  return {};
}

// The order of steps is the protocol's: check Finished against the transcript before it, add it,
// derive the application secrets, switch reading, send the client's flight under the handshake
// key, and switch writing last.
std::expected<void, Error> ClientConnection::on_finished13(ByteView body) {
  const auto& hash = *m_suite->hash;
  Secret expected = finished_verify_data(hash, m_server_hs_secret.span(), m_transcript.current());
  if (body.size() != expected.size() || !base::constant_time_equal(body, expected.span()))
    return alert(AlertDescription::decrypt_error, "the server's Finished does not verify");
  // `body` must be a view into the complete message, because the 4-byte header (type and 24-bit
  // length) is read from right in front of it. A 32-byte Finished adds 36 bytes.
  m_transcript.add(std::span<const uint8_t>(body.data() - 4, body.size() + 4));
  m_schedule->enter_master();
  auto th = m_transcript.current();
  m_client_ap_secret = m_schedule->derive("c ap traffic", th);
  m_server_ap_secret = m_schedule->derive("s ap traffic", th);
  if (!m_handshake.empty()) return unexpected_message("handshake data across a key change");
  if (auto r = install_read13(m_server_ap_secret.span()); !r) return r;
  // Has to come before the write key is installed, since send_change_cipher_spec does nothing once
  // the writer is protected.
  if (auto r = send_change_cipher_spec(); !r) return r;
  if (auto r = install_write13(m_client_hs_secret.span()); !r) return r;
  if (m_certificate_requested) {
    // No client certificate: an empty list under the request's context.
    Bytes cert;
    detail::Writer w(cert);
    // With an empty context the body is four zero bytes: a one-byte length and a three-byte
    // length.
    w.vec(1, m_request_context);
    w.u24(0);
    if (auto r = send_handshake(HandshakeType::certificate, cert); !r) return r;
  }
  Secret fin = finished_verify_data(hash, m_client_hs_secret.span(), m_transcript.current());
  if (auto r = send_handshake(HandshakeType::finished, fin.span()); !r) return r;
  // This secret covers the client's Finished too, so it can be derived only after send_handshake
  // has added that message.
  m_resumption_secret = m_schedule->derive("res master", m_transcript.current());
  if (auto r = install_write13(m_client_ap_secret.span()); !r) return r;
  m_state = State::connected;
  return {};
}

// Adds the message to the transcript as well as sending it. update_keys bypasses this, because
// messages after the handshake are not part of the transcript.
std::expected<void, Error> ClientConnection::send_handshake(HandshakeType type, ByteView body) {
  Bytes msg;
  append_handshake(msg, type, body);
  m_transcript.add(msg);
  return m_writer.write(ContentType::handshake, msg, m_output);
}

std::expected<void, Error> ClientConnection::send_change_cipher_spec() {
  // Sent once at most: after a HelloRetryRequest it has already gone out before the second hello.
  // The TLS 1.2 path writes its own and does not come through here.
  if (m_sent_ccs || m_writer.protected_()) return {};
  m_sent_ccs = true;
  const uint8_t one[1] = {1};
  return m_writer.write(ContentType::change_cipher_spec, one, m_output);
}

std::expected<void, Error> ClientConnection::on_post_handshake(const HandshakeReassembler::Message& m) {
  if (++m_post_handshake_in_a_row > receive_limits::post_handshake_messages_in_a_row)
    return unexpected_message("too many handshake messages after the handshake without application data");
  if (m_info.version == ProtocolVersion::tls12) {
    if (m.type == HandshakeType(0) && m.body.empty()) {
      // HelloRequest: renegotiation is refused with a warning (RFC 5746 section 4.5).
      const uint8_t body[2] = {1, uint8_t(AlertDescription::no_renegotiation)};
      return m_writer.write(ContentType::alert, body, m_output);
    }
    return unexpected_message("handshake message after the handshake");
  }
  switch (m.type) {
    case HandshakeType::new_session_ticket: {
      auto t = parse_new_session_ticket13(m.body);
      if (!t) return std::unexpected(t.error());
      if (t->lifetime > max_ticket_lifetime) return illegal("ticket lifetime over seven days");
      // Reached only after parsing, so a malformed ticket is an error even when no cache is
      // configured. A lifetime of 0 asks the client to discard the ticket at once.
      if (!m_config->sessions || m_server.is_ip() || t->lifetime == 0) return {};
      auto ticket = std::make_shared<SessionTicket>();
      ticket->cipher_suite = m_suite->id;
      // The nonce gives each ticket its own PSK although all come from one resumption secret.
      ticket->psk = resumption_psk(*m_suite->hash, m_resumption_secret.span(), t->nonce);
      ticket->ticket.assign(t->ticket.begin(), t->ticket.end());
      ticket->age_add = t->age_add;
      ticket->received = m_config->clock();
      // If the sum overflows, the ticket expires at the moment it was received and take will drop
      // it.
      ticket->expires = ticket->received.checked_add(base::Duration::seconds(t->lifetime)).value_or(ticket->received);
      m_config->sessions->put(m_server.dns(), std::move(ticket));
      return {};
    }
    case HandshakeType::key_update: {
      if (++m_key_updates_in_a_row > receive_limits::key_updates_in_a_row)
        return unexpected_message("too many KeyUpdates without application data");
      auto request = parse_key_update(m.body);
      if (!request) return std::unexpected(request.error());
      if (!m_handshake.empty()) return unexpected_message("handshake data across a key change");
      m_server_ap_secret = next_traffic_secret(*m_suite->hash, m_server_ap_secret.span());
      if (auto r = install_read13(m_server_ap_secret.span()); !r) return r;
      // The reply does not ask for another update, or the two sides would go on answering each
      // other. After a local close nothing more may be sent, so only the read key moves on.
      if (*request && !m_sent_close) return update_keys(false);
      return {};
    }
    default:
      return unexpected_message("handshake message after the handshake");
  }
}

std::expected<void, Error> ClientConnection::update_keys(bool request_peer) {
  if (m_error) return std::unexpected(*m_error);
  if (m_state != State::connected || m_info.version != ProtocolVersion::tls13)
    return std::unexpected(
        Error{ErrorCode::closed, AlertDescription::internal_error, "no TLS 1.3 connection to update", {}});
  const uint8_t body[1] = {uint8_t(request_peer ? 1 : 0)};
  Bytes msg;
  append_handshake(msg, HandshakeType::key_update, body);
  // The KeyUpdate itself goes out under the old key, and the first record after it uses the new
  // one. Deriving the next secret before this write would leave the peer unable to read the
  // message.
  if (auto w = m_writer.write(ContentType::handshake, msg, m_output); !w) return fail(w.error());
  m_client_ap_secret = next_traffic_secret(*m_suite->hash, m_client_ap_secret.span());
  if (auto r = install_write13(m_client_ap_secret.span()); !r) return fail(r.error());
  return {};
}

std::expected<void, Error> ClientConnection::write(ByteView data) {
  if (m_error) return std::unexpected(*m_error);
  // Calling too early or after close returns an error but does not store it, so a handshake in
  // progress goes on.
  if (m_state != State::connected)
    return std::unexpected(Error{ErrorCode::closed,
                                 AlertDescription::internal_error,
                                 m_sent_close ? "the connection was closed" : "the handshake is not complete",
                                 {}});
  if (auto w = m_writer.write(ContentType::application_data, data, m_output); !w) return fail(w.error());
  return {};
}

// Repeated calls do nothing, nor does a call after an error. m_error stays unset, which lets
// process_record tell a local close from a failure and still accept the peer's data.
void ClientConnection::close() {
  if (m_sent_close || m_error) return;
  m_sent_close = true;
  send_alert(AlertDescription::close_notify);
  m_state = State::closed;
}

// TLS 1.2 ------------------------------------------------------------------------------------

std::expected<void, Error> ClientConnection::on_server_hello12(const ServerHello& sh, ByteView raw) {
  const CipherSuite* suite = find_cipher_suite(sh.cipher_suite);
  if (!suite || suite->version != ProtocolVersion::tls12 || !offered_suite(sh.cipher_suite))
    return illegal("ServerHello selects a suite that was not offered");
  if (m_info.retried) return illegal("TLS 1.2 after a HelloRetryRequest");
  // A TLS 1.3 server that settles for an older version marks the end of its random value. The mark
  // matters only if TLS 1.3 was offered, for otherwise TLS 1.2 is what the client asked for.
  if (m_hello.offer_tls13 && has_downgrade_sentinel(sh.random))
    return illegal("downgrade to TLS 1.2 from a server that speaks TLS 1.3");
  for (const Extension& e : sh.extensions) {
    switch (e.type) {
      case ext::extended_master_secret:
      case ext::renegotiation_info:
      case ext::ec_point_formats:
        break;
      case ext::alpn:
        if (m_hello.alpn.empty()) return alert(AlertDescription::unsupported_extension, "ALPN was not offered");
        break;
      case ext::server_name:
        // The server's reply to server_name is a bare acknowledgement, so any content in it is
        // refused.
        if (m_hello.server_name.empty() || !e.data.empty())
          return alert(AlertDescription::unsupported_extension, "server_name");
        break;
      default:
        return alert(AlertDescription::unsupported_extension, "unexpected extension in ServerHello");
    }
    if (e.type == ext::alpn) {
      auto a = parse_alpn_selection(e.data);
      if (!a) return std::unexpected(a.error());
      if (std::find(m_hello.alpn.begin(), m_hello.alpn.end(), *a) == m_hello.alpn.end())
        return illegal("the server selected an ALPN protocol that was not offered");
      m_info.alpn = *a;
    }
  }
  // Without the session hash the master secret can be forced to match another connection's
  // (RFC 7627); without secure renegotiation a renegotiation splice is possible (RFC 5746).
  if (!sh.extended_master_secret)
    return alert(AlertDescription::handshake_failure, "the server lacks extended master secret");
  if (sh.renegotiation_info && !sh.renegotiation_info->empty())
    return alert(AlertDescription::handshake_failure, "renegotiation_info is not empty on a first handshake");
  m_suite = suite;
  m_server_random = sh.random;
  m_info.version = ProtocolVersion::tls12;
  m_info.suite = suite;
  // These shares were made for TLS 1.3. TLS 1.2 makes a new one once the server has named its
  // group.
  m_shares.clear();
  m_transcript.set_hash(*suite->hash);
  m_transcript.add(raw);
  m_state = State::wait_certificate12;
  return {};
}

std::expected<void, Error> ClientConnection::on_certificate12(ByteView body) {
  auto chain = parse_certificate12(body);
  if (!chain) return std::unexpected(chain.error());
  for (ByteView der : *chain) m_info.peer_chain.emplace_back(der.begin(), der.end());
  if (auto r = verify_chain(); !r) return r;
  m_state = State::wait_server_key_exchange;
  return {};
}

std::expected<void, Error> ClientConnection::on_server_key_exchange12(ByteView body) {
  auto ske = parse_server_key_exchange_ecdhe(body);
  if (!ske) return std::unexpected(ske.error());
  // The hybrid group exists only in TLS 1.3.
  if (!contains(m_hello.groups, ske->group) || ske->group == uint16_t(NamedGroup::x25519mlkem768))
    return illegal("ServerKeyExchange with a group that was not offered");
  const auto scheme = SignatureScheme(ske->scheme);
  if (!is_offered(scheme)) return illegal("ServerKeyExchange with a scheme that was not offered");
  const auto kind = scheme_requirement(scheme).algorithm.kind;
  const bool ecdsa_suite = m_suite->kx == KeyExchangeKind::ecdhe_ecdsa;
  // Both sides of the comparison are bool, so the kind of suite and the kind of key must agree: an
  // ECDHE_RSA suite with an Ed25519 signature gives false != true and is refused.
  if (ecdsa_suite != (kind == SignatureAlgorithm::Kind::ecdsa || kind == SignatureAlgorithm::Kind::ed25519))
    return illegal("ServerKeyExchange signature does not fit the suite");
  // The signature covers both random values and then the parameters, which ties the server's key
  // share to this connection. For X25519 that is 32 + 32 + 36 = 100 bytes.
  Bytes signed_content(m_hello.random.begin(), m_hello.random.end());
  signed_content.insert(signed_content.end(), m_server_random.begin(), m_server_random.end());
  signed_content.insert(signed_content.end(), ske->params.begin(), ske->params.end());
  auto ok =
      m_config->verifier->verify_signature(*m_leaf, scheme, signed_content, ske->signature, ProtocolVersion::tls12);
  if (!ok) return std::unexpected(certificate_failure(ok.error()));
  auto share = m_config->provider->find(NamedGroup(ske->group))->generate();
  if (!share) return std::unexpected(share.error());
  m_shares.clear();
  m_shares.push_back(std::move(*share));
  auto pms = m_shares[0]->agree(ske->point);
  if (!pms) return std::unexpected(pms.error());
  m_master12 = std::move(*pms);  // the pre-master secret until ServerHelloDone
  m_info.group = NamedGroup(ske->group);
  m_state = State::wait_server_hello_done;
  return {};
}

std::expected<void, Error> ClientConnection::on_server_hello_done12() {
  if (m_certificate_requested) {
    // Just the three-byte length of an empty list; unlike TLS 1.3, there is no request context in
    // front.
    const uint8_t empty[3] = {0, 0, 0};
    if (auto r = send_handshake(HandshakeType::certificate, empty); !r) return r;
  }
  Bytes cke;
  detail::Writer w(cke);
  w.vec(1, m_shares[0]->public_key());
  if (auto r = send_handshake(HandshakeType::client_key_exchange, cke); !r) return r;
  m_shares.clear();
  const CipherSuite& s = *m_suite;
  // The extended master secret is bound to the transcript up to and including ClientKeyExchange,
  // so the hash is taken after that message is sent and before another is added.
  auto session_hash = m_transcript.current();
  auto master =
      lc::tls_prf_derive(s.hash->id, m_master12.span(), "extended master secret", session_hash, std::nullopt, 48);
  if (!master) return std::unexpected(internal_error("master secret derivation failed"));
  m_master12 = std::move(*master);
  // The key block holds client key, server key, client IV and server IV, in that order.
  // AES-256-GCM needs 2 * 32 + 2 * 4 = 72 bytes, with the client IV at 64 and the server IV at 68;
  // ChaCha20-Poly1305 with its 12-byte IVs needs 88.
  const size_t iv_len = s.explicit_nonce ? 4 : 12;
  // Here the server's random comes first, the reverse of the order in the signed content.
  auto block = lc::tls_prf_derive(s.hash->id, m_master12.span(), "key expansion", m_server_random,
                                  ByteView(m_hello.random), 2 * s.key_len + 2 * iv_len);
  if (!block) return std::unexpected(internal_error("key expansion failed"));
  auto kb = block->span();
  auto cipher = RecordCipher::tls12(s, kb.subspan(0, s.key_len), kb.subspan(2 * s.key_len, iv_len), true);
  if (!cipher) return std::unexpected(cipher.error());
  auto read =
      RecordCipher::tls12(s, kb.subspan(s.key_len, s.key_len), kb.subspan(2 * s.key_len + iv_len, iv_len), false);
  if (!read) return std::unexpected(read.error());
  m_pending_read12 = std::move(*read);
  const uint8_t one[1] = {1};
  // Must leave before the cipher is set: ChangeCipherSpec is the last record in the clear, and the
  // Finished after it the first protected one.
  if (auto r = m_writer.write(ContentType::change_cipher_spec, one, m_output); !r) return r;
  m_writer.set_cipher(std::move(*cipher));
  auto verify =
      lc::tls_prf_derive(s.hash->id, m_master12.span(), "client finished", m_transcript.current(), std::nullopt, 12);
  if (!verify) return std::unexpected(internal_error("Finished derivation failed"));
  if (auto r = send_handshake(HandshakeType::finished, verify->span()); !r) return r;
  // Computed after the client's Finished has joined the transcript, because the server's value
  // covers it. ChangeCipherSpec is no handshake message and appears in neither hash.
  auto server_verify =
      lc::tls_prf_derive(s.hash->id, m_master12.span(), "server finished", m_transcript.current(), std::nullopt, 12);
  if (!server_verify) return std::unexpected(internal_error("Finished derivation failed"));
  m_server_finished_expected.assign(server_verify->span().begin(), server_verify->span().end());
  if (!m_handshake.empty()) return unexpected_message("handshake data before ChangeCipherSpec");
  m_state = State::wait_change_cipher_spec12;
  return {};
}

std::expected<void, Error> ClientConnection::on_finished12(ByteView body) {
  if (body.size() != m_server_finished_expected.size() || !base::constant_time_equal(body, m_server_finished_expected))
    return alert(AlertDescription::decrypt_error, "the server's Finished does not verify");
  m_state = State::connected;
  return {};
}

}  // namespace ovx::tls
