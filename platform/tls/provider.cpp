#include "platform/tls/provider.hpp"

#include "crypto/interface/random.hpp"

namespace ovx::tls {

SchemeRequirement scheme_requirement(SignatureScheme scheme) {
  using K = SignatureAlgorithm::Kind;
  using H = lc::DigestAlgorithmId;
  switch (scheme) {
    case SignatureScheme::rsa_pkcs1_sha256:
      return {{K::rsa_pkcs1, H::sha256}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pkcs1_sha384:
      return {{K::rsa_pkcs1, H::sha384}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pkcs1_sha512:
      return {{K::rsa_pkcs1, H::sha512}, PublicKeyType::rsa};
    case SignatureScheme::ecdsa_secp256r1_sha256:
      return {{K::ecdsa, H::sha256}, PublicKeyType::ec_p256};
    case SignatureScheme::ecdsa_secp384r1_sha384:
      return {{K::ecdsa, H::sha384}, PublicKeyType::ec_p384};
    case SignatureScheme::ecdsa_secp521r1_sha512:
      return {{K::ecdsa, H::sha512}, PublicKeyType::ec_p521};
    case SignatureScheme::rsa_pss_rsae_sha256:
      return {{K::rsa_pss, H::sha256}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pss_rsae_sha384:
      return {{K::rsa_pss, H::sha384}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pss_rsae_sha512:
      return {{K::rsa_pss, H::sha512}, PublicKeyType::rsa};
    case SignatureScheme::rsa_pss_pss_sha256:
      return {{K::rsa_pss, H::sha256}, PublicKeyType::rsa_pss};
    case SignatureScheme::rsa_pss_pss_sha384:
      return {{K::rsa_pss, H::sha384}, PublicKeyType::rsa_pss};
    case SignatureScheme::rsa_pss_pss_sha512:
      return {{K::rsa_pss, H::sha512}, PublicKeyType::rsa_pss};
    case SignatureScheme::ed25519:
      return {{K::ed25519, H::sha512}, PublicKeyType::ed25519};
  }
  return {{K::ed25519, H::sha512}, PublicKeyType::unknown};
}

const KeyExchange* CryptoProvider::find(NamedGroup group) const {
  for (const auto& kx : key_exchanges)
    if (kx->group() == group) return kx.get();
  return nullptr;
}

namespace {

class NoBackend final : public SignatureVerifier {
 public:
  VerifyOutcome verify(SignatureAlgorithm, const PublicKeyInfo&, std::span<const uint8_t>,
                       std::span<const uint8_t>) const override {
    return VerifyOutcome::unsupported;
  }
};

}  // namespace

std::shared_ptr<const SignatureVerifier> no_signature_backend() {
  static const auto verifier = std::make_shared<const NoBackend>();
  return verifier;
}

std::shared_ptr<const CryptoProvider> default_provider() {
  static const auto provider = [] {
    auto p = std::make_shared<CryptoProvider>();
    p->verifier = no_signature_backend();
    p->random = [](std::span<uint8_t> out) -> std::expected<void, Error> {
      if (!lc::rand_fill(out)) return std::unexpected(internal_error("random generator failed"));
      return {};
    };
    return std::shared_ptr<const CryptoProvider>(std::move(p));
  }();
  return provider;
}

}  // namespace ovx::tls
