#include "platform/tls/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/interface/tls_prf.hpp"
#include "platform/tls/client.hpp"
#include "platform/tls/messages.hpp"
#include "platform/tls/record.hpp"
#include "platform/tls/detail/der.hpp"
#include "platform/tls/detail/wire.hpp"
#include "platform/tls/key_schedule.hpp"
#include "platform/tls/tests/fixed_provider.hpp"
#include "platform/tls/verifier.hpp"
#include "platform/tls/x509.hpp"

namespace ovx::tls {

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Reads records until the input is used up or the reader fails; a failed reader stays failed.
void drain(RecordReader& reader, std::span<const uint8_t> in, size_t split) {
  reader.feed(in.first(split));
  bool failed = false;
  auto pull = [&] {
    while (!failed) {
      auto r = reader.next();
      if (!r) {
        failed = true;
        require(!reader.next().has_value());
        return;
      }
      if (!*r) return;
      require((*r)->fragment.size() <= max_plaintext_len);
    }
  };
  pull();
  reader.feed(in.subspan(split));
  pull();
}

std::shared_ptr<const ClientConfig> fuzz_config() {
  static const auto config = [] {
    auto c = std::make_shared<ClientConfig>(default_client_config(std::make_shared<testing::FakeVerifier>()));
    c->provider = testing::fixed_provider();
    c->alpn = {"h2", "http/1.1"};
    c->sessions = std::make_shared<SessionCache>();
    return std::shared_ptr<const ClientConfig>(std::move(c));
  }();
  return config;
}

// The client state machine fed the input as the server's handshake records: whatever comes, it
// ends in a state or an error, and after an error it answers nothing but that error.
void drive_client(std::span<const uint8_t> in) {
  ClientConnection client(fuzz_config(), *ServerName::parse("localhost"));
  require(client.start().has_value());
  (void)client.take_output();
  std::vector<uint8_t> wire;
  RecordWriter writer;
  require(writer.write(ContentType::handshake, in, wire).has_value());
  auto r = client.receive(wire);
  if (!r) require(client.failed() && !client.receive(wire).has_value());
  (void)client.take_output();
  uint8_t buf[64];
  (void)client.read(buf);
}

// Counts the signatures the search asks for, checking each with the library.
class CountingVerifier final : public SignatureVerifier {
 public:
  VerifyOutcome verify(SignatureAlgorithm algorithm, const PublicKeyInfo& key, std::span<const uint8_t> message,
                       std::span<const uint8_t> signature) const override {
    ++calls;
    return default_provider()->verifier->verify(algorithm, key, message, signature);
  }
  mutable size_t calls = 0;
};

}  // namespace

int fuzz_record_reader(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the protection (bits 0-1), whether the rest is sealed first so that it
  // reaches the reader as decrypted content (bit 2), and the split point (the rest).
  const uint8_t mode = data[0];
  std::span<const uint8_t> in(data + 1, size - 1);
  static const std::vector<uint8_t> key(32, 0x5a), iv(12, 0xa5);
  auto cipher = [&](bool sealing) -> std::optional<RecordCipher> {
    switch (mode & 3) {
      case 1:
        return *RecordCipher::tls13(*find_cipher_suite(suite_id::tls13_aes_128_gcm_sha256), std::span(key).first(16),
                                    iv, sealing);
      case 2:
        return *RecordCipher::tls12(*find_cipher_suite(suite_id::ecdhe_rsa_aes_256_gcm_sha384), key,
                                    std::span(iv).first(4), sealing);
      case 3:
        return *RecordCipher::tls12(*find_cipher_suite(suite_id::ecdhe_rsa_chacha20_poly1305_sha256), key, iv, sealing);
    }
    return std::nullopt;
  };
  std::vector<uint8_t> sealed;
  if ((mode & 4) && (mode & 3) && !in.empty()) {
    // TLS 1.3: the input is the whole inner plaintext (content, type, padding); TLS 1.2: its first
    // byte is the header's type.
    auto seal = cipher(true);
    const bool tls13 = (mode & 3) == 1;
    auto body = tls13 ? in.first(in.size() - 1) : in.subspan(1);
    if (body.size() > max_plaintext_len) body = body.first(max_plaintext_len);
    require(seal->seal(ContentType(tls13 ? in.back() : in.front()), body, sealed).has_value());
    in = sealed;
  }
  const size_t split = in.empty() ? 0 : (mode >> 3) % (in.size() + 1);
  RecordReader reader;
  reader.set_cipher(cipher(false));
  drain(reader, in, split);
  return 0;
}

int fuzz_handshake_parser(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  HandshakeReassembler r;
  r.feed(in);
  for (;;) {
    auto m = r.next();
    if (!m || !*m) break;
    const auto& msg = **m;
    require(msg.raw.size() == msg.body.size() + 4);
    switch (msg.type) {
      case HandshakeType::server_hello:
        (void)parse_server_hello(msg.body);
        break;
      case HandshakeType::encrypted_extensions:
        (void)parse_encrypted_extensions(msg.body);
        break;
      case HandshakeType::certificate:
        (void)parse_certificate13(msg.body);
        (void)parse_certificate12(msg.body);
        break;
      case HandshakeType::certificate_request:
        (void)parse_certificate_request13(msg.body);
        break;
      case HandshakeType::certificate_verify:
        (void)parse_certificate_verify(msg.body);
        break;
      case HandshakeType::new_session_ticket:
        (void)parse_new_session_ticket13(msg.body);
        break;
      case HandshakeType::key_update:
        (void)parse_key_update(msg.body);
        break;
      case HandshakeType::server_key_exchange:
        (void)parse_server_key_exchange_ecdhe(msg.body);
        break;
      default:
        (void)parse_extensions(msg.body);
        break;
    }
  }
  if (!in.empty()) drive_client(in);
  return 0;
}

int fuzz_certificate_parser(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  auto cert = Certificate::parse(in);
  if (cert) {
    require(cert->tbs().size() < size);
    (void)cert->subject().display();
    (void)cert->issuer().common_name();
    for (const char* name : {"localhost", "a.example.test", "127.0.0.1", "::1"})
      (void)certificate_matches(*cert, *ServerName::parse(name));
    for (const std::string& dns : cert->san_dns_names()) (void)dns_name_matches(dns, "www.example.test");
  }
  (void)parse_public_key_info(in);
  (void)read_pem_certificates(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

// Seals the input's records (each a content type, a 16-bit length and its plaintext) into `wire`;
// `sealed` sees each after it is written.
void write_records(RecordWriter& writer, std::span<const uint8_t> after, std::vector<uint8_t>& wire,
                   const std::function<void(ContentType, std::span<const uint8_t>)>& sealed = {}) {
  detail::Reader records(after);
  uint8_t type;
  std::span<const uint8_t> plaintext;
  while (records.u8(type) && records.vec16(plaintext)) {
    if (plaintext.size() > max_plaintext_len) break;
    require(writer.write(ContentType(type), plaintext, wire).has_value());
    if (sealed) sealed(ContentType(type), plaintext);
  }
}

// Hands the client what the server wrote: whatever comes, it ends in a state or an error, and
// after an error it answers nothing but that error. True when it took everything.
bool deliver(ClientConnection& client, std::span<const uint8_t> wire) {
  auto r = client.receive(wire);
  if (!r) require(client.failed() && !client.receive(wire).has_value());
  (void)client.take_output();
  uint8_t buf[256];
  while (client.read(buf) > 0) {
  }
  return r.has_value();
}

// The P-256 leaf of the test chains: the client parses the leaf before it asks the (accepting)
// verifier about it.
std::vector<uint8_t> fuzz_leaf_der() {
  static const std::vector<uint8_t> der = (*read_pem_certificates(
    "-----BEGIN CERTIFICATE-----\n"
    "MIICBjCCAaygAwIBAgIUKDUNqtaq2+sCryvabAwRNHWlP34wCgYIKoZIzj0EAwIw\n"
    "KDERMA8GA1UEChMIT1ZYIFRlc3QxEzARBgNVBAMTCmludGVyLXAyNTYwHhcNMjUw\n"
    "MTAxMDAwMDAwWhcNNDUwMTAxMDAwMDAwWjAnMREwDwYDVQQKEwhPVlggVGVzdDES\n"
    "MBAGA1UEAxMJbGVhZi1wMjU2MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAExRxi\n"
    "cA6PHTn2iffn60XRRXsEGlAs3gXadLFpELyvhL3g6HSyXFMi/dwvbcaxcByNrT+f\n"
    "OcvEh6Cvl7EtY6kOgKOBtDCBsTAMBgNVHRMBAf8EAjAAMDwGA1UdEQQ1MDOCCWxv\n"
    "Y2FsaG9zdIIOKi5leGFtcGxlLnRlc3SHBH8AAAGHEAAAAAAAAAAAAAAAAAAAAAEw\n"
    "EwYDVR0lBAwwCgYIKwYBBQUHAwEwDgYDVR0PAQH/BAQDAgeAMB0GA1UdDgQWBBSZ\n"
    "yTUaks6IM7gcQgLOGZqH9CB8bjAfBgNVHSMEGDAWgBRiGxb45S+nzLlxXSA8CpI/\n"
    "n62VFTAKBggqhkjOPQQDAgNIADBFAiA8DufjgCO363a3WriQXzMKcUMHIK4xCXxu\n"
    "MlZtrB8jAAIhAIaSJx5t1B0L5sCoJKfaNOz2m5UWBGsCqDWSgZiRP0mb\n"
    "-----END CERTIFICATE-----\n"))[0];
  return der;
}

// The TLS 1.2 handshake up to the server's encrypted Finished: a ServerHello for ECDHE-ECDSA with
// AES-128-GCM (extended master secret, secure renegotiation), the leaf, an X25519 key exchange
// of fixed bytes and ServerHelloDone; the client's flight is opened and checked with the keys the
// fixed shared secret gives. Then the server's ChangeCipherSpec and, under its keys, either the
// right Finished followed by the input's records (`mode` bit 0), or the input's flight in place
// of the Finished.
int fuzz_encrypted_handshake12(uint8_t mode, std::span<const uint8_t> flight, std::span<const uint8_t> after) {
  ClientConnection client(fuzz_config(), *ServerName::parse("localhost"));
  require(client.start().has_value());
  std::vector<uint8_t> hello_record = client.take_output();
  std::span<const uint8_t> client_hello = std::span(hello_record).subspan(5);
  client_hello = client_hello.first(4 + (size_t(client_hello[1]) << 16 | size_t(client_hello[2]) << 8 | client_hello[3]));

  const CipherSuite& suite = *find_cipher_suite(suite_id::ecdhe_ecdsa_aes_128_gcm_sha256);
  std::vector<uint8_t> server_random(32);
  for (size_t i = 0; i < 32; ++i) server_random[i] = uint8_t(100 + i);
  std::vector<uint8_t> sh, cert, ske = {3, 0, uint8_t(NamedGroup::x25519), 32};
  detail::Writer w(sh);
  w.u16(0x0303);
  w.bytes(server_random);
  w.u8(0);  // no session id: not a resumption
  w.u16(suite.id);
  w.u8(0);
  const size_t exts = w.begin_vec(2);
  w.u16(ext::extended_master_secret);
  w.u16(0);
  w.u16(ext::renegotiation_info);
  w.u16(1);
  w.u8(0);
  w.end_vec(exts);
  detail::Writer cw(cert);
  const size_t list = cw.begin_vec(3);
  cw.vec(3, fuzz_leaf_der());
  cw.end_vec(list);
  ske.resize(4 + 32, 0x77);
  ske.insert(ske.end(), {0x04, 0x03, 0, 2, 0x30, 0});  // ecdsa_secp256r1_sha256; the verifier accepts it

  Transcript transcript;
  transcript.set_hash(*suite.hash);
  transcript.add(client_hello);
  std::vector<uint8_t> server_flight;
  for (auto [type, body] : {std::pair{HandshakeType::server_hello, sh}, std::pair{HandshakeType::certificate, cert},
                            std::pair{HandshakeType::server_key_exchange, ske},
                            std::pair{HandshakeType::server_hello_done, std::vector<uint8_t>()}}) {
    std::vector<uint8_t> msg;
    append_handshake(msg, type, body);
    transcript.add(msg);
    server_flight.insert(server_flight.end(), msg.begin(), msg.end());
  }
  std::vector<uint8_t> wire;
  RecordWriter writer;
  require(writer.write(ContentType::handshake, server_flight, wire).has_value());
  require(client.receive(wire).has_value());
  wire.clear();

  // ClientKeyExchange, ChangeCipherSpec, and the client's Finished under its keys.
  RecordReader from_client;
  from_client.feed(client.take_output());
  auto cke = from_client.next();
  require(cke && *cke && (*cke)->type == ContentType::handshake);
  transcript.add((*cke)->fragment);
  const std::vector<uint8_t> pms(32, testing::fixed_shared_secret_byte);
  auto master = lc::tls_prf_derive(suite.hash->id, pms, "extended master secret", transcript.current(), std::nullopt, 48);
  require(master.has_value());
  auto block = lc::tls_prf_derive(suite.hash->id, master->span(), "key expansion", server_random,
                                  client_hello.subspan(6, 32), 40);
  require(block.has_value());
  std::span<const uint8_t> kb = block->span();
  auto ccs = from_client.next();
  require(ccs && *ccs && (*ccs)->type == ContentType::change_cipher_spec);
  from_client.set_cipher(*RecordCipher::tls12(suite, kb.subspan(0, 16), kb.subspan(32, 4), false));
  auto fin = from_client.next();
  require(fin && *fin && (*fin)->type == ContentType::handshake);
  transcript.add((*fin)->fragment);

  const uint8_t one[1] = {1};
  require(writer.write(ContentType::change_cipher_spec, one, wire).has_value());
  writer.set_cipher(*RecordCipher::tls12(suite, kb.subspan(16, 16), kb.subspan(36, 4), true));
  if (mode & 1) {
    auto verify = lc::tls_prf_derive(suite.hash->id, master->span(), "server finished", transcript.current(), std::nullopt, 12);
    require(verify.has_value());
    std::vector<uint8_t> finished;
    append_handshake(finished, HandshakeType::finished, verify->span());
    require(writer.write(ContentType::handshake, finished, wire).has_value());
  } else if (!flight.empty()) {
    require(writer.write(ContentType::handshake, flight, wire).has_value());
  }
  write_records(writer, after, wire);
  if (deliver(client, wire) && mode & 1) require(client.handshake_complete());  // the right Finished connects
  return 0;
}

int fuzz_encrypted_handshake(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const size_t flight_len = std::min<size_t>(size_t(data[1]) << 8 | data[2], size - 3);
  std::span<const uint8_t> flight(data + 3, flight_len), after(data + 3 + flight_len, size - 3 - flight_len);
  if (mode & 2) return fuzz_encrypted_handshake12(mode, flight, after);

  ClientConnection client(fuzz_config(), *ServerName::parse("localhost"));
  require(client.start().has_value());
  std::vector<uint8_t> hello_record = client.take_output();
  // The ClientHello's own bytes: the first record's fragment (the client writes it whole).
  std::span<const uint8_t> client_hello = std::span(hello_record).subspan(5);
  client_hello = client_hello.first(4 + (size_t(client_hello[1]) << 16 | size_t(client_hello[2]) << 8 | client_hello[3]));
  detail::Reader ch(client_hello.subspan(4 + 2 + 32));
  std::span<const uint8_t> session_id;
  require(ch.vec8(session_id));

  // A ServerHello for TLS 1.3 with AES-128-GCM and an X25519 share of fixed bytes.
  std::vector<uint8_t> body, sh;
  detail::Writer w(body);
  w.u16(0x0303);
  w.bytes(std::vector<uint8_t>(32, 0x42));
  w.vec(1, session_id);
  w.u16(suite_id::tls13_aes_128_gcm_sha256);
  w.u8(0);
  const size_t exts = w.begin_vec(2);
  w.u16(0x002b);  // supported_versions
  w.u16(2);
  w.u16(0x0304);
  w.u16(0x0033);  // key_share
  w.u16(2 + 2 + 32);
  w.u16(uint16_t(NamedGroup::x25519));
  w.vec(2, std::vector<uint8_t>(32, 0x77));
  w.end_vec(exts);
  append_handshake(sh, HandshakeType::server_hello, body);

  const CipherSuite& suite = *find_cipher_suite(suite_id::tls13_aes_128_gcm_sha256);
  Transcript transcript;
  transcript.add(client_hello);
  transcript.set_hash(*suite.hash);
  transcript.add(sh);
  KeySchedule schedule(*suite.hash, {});
  schedule.enter_handshake(std::vector<uint8_t>(32, testing::fixed_shared_secret_byte));
  const Secret server_hs = schedule.derive("s hs traffic", transcript.current());
  Secret server_ap;
  std::vector<uint8_t> wire;
  RecordWriter writer;
  require(writer.write(ContentType::handshake, sh, wire).has_value());
  auto seal_under = [&](const Secret& secret) {
    TrafficKeys k = traffic_keys(suite, secret.span());
    writer.set_cipher(*RecordCipher::tls13(suite, k.key.span(), k.iv.span(), true));
  };
  seal_under(server_hs);
  if (!flight.empty()) require(writer.write(ContentType::handshake, flight, wire).has_value());
  if (mode & 1) {
    // The transcript of the whole messages of the flight, then the Finished over it.
    HandshakeReassembler messages;
    messages.feed(flight);
    for (;;) {
      auto m = messages.next();
      if (!m || !*m) break;
      transcript.add((*m)->raw);
    }
    Secret fin = finished_verify_data(*suite.hash, server_hs.span(), transcript.current());
    std::vector<uint8_t> finished;
    append_handshake(finished, HandshakeType::finished, fin.span());
    transcript.add(finished);
    require(writer.write(ContentType::handshake, finished, wire).has_value());
    schedule.enter_master();
    server_ap = schedule.derive("s ap traffic", transcript.current());
    seal_under(server_ap);
  }
  write_records(writer, after, wire, [&](ContentType type, std::span<const uint8_t> plaintext) {
    // A record that is one KeyUpdate: what follows goes under the next keys, as the server's would.
    if (mode & 1 && type == ContentType::handshake && plaintext.size() == 5 &&
        plaintext[0] == uint8_t(HandshakeType::key_update)) {
      server_ap = next_traffic_secret(*suite.hash, server_ap.span());
      seal_under(server_ap);
    }
  });

  (void)deliver(client, wire);
  return 0;
}

int fuzz_path_builder(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t root_count = 1 + (data[0] & 1);
  std::vector<std::span<const uint8_t>> certs;
  detail::DerReader r(std::span(data + 1, size - 1));
  detail::Tlv t;
  while (certs.size() < 24 && r.next(t)) certs.push_back(t.whole);
  if (certs.size() <= root_count) return 0;
  auto roots = std::make_shared<RootStore>();
  for (size_t i = 0; i < root_count; ++i) (void)roots->add_der(certs[i]);
  auto counter = std::make_shared<CountingVerifier>();
  WebPkiVerifier verifier(roots, counter);
  std::vector<std::span<const uint8_t>> presented(certs.begin() + long(root_count) + 1, certs.end());
  auto ok = verifier.verify_server_cert(certs[root_count], presented, *ServerName::parse("localhost"),
                                        *base::parse_rfc3339("2030-01-01T00:00:00Z"));
  require(counter->calls <= path_budget::signature_checks);
  if (!ok) require(!ok.error().detail.empty());
  for (std::span<const uint8_t> der : certs) {
    if (auto c = Certificate::parse(der)) (void)check_trust_anchor(*c);
  }
  return 0;
}

}  // namespace ovx::tls
