/*
 * Creates ephemeral key pairs, turns a peer's received bytes into a key checked against the
 * expected algorithm, and derives the shared secret from the two. An agreement from bytes runs
 * parse_peer_public_key first, then compares the parsed key's NID with the private key's
 * algorithm, and only then calls EVP_PKEY_derive. The algorithm records tie the steps together:
 * their NID selects the curve for generating and parsing, and maps a parsed key back to its
 * record.
 */
#include "crypto/interface/agreement.hpp"

#include <string>

#include "crypto/interface/ecdsa.hpp"
#include "ovxlc/ec_key.h"
#include "ovxlc/evp.h"
#include "ovxlc/nid.h"

namespace ovx::lc {

// An uncompressed point is one form byte and two coordinates, so the lengths are 1 + 2 * 32 = 65,
// 1 + 2 * 48 = 97 and 1 + 2 * 66 = 133.
const AgreementAlgorithm ecdh_p256{AgreementAlgorithmId::ecdh_p256, NID_X9_62_prime256v1, 65};
const AgreementAlgorithm ecdh_p384{AgreementAlgorithmId::ecdh_p384, NID_secp384r1, 97};
const AgreementAlgorithm ecdh_p521{AgreementAlgorithmId::ecdh_p521, NID_secp521r1, 133};
const AgreementAlgorithm x25519{AgreementAlgorithmId::x25519, EVP_PKEY_X25519, 32};

const AgreementAlgorithm &ecdh_algorithm_for_nid(int nid) {
  for (const AgreementAlgorithm *algorithm : {&ecdh_p256, &ecdh_p384, &ecdh_p521, &x25519}) {
    if (algorithm->curve_nid == nid) return *algorithm;
  }
  fatal_error("Unreachable agreement algorithm nid: " + std::to_string(nid));
}

namespace {

bool is_x25519(const AgreementAlgorithm &algorithm) { return algorithm.id == AgreementAlgorithmId::x25519; }

// Reads the first byte without a check, so bytes must not be empty; parse_peer_public_key turns
// empty input away before it gets here.
PeerKeyForm point_form(std::span<const uint8_t> bytes) {
  switch (bytes[0]) {
    case 0x04: return PeerKeyForm::uncompressed;
    case 0x02:
    case 0x03: return PeerKeyForm::compressed;
    case 0x06:
    case 0x07: return PeerKeyForm::hybrid;
  }
  return PeerKeyForm::unknown;
}

// The NID the key agrees under: its curve, or 948.
int agreement_nid(const PKey &pkey) {
  // X25519 keys carry no EC_KEY, so they have to be recognised by type before the curve lookup.
  if (EVP_PKEY_id(pkey.get()) == EVP_PKEY_X25519) return EVP_PKEY_X25519;
  const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey.get());
  return key == nullptr ? NID_undef : EC_GROUP_get_curve_name(EC_KEY_get0_group(key));
}

}  // namespace

std::expected<PKey, KeyRejected> x25519_public_key_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return std::unexpected(KeyRejected::invalid_encoding());
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size()));
  if (!pkey) return std::unexpected(KeyRejected::invalid_encoding());
  return pkey;
}

std::expected<PeerPublicKey, KeyRejected> parse_peer_public_key(const AgreementAlgorithm &algorithm,
                                                                std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(KeyRejected::invalid_encoding());
  // The form starts as spki and is overwritten only when the DER parse fails and the bare encoding
  // is accepted instead.
  PeerPublicKey peer{Bytes(bytes.begin(), bytes.end()), PKey(), algorithm.curve_nid, PeerKeyForm::spki};
  if (is_x25519(algorithm)) {
    auto pkey = evp_pkey_parse_public_key_der(bytes, EVP_PKEY_X25519);
    if (!pkey) {
      pkey = x25519_public_key_from_bytes(bytes);
      if (!pkey) return std::unexpected(pkey.error());
      peer.form = PeerKeyForm::raw_x25519;
    }
    peer.pkey = std::move(*pkey);
    return peer;
  }
  auto pkey = evp_pkey_parse_public_key_der(bytes, EVP_PKEY_EC);
  if (pkey) {
    const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey->get());
    // The DER names its own curve, so a P-384 key offered for P-256 can parse and is turned away
    // here. The point branch needs neither check, as ec_public_key_from_octets does both itself.
    if (auto on_curve = ec_key_check_curve_nid(key, algorithm.curve_nid); !on_curve) {
      return std::unexpected(on_curve.error());
    }
    if (EC_KEY_check_key(key) != 1) return std::unexpected(KeyRejected::inconsistent_components());
  } else {
    pkey = ec_public_key_from_octets(bytes, algorithm.curve_nid);
    if (!pkey) return std::unexpected(pkey.error());
    peer.form = point_form(bytes);
  }
  peer.pkey = std::move(*pkey);
  return peer;
}

std::expected<AgreementPrivateKey, Unspecified> AgreementPrivateKey::generate(const AgreementAlgorithm &algorithm) {
  auto pkey = is_x25519(algorithm) ? evp_pkey_generate(EVP_PKEY_X25519, 0)
                                   : evp_pkey_generate(EVP_PKEY_EC, algorithm.curve_nid);
  if (!pkey) return std::unexpected(Unspecified{});
  return AgreementPrivateKey(algorithm, std::move(*pkey));
}

std::expected<AgreementPublicKey, Unspecified> AgreementPrivateKey::compute_public_key() const {
  AgreementPublicKey pub(*m_algorithm, clone_ref(m_pkey));
  auto len = is_x25519(*m_algorithm) ? evp_pkey_raw_public_key_into(m_pkey, pub.m_bytes)
                                     : ec_public_key_to_octets_into(pub.m_bytes, m_pkey, false);
  if (!len) return std::unexpected(Unspecified{});
  // bytes() builds its span from m_len without a check, so the length is bounded before it is
  // stored.
  if (*len > AgreementPublicKey::capacity) fatal_error("agreement_slice_index_fail");
  pub.m_len = *len;
  return pub;
}

std::expected<WipedBytes, Unspecified> evp_pkey_derive_shared_secret(const PKey &private_key, const PKey &peer) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(private_key.get(), nullptr);
  size_t len = 0;
  // The last call passes a null buffer and only asks for the length, which then sizes secret.
  if (ctx == nullptr || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer.get()) != 1 ||
      EVP_PKEY_derive(ctx, nullptr, &len) != 1) {
    EVP_PKEY_CTX_free(ctx);
    return std::unexpected(Unspecified{});
  }
  WipedBytes secret(len);
  // len goes in as the buffer size and comes back as the number of bytes written.
  const bool ok = EVP_PKEY_derive(ctx, secret.data(), &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::unexpected(Unspecified{});
  // The written length is the secret; a shorter write leaves only zeros behind in the first buffer.
  if (len == secret.size()) return secret;
  return WipedBytes(secret.span().first(len));
}

std::expected<WipedBytes, Unspecified> AgreementPrivateKey::agree(const PeerPublicKey &peer) const {
  // The algorithm is taken from the key itself, not from peer.nid. The null test comes first
  // because agreement_nid reads the key.
  if (!peer.pkey || ecdh_algorithm_for_nid(agreement_nid(peer.pkey)).id != m_algorithm->id) {
    return std::unexpected(Unspecified{});
  }
  return evp_pkey_derive_shared_secret(m_pkey, peer.pkey);
}

std::expected<WipedBytes, Unspecified> AgreementPrivateKey::agree(std::span<const uint8_t> peer_public_key) const {
  auto peer = parse_peer_public_key(*m_algorithm, peer_public_key);
  if (!peer) return std::unexpected(Unspecified{});
  return agree(*peer);
}

}  // namespace ovx::lc
