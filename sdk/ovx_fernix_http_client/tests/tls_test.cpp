// The TLS side's own texts: the debug form of the verifier for additional server names.
#include "sdk/ovx_fernix_http_client/client/tls.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_http_client::client::tls {
namespace {

namespace otls = ovx::tls;

TEST(ServerVerifier, DebugFormNamesItsFieldsInOrder) {
  auto web_pki = std::make_shared<const otls::WebPkiVerifier>(std::make_shared<otls::RootStore>(),
                                                              otls::default_provider()->verifier);
  ServerVerifier v(web_pki, {*otls::ServerName::parse("internal.test"), *otls::ServerName::parse("[::1]")});
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(v),
            "ServerVerifier { web_pki_server_verifier: WebPkiVerifier { .. }, additional_server_names: [\"internal.test\", \"::1\"] }");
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

}  // namespace
}  // namespace ovx_fernix_http_client::client::tls
