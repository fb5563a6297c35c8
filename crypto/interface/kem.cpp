/*
 * Generates ML-KEM keys, encapsulates and decapsulates through library key contexts, and joins the
 * results with X25519 to form the hybrid exchange. The client generates both private halves, sends
 * key_share, and passes the server's answer to agree; the server does its whole part in
 * x25519_mlkem768_server_respond. Both sides split the incoming share at a fixed offset, so exact
 * length checks come before any split. Both also build the shared secret with concat_secrets,
 * which keeps the order of its two parts the same at each end.
 */
#include "crypto/interface/kem.hpp"

#include "ovxlc/evp.h"
#include "ovxlc/nid.h"

namespace ovx::lc {

// KemPrivateKey keeps a pointer to its algorithm, which this object satisfies by living as long as
// the program.
const KemAlgorithm ml_kem_768{2400, 1184, 1088, 32, 1, NID_MLKEM768};

namespace {

// The context of a key, reporting a null context as failure.
std::expected<EVP_PKEY_CTX *, Unspecified> evp_pkey_ctx_new_checked(const PKey &pkey) {
  // The caller receives an owning raw pointer and must call EVP_PKEY_CTX_free on it;
  // kem_encapsulate and decapsulate do so straight after their one library call, ahead of their
  // next return.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
  if (ctx == nullptr) return std::unexpected(Unspecified{});
  return ctx;
}

WipedBytes concat_secrets(const WipedBytes &first, const WipedBytes &second) {
  // Sized in full up front, so the secrets are written once into wiped storage and no growing
  // buffer leaves copies behind.
  WipedBytes out(first.size() + second.size());
  std::copy(first.span().begin(), first.span().end(), out.data());
  std::copy(second.span().begin(), second.span().end(), out.data() + first.size());
  return out;
}

// The X25519 secret of own with the peer's raw 32-byte public key.
std::expected<WipedBytes, Unspecified> x25519_agree_raw(const AgreementPrivateKey &own,
                                                        std::span<const uint8_t> peer_public_key) {
  auto peer = x25519_public_key_from_bytes(peer_public_key);
  if (!peer) return std::unexpected(Unspecified{});
  return evp_pkey_derive_shared_secret(own.pkey(), *peer);
}

}  // namespace

std::expected<KemEncapsulation, Unspecified> kem_encapsulate(const KemAlgorithm &algorithm,
                                                             std::span<const uint8_t> encapsulation_key) {
  // Checked before the library sees the key, so a wrong length costs no allocation.
  if (encapsulation_key.size() != algorithm.encapsulation_key_len) return std::unexpected(Unspecified{});
  PKey key(EVP_PKEY_kem_new_raw_key(algorithm.nid, encapsulation_key.data(), encapsulation_key.size()));
  if (!key) return std::unexpected(Unspecified{});
  auto ctx = evp_pkey_ctx_new_checked(key);
  if (!ctx) return std::unexpected(ctx.error());
  KemEncapsulation out{Bytes(algorithm.ciphertext_len), WipedBytes(algorithm.shared_secret_len)};
  // The lengths go in as buffer capacities and come back as the bytes written, which is why both
  // outputs are adjusted to them afterwards.
  size_t ciphertext_len = out.ciphertext.size(), secret_len = out.shared_secret.size();
  const bool ok = EVP_PKEY_encapsulate(*ctx, out.ciphertext.data(), &ciphertext_len, out.shared_secret.data(),
                                       &secret_len) == 1;
  EVP_PKEY_CTX_free(*ctx);
  if (!ok) return std::unexpected(Unspecified{});
  out.ciphertext.resize(ciphertext_len);
  // The usual case keeps the buffer; a shorter secret is copied into a new one of exact size, so
  // size() always matches the secret.
  if (secret_len != out.shared_secret.size()) out.shared_secret = WipedBytes(out.shared_secret.span().first(secret_len));
  return out;
}

std::expected<KemPrivateKey, Unspecified> KemPrivateKey::generate(const KemAlgorithm &algorithm) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
  EVP_PKEY *out = nullptr;
  // The steps depend on each other and stop at the first failure: the parameter set is chosen
  // before key generation starts. A null context skips them all, and out stays null unless
  // generation sets it.
  const bool ok = ctx != nullptr && EVP_PKEY_CTX_kem_set_params(ctx, algorithm.nid) == 1 &&
                  EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &out) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    EVP_PKEY_free(out);
    return std::unexpected(Unspecified{});
  }
  // The returned PKey adopts the single reference held by out, so out must not be freed on this
  // path.
  return KemPrivateKey(algorithm, PKey(out));
}

std::expected<Bytes, Unspecified> KemPrivateKey::encapsulation_key() const {
  Bytes out(m_algorithm->encapsulation_key_len);
  auto len = evp_pkey_raw_public_key_into(m_pkey, out);
  // An encapsulation key of another length is refused, because in key_share it would shift the
  // X25519 key that follows it.
  if (!len || *len != out.size()) return std::unexpected(Unspecified{});
  return out;
}

std::expected<WipedBytes, Unspecified> KemPrivateKey::decapsulate(std::span<const uint8_t> ciphertext) const {
  // A length mismatch is the caller's error and is reported as such; a ciphertext of the right
  // length with altered content is not detected here.
  if (ciphertext.size() != m_algorithm->ciphertext_len) return std::unexpected(Unspecified{});
  auto ctx = evp_pkey_ctx_new_checked(m_pkey);
  if (!ctx) return std::unexpected(ctx.error());
  WipedBytes secret(m_algorithm->shared_secret_len);
  size_t len = secret.size();
  const bool ok = EVP_PKEY_decapsulate(*ctx, secret.data(), &len, ciphertext.data(), ciphertext.size()) == 1;
  EVP_PKEY_CTX_free(*ctx);
  if (!ok) return std::unexpected(Unspecified{});
  if (len == secret.size()) return secret;
  return WipedBytes(secret.span().first(len));
}

std::expected<X25519MLKEM768PrivateKey, Unspecified> X25519MLKEM768PrivateKey::generate() {
  // Either half failing fails the whole key; the half already made is released by its own
  // destructor.
  auto kem = KemPrivateKey::generate(ml_kem_768);
  if (!kem) return std::unexpected(kem.error());
  auto ecdh = AgreementPrivateKey::generate(x25519);
  if (!ecdh) return std::unexpected(ecdh.error());
  return X25519MLKEM768PrivateKey(std::move(*kem), std::move(*ecdh));
}

std::expected<Bytes, Unspecified> X25519MLKEM768PrivateKey::key_share() const {
  auto share = m_kem.encapsulation_key();
  if (!share) return share;
  auto ecdh = m_ecdh.compute_public_key();
  if (!ecdh) return std::unexpected(ecdh.error());
  // Appending gives 1184 + 32 = 1216 bytes, the exact length x25519_mlkem768_server_respond
  // demands.
  share->insert(share->end(), ecdh->bytes().begin(), ecdh->bytes().end());
  return share;
}

std::expected<WipedBytes, Unspecified> X25519MLKEM768PrivateKey::agree(std::span<const uint8_t> server_share) const {
  // Needed before the split below, since first and subspan are undefined past the end of a span.
  // Bytes 0 to 1087 are the ciphertext and bytes 1088 to 1119 the X25519 key.
  if (server_share.size() != x25519_mlkem768_server_share_len) return std::unexpected(Unspecified{});
  auto kem_secret = m_kem.decapsulate(server_share.first(ml_kem_768.ciphertext_len));
  if (!kem_secret) return std::unexpected(kem_secret.error());
  auto ecdh_secret = x25519_agree_raw(m_ecdh, server_share.subspan(ml_kem_768.ciphertext_len));
  if (!ecdh_secret) return std::unexpected(ecdh_secret.error());
  return concat_secrets(*kem_secret, *ecdh_secret);
}

std::expected<HybridServerResult, Unspecified> x25519_mlkem768_server_respond(std::span<const uint8_t> client_share) {
  if (client_share.size() != x25519_mlkem768_client_share_len) return std::unexpected(Unspecified{});
  // The first 1184 bytes are the client's encapsulation key; the 32 after them are its X25519 key,
  // used further down.
  auto encapsulation = kem_encapsulate(ml_kem_768, client_share.first(ml_kem_768.encapsulation_key_len));
  if (!encapsulation) return std::unexpected(encapsulation.error());
  auto ecdh = AgreementPrivateKey::generate(x25519);
  if (!ecdh) return std::unexpected(ecdh.error());
  auto ecdh_secret = x25519_agree_raw(*ecdh, client_share.subspan(ml_kem_768.encapsulation_key_len));
  if (!ecdh_secret) return std::unexpected(ecdh_secret.error());
  auto ecdh_public = ecdh->compute_public_key();
  if (!ecdh_public) return std::unexpected(ecdh_public.error());
  // The ciphertext buffer is moved in to become the start of the key share; the X25519 public key
  // appended next brings it from 1088 to 1120 bytes.
  HybridServerResult out{std::move(encapsulation->ciphertext), concat_secrets(encapsulation->shared_secret, *ecdh_secret)};
  out.key_share.insert(out.key_share.end(), ecdh_public->bytes().begin(), ecdh_public->bytes().end());
  return out;
}

}  // namespace ovx::lc
