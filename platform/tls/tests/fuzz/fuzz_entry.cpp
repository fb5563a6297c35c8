#include "platform/tls/tests/fuzz/fuzz_entry.hpp"

#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

int fuzz_encrypted_handshake(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const size_t flight_len = std::min<size_t>(size_t(data[1]) << 8 | data[2], size - 3);
  std::span<const uint8_t> flight(data + 3, flight_len), after(data + 3 + flight_len, size - 3 - flight_len);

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
  detail::Reader records(after);
  uint8_t type;
  std::span<const uint8_t> plaintext;
  while (records.u8(type) && records.vec16(plaintext)) {
    if (plaintext.size() > max_plaintext_len) break;
    require(writer.write(ContentType(type), plaintext, wire).has_value());
    // A record that is one KeyUpdate: what follows goes under the next keys, as the server's would.
    if (mode & 1 && ContentType(type) == ContentType::handshake && plaintext.size() == 5 &&
        plaintext[0] == uint8_t(HandshakeType::key_update)) {
      server_ap = next_traffic_secret(*suite.hash, server_ap.span());
      seal_under(server_ap);
    }
  }

  // Whatever comes, the client ends in a state or an error, and after an error it answers
  // nothing but that error.
  auto r = client.receive(wire);
  if (!r) require(client.failed() && !client.receive(wire).has_value());
  (void)client.take_output();
  uint8_t buf[256];
  while (client.read(buf) > 0) {
  }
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
