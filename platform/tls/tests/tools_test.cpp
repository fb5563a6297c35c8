// x509-verify and tls-probe as a shell user runs them, with the default provider.
#include "platform/tls/tools/tools.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/tls/tests/loopback.hpp"

namespace ovx::tls {
namespace {

std::string chain(const std::string& name) { return testing::chain_dir() + "/" + name + ".pem"; }

TEST(X509VerifyTool, AnswersOkOrTheKind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string output_prefix;
  };
  const std::string t = "2030-01-01T00:00:00Z";
  const Case cases[] = {
      {"ok",
       {"--root", chain("root-p256"), "--intermediate", chain("inter-p256"), "--leaf", chain("leaf-p256"), "--host",
        "localhost", "--time", t},
       0,
       "OK"},
      {"several_roots_and_cross_signing",
       {"--root", chain("root-rsa2048"), chain("root-cross"), "--intermediate", chain("inter-p256"),
        chain("inter-cross"), "--leaf", chain("leaf-p256"), "--host", "127.0.0.1", "--time", t},
       0,
       "OK"},
      {"name_mismatch",
       {"--root", chain("root-p256"), "--intermediate", chain("inter-p256"), "--leaf", chain("leaf-p256"), "--host",
        "a.b.example.test", "--time", t},
       1,
       "FAIL: name mismatch: "},
      {"expired_at_time",
       {"--root", chain("root-p256"), "--intermediate", chain("inter-p256"), "--leaf", chain("leaf-p256"), "--host",
        "localhost", "--time", "2046-01-01T00:00:00Z"},
       1,
       "FAIL: expired: "},
      {"depth",
       {"--root", chain("root-p256"), "--intermediate", chain("d1"), chain("d2"), chain("d3"), "--leaf",
        chain("leaf-deep"), "--host", "localhost", "--time", t, "--max-depth", "2"},
       1,
       "FAIL: untrusted issuer: "},
      {"depth_enough",
       {"--root", chain("root-p256"), "--intermediate", chain("d1"), chain("d2"), chain("d3"), "--leaf",
        chain("leaf-deep"), "--host", "localhost", "--time", t, "--max-depth", "3"},
       0,
       "OK"},
      {"eku",
       {"--root", chain("root-p256"), "--intermediate", chain("inter-p256"), "--leaf", chain("leaf-client-only"),
        "--host", "localhost", "--time", t},
       1,
       "FAIL: not permitted: "},
      {"name_constraints",
       {"--root", chain("root-p256"), "--intermediate", chain("inter-nc"), "--leaf", chain("leaf-nc-outside"), "--host",
        "www.other.test", "--time", t},
       1,
       "FAIL: not permitted: "},
      {"usage", {"--leaf", chain("leaf-p256")}, 2, "usage: "},
      {"missing_file",
       {"--root", "/nonexistent.pem", "--leaf", chain("leaf-p256"), "--host", "localhost"},
       2,
       "x509-verify: /nonexistent.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tools::x509_verify(c.args, *default_provider()->verifier);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_TRUE(r.output.starts_with(c.output_prefix)) << r.output;
  }
}

TEST(X509VerifyTool, EveryKeyTypeVerifies) {
  for (const char* key : {"p256", "p384", "ed25519", "rsa2048", "rsa4096", "pss"}) {
    const std::string k = key;
    auto r = tools::x509_verify({"--root", chain("root-" + k), "--intermediate", chain("inter-" + k), "--leaf",
                                 chain("leaf-" + k), "--host", "localhost", "--time", "2030-01-01T00:00:00Z"},
                                *default_provider()->verifier);
    EXPECT_EQ(r.exit_code, 0) << k << ": " << r.output;
    EXPECT_EQ(r.output, "OK\n") << k;
  }
}

TEST(TlsProbeTool, ReportsTheNegotiationAndTheChain) {
  auto server = testing::GnutlsServer::start("leaf-p256", "inter-p256", {"--http", "--alpn=http/1.1"});
  ASSERT_TRUE(server) << server.error();
  const std::string target = "127.0.0.1:" + std::to_string(server->port());
  auto r = tools::tls_probe({target, "--sni", "localhost", "--ca", chain("root-p256"), "--alpn", "h2,http/1.1",
                             "--tls13", "--group", "secp256r1"},
                            default_provider());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const char* line :
       {"version: TLSv1.3\n", "suite: TLS13_AES_256_GCM_SHA384\n", "group: secp256r1\n", "alpn: http/1.1\n",
        "certificate 0: CN=leaf-p256, O=OVX Test\n", "certificate 1: CN=inter-p256, O=OVX Test\n", "verification: OK\n",
        "status: HTTP/1.0 200 OK\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
  auto r12 = tools::tls_probe({target, "--sni", "localhost", "--ca", chain("root-p256"), "--tls12"},
                              default_provider());
  EXPECT_EQ(r12.exit_code, 0) << r12.output;
  EXPECT_NE(r12.output.find("suite: TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384\n"), std::string::npos) << r12.output;
  auto bad = tools::tls_probe({target, "--ca", chain("root-rsa2048")}, default_provider());
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.output.find("verification: FAIL: untrusted issuer: "), std::string::npos) << bad.output;
  // Targets that are no host and port: an IPv6 address goes in brackets, and nothing after them
  // but the port.
  for (const char* target : {"no-port", "127.0.0.1:", "[::1]:65536", "::1:443", "[::1]x:443", "user@127.0.0.1:443", ":443"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(tools::tls_probe({target, "--timeout", "1"}, default_provider()).exit_code, 2);
  }
}

// A TLS 1.3 server that wants a client certificate refuses once the client's Finished has gone:
// the probe reports the server's alert (read before a failed write is reported) and fails.
TEST(TlsProbeTool, ARefusalAfterTheHandshakeFails) {
  auto server = testing::GnutlsServer::start("leaf-p256", "inter-p256", {"--http", "--require-client-cert"});
  ASSERT_TRUE(server) << server.error();
  const std::string target = "127.0.0.1:" + std::to_string(server->port());
  for (int run = 0; run < 8; ++run) {  // the alert and the failed write race each other
    SCOPED_TRACE(run);
    auto r = tools::tls_probe({target, "--sni", "localhost", "--ca", chain("root-p256"), "--tls13"}, default_provider());
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("verification: OK\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("peer sent alert certificate_required"), std::string::npos) << r.output;
  }
}

// A server that accepts and never answers: the probe gives up at its time limit.
TEST(TlsProbeTool, GivesUpAtItsTimeLimit) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto r = tools::tls_probe({target, "--timeout", "1"}, default_provider());
  ::close(fd);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(r.output, "timed out after 1 s\n");
  EXPECT_EQ(tools::tls_probe({target, "--timeout", "0"}, default_provider()).exit_code, 2);
  EXPECT_EQ(tools::tls_probe({target, "--timeout", "x"}, default_provider()).exit_code, 2);
}

}  // namespace
}  // namespace ovx::tls
