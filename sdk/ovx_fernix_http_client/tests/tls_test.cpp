// The TLS side's own texts: the debug form of the verifier for additional server names, and how the
// connect failures of the platform client read as the SDK's errors.
#include "sdk/ovx_fernix_http_client/client/tls.hpp"

#include <gtest/gtest.h>

#include "sdk/ovx_fernix_http_client/error.hpp"

namespace ovx_fernix_http_client::client::tls {
namespace {

namespace http = ovx::http;
namespace otls = ovx::tls;

TEST(ServerVerifier, DebugFormNamesItsFieldsInOrder) {
  // The root store is left empty because the verifier is only printed here, not asked to check a
  // certificate.
  auto web_pki = std::make_shared<const otls::WebPkiVerifier>(std::make_shared<otls::RootStore>(),
                                                              otls::default_provider()->verifier);
  // The order of this list is the order of the printed names. "[::1]" is parsed as an address, so
  // it prints without its brackets.
  ServerVerifier v(web_pki, {*otls::ServerName::parse("internal.test"), *otls::ServerName::parse("[::1]")});
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(v),
            "ServerVerifier { web_pki_server_verifier: WebPkiVerifier { .. }, additional_server_names: [\"internal.test\", \"::1\"] }");
  // The second argument selects the multi-line form, which indents by four spaces per level and
  // puts a comma after the last item too.
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(v, true),
            "ServerVerifier {\n"
            "    web_pki_server_verifier: WebPkiVerifier {\n"
            "        ..\n"
            "    },\n"
            "    additional_server_names: [\n"
            "        \"internal.test\",\n"
            "        \"::1\",\n"
            "    ],\n"
            "}");
}

// Builds a failed handshake. tls is set in both variants, so to_proxy alone decides which side
// refused and is the one difference between the first two rows below.
http::Error refused_by_tls(bool to_proxy) {
  http::Error e = http::make_error(http::ErrorKind::connect, "invalid certificate: untrusted issuer");
  e.tls = true;
  e.to_proxy = to_proxy;
  return e;
}

// Wraps a failure the way a tunnel reports one: the cause is held through a shared pointer to
// const, so it is moved in complete before the tunnel error is returned.
http::Error under_tunnel(http::Error cause) {
  http::Error t = http::tunnel_error(http::TunnelError::underlying_connection);
  t.cause = std::make_shared<const http::Error>(std::move(cause));
  return t;
}

// What each path's failure reads as. A failed handshake with an "https" proxy is the connection's
// error as it is (the platform client marks it as the proxy's), also under a tunnel error.
TEST(ConnectErrors, OnlyTheDestinationsRefusedHandshakeIsATlsConnectError) {
  // chain is the text of the error and its sources joined by ": "; debug is the form of the first
  // source alone, without the outer io error.
  struct Row {
    const char* name;
    http::Error error;
    std::string chain;
    std::string debug;
  };
  // Compare the first two rows: with to_proxy false, classify adds a TlsConnectError layer and
  // "TLS handshake failed" to the chain; with it true, the HttpLibraryError follows "io error"
  // directly. An error from plain_error shows its bare text, without the "connection failed: "
  // prefix that make_error's rows have.
  const Row rows[] = {
      {"destination", refused_by_tls(false),
       "io error: TLS handshake failed: connection failed: invalid certificate: untrusted issuer",
       "TlsConnectError { kind: Protocol, source: HttpLibraryError { kind: connection failed, detail: \"connection failed: "
       "invalid certificate: untrusted issuer\" } }"},
      {"https proxy", refused_by_tls(true), "io error: connection failed: invalid certificate: untrusted issuer",
       "HttpLibraryError { kind: connection failed, detail: \"connection failed: invalid certificate: untrusted issuer\" }"},
      {"https proxy under a tunnel", under_tunnel(refused_by_tls(true)),
       "io error: tunnel error: failed to create underlying connection: connection failed: invalid certificate: untrusted issuer",
       "TunnelError { kind: failed to create underlying connection, source: HttpLibraryError { kind: connection failed, detail: "
       "\"connection failed: invalid certificate: untrusted issuer\" } }"},
      {"socks proxy", http::plain_error(http::ErrorKind::connect, "unsupported scheme socks5"), "io error: unsupported scheme socks5",
       "\"unsupported scheme socks5\""},
      {"socks proxy under a tunnel", under_tunnel(http::plain_error(http::ErrorKind::connect, "unsupported scheme socks5")),
       "io error: tunnel error: failed to create underlying connection: unsupported scheme socks5",
       "TunnelError { kind: failed to create underlying connection, source: \"unsupported scheme socks5\" }"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = classify(r.error);
    // Each row must be an io error, whichever side failed and whether or not a tunnel lies
    // between.
    EXPECT_TRUE(e.is_io());
    EXPECT_EQ(ovx_fernix_types::error_chain_text(e), r.chain);
    // The next line dereferences the source, so a missing one has to stop the test here.
    ASSERT_TRUE(e.source());
    EXPECT_EQ(ovx_fernix_types::diagnostic_text(*e.source()), r.debug);
  }
}

}  // namespace
}  // namespace ovx_fernix_http_client::client::tls
