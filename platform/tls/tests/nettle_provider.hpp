// The crypto library's default provider with RSA PKCS#1 / PSS verification from nettle (an
// independent library, test-only): RSA is the one public-key family the library has no backend for
// yet. Key exchange, ECDSA and Ed25519 are the library's own. Never linked into the product.
#pragma once

#include <memory>

#include "platform/tls/provider.hpp"

namespace ovx::tls::testing {

std::shared_ptr<const CryptoProvider> provider_with_nettle_rsa();
std::shared_ptr<const SignatureVerifier> verifier_with_nettle_rsa();

}  // namespace ovx::tls::testing
