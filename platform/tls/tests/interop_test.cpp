// The client against gnutls-serv on loopback, with the certtool-made chains of tests/data and the
// default provider (the crypto library's key exchange and signature verification).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/combinators.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/stream.hpp"
#include "platform/tls/tests/loopback.hpp"

namespace ovx::tls {
namespace {

using testing::GnutlsServer;

// Loads one root through load_native_certs by pointing SSL_CERT_FILE, in a fixed environment, at a
// file of the chain directory: root-p256 becomes chain_dir()/root-p256.pem. Each call builds a new
// store and config, and the result is not const, so a test can still set groups, alpn or sessions
// before it connects.
std::shared_ptr<ClientConfig> config_trusting(const std::string& root) {
  auto roots = std::make_shared<RootStore>();
  base::FixedEnvironment env{{"SSL_CERT_FILE", testing::chain_dir() + "/" + root + ".pem"}};
  roots->add_parsable(load_native_certs(env).certs);
  auto cfg = std::make_shared<ClientConfig>(
      default_client_config(std::make_shared<WebPkiVerifier>(roots, default_provider()->verifier)));
  // The verifier above took its signature verifier from the same provider; a test that swaps the
  // provider must change both places.
  cfg->provider = default_provider();
  return cfg;
}

// What a session leaves for the test to check. An empty error means that the handshake and the
// whole exchange ran to the end; info keeps its defaults when the handshake failed.
struct Outcome {
  std::optional<Error> error;
  ConnectionInfo info;
  size_t echoed = 0;
};

// Connects, sends the bytes piece by piece, collects the echo and compares it. The connection goes
// to loopback whatever host says: host is just the name given to the TLS client, and it must
// parse, because the result of ServerName::parse is dereferenced unchecked.
runtime::Task<Outcome> session(uint16_t port, std::shared_ptr<const ClientConfig> cfg, std::string host, size_t bytes,
                               bool key_update) {
  constexpr size_t piece = 1 << 14;
  Outcome out;
  auto transport = co_await testing::connect_loopback(port);
  if (!transport) {
    // The transport reports a plain string, so it is wrapped in an Error here and the tests have
    // one type to look at.
    out.error = Error{ErrorCode::io, AlertDescription::internal_error, transport.error(), {}};
    co_return out;
  }
  auto stream = co_await TlsStream::connect(std::move(*transport), cfg, *ServerName::parse(host));
  if (!stream) {
    out.error = stream.error();
    co_return out;
  }
  out.info = (*stream)->info();
  // The letters repeat every 26 bytes and a piece is 16384 = 630 * 26 + 4 bytes, so the second
  // piece starts with e where the first starts with a. Neighbouring pieces that are swapped or
  // repeated therefore show in the comparison at the end.
  std::vector<uint8_t> data(bytes);
  // gnutls-serv echoes line by line: every piece written ends with a line feed.
  for (size_t i = 0; i < bytes; ++i) data[i] = (i + 1) % piece == 0 || i + 1 == bytes ? '\n' : uint8_t('a' + i % 26);
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(1 << 16);
  // Write in pieces and read the echo as it comes, so neither side's buffers fill up.
  size_t sent = 0;
  // The inner loop drains the echo up to sent before the next write, so at most one piece is under
  // way at a time. With bytes == 0 nothing is written or read.
  while (got.size() < bytes) {
    if (sent < bytes) {
      const size_t n = std::min<size_t>(piece, bytes - sent);
      // This holds only when half of bytes falls on a piece boundary: 4 MiB / 2 is 128 pieces, so
      // the update comes before the 129th write. With 1000 bytes sent goes from 0 straight to 1000
      // and no update would be sent.
      if (key_update && sent == bytes / 2) {
        if (auto u = co_await (*stream)->update_keys(true); !u) {
          out.error = u.error();
          co_return out;
        }
      }
      if (auto w = co_await (*stream)->write(std::span<const uint8_t>(data.data() + sent, n)); !w) {
        out.error = w.error();
        co_return out;
      }
      sent += n;
    }
    // One read may return just part of a piece, so reading goes on until everything sent has come
    // back.
    while (got.size() < sent) {
      auto r = co_await (*stream)->read(buf);
      // A read of 0 bytes is the end of the stream. It counts as an error here because part of the
      // echo is still due, and the text says how much had arrived.
      if (!r || *r == 0) {
        out.error = r ? Error{ErrorCode::closed,
                              AlertDescription::close_notify,
                              "the server closed after " + std::to_string(got.size()) + " bytes",
                              {}}
                      : r.error();
        co_return out;
      }
      got.insert(got.end(), buf.begin(), buf.begin() + long(*r));
    }
  }
  // A mismatch gives 0, so a test that compares echoed with the number of bytes checks the content
  // as well as the length.
  out.echoed = got == data ? got.size() : 0;
  // Taken again after the traffic; the copy made after the handshake is what a failed transfer
  // reports.
  out.info = (*stream)->info();
  (void)co_await (*stream)->shutdown();
  co_return out;
}

// Blocks until the session is over, on a runtime of its own that ends with the call. Two sessions
// therefore share nothing but what cfg holds, such as its session cache. The default of 1000 bytes
// fits in one piece.
Outcome run_session(uint16_t port, std::shared_ptr<const ClientConfig> cfg, const std::string& host = "localhost",
                    size_t bytes = 1000, bool key_update = false) {
  runtime::Runtime rt(runtime::RuntimeOptions{.workers = 1});
  return rt.block_on(session(port, std::move(cfg), host, bytes, key_update));
}

// One server setup and what the client must report for it. chain is the common suffix of the
// files, so p384 means leaf-p384, inter-p384 and root-p384; priority is a GnuTLS priority string
// that narrows what the server accepts.
struct SuiteCase {
  const char* name;
  const char* chain;
  const char* priority;
  uint16_t suite;
  NamedGroup group;
  ProtocolVersion version;
};

// The priorities first remove all versions, and in some cases all ciphers or groups, then add one
// back, so that the outcome is forced. Where the ciphers are left alone, the expected suite is the
// one both sides settle on by preference.
TEST(GnutlsInterop, EverySuiteGroupAndKeyType) {
  const SuiteCase cases[] = {
      {"tls13_aes256_x25519_p256", "p256", "NORMAL:-VERS-ALL:+VERS-TLS1.3", suite_id::tls13_aes_256_gcm_sha384,
       NamedGroup::x25519, ProtocolVersion::tls13},
      {"tls13_aes128", "p256", "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM",
       suite_id::tls13_aes_128_gcm_sha256, NamedGroup::x25519, ProtocolVersion::tls13},
      {"tls13_p384_key", "p384", "NORMAL:-VERS-ALL:+VERS-TLS1.3", suite_id::tls13_aes_256_gcm_sha384,
       NamedGroup::x25519, ProtocolVersion::tls13},
      {"tls13_rsa2048_pss", "rsa2048", "NORMAL:-VERS-ALL:+VERS-TLS1.3", suite_id::tls13_aes_256_gcm_sha384,
       NamedGroup::x25519, ProtocolVersion::tls13},
      {"tls13_rsa4096", "rsa4096", "NORMAL:-VERS-ALL:+VERS-TLS1.3", suite_id::tls13_aes_256_gcm_sha384,
       NamedGroup::x25519, ProtocolVersion::tls13},
      {"tls13_rsa_pss_key", "pss", "NORMAL:-VERS-ALL:+VERS-TLS1.3", suite_id::tls13_aes_256_gcm_sha384,
       NamedGroup::x25519, ProtocolVersion::tls13},
      {"tls12_rsa_pss_key", "pss", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM",
       suite_id::ecdhe_rsa_aes_128_gcm_sha256, NamedGroup::x25519, ProtocolVersion::tls12},
      {"tls13_ed25519", "ed25519", "NORMAL:-VERS-ALL:+VERS-TLS1.3", suite_id::tls13_aes_256_gcm_sha384,
       NamedGroup::x25519, ProtocolVersion::tls13},
      {"tls12_ecdsa_aes256", "p256", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM",
       suite_id::ecdhe_ecdsa_aes_256_gcm_sha384, NamedGroup::x25519, ProtocolVersion::tls12},
      {"tls12_ecdsa_aes128", "p384", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM",
       suite_id::ecdhe_ecdsa_aes_128_gcm_sha256, NamedGroup::x25519, ProtocolVersion::tls12},
      {"tls12_rsa_aes256", "rsa2048", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM",
       suite_id::ecdhe_rsa_aes_256_gcm_sha384, NamedGroup::x25519, ProtocolVersion::tls12},
      {"tls12_rsa_aes128", "rsa2048", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM",
       suite_id::ecdhe_rsa_aes_128_gcm_sha256, NamedGroup::x25519, ProtocolVersion::tls12},
      {"tls12_rsa_chacha", "rsa2048", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+CHACHA20-POLY1305",
       suite_id::ecdhe_rsa_chacha20_poly1305_sha256, NamedGroup::x25519, ProtocolVersion::tls12},
      {"tls12_p256_group", "p256", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-GROUP-ALL:+GROUP-SECP256R1",
       suite_id::ecdhe_ecdsa_aes_256_gcm_sha384, NamedGroup::secp256r1, ProtocolVersion::tls12},
      {"tls12_p384_group", "p256", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-GROUP-ALL:+GROUP-SECP384R1",
       suite_id::ecdhe_ecdsa_aes_256_gcm_sha384, NamedGroup::secp384r1, ProtocolVersion::tls12},
  };
  // The server is destroyed at the end of each round, so every case has its own process and port.
  // A failed ASSERT leaves the test and skips the remaining cases.
  for (const SuiteCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = GnutlsServer::start(std::string("leaf-") + c.chain, std::string("inter-") + c.chain,
                                      {"--echo", std::string("--priority=") + c.priority});
    ASSERT_TRUE(server) << server.error();
    Outcome o = run_session(server->port(), config_trusting(std::string("root-") + c.chain));
    ASSERT_FALSE(o.error) << o.error->text();
    EXPECT_EQ(o.echoed, 1000u);
    EXPECT_EQ(o.info.version, c.version);
    ASSERT_NE(o.info.suite, nullptr);
    EXPECT_EQ(o.info.suite->id, c.suite);
    EXPECT_EQ(o.info.group, c.group);
    // The server's file holds the leaf and its intermediate; the root is only in the client's
    // store.
    EXPECT_EQ(o.info.peer_chain.size(), 2u);
  }
}

// GnuTLS knows no X25519MLKEM768: it takes X25519 from the shares sent with the hybrid, or asks
// again for a group that was offered without a share.
TEST(GnutlsInterop, RetryRequestForAGroupNotShared) {
  // retried says whether the server had to ask for another key share before the handshake could go
  // on.
  struct Case {
    const char* server_group;
    std::vector<NamedGroup> client_groups;
    bool retried;
    NamedGroup group;
  };
  const Case cases[] = {
      {"GROUP-X25519", default_groups(), false, NamedGroup::x25519},
      {"GROUP-SECP256R1", default_groups(), true, NamedGroup::secp256r1},
      {"GROUP-SECP384R1", default_groups(), true, NamedGroup::secp384r1},
      // Only the hybrid shared up front, then the retry.
      {"GROUP-SECP256R1", {NamedGroup::x25519mlkem768, NamedGroup::secp256r1}, true, NamedGroup::secp256r1},
  };
  for (const Case& c : cases) {
    // GROUP-SECP256R1 occurs twice, so the number of client groups is added to tell the two cases
    // apart in a failure message.
    SCOPED_TRACE(std::string(c.server_group) + " " + std::to_string(c.client_groups.size()));
    auto server = GnutlsServer::start(
        "leaf-p256", "inter-p256",
        {"--echo", std::string("--priority=NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+") + c.server_group});
    ASSERT_TRUE(server) << server.error();
    auto cfg = config_trusting("root-p256");
    cfg->groups = c.client_groups;
    Outcome o = run_session(server->port(), cfg);
    ASSERT_FALSE(o.error) << o.error->text();
    EXPECT_EQ(o.info.retried, c.retried);
    EXPECT_EQ(o.info.group, c.group);
    EXPECT_EQ(o.echoed, 1000u);
  }
}

// Three sessions against one server: the first fills the session cache, the second resumes from
// it, and the third offers a different protocol list under an IP address as the server's name.
TEST(GnutlsInterop, AlpnResumptionKeyUpdateAndBulk) {
  auto server = GnutlsServer::start("leaf-p256", "inter-p256", {"--echo", "--alpn=h2", "--alpn=http/1.1"});
  ASSERT_TRUE(server) << server.error();
  auto cfg = config_trusting("root-p256");
  cfg->alpn = {"h2", "http/1.1"};
  // The cache belongs to cfg, so the second session can resume only because it is given the same
  // cfg after the first has finished. TLS 1.3 tickets follow the handshake, so the first session
  // also has to read from the server to get one.
  cfg->sessions = std::make_shared<SessionCache>();
  Outcome first = run_session(server->port(), cfg, "localhost", 4 << 20, true);
  ASSERT_FALSE(first.error) << first.error->text();
  EXPECT_EQ(first.echoed, size_t(4) << 20);
  EXPECT_EQ(first.info.alpn, "h2");
  EXPECT_FALSE(first.info.resumed);
  Outcome second = run_session(server->port(), cfg);
  ASSERT_FALSE(second.error) << second.error->text();
  EXPECT_TRUE(second.info.resumed);
  EXPECT_EQ(second.echoed, 1000u);
  // A separate config without the cache set above. The server supports both protocols, so http/1.1
  // is chosen because it is the only one offered. The leaf must also be valid for 127.0.0.1.
  auto h11 = config_trusting("root-p256");
  h11->alpn = {"http/1.1"};
  Outcome third = run_session(server->port(), h11, "127.0.0.1");
  ASSERT_FALSE(third.error) << third.error->text();
  EXPECT_EQ(third.info.alpn, "http/1.1");
}

// Run by ovx_tls_bulk_tests (label slow): 64 MiB each way, with a KeyUpdate halfway.
TEST(GnutlsInteropBulk, SixtyFourMebibytesBothWays) {
  // The priority pins TLS 1.3, the version that has KeyUpdate. 64 MiB is 4096 pieces, so the
  // update falls exactly after piece 2048.
  auto server = GnutlsServer::start("leaf-rsa2048", "inter-rsa2048",
                                    {"--echo", "--priority=NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM"});
  ASSERT_TRUE(server) << server.error();
  Outcome o = run_session(server->port(), config_trusting("root-rsa2048"), "localhost", size_t(64) << 20, true);
  ASSERT_FALSE(o.error) << o.error->text();
  EXPECT_EQ(o.echoed, size_t(64) << 20);
}

// The limit covers the TLS handshake alone, since the TCP connection is made before the timer
// starts. A failed TCP connection gives false, so it can't pass for a timeout.
runtime::Task<bool> handshake_times_out(uint16_t port, std::shared_ptr<const ClientConfig> cfg) {
  auto transport = co_await testing::connect_loopback(port);
  if (!transport) co_return false;
  auto r = co_await runtime::timeout(std::chrono::milliseconds(200),
                                     TlsStream::connect(std::move(*transport), cfg, *ServerName::parse("localhost")));
  co_return !r.has_value();
}

// A server that accepts the connection (in the kernel's backlog) and never answers: the caller's
// time limit ends the handshake, and dropping it mid-read leaves nothing behind.
TEST(TlsStream, HandshakeTimeLimitIsTheCallers) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  // The bind above asked for port 0, which lets the kernel choose; this reads the chosen port back
  // into a.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  runtime::Runtime rt(runtime::RuntimeOptions{.workers = 1});
  EXPECT_TRUE(rt.block_on(handshake_times_out(ntohs(a.sin_port), config_trusting("root-p256"))));
  // The listener must stay open until the task is done: closing it earlier would reset the waiting
  // connection and end the handshake before the time limit.
  close(fd);
}

// The first three cases each change one thing in a working setup: the host, the leaf or the
// trusted root. In the last one the server is left with a single suite that the client does not
// offer, so the server ends the handshake and the error is its alert, with no certificate error
// attached.
TEST(GnutlsInterop, FailuresHaveTheirKinds) {
  struct F {
    const char* name;
    const char* leaf;
    const char* root;
    const char* host;
    std::vector<std::string> args;
    ErrorCode code;
    std::optional<CertErrorKind> kind;
  };
  const F cases[] = {
      {"wrong_host", "leaf-p256", "root-p256", "wrong.test", {}, ErrorCode::certificate, CertErrorKind::name_mismatch},
      {"expired_leaf", "leaf-expired", "root-p256", "localhost", {}, ErrorCode::certificate, CertErrorKind::expired},
      {"unknown_root",
       "leaf-p256",
       "root-rsa2048",
       "localhost",
       {},
       ErrorCode::certificate,
       CertErrorKind::untrusted_issuer},
      {"suite_not_allowed",
       "leaf-p256",
       "root-p256",
       "localhost",
       {"--priority=NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+CHACHA20-POLY1305:-KX-ALL:+ECDHE-ECDSA"},
       ErrorCode::peer_alert,
       std::nullopt},
  };
  for (const F& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--echo");
    auto server = GnutlsServer::start(c.leaf, "inter-p256", args);
    ASSERT_TRUE(server) << server.error();
    Outcome o = run_session(server->port(), config_trusting(c.root), c.host);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, c.code) << o.error->text();
    // The certificate detail is asserted before it is dereferenced; cases without a kind skip it.
    if (c.kind) {
      ASSERT_TRUE(o.error->certificate);
      EXPECT_EQ(o.error->certificate->kind, *c.kind);
    }
  }
}

}  // namespace
}  // namespace ovx::tls
