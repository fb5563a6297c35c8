// The client state machine against a scripted server: fixed key shares and random values make the
// ClientHello deterministic, and the server's flights are built here from the key schedule, so
// every message can be bent to show one fault. The full handshake with a real peer is in
// interop_test.cpp.
#include "platform/tls/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "crypto/interface/tls_prf.hpp"
#include "platform/tls/detail/wire.hpp"
#include "platform/tls/tests/fixed_provider.hpp"
#include "platform/tls/tests/hybrid_server.hpp"
#include "platform/tls/tests/split_feed.hpp"
#include "testing/files.hpp"

namespace ovx::tls {
namespace {

using detail::Reader;
using detail::Writer;

using testing::FakeVerifier;
// The byte that fills the 32-byte secret of the fixed key shares. It lets the server side here
// derive its keys without computing a key exchange.
constexpr uint8_t shared_secret_byte = testing::fixed_shared_secret_byte;

Bytes leaf_der() {
  return (*read_pem_certificates(ovx::testing::read_text_file(std::string(OVX_TEST_SOURCE_DIR) + "/tests/data/chains/leaf-p256.pem")))[0];
}

// A TLS 1.3 Certificate body with the P-256 leaf and no extensions.
Bytes certificate_body() {
  // The leading zero is the empty certificate_request_context, and the u16 after the certificate
  // is that entry's empty extension list. TLS 1.2 has neither field, so Tls12Run builds its own
  // body.
  Bytes cert;
  Writer w(cert);
  w.u8(0);
  size_t list = w.begin_vec(3);
  w.vec(3, leaf_der());
  w.u16(0);
  w.end_vec(list);
  return cert;
}

// The default argument is evaluated at each call, so tests do not share a verifier. The ALPN list
// is checked byte for byte in the ClientHello test.
std::shared_ptr<ClientConfig> make_config(std::shared_ptr<FakeVerifier> verifier = std::make_shared<FakeVerifier>()) {
  auto cfg = std::make_shared<ClientConfig>(default_client_config(std::move(verifier)));
  cfg->provider = testing::fixed_provider();
  cfg->alpn = {"h2", "http/1.1"};
  return cfg;
}

// Handshake messages of a byte stream of unprotected records.
std::vector<Bytes> plaintext_messages(const Bytes& wire) {
  RecordReader reader;
  HandshakeReassembler hs;
  reader.feed(wire);
  std::vector<Bytes> out;
  // next() has two layers: a failed outer result is an error, an empty inner one means that more
  // bytes are needed. Both end the loop quietly, so a caller notices damage by the number of
  // messages returned.
  while (auto r = reader.next()) {
    if (!*r) break;
    if ((*r)->type != ContentType::handshake) continue;
    hs.feed((*r)->fragment);
    while (auto m = hs.next()) {
      if (!*m) break;
      out.emplace_back((*m)->raw.begin(), (*m)->raw.end());
    }
  }
  return out;
}

// Encodes one extension as type, two-byte length and data. Empty data still gets its length: the
// type is followed by 00 00.
Bytes ext_bytes(uint16_t type, ByteView data) {
  Bytes out;
  Writer w(out);
  w.u16(type);
  w.vec(2, data);
  return out;
}

// The defaults describe a TLS 1.3 hello that the client accepts, so a test names just the fields
// it bends, in declaration order as designated initializers require. With tls12 set,
// supported_versions and key_share are left out, and version, group, share_len and share have no
// effect.
struct HelloShape {
  uint16_t version = 0x0304;
  uint16_t suite = suite_id::tls13_aes_128_gcm_sha256;
  uint16_t group = uint16_t(NamedGroup::x25519);
  size_t share_len = 32;
  std::optional<Bytes> share = {};  // the server's key_exchange, else share_len bytes of 0x77
  bool echo_session = true;
  std::array<uint8_t, 32> random{};
  std::vector<Bytes> extra_extensions = {};
  bool tls12 = false;
};

Bytes server_hello(const Bytes& client_hello, const HelloShape& s) {
  // Skips the 4-byte message header, the 2-byte version and the 32-byte random to reach the
  // session id, which the server has to echo.
  Reader r(ByteView(client_hello).subspan(4 + 2 + 32));
  ByteView session;
  r.vec8(session);
  Bytes body;
  Writer w(body);
  // Both protocol versions put 0x0303 here; TLS 1.3 is told apart by the supported_versions
  // extension below.
  w.u16(0x0303);
  w.bytes(s.random);
  w.vec(1, s.echo_session ? session : ByteView());
  w.u16(s.suite);
  w.u8(0);
  size_t e = w.begin_vec(2);
  if (!s.tls12) {
    const uint8_t v[2] = {uint8_t(s.version >> 8), uint8_t(s.version)};
    w.bytes(ext_bytes(ext::supported_versions, v));
    Bytes ks;
    Writer k(ks);
    k.u16(s.group);
    k.vec(2, s.share ? *s.share : Bytes(s.share_len, 0x77));
    w.bytes(ext_bytes(ext::key_share, ks));
  }
  for (const Bytes& x : s.extra_extensions) w.bytes(x);
  w.end_vec(e);
  Bytes msg;
  append_handshake(msg, HandshakeType::server_hello, body);
  return msg;
}

// A TLS 1.3 server flight after the ServerHello, under the handshake keys.
struct Flight {
  // Everything built so far, ready for receive(). Messages must be added in sending order, because
  // the transcript and the record cipher's sequence number both advance with them.
  Bytes wire;
  Transcript transcript;
  Secret server_hs, client_hs;
  std::optional<KeySchedule> schedule;
  RecordWriter writer;
  const CipherSuite* suite;

  // `shared`: the key exchange's secret; the fixed shares' by default.
  Flight(const Bytes& ch, const Bytes& sh, uint16_t suite_id, ByteView shared = {})
      : suite(find_cipher_suite(suite_id)) {
    // The hash may be set after the first message, as here, or before it, as Tls12Run does.
    transcript.add(ch);
    transcript.set_hash(*suite->hash);
    transcript.add(sh);
    (void)writer.write(ContentType::handshake, sh, wire);
    // The change_cipher_spec goes out before the cipher is set, so it is unprotected. It is not a
    // handshake message and stays out of the transcript.
    const uint8_t ccs[1] = {1};
    (void)writer.write(ContentType::change_cipher_spec, ccs, wire);
    schedule.emplace(*suite->hash, ByteView());
    const Bytes fixed(32, shared_secret_byte);
    schedule->enter_handshake(shared.empty() ? ByteView(fixed) : shared);
    // Both handshake secrets are bound to the transcript of exactly ClientHello and ServerHello.
    // Taken after another message, the hash would give keys that the client does not have.
    auto th = transcript.current();
    server_hs = schedule->derive("s hs traffic", th);
    client_hs = schedule->derive("c hs traffic", th);
    TrafficKeys k = traffic_keys(*suite, server_hs.span());
    // The last argument is true for a cipher that seals, as with the writers here, and false for
    // one that opens, as with the readers further down.
    writer.set_cipher(*RecordCipher::tls13(*suite, k.key.span(), k.iv.span(), true));
  }
  // Adds the message to the transcript as well as to the wire. A body that depends on the
  // transcript, such as that of Finished, has to be computed before the call.
  void message(HandshakeType type, ByteView body) {
    Bytes msg;
    append_handshake(msg, type, body);
    transcript.add(msg);
    (void)writer.write(ContentType::handshake, msg, wire);
  }
  // Sends the messages between ServerHello and Finished; finished() is left to the caller, who may
  // want to stop or tamper first.
  void standard(ByteView ee_extensions = {}) {
    Bytes ee;
    Writer(ee).vec(2, ee_extensions);
    message(HandshakeType::encrypted_extensions, ee);
    message(HandshakeType::certificate, certificate_body());
    // Scheme 0x0403 (ecdsa_secp256r1_sha256), length 2, then an empty DER SEQUENCE in place of a
    // signature. It is no real signature and passes just because the configuration carries a
    // FakeVerifier.
    const uint8_t cv[] = {0x04, 0x03, 0x00, 0x02, 0x30, 0x00};
    message(HandshakeType::certificate_verify, cv);
  }
  void finished(bool tamper = false) {
    // Covers the transcript up to the message before Finished, under the server's handshake
    // secret.
    Secret fin = finished_verify_data(*suite->hash, server_hs.span(), transcript.current());
    Bytes body(fin.span().begin(), fin.span().end());
    // One flipped bit is enough. The message is still sealed with the right keys, so the record
    // opens and the fault shows in the Finished check.
    if (tamper) body[0] ^= 1;
    message(HandshakeType::finished, body);
  }
  // Switches to the application keys (after the Finished) and returns the server's secret.
  Secret application() {
    schedule->enter_master();
    Secret s_ap = schedule->derive("s ap traffic", transcript.current());
    TrafficKeys k = traffic_keys(*suite, s_ap.span());
    writer.set_cipher(*RecordCipher::tls13(*suite, k.key.span(), k.iv.span(), true));
    return s_ap;
  }
};

// client_hello is the handshake message with its 4-byte header but without the record header; the
// fixed offsets in this file count from there.
struct Started {
  std::unique_ptr<ClientConnection> client;
  Bytes client_hello;
};

// Takes the ClientHello out of the client's output, so the next take_output() begins with its
// answer to the server. at(0) throws when no message came, instead of reading past the end.
Started start(std::shared_ptr<ClientConfig> cfg = make_config(), std::string host = "localhost") {
  Started s{std::make_unique<ClientConnection>(cfg, *ServerName::parse(host)), {}};
  EXPECT_TRUE(s.client->start());
  auto msgs = plaintext_messages(s.client->take_output());
  EXPECT_EQ(msgs.size(), 1u);
  s.client_hello = msgs.at(0);
  return s;
}

// The server's whole first flight in the default shape, its writer left under the application
// keys, whose secret goes to `s_ap`.
Flight whole_flight(const Started& s, Secret& s_ap) {
  HelloShape shape;
  Flight f(s.client_hello, server_hello(s.client_hello, shape), shape.suite);
  f.standard();
  f.finished();
  s_ap = f.application();
  return f;
}

// The alert the client queued last, if any.
std::optional<AlertDescription> sent_alert(ClientConnection& c) {
  // Takes all pending output, so a second call finds nothing.
  Bytes out = c.take_output();
  // An unprotected alert record is 7 bytes, a 5-byte header and a 2-byte body, so its type (21) is
  // seventh from the end and the description last: 21 3 3 0 2 2 47 gives illegal_parameter. A
  // protected TLS 1.3 alert carries outer type 23 and is longer, so this does not find it.
  if (out.size() >= 7 && out[out.size() - 7] == 21) return AlertDescription(out.back());
  return std::nullopt;
}

TEST(ClientHello, OffersWhatTheSdkAsksFor) {
  Started s = start();
  Reader r(ByteView(s.client_hello).subspan(4));
  uint16_t version;
  ByteView random, session, suites, compression, exts;
  // The closing empty() makes sure that nothing follows the extensions.
  ASSERT_TRUE(r.u16(version) && r.bytes(32, random) && r.vec8(session) && r.vec16(suites) && r.vec8(compression) &&
              r.vec16(exts) && r.empty());
  EXPECT_EQ(version, 0x0303);
  // A full-length session id lets a TLS 1.3 handshake look like a resumed TLS 1.2 one to
  // middleboxes. The offsets that reach the extensions directly count on these 32 bytes.
  EXPECT_EQ(session.size(), 32u);
  std::vector<uint16_t> offered;
  for (Reader sr(suites); !sr.empty();) {
    uint16_t id = 0;
    sr.u16(id);
    offered.push_back(id);
  }
  // The order is part of the check. 0x1303 is a known suite but not offered by this configuration,
  // which the suite_not_offered case below relies on.
  EXPECT_EQ(offered, (std::vector<uint16_t>{0x1302, 0x1301, 0xc02c, 0xc02b, 0xc030, 0xc02f, 0xcca8}));
  auto parsed = parse_extensions(exts);
  ASSERT_TRUE(parsed);
  auto find = [&](uint16_t t) -> std::optional<ByteView> {
    for (const Extension& e : *parsed)
      if (e.type == t) return e.data;
    return std::nullopt;
  };
  // The lengths nest: 9 for the name, and 12 for the list, being one type byte, two length bytes
  // and the name.
  const uint8_t sni[] = {0, 12, 0, 0, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'};
  EXPECT_TRUE(std::ranges::equal(*find(ext::server_name), sni));
  const uint8_t alpn[] = {0, 12, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  EXPECT_TRUE(std::ranges::equal(*find(ext::alpn), alpn));
  // Four bytes of versions, 0x0304 ahead of 0x0303, so TLS 1.3 is preferred.
  const uint8_t versions[] = {4, 3, 4, 3, 3};
  EXPECT_TRUE(std::ranges::equal(*find(ext::supported_versions), versions));
  // The provider has X25519 and P-256 here: both listed, only X25519 shared up front.
  const uint8_t groups[] = {0, 4, 0, 29, 0, 23};
  EXPECT_TRUE(std::ranges::equal(*find(ext::supported_groups), groups));
  Reader ks(*find(ext::key_share));
  ByteView shares;
  uint16_t g = 0;
  ASSERT_TRUE(ks.vec16(shares));
  Reader one(shares);
  ASSERT_TRUE(one.u16(g));
  EXPECT_EQ(g, 29);
  EXPECT_TRUE(find(ext::extended_master_secret) && find(ext::renegotiation_info));
  EXPECT_FALSE(find(ext::early_data));
  // An IP address is not sent as SNI.
  Started ip = start(make_config(), "127.0.0.1");
  // The offset of the first extension: header 4, version 2, random 32, session id 1 + 32, suites 2
  // + 14 for seven of them, compression 1 + 1, and the extensions' length 2, together 91. Offering
  // one suite more moves it by two, here and in client_share.
  auto ip_exts = parse_extensions(ByteView(ip.client_hello).subspan(4 + 2 + 32 + 33 + 2 + 14 + 2 + 2));
  ASSERT_TRUE(ip_exts);
  for (const Extension& e : *ip_exts) EXPECT_NE(e.type, ext::server_name);
}

TEST(ClientHandshake, BadServerHelloEndsWithTheRightAlert) {
  struct Case {
    const char* name;
    HelloShape shape;
    AlertDescription want;
  };
  std::array<uint8_t, 32> downgrade{};
  const uint8_t sentinel[8] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44, 0x01};
  // The marker fills the last 8 bytes of the random, 24 to 31. RFC 8446 has a server that knows
  // TLS 1.3 put it there when it settles on TLS 1.2; a client that offered 1.3 must then stop.
  std::copy(sentinel, sentinel + 8, downgrade.begin() + 24);
  // The group_not_shared share has the 65 bytes of an uncompressed P-256 point, so its length is
  // right and the fault is that the client sent no share for that group. The downgrade case also
  // lacks extended_master_secret, which alone gives handshake_failure; its illegal_parameter shows
  // that the sentinel is judged first. An extension that the client did not ask for is
  // unsupported_extension, while one sent twice is illegal_parameter.
  const Case cases[] = {
      {"suite_not_offered", {.suite = suite_id::tls13_chacha20_poly1305_sha256}, AlertDescription::illegal_parameter},
      {"group_not_shared",
       {.group = uint16_t(NamedGroup::secp256r1), .share_len = 65},
       AlertDescription::illegal_parameter},
      {"unknown_group", {.group = 0x1234}, AlertDescription::illegal_parameter},
      {"bad_share", {.share_len = 31}, AlertDescription::illegal_parameter},
      {"session_not_echoed", {.echo_session = false}, AlertDescription::illegal_parameter},
      {"version_not_offered", {.version = 0x0305}, AlertDescription::illegal_parameter},
      {"duplicate_extension",
       {.extra_extensions = {ext_bytes(ext::cookie, Bytes{0, 1, 1}), ext_bytes(ext::cookie, Bytes{0, 1, 1})}},
       AlertDescription::illegal_parameter},
      {"unrequested_extension",
       {.extra_extensions = {ext_bytes(ext::alpn, Bytes{0, 3, 2, 'h', '2'})}},
       AlertDescription::unsupported_extension},
      {"tls12_downgrade_sentinel",
       {.suite = suite_id::ecdhe_ecdsa_aes_128_gcm_sha256, .random = downgrade, .tls12 = true},
       AlertDescription::illegal_parameter},
      {"tls12_without_ems",
       {.suite = suite_id::ecdhe_ecdsa_aes_128_gcm_sha256, .tls12 = true},
       AlertDescription::handshake_failure},
      {"tls13_suite_on_tls12",
       {.suite = suite_id::tls13_aes_128_gcm_sha256, .tls12 = true},
       AlertDescription::illegal_parameter},
      {"tls12_renegotiation_info_not_empty",
       {.suite = suite_id::ecdhe_ecdsa_aes_128_gcm_sha256,
        .extra_extensions = {ext_bytes(ext::extended_master_secret, {}),
                             ext_bytes(ext::renegotiation_info, Bytes{1, 7})},
        .tls12 = true},
       AlertDescription::handshake_failure},
      {"tls12_unrequested_ticket",
       {.suite = suite_id::ecdhe_ecdsa_aes_128_gcm_sha256,
        .extra_extensions = {ext_bytes(ext::extended_master_secret, {}), ext_bytes(ext::session_ticket, {})},
        .tls12 = true},
       AlertDescription::unsupported_extension},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s = start();
    Bytes wire;
    RecordWriter w;
    ASSERT_TRUE(w.write(ContentType::handshake, server_hello(s.client_hello, c.shape), wire));
    auto r = s.client->receive(wire);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().alert, c.want) << r.error().text();
    // No keys are in use at this stage, so the alert leaves unprotected and sent_alert can read
    // it. It must agree with the alert in the returned error.
    EXPECT_EQ(sent_alert(*s.client), c.want);
    EXPECT_FALSE(s.client->receive(wire));  // stays failed
  }
}

TEST(ClientHandshake, WrongMessagesAndRecordsAreUnexpected) {
  struct Case {
    const char* name;
    Bytes wire;
    AlertDescription want;
  };
  // The bytes are whole records: type, version 3 3, two-byte length, payload. In
  // certificate_first, 22 3 3 0 4 is a handshake record of 4 bytes, and 11 0 0 0 a Certificate
  // with an empty body. truncated_server_hello is complete as a message, but its body ends after
  // the version, so parsing fails instead of waiting for more.
  const Case cases[] = {
      {"application_data_first", {23, 3, 3, 0, 1, 0}, AlertDescription::unexpected_message},
      {"certificate_first", {22, 3, 3, 0, 4, 11, 0, 0, 0}, AlertDescription::unexpected_message},
      {"truncated_server_hello", {22, 3, 3, 0, 6, 2, 0, 0, 2, 3, 3}, AlertDescription::decode_error},
      {"alert_too_long", {21, 3, 3, 0, 3, 2, 40, 0}, AlertDescription::decode_error},
      {"bad_ccs", {20, 3, 3, 0, 1, 2}, AlertDescription::unexpected_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s = start();
    auto r = s.client->receive(c.wire);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().alert, c.want) << r.error().text();
  }
  Started s = start();
  // A fatal (2) handshake_failure (40) from the server. The code tells it apart from an alert that
  // the client raised itself.
  auto r = s.client->receive(Bytes{21, 3, 3, 0, 2, 2, 40});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::peer_alert);
  EXPECT_EQ(r.error().alert, AlertDescription::handshake_failure);
  EXPECT_FALSE(sent_alert(*s.client));  // no alert answers an alert
}

TEST(ClientHandshake, ServerFlightAtEverySplitPoint) {
  // This client just supplies the ClientHello. The flight is sealed once against it and replayed
  // to a new client for each split, which works because their hellos, and so their transcripts,
  // are identical.
  Started first = start();
  HelloShape shape;
  Bytes sh = server_hello(first.client_hello, shape);
  Flight f(first.client_hello, sh, shape.suite);
  f.standard(ext_bytes(ext::alpn, Bytes{0, 3, 2, 'h', '2'}));
  f.finished();
  f.application();
  // Application data follows the Finished in the same bytes, so some splits deliver the change of
  // keys and the first data record in one chunk.
  const uint8_t hello[] = {'h', 'i'};
  ASSERT_TRUE(f.writer.write(ContentType::application_data, hello, f.wire));
  std::optional<Bytes> client_flight;
  for_each_split(f.wire, [&](const std::vector<Bytes>& chunks) {
    Started s = start();  // the same ClientHello every time: random and shares are fixed
    ASSERT_EQ(s.client_hello, first.client_hello);
    // A failed ASSERT leaves just this lambda, so one bad split does not by itself end the test.
    for (const Bytes& c : chunks) ASSERT_TRUE(s.client->receive(c)) << s.client->error()->text();
    ASSERT_TRUE(s.client->handshake_complete());
    EXPECT_EQ(s.client->info().alpn, "h2");
    uint8_t buf[8];
    ASSERT_EQ(s.client->read(buf), 2u);
    Bytes out = s.client->take_output();
    if (!client_flight) client_flight = out;
    EXPECT_EQ(out, *client_flight);  // CCS, Finished: independent of how the input was cut
  });
  // Still unset if no split got as far as storing it; the check guards the dereference below.
  ASSERT_TRUE(client_flight);
  EXPECT_EQ((*client_flight)[0], 20);  // the compatibility change_cipher_spec comes first
}

TEST(ClientHandshake, EncryptedFlightFaults) {
  struct Case {
    const char* name;
    std::function<void(Flight&)> build;
    AlertDescription want;
  };
  // The messages are sealed under the right keys, so the alert comes from the message and not from
  // a record that fails to open. In finished_before_certificate the Finished even verifies for its
  // own transcript; just the order is wrong. The body 0 0 is an empty extension list.
  // cv_scheme_pkcs1 sends 0x0401, which the client offers for certificates but which
  // allowed_in_tls13_handshake refuses.
  const Case cases[] = {
      {"finished_does_not_verify",
       [](Flight& f) {
         f.standard();
         f.finished(true);
       },
       AlertDescription::decrypt_error},
      {"key_share_in_encrypted_extensions",
       [](Flight& f) {
         f.standard(ext_bytes(ext::key_share, Bytes{0, 29, 0, 1, 1}));
         f.finished();
       },
       AlertDescription::illegal_parameter},
      {"alpn_not_offered_protocol",
       [](Flight& f) {
         f.standard(ext_bytes(ext::alpn, Bytes{0, 4, 3, 's', 'p', 'd'}));
         f.finished();
       },
       AlertDescription::illegal_parameter},
      {"finished_before_certificate",
       [](Flight& f) {
         Bytes ee = {0, 0};
         f.message(HandshakeType::encrypted_extensions, ee);
         f.finished();
       },
       AlertDescription::unexpected_message},
      {"empty_certificate",
       [](Flight& f) {
         Bytes ee = {0, 0};
         f.message(HandshakeType::encrypted_extensions, ee);
         f.message(HandshakeType::certificate, Bytes{0, 0, 0, 0});
       },
       AlertDescription::decode_error},
      {"cv_scheme_pkcs1",
       [](Flight& f) {
         Bytes ee = {0, 0};
         f.message(HandshakeType::encrypted_extensions, ee);
         f.message(HandshakeType::certificate, certificate_body());
         f.message(HandshakeType::certificate_verify, Bytes{0x04, 0x01, 0, 1, 0});
       },
       AlertDescription::illegal_parameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s = start();
    HelloShape shape;
    Flight f(s.client_hello, server_hello(s.client_hello, shape), shape.suite);
    c.build(f);
    auto r = s.client->receive(f.wire);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().alert, c.want) << r.error().text();
  }
  // A refused chain is a certificate error with the verifier's kind, and the presented chain is kept.
  auto verifier = std::make_shared<FakeVerifier>();
  verifier->chain_error = CertError{CertErrorKind::expired, "leaf expired"};
  Started s = start(make_config(verifier));
  HelloShape shape;
  Flight f(s.client_hello, server_hello(s.client_hello, shape), shape.suite);
  // No Finished is sent: the refusal has to come from the messages up to CertificateVerify.
  f.standard();
  auto r = s.client->receive(f.wire);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::certificate);
  EXPECT_EQ(r.error().certificate->kind, CertErrorKind::expired);
  EXPECT_EQ(r.error().alert, AlertDescription::certificate_expired);
  EXPECT_EQ(s.client->info().peer_chain.size(), 1u);
}

TEST(ClientHandshake, KeyUpdateRequestedByTheServerAndCloseNotify) {
  Started s = start();
  Secret s_ap;
  Flight f = whole_flight(s, s_ap);
  Bytes ku;
  // The body 1 asks the client to update its own keys as well, which is why it owes an answer.
  append_handshake(ku, HandshakeType::key_update, Bytes{1});
  ASSERT_TRUE(f.writer.write(ContentType::handshake, ku, f.wire));
  // The KeyUpdate itself still goes out under the old key, and the records after it use the next
  // one. Switching the writer before that write would leave the client unable to open the
  // KeyUpdate.
  Secret next = next_traffic_secret(*f.suite->hash, s_ap.span());
  TrafficKeys k = traffic_keys(*f.suite, next.span());
  f.writer.set_cipher(*RecordCipher::tls13(*f.suite, k.key.span(), k.iv.span(), true));
  const uint8_t data[] = {'n', 'e', 'w'};
  ASSERT_TRUE(f.writer.write(ContentType::application_data, data, f.wire));
  // Level 1 (warning) and description 0, close_notify.
  const uint8_t close[] = {1, 0};
  ASSERT_TRUE(f.writer.write(ContentType::alert, close, f.wire));
  ASSERT_TRUE(s.client->receive(f.wire)) << s.client->error()->text();
  uint8_t buf[8];
  EXPECT_EQ(s.client->read(buf), 3u);
  EXPECT_TRUE(s.client->peer_closed());
  // Finished, then the answering KeyUpdate: two protected records after the CCS.
  Bytes out = s.client->take_output();
  size_t records = 0;
  // Steps from record to record: a 5-byte header whose bytes 3 and 4 hold the length, high byte
  // first. A record under keys can be counted this way without opening it.
  for (size_t pos = 0; pos + 5 <= out.size(); pos += 5 + (size_t(out[pos + 3]) << 8 | out[pos + 4])) ++records;
  EXPECT_EQ(records, 3u);
  // close() ends the client's own sending direction, so the write after it has to fail.
  s.client->close();
  EXPECT_FALSE(s.client->write(data));
}

// A message that spans records keeps only itself: what was handed out before is dropped, so a
// stream of split messages holds no more than one of them.
TEST(HandshakeReassembler, KeepsOnlyTheUnfinishedMessage) {
  Bytes msg;
  // 196 bytes of body and the 4-byte header make the 200-byte message.
  append_handshake(msg, HandshakeType::new_session_ticket, Bytes(196, 0x5a));
  // Records of 150 bytes over a stream of 200-byte messages: each record ends inside a message,
  // so the buffer never runs empty.
  Bytes stream;
  for (int i = 0; i < 2000; ++i) stream.insert(stream.end(), msg.begin(), msg.end());
  HandshakeReassembler r;
  size_t messages = 0;
  for (size_t at = 0; at < stream.size(); at += 150) {
    r.feed(ByteView(stream).subspan(at, std::min<size_t>(150, stream.size() - at)));
    for (;;) {
      auto m = r.next();
      ASSERT_TRUE(m);
      if (!*m) break;
      EXPECT_EQ((*m)->raw.size(), msg.size());
      ++messages;
    }
    // The bound is 350 bytes: one unfinished message plus the record just fed. A buffer that kept
    // what it had handed out would grow towards the 400,000 bytes of the stream and fail here
    // early.
    ASSERT_LE(r.held(), msg.size() + 150) << "after " << messages << " messages";
  }
  EXPECT_TRUE(r.empty());
  // Just the header is fed, so the refusal rests on the declared length, 0x040001 = 262145. The
  // reassembler must not wait for a body of that size or buffer it.
  Bytes huge = {uint8_t(HandshakeType::certificate), 0x04, 0x00, 0x01};  // 2^18 + 1 bytes
  r.feed(huge);
  auto too_long = r.next();
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().alert, AlertDescription::decode_error);
}

// Records and messages that carry no application data are bounded in a row: a server could
// otherwise keep the client busy for ever. Application data starts a new row.
TEST(ClientConnection13, WhatCarriesNoApplicationDataIsBounded) {
  using Step = std::function<void(Flight&, Secret&)>;
  const Step ticket = [](Flight& f, Secret&) {
    // Lifetime 60, age_add 1, a one-byte nonce (7), a one-byte ticket (0xaa) and no extensions: a
    // well-formed ticket, so a refusal can come just from the count.
    const Bytes body = {0, 0, 0, 60, 0, 0, 0, 1, 1, 7, 0, 1, 0xaa, 0, 0};
    Bytes m;
    append_handshake(m, HandshakeType::new_session_ticket, body);
    // Split across two records, as the server of the report sent them.
    ASSERT_TRUE(f.writer.write(ContentType::handshake, ByteView(m).first(6), f.wire));
    // The first record carries the 4-byte header and two bytes of body, so one ticket takes two
    // records. The limit tested is on messages, and the row at the limit would fail if records
    // were counted.
    ASSERT_TRUE(f.writer.write(ContentType::handshake, ByteView(m).subspan(6), f.wire));
  };
  const Step key_update = [](Flight& f, Secret& s_ap) {
    Bytes ku;
    // The body 0 asks for no update in return, so the client's own keys stay as they are and the
    // server's alone move on.
    append_handshake(ku, HandshakeType::key_update, Bytes{0});
    ASSERT_TRUE(f.writer.write(ContentType::handshake, ku, f.wire));
    s_ap = next_traffic_secret(*f.suite->hash, s_ap.span());
    TrafficKeys k = traffic_keys(*f.suite, s_ap.span());
    f.writer.set_cipher(*RecordCipher::tls13(*f.suite, k.key.span(), k.iv.span(), true));
  };
  const Step empty = [](Flight& f, Secret&) { ASSERT_TRUE(f.writer.write(ContentType::application_data, {}, f.wire)); };
  const Step canceled = [](Flight& f, Secret&) {
    // user_canceled at warning level does not end the connection, so it is something a server
    // could repeat.
    const uint8_t alert[2] = {1, uint8_t(AlertDescription::user_canceled)};
    ASSERT_TRUE(f.writer.write(ContentType::alert, alert, f.wire));
  };
  const Step data = [](Flight& f, Secret&) {
    const uint8_t x[1] = {'x'};
    ASSERT_TRUE(f.writer.write(ContentType::application_data, x, f.wire));
  };
  auto times = [](size_t n, const Step& step) { return std::vector<Step>(n, step); };
  auto then = [](std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  namespace L = receive_limits;
  struct Row {
    const char* name;
    std::vector<Step> steps;
    bool refused;
  };
  // Each kind is tried at its limit and one past it, so a limit that is off by one in either
  // direction changes a row. The rows with data between send twice the limit with one data record
  // in the middle and must pass, which shows that the data resets the count.
  const Row rows[] = {
      {"tickets_to_the_limit", times(L::post_handshake_messages_in_a_row, ticket), false},
      {"tickets_past_the_limit", times(L::post_handshake_messages_in_a_row + 1, ticket), true},
      {"tickets_with_data_between",
       then(then(times(L::post_handshake_messages_in_a_row, ticket), {data}),
            times(L::post_handshake_messages_in_a_row, ticket)),
       false},
      {"key_updates_to_the_limit", times(L::key_updates_in_a_row, key_update), false},
      {"key_updates_past_the_limit", times(L::key_updates_in_a_row + 1, key_update), true},
      {"empty_records_to_the_limit", times(L::empty_records_in_a_row, empty), false},
      {"empty_records_past_the_limit", times(L::empty_records_in_a_row + 1, empty), true},
      {"ignored_alerts_to_the_limit", times(L::ignored_alerts_in_a_row, canceled), false},
      {"ignored_alerts_past_the_limit", times(L::ignored_alerts_in_a_row + 1, canceled), true},
      {"empty_records_with_data_between",
       then(then(times(L::empty_records_in_a_row, empty), {data}), times(L::empty_records_in_a_row, empty)), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Started s = start();
    Secret s_ap;
    Flight f = whole_flight(s, s_ap);
    for (const Step& step : row.steps) step(f, s_ap);
    // The handshake and the steps arrive in one call, so the limits have to hold within a single
    // receive() and not just between calls.
    auto r = s.client->receive(f.wire);
    EXPECT_EQ(r.has_value(), !row.refused) << (r ? "" : r.error().text());
    if (!r) {
      EXPECT_EQ(r.error().alert, AlertDescription::unexpected_message);
    }
  }
}

// Alerts the client ignores count before the ServerHello too: a server may not stall the
// handshake with them.
TEST(ClientHandshake, IgnoredAlertsBeforeTheServerHelloAreBounded) {
  // The two runs differ by one alert: at the limit the client goes on waiting for the ServerHello,
  // one more ends the connection.
  for (size_t count : {receive_limits::ignored_alerts_in_a_row, receive_limits::ignored_alerts_in_a_row + 1}) {
    SCOPED_TRACE(count);
    Started s = start();
    Bytes wire;
    RecordWriter plain;
    const uint8_t alert[2] = {1, uint8_t(AlertDescription::user_canceled)};
    for (size_t i = 0; i < count; ++i) ASSERT_TRUE(plain.write(ContentType::alert, alert, wire));
    auto r = s.client->receive(wire);
    EXPECT_EQ(r.has_value(), count == receive_limits::ignored_alerts_in_a_row) << (r ? "" : r.error().text());
    if (!r) {
      EXPECT_EQ(r.error().alert, AlertDescription::unexpected_message);
    }
  }
}

// TLS 1.3's compatibility change_cipher_spec is tolerated once in a handshake.
TEST(ClientHandshake, OneCompatibilityChangeCipherSpec) {
  for (int count : {1, 2}) {
    SCOPED_TRACE(count);
    Started s = start();
    HelloShape shape;
    Bytes wire;
    RecordWriter plain;
    ASSERT_TRUE(plain.write(ContentType::handshake, server_hello(s.client_hello, shape), wire));
    const uint8_t ccs[1] = {1};
    for (int i = 0; i < count; ++i) ASSERT_TRUE(plain.write(ContentType::change_cipher_spec, ccs, wire));
    // Success here means just that nothing was wrong so far; the handshake is still waiting for
    // the encrypted messages.
    auto r = s.client->receive(wire);
    EXPECT_EQ(r.has_value(), count == 1) << (r ? "" : r.error().text());
    if (!r) {
      EXPECT_EQ(r.error().alert, AlertDescription::unexpected_message);
    }
  }
}

// The key_exchange of the ClientHello's share for `group`.
std::optional<Bytes> client_share(const Bytes& client_hello, NamedGroup group) {
  // The offset is the one worked out in the ClientHello test: it holds for a 32-byte session id
  // and seven suites.
  auto exts = parse_extensions(ByteView(client_hello).subspan(4 + 2 + 32 + 33 + 2 + 14 + 2 + 2));
  if (!exts) return std::nullopt;
  for (const Extension& e : *exts) {
    if (e.type != ext::key_share) continue;
    Reader r(e.data);
    ByteView list;
    if (!r.vec16(list)) return std::nullopt;
    // Each entry is a group and a key with a two-byte length. A malformed list and a missing group
    // both give nullopt, so a test cannot tell them apart by the result.
    for (Reader l(list); !l.empty();) {
      uint16_t g = 0;
      ByteView key;
      if (!l.u16(g) || !l.vec16(key)) return std::nullopt;
      if (g == uint16_t(group)) return Bytes(key.begin(), key.end());
    }
  }
  return std::nullopt;
}

// The hybrid with the crypto library's own key shares, against a server side made of ML-KEM-768
// encapsulation plus X25519: the client's Finished verifies under the server's secret.
TEST(ClientHandshake, HybridShareNegotiatedWithOurServerSide) {
  auto cfg = make_config();
  // The real provider makes fresh shares for each connection, so the server has to answer the
  // share it reads from this ClientHello, and the fixed secret does not apply.
  cfg->provider = default_provider();
  Started s = start(cfg);
  // The hybrid share goes first, X25519 second, and nothing more.
  auto hybrid = client_share(s.client_hello, NamedGroup::x25519mlkem768);
  ASSERT_TRUE(hybrid);
  // The 1184-byte ML-KEM-768 encapsulation key followed by the 32-byte X25519 share.
  ASSERT_EQ(hybrid->size(), 1216u);
  ASSERT_TRUE(client_share(s.client_hello, NamedGroup::x25519));
  ASSERT_FALSE(client_share(s.client_hello, NamedGroup::secp256r1));
  auto server = testing::hybrid_server_respond(*hybrid);
  ASSERT_TRUE(server);
  HelloShape shape{.group = uint16_t(NamedGroup::x25519mlkem768), .share = server->key_share};
  lc::WipedBytes secret = server->shared_secret();
  Flight f(s.client_hello, server_hello(s.client_hello, shape), shape.suite, secret.span());
  f.standard();
  f.finished();
  // The flight is sealed under keys derived from the server's secret, so the client can open it
  // just if it reached the same one.
  ASSERT_TRUE(s.client->receive(f.wire)) << s.client->error()->text();
  ASSERT_TRUE(s.client->handshake_complete());
  EXPECT_EQ(s.client->info().group, NamedGroup::x25519mlkem768);

  // Reads the client's answer as a server would. The change_cipher_spec is taken out first, while
  // the reader has no cipher, because it is unprotected; the record after it is under the client's
  // handshake key.
  RecordReader from_client;
  from_client.feed(s.client->take_output());
  auto ccs = from_client.next();
  ASSERT_TRUE(ccs && *ccs && (*ccs)->type == ContentType::change_cipher_spec);
  TrafficKeys k = traffic_keys(*f.suite, f.client_hs.span());
  from_client.set_cipher(*RecordCipher::tls13(*f.suite, k.key.span(), k.iv.span(), false));
  auto fin = from_client.next();
  ASSERT_TRUE(fin && *fin) << (fin ? "" : fin.error().text());
  // The client's Finished covers everything through the server's Finished, which is where
  // f.transcript stands now. The check skips the 4-byte message header.
  Secret want = finished_verify_data(*f.suite->hash, f.client_hs.span(), f.transcript.current());
  EXPECT_TRUE(std::ranges::equal(ByteView((*fin)->fragment).subspan(4), want.span()));

  // A server share of the wrong length or with a small-order X25519 half is illegal_parameter.
  Bytes zero_half = server->key_share;
  std::fill(zero_half.end() - 32, zero_half.end(), 0);
  for (const Bytes& bad : {Bytes(1119, 1), Bytes(1121, 1), Bytes(*hybrid), zero_half}) {
    Started again = start(cfg);
    HelloShape b{.group = uint16_t(NamedGroup::x25519mlkem768), .share = bad};
    Bytes wire;
    RecordWriter w;
    ASSERT_TRUE(w.write(ContentType::handshake, server_hello(again.client_hello, b), wire));
    auto r = again.client->receive(wire);
    ASSERT_FALSE(r) << bad.size();
    EXPECT_EQ(r.error().alert, AlertDescription::illegal_parameter) << r.error().text();
  }
}

// A TLS 1.2 server side built from the PRF: the client's flight is opened with the client's keys
// and the server's Finished written with the server's.
struct Tls12Run {
  // Each run starts its own client, so a run is good for one handshake. The other members stay
  // usable after it, with keys and sequence numbers in step, for tests that send more.
  Started s = start();
  Transcript transcript;
  RecordReader client_records;  // the client's output, as the server reads it
  RecordWriter server_writer;
  lc::WipedBytes master;
  Bytes wire;

  std::expected<void, Error> handshake(bool tamper_finished) {
    const CipherSuite& suite = *find_cipher_suite(suite_id::ecdhe_ecdsa_aes_128_gcm_sha256);
    HelloShape shape{.suite = suite.id, .tls12 = true};
    // Without extended_master_secret the client refuses TLS 1.2. The single 0 is an empty
    // renegotiation_info, as a first handshake requires.
    shape.extra_extensions = {ext_bytes(ext::extended_master_secret, {}), ext_bytes(ext::renegotiation_info, Bytes{0})};
    // The bytes 100 to 131 give a random that is not zero and does not end in the downgrade
    // marker.
    std::iota(shape.random.begin(), shape.random.end(), uint8_t(100));
    Bytes sh = server_hello(s.client_hello, shape);
    Bytes cert;
    Writer cw(cert);
    size_t list = cw.begin_vec(3);
    cw.vec(3, leaf_der());
    cw.end_vec(list);
    // Named curve (3), group 29 for X25519, a 32-byte share of 0x77, then the same placeholder
    // signature as in the TLS 1.3 flight.
    Bytes ske = {3, 0, 29, 32};
    ske.resize(4 + 32, 0x77);
    ske.insert(ske.end(), {0x04, 0x03, 0, 2, 0x30, 0});
    transcript.set_hash(*suite.hash);
    transcript.add(s.client_hello);
    Bytes flight;
    // The ServerHello loses its 4-byte header here because append_handshake writes it again for
    // every message in the list. The four messages then travel in one record.
    for (auto [type, body] :
         {std::pair{HandshakeType::server_hello, Bytes(sh.begin() + 4, sh.end())},
          std::pair{HandshakeType::certificate, cert}, std::pair{HandshakeType::server_key_exchange, ske},
          std::pair{HandshakeType::server_hello_done, Bytes()}}) {
      Bytes msg;
      append_handshake(msg, type, body);
      transcript.add(msg);
      flight.insert(flight.end(), msg.begin(), msg.end());
    }
    Bytes records;
    EXPECT_TRUE(server_writer.write(ContentType::handshake, flight, records));
    if (auto r = s.client->receive(records); !r) return r;
    // ClientKeyExchange in the clear, then ChangeCipherSpec, then the protected Finished.
    client_records.feed(s.client->take_output());
    auto cke = client_records.next();
    EXPECT_TRUE(cke && *cke && (*cke)->type == ContentType::handshake);
    // Must come before the hash is taken: the extended master secret is bound to the messages from
    // ClientHello through ClientKeyExchange.
    transcript.add((*cke)->fragment);
    auto session_hash = transcript.current();
    Bytes pms(32, shared_secret_byte);
    master = *lc::tls_prf_derive(suite.hash->id, pms, "extended master secret", session_hash, std::nullopt, 48);
    // Key expansion puts the server's random before the client's. The latter starts at offset 6 of
    // the ClientHello, after the 4-byte header and the 2-byte version.
    Bytes seed(shape.random.begin(), shape.random.end());
    ByteView client_random = ByteView(s.client_hello).subspan(6, 32);
    // 40 bytes: client key 0 to 15, server key 16 to 31, client salt 32 to 35, server salt 36 to
    // 39. An AEAD suite needs no MAC keys.
    auto block = *lc::tls_prf_derive(suite.hash->id, master.span(), "key expansion", seed, client_random, 40);
    auto kb = block.span();
    auto ccs = client_records.next();
    EXPECT_TRUE(ccs && *ccs && (*ccs)->type == ContentType::change_cipher_spec);
    client_records.set_cipher(*RecordCipher::tls12(suite, kb.subspan(0, 16), kb.subspan(32, 4), false));
    auto fin = client_records.next();
    EXPECT_TRUE(fin && *fin) << (fin ? "" : fin.error().text());
    Bytes client_finished((*fin)->fragment.begin(), (*fin)->fragment.end());
    // The verify data of TLS 1.2 is 12 bytes long. The transcript still ends with the
    // ClientKeyExchange, since a change_cipher_spec is not a handshake message.
    auto want =
        *lc::tls_prf_derive(suite.hash->id, master.span(), "client finished", transcript.current(), std::nullopt, 12);
    EXPECT_TRUE(std::ranges::equal(ByteView(client_finished).subspan(4), want.span()));
    // The server's Finished covers the client's as well, so this has to happen before the next
    // derivation.
    transcript.add(client_finished);
    auto server_verify =
        *lc::tls_prf_derive(suite.hash->id, master.span(), "server finished", transcript.current(), std::nullopt, 12);
    Bytes body(server_verify.span().begin(), server_verify.span().end());
    if (tamper_finished) body[11] ^= 0x80;
    const uint8_t one[1] = {1};
    // Written before the cipher is set: in TLS 1.2 this record announces the switch and is itself
    // unprotected.
    EXPECT_TRUE(server_writer.write(ContentType::change_cipher_spec, one, wire));
    server_writer.set_cipher(*RecordCipher::tls12(suite, kb.subspan(16, 16), kb.subspan(36, 4), true));
    Bytes msg;
    append_handshake(msg, HandshakeType::finished, body);
    EXPECT_TRUE(server_writer.write(ContentType::handshake, msg, wire));
    // exchange leaves `wire` empty, so a test can append further records to it without sending the
    // Finished again.
    return s.client->receive(std::exchange(wire, {}));
  }
};

TEST(ClientHandshake12, FinishedAndRenegotiationRefusal) {
  Tls12Run ok;
  ASSERT_TRUE(ok.handshake(false));
  EXPECT_TRUE(ok.s.client->handshake_complete());
  EXPECT_EQ(ok.s.client->info().version, ProtocolVersion::tls12);
  // A HelloRequest is answered with a warning no_renegotiation, and the connection goes on.
  Bytes hello_request = {0, 0, 0, 0};
  ASSERT_TRUE(ok.server_writer.write(ContentType::handshake, hello_request, ok.wire));
  const uint8_t data[] = {'o', 'k'};
  ASSERT_TRUE(ok.server_writer.write(ContentType::application_data, data, ok.wire));
  ASSERT_TRUE(ok.s.client->receive(ok.wire));
  // The reader still has the client's cipher and its sequence number from the handshake; a new
  // reader could not open this record.
  ok.client_records.feed(ok.s.client->take_output());
  auto warning = ok.client_records.next();
  ASSERT_TRUE(warning && *warning);
  EXPECT_EQ((*warning)->type, ContentType::alert);
  EXPECT_EQ(Bytes((*warning)->fragment.begin(), (*warning)->fragment.end()),
            (Bytes{1, uint8_t(AlertDescription::no_renegotiation)}));
  uint8_t buf[4];
  EXPECT_EQ(ok.s.client->read(buf), 2u);

  // The same run with one bit of the server's verify data flipped after it was computed.
  Tls12Run bad;
  auto r = bad.handshake(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alert, AlertDescription::decrypt_error);
}

}  // namespace
}  // namespace ovx::tls
