/*
 * Loads ML-DSA keys, signs with them and verifies signatures, using the generic helpers of the
 * pkey module with a null digest, since these keys take the message itself. A parameter set is an
 * id from 0 to 2 that indexes the tables here. Private keys enter through from_pkcs8 and public
 * keys through pqdsa_public_key_from_bytes, and both pass of_set before use, so later steps can
 * rely on the key matching its set.
 */
#include "crypto/interface/mldsa.hpp"

#include <cstring>

#include "ovxlc/bytestring.h"
#include "ovxlc/evp.h"
#include "ovxlc/nid.h"

namespace ovx::lc {

namespace {

// Both tables are indexed by the id without a bounds check, so their order must follow the ids and
// an id must stay below 3.
constexpr int kNids[3] = {NID_MLDSA44, NID_MLDSA65, NID_MLDSA87};
constexpr size_t kSignatureLens[3] = {2420, 3309, 4627};

// The key's public size must be the set's: a key of another set is refused.
bool of_set(const PqdsaVerificationAlgorithm &algorithm, const PKey &pkey) {
  // The sizes are 1312, 1952 and 2592 bytes for ids 0, 1 and 2. They all differ, so the size alone
  // tells the sets apart.
  return EVP_PKEY_id(pkey.get()) == EVP_PKEY_PQDSA &&
         static_cast<size_t>(EVP_PKEY_bits(pkey.get())) / 8 == algorithm.public_key_len();
}

}  // namespace

int PqdsaVerificationAlgorithm::nid() const { return kNids[id]; }
size_t PqdsaVerificationAlgorithm::signature_len() const { return kSignatureLens[id]; }

std::string debug_text(const PqdsaVerificationAlgorithm &algorithm) {
  return "PqdsaVerificationAlgorithm { id: " + std::to_string(static_cast<int>(algorithm.id)) + " }";
}

const PqdsaVerificationAlgorithm mldsa_44{0}, mldsa_65{1}, mldsa_87{2};

std::expected<PqdsaKeyPair, KeyRejected> PqdsaKeyPair::from_pkcs8(const PqdsaVerificationAlgorithm &algorithm,
                                                                  std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PKey pkey(EVP_parse_private_key(&cbs));
  if (!pkey) return std::unexpected(KeyRejected::invalid_encoding());
  // Tested apart from of_set, which also checks the type, so that a key of another kind reports
  // wrong_algorithm and not unspecified.
  if (EVP_PKEY_id(pkey.get()) != EVP_PKEY_PQDSA) return std::unexpected(KeyRejected::wrong_algorithm());
  if (!of_set(algorithm, pkey)) return std::unexpected(KeyRejected::unspecified());
  auto public_bytes = evp_pkey_raw_public_key_bytes(pkey);
  if (!public_bytes) return std::unexpected(KeyRejected::unspecified());
  // The constructor makes the private and public members two references to this one key object, so
  // public_key() also carries the private half.
  return PqdsaKeyPair(algorithm, std::move(pkey), std::move(*public_bytes));
}

std::expected<size_t, size_t> PqdsaKeyPair::sign_into(std::span<const uint8_t> message, std::span<uint8_t> out) const {
  const size_t n = m_algorithm->signature_len();
  // Checked before signing, so a short buffer costs no signature: with id 1 and 3000 bytes of room
  // the error is 3309.
  if (out.size() < n) return std::unexpected(n);
  auto sig = evp_pkey_sign(m_private, message, nullptr);
  if (!sig) return std::unexpected(size_t{0});
  if (sig->size() != n) fatal_error("pqdsa_sign_into: signature length differs from the parameter set's");
  std::memcpy(out.data(), sig->data(), n);
  return n;
}

std::expected<PKey, Unspecified> pqdsa_public_key_from_bytes(const PqdsaVerificationAlgorithm &algorithm,
                                                             std::span<const uint8_t> bytes) {
  PKey chosen;
  if (auto spki = evp_pkey_parse_public_key_der(bytes, EVP_PKEY_PQDSA)) {
    chosen = std::move(*spki);
  } else {
    // Reached when the bytes do not parse as a SubjectPublicKeyInfo of this type. At most one set
    // has a matching length; a raw key of a set other than the requested one is still built here
    // and then refused by of_set below.
    for (int i = 0; i < 3 && !chosen; i++) {
      if (bytes.size() == PqdsaVerificationAlgorithm{static_cast<uint8_t>(i)}.public_key_len()) {
        chosen = PKey(EVP_PKEY_pqdsa_new_raw_public_key(kNids[i], bytes.data(), bytes.size()));
      }
    }
  }
  if (!chosen || !of_set(algorithm, chosen)) return std::unexpected(Unspecified{});
  return chosen;
}

std::expected<void, Unspecified> pqdsa_verify(const PqdsaVerificationAlgorithm &algorithm,
                                              std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                                              std::span<const uint8_t> signature) {
  auto pkey = pqdsa_public_key_from_bytes(algorithm, public_key);
  if (!pkey) return std::unexpected(Unspecified{});
  return evp_pkey_verify(*pkey, message, nullptr, false, signature);
}

}  // namespace ovx::lc
