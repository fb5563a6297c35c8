// The two command-line tools over the TLS library, as functions so tests can run them with a test
// provider: `x509-verify` checks a certificate chain the way a TLS handshake would, `tls-probe`
// connects to a server and reports what the handshake negotiated and presented.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/tls/provider.hpp"

namespace ovx::tls::tools {

struct ToolResult {
  int exit_code;
  std::string output;
};

// x509-verify --root FILE... [--intermediate FILE...] --leaf FILE --host NAME [--time RFC3339]
//             [--max-depth N]
// Files are PEM and may hold several certificates. --max-depth counts the intermediates a path may
// have (default 6). Prints "OK" (exit 0) or "FAIL: <kind>: <detail>" (exit 1); usage errors exit 2.
ToolResult x509_verify(const std::vector<std::string>& args, const SignatureVerifier& signatures);

// tls-probe HOST:PORT [--sni NAME] [--ca FILE] [--alpn LIST] [--tls12 | --tls13] [--group NAME]
//           [--timeout SECONDS]
// Prints the version, suite, group, ALPN, the presented chain's subjects and the verification
// result, then sends "GET / HTTP/1.1" and prints the status line. Exit 0 only for a verified
// handshake after which the server answered; 1 for a failed handshake, a request or response
// the server refused, or the time limit (whole seconds, default 10) passing; 2 for usage errors.
ToolResult tls_probe(const std::vector<std::string>& args, std::shared_ptr<const CryptoProvider> provider);

}  // namespace ovx::tls::tools
