// The certificate and key a loopback fake serves over GnuTLS. Test support only.
#pragma once

#include <gnutls/gnutls.h>

#include <string>

namespace ovx::testing {

// Allocates `credentials` and loads a PEM chain and its key into them; false when GnuTLS refuses
// them. The caller frees the credentials either way.
[[nodiscard]] bool load_server_credentials(gnutls_certificate_credentials_t& credentials, const std::string& chain_pem,
                                           const std::string& key_pem);

// The test chains' `leaf` in `chain_dir` (its .pem and .key), sent with its `intermediate`.
[[nodiscard]] bool load_test_chain(gnutls_certificate_credentials_t& credentials, const std::string& chain_dir,
                                   const std::string& leaf, const std::string& intermediate);

// Runs the server side of the handshake of `tls`, set up by the caller (priority, credentials,
// ALPN), over the accepted connection `fd`, for 5 s at the most; true once it is done.
[[nodiscard]] bool handshake_server(gnutls_session_t tls, int fd);

}  // namespace ovx::testing
