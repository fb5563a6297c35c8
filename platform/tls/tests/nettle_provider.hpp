// A test-only crypto provider over nettle (an independent library, used here as an oracle and a
// stand-in until the crypto library's own public-key modules land): X25519, P-256 and P-384 key
// exchange and ECDSA, RSA PKCS#1 / PSS and Ed25519 verification. Never linked into the product.
#pragma once

#include <memory>

#include "platform/tls/provider.hpp"

namespace ovx::tls::testing {

std::shared_ptr<const CryptoProvider> nettle_provider();
std::shared_ptr<const SignatureVerifier> nettle_verifier();

}  // namespace ovx::tls::testing
