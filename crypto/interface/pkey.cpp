/*
 * Wraps library key objects in the counted PKey reference and runs signing, verification, parsing
 * and generation on them. Message operations go through SignContext, whose destructor cleans the
 * digest context on each early return; operations on a bare key context free it by hand once their
 * chain of calls has ended. Library failures come back as Unspecified or KeyRejected, while a
 * failed reference increment or an oversized SignatureValue aborts.
 */
#include "crypto/interface/pkey.hpp"

#include <cstring>

#include "ovxlc/bn.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/evp.h"
#include "ovxlc/mem.h"

namespace ovx::lc {

PKey::~PKey() { EVP_PKEY_free(m_pkey); }

PKey &PKey::operator=(const PKey &other) {
  if (this != &other) {
    // The new reference is taken before the old one is dropped: if both sides share one key
    // object, freeing first could destroy it while it is still needed.
    other.add_ref();
    EVP_PKEY_free(m_pkey);
    m_pkey = other.m_pkey;
  }
  return *this;
}

PKey &PKey::operator=(PKey &&other) noexcept {
  if (this != &other) {
    // Releases the key held so far, then takes over the other's reference and leaves it null, so
    // its destructor frees nothing and the count does not change.
    EVP_PKEY_free(m_pkey);
    m_pkey = other.m_pkey;
    other.m_pkey = nullptr;
  }
  return *this;
}

void PKey::add_ref() const {
  // An empty PKey may be copied: there is no count to raise, and the copy is empty too.
  if (m_pkey != nullptr && EVP_PKEY_up_ref(m_pkey) != 1) fatal_error("infallible OVX-LC function");
}

PKey clone_ref(const PKey &pkey) { return PKey(pkey); }

namespace {

// A digest context that is cleaned on every path.
class SignContext {
 public:
  SignContext() { EVP_MD_CTX_init(&m_ctx); }
  ~SignContext() { EVP_MD_CTX_cleanup(&m_ctx); }
  SignContext(const SignContext &) = delete;
  SignContext &operator=(const SignContext &) = delete;
  EVP_MD_CTX *get() { return &m_ctx; }

 private:
  EVP_MD_CTX m_ctx;
};

const EVP_MD *md_of(const DigestAlgorithm *digest) {
  return digest == nullptr ? nullptr : digest_algorithm_md(digest->id);
}

// Shared by signing and by both verification routes, so the salt control names both operations.
bool set_pss(EVP_PKEY_CTX *pctx) {
  // RSA-PSS with a salt as long as the digest; the controls belong to the RSA key method.
  return EVP_PKEY_CTX_ctrl(pctx, -1, -1, 4097, 6, nullptr) == 1 &&
         EVP_PKEY_CTX_ctrl(pctx, -1, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY, 4099, -1, nullptr) == 1;
}

}  // namespace

std::expected<Bytes, Unspecified> evp_pkey_sign_with_padding(const PKey &pkey, std::span<const uint8_t> message,
                                                             const DigestAlgorithm *digest, bool pss) {
  SignContext ctx;
  // Set by the init call to a context that the digest context owns, so it must not be freed here.
  EVP_PKEY_CTX *pctx = nullptr;
  if (!EVP_DigestSignInit(ctx.get(), &pctx, md_of(digest), nullptr, pkey.get())) return std::unexpected(Unspecified{});
  if (pss && !set_pss(pctx)) return std::unexpected(Unspecified{});
  size_t len = 0;
  // With a null output this call only reports the largest signature size, which sizes the buffer
  // for the real call.
  if (!EVP_DigestSign(ctx.get(), nullptr, &len, nullptr, 0) || len == 0) return std::unexpected(Unspecified{});
  Bytes sig(len, 0);
  if (!EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size())) {
    return std::unexpected(Unspecified{});
  }
  // The reported size is an upper bound. A DER-encoded ECDSA signature, for one, varies in length,
  // and leftover zeros at its end would make it malformed.
  if (len < sig.size()) sig.resize(len);
  return sig;
}

std::expected<Bytes, Unspecified> evp_pkey_sign(const PKey &pkey, std::span<const uint8_t> message,
                                                const DigestAlgorithm *digest) {
  return evp_pkey_sign_with_padding(pkey, message, digest, false);
}

std::expected<void, Unspecified> evp_pkey_verify(const PKey &pkey, std::span<const uint8_t> message,
                                                 const DigestAlgorithm *digest, bool pss,
                                                 std::span<const uint8_t> signature) {
  SignContext ctx;
  EVP_PKEY_CTX *pctx = nullptr;
  // Padding must be set after init, which creates pctx, and before the verify call that uses it. A
  // wrong signature and a failed set-up give the same error.
  if (!EVP_DigestVerifyInit(ctx.get(), &pctx, md_of(digest), nullptr, pkey.get()) || (pss && !set_pss(pctx)) ||
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) != 1) {
    return std::unexpected(Unspecified{});
  }
  return {};
}

namespace {

std::expected<void, Unspecified> verify_digest(const PKey &pkey, const DigestValue &digest, bool with_md, bool pss,
                                               std::span<const uint8_t> signature) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
  // Evaluation stops at the first failure, so a null context is never used and the digest and
  // padding are set between init and verify. The result is kept in ok so that the single free
  // below serves success and failure alike.
  bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) &&
            (!with_md || EVP_PKEY_CTX_set_signature_md(ctx, digest_algorithm_md(digest.algorithm().id))) &&
            (!pss || set_pss(ctx)) &&
            EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.bytes().data(), digest.bytes().size()) ==
                1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::unexpected(Unspecified{});
  return {};
}

}  // namespace

std::expected<void, Unspecified> evp_pkey_verify_digest(const PKey &pkey, const DigestValue &digest,
                                                        std::span<const uint8_t> signature) {
  return verify_digest(pkey, digest, false, false, signature);
}

std::expected<void, Unspecified> evp_pkey_verify_digest_with_md(const PKey &pkey, const DigestValue &digest,
                                                                bool pss, std::span<const uint8_t> signature) {
  return verify_digest(pkey, digest, true, pss, signature);
}

std::expected<PKey, KeyRejected> evp_pkey_parse_public_key_der(std::span<const uint8_t> der, int expected_nid) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PKey pkey(EVP_parse_public_key(&cbs));
  if (!pkey) return std::unexpected(KeyRejected::invalid_encoding());
  if (EVP_PKEY_id(pkey.get()) != expected_nid) return std::unexpected(KeyRejected::wrong_algorithm());
  return pkey;
}

std::expected<Bytes, Unspecified> evp_pkey_raw_public_key_bytes(const PKey &pkey) {
  // Asks for the length first, then fills a buffer of that size; the final resize trims it to what
  // was written.
  size_t len = 0;
  if (!EVP_PKEY_get_raw_public_key(pkey.get(), nullptr, &len)) return std::unexpected(Unspecified{});
  Bytes out(len, 0);
  if (!EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &len)) return std::unexpected(Unspecified{});
  out.resize(len);
  return out;
}

std::expected<size_t, Unspecified> evp_pkey_raw_public_key_into(const PKey &pkey, std::span<uint8_t> out) {
  // Goes in as the room available and comes back as the bytes written, which callers compare with
  // the length they expect.
  size_t len = out.size();
  if (!EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &len)) return std::unexpected(Unspecified{});
  return len;
}

std::expected<PKey, Unspecified> evp_pkey_generate(int nid, int curve_nid) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
  EVP_PKEY *out = nullptr;
  // The curve can be set only after keygen_init, and a curve_nid of 0 skips that step for key
  // types without a curve.
  bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
            (curve_nid == 0 || EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, curve_nid) == 1) &&
            EVP_PKEY_keygen(ctx, &out) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    EVP_PKEY_free(out);
    return std::unexpected(Unspecified{});
  }
  return PKey(out);
}

Bytes bignum_to_be_bytes(const BIGNUM *bn) {
  // Takes the minimal length, with no leading zeros: 256 gives the two bytes 01 00. A caller
  // needing a fixed width must pad.
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

std::expected<Bytes, Unspecified> cbb_finish_into_vec(CBB *cbb) {
  uint8_t *data;
  size_t len;
  if (!CBB_finish(cbb, &data, &len)) {
    CBB_cleanup(cbb);
    return std::unexpected(Unspecified{});
  }
  // CBB_finish hands over a buffer from the library's allocator, so it is copied into the vector
  // and released with OPENSSL_free, not delete.
  Bytes out(data, data + len);
  OPENSSL_free(data);
  return out;
}

SignatureValue::SignatureValue(std::span<const uint8_t> bytes) {
  // Must precede the copy, as the array is fixed at 4627 bytes; a signature of exactly that length
  // fits.
  if (bytes.size() > capacity) fatal_error("signature longer than the layer's largest");
  std::memcpy(m_bytes.data(), bytes.data(), bytes.size());
  m_len = bytes.size();
}

}  // namespace ovx::lc
