// Test stand-ins with fixed values, for the scripted-server tests and the fuzz target: key shares
// whose public value and shared secret are constants, and a certificate verifier that accepts
// everything unless told which error to give.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/tls/provider.hpp"
#include "platform/tls/verifier.hpp"

namespace ovx::tls::testing {

inline constexpr uint8_t fixed_shared_secret_byte = 0x33;

// Public value: 32 bytes (X25519) or 65 (the EC groups) of the group's number; the shared secret
// is 32 bytes of fixed_shared_secret_byte for any peer value of the same length.
class FixedShare final : public KeyShare {
 public:
  explicit FixedShare(NamedGroup g) : m_group(g), m_public(g == NamedGroup::x25519 ? 32 : 65, uint8_t(g)) {}
  NamedGroup group() const override { return m_group; }
  std::span<const uint8_t> public_key() const override { return m_public; }
  std::expected<lc::WipedBytes, Error> agree(std::span<const uint8_t> peer) override {
    if (peer.size() != m_public.size())
      return std::unexpected(protocol_error(AlertDescription::illegal_parameter, "bad share"));
    lc::WipedBytes s(32);
    std::fill(s.data(), s.data() + 32, fixed_shared_secret_byte);
    return s;
  }

 private:
  NamedGroup m_group;
  std::vector<uint8_t> m_public;
};

class FixedKx final : public KeyExchange {
 public:
  explicit FixedKx(NamedGroup g) : m_group(g) {}
  NamedGroup group() const override { return m_group; }
  std::expected<std::unique_ptr<KeyShare>, Error> generate() const override {
    return std::make_unique<FixedShare>(m_group);
  }

 private:
  NamedGroup m_group;
};

class FakeVerifier final : public ServerCertVerifier {
 public:
  std::optional<CertError> chain_error;
  std::expected<void, CertError> verify_server_cert(ByteView, std::span<const ByteView>, const ServerName&,
                                                    base::SystemTime) const override {
    if (chain_error) return std::unexpected(*chain_error);
    return {};
  }
  std::expected<void, CertError> verify_signature(const Certificate&, SignatureScheme, ByteView, ByteView,
                                                  ProtocolVersion) const override {
    return {};
  }
};

// X25519 and P-256 with fixed shares; `random` fills with a counter from 0 (the same bytes on
// every call).
inline std::shared_ptr<CryptoProvider> fixed_provider() {
  auto p = std::make_shared<CryptoProvider>();
  p->key_exchanges = {std::make_shared<FixedKx>(NamedGroup::x25519), std::make_shared<FixedKx>(NamedGroup::secp256r1)};
  p->random = [](std::span<uint8_t> out) -> std::expected<void, Error> {
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i);
    return {};
  };
  return p;
}

}  // namespace ovx::tls::testing
