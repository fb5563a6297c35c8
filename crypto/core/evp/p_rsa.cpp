// The operation methods of RSA keys (PKCS#1 v1.5, PSS, OAEP and raw padding) and of RSA-PSS keys
// (PSS only, held to the key's parameters).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "crypto/core/evp/internal.h"
#include "crypto/core/rsa/internal.h"
#include "ovxlc/bytestring.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Implements signing, verification, encryption, decryption and key generation for RSA contexts,
// steered by a per-context record of padding mode, digests, salt length and key generation
// settings. Control commands, reached from the typed setters or the string parser, fill the
// record, and the operations pick an RSA primitive from the padding mode and from whether a digest
// is set. RSA and RSA-PSS contexts share nearly all hooks. The PSS table adds an init step that
// loads the key's own restrictions, which later control calls may not loosen, and leaves out
// encryption and recovery. Padding should be chosen before settings that depend on it, such as
// salt length or the OAEP label.
struct RSA_PKEY_CTX {
  int nbits;
  BIGNUM *pub_exp;
  int pad_mode;
  const EVP_MD *md;
  const EVP_MD *mgf1md;
  int saltlen;
  int min_saltlen;  // -1: the key does not restrict PSS
  uint8_t *tbuf;
  uint8_t *oaep_label;
  size_t oaep_label_len;
};

RSA_PKEY_CTX *rsa_data_of(EVP_PKEY_CTX *ctx) { return static_cast<RSA_PKEY_CTX *>(ctx->data); }
// Needs a context that has a key; a key generation context may have none, and the keygen hook does
// not use this.
RSA *rsa_of(EVP_PKEY_CTX *ctx) { return static_cast<RSA *>(ctx->pkey->pkey); }
bool is_pss_method(const EVP_PKEY_CTX *ctx) { return ctx->pmeth->pkey_id == EVP_PKEY_RSA_PSS; }

int pkey_rsa_init(EVP_PKEY_CTX *ctx) {
  auto *rctx = static_cast<RSA_PKEY_CTX *>(OPENSSL_zalloc(sizeof(RSA_PKEY_CTX)));
  if (rctx == nullptr) return 0;
  rctx->nbits = 2048;
  // The method must already be set on the context, as it decides the default padding.
  rctx->pad_mode = is_pss_method(ctx) ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
  rctx->saltlen = RSA_PSS_SALTLEN_AUTO;
  // Must be set explicitly: the zero left by the allocation would count as a restriction with a
  // least salt length of 0.
  rctx->min_saltlen = -1;
  ctx->data = rctx;
  return 1;
}

void pkey_rsa_cleanup(EVP_PKEY_CTX *ctx) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  if (rctx == nullptr) return;
  BN_free(rctx->pub_exp);
  OPENSSL_free(rctx->tbuf);
  OPENSSL_free(rctx->oaep_label);
  OPENSSL_free(rctx);
  ctx->data = nullptr;
}

// Duplicates the exponent and the OAEP label, which each record frees for itself, and shares the
// digest pointers. The scratch buffer is not copied, since setup_tbuf allocates one on demand. The
// record is attached to dst before the duplications, so after a failure the partial copy is still
// reachable by the cleanup hook.
int pkey_rsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_rsa_init(dst)) return 0;
  RSA_PKEY_CTX *d = rsa_data_of(dst), *s = rsa_data_of(src);
  d->nbits = s->nbits;
  if (s->pub_exp != nullptr && (d->pub_exp = BN_dup(s->pub_exp)) == nullptr) return 0;
  d->pad_mode = s->pad_mode;
  d->md = s->md;
  d->mgf1md = s->mgf1md;
  d->saltlen = s->saltlen;
  if (s->oaep_label != nullptr) {
    d->oaep_label = static_cast<uint8_t *>(OPENSSL_memdup(s->oaep_label, s->oaep_label_len));
    if (d->oaep_label == nullptr) return 0;
    d->oaep_label_len = s->oaep_label_len;
  }
  return 1;
}

// A null output asks for the size; a shorter one is refused.
int size_or_refuse(const uint8_t *out, size_t *out_len, size_t key_len) {
  if (out == nullptr) {
    *out_len = key_len;
    return 1;
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
  return 0;
}

// Allocates a scratch buffer of one modulus length on first use and keeps it for later operations;
// the cleanup hook frees it.
int setup_tbuf(RSA_PKEY_CTX *rctx, EVP_PKEY_CTX *ctx) {
  if (rctx->tbuf == nullptr) rctx->tbuf = static_cast<uint8_t *>(OPENSSL_malloc(EVP_PKEY_size(ctx->pkey)));
  return rctx->tbuf != nullptr;
}

int pkey_rsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs, size_t tbs_len) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  RSA *rsa = rsa_of(ctx);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  if (sig == nullptr || *sig_len < key_len) return size_or_refuse(sig, sig_len, key_len);
  // With no digest configured, the input is padded and signed as it stands. With one, it is taken
  // to be a finished hash of that digest: PKCS#1 v1.5 wraps it in a DigestInfo naming the
  // algorithm, and PSS encodes it with a salt.
  if (rctx->md == nullptr) return RSA_sign_raw(rsa, sig_len, sig, *sig_len, tbs, tbs_len, rctx->pad_mode);
  switch (rctx->pad_mode) {
    case RSA_PKCS1_PADDING: {
      // RSA_sign reports its length through an unsigned int, so it needs a temporary instead of
      // the size_t pointer.
      unsigned out_len;
      if (!RSA_sign(EVP_MD_type(rctx->md), tbs, tbs_len, sig, &out_len, rsa)) return 0;
      *sig_len = out_len;
      return 1;
    }
    case RSA_PKCS1_PSS_PADDING:
      return RSA_sign_pss_mgf1(rsa, sig_len, sig, *sig_len, tbs, tbs_len, rctx->md, rctx->mgf1md, rctx->saltlen);
    default:
      return 0;
  }
}

int pkey_rsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs, size_t tbs_len) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  RSA *rsa = rsa_of(ctx);
  if (rctx->md != nullptr) {
    switch (rctx->pad_mode) {
      case RSA_PKCS1_PADDING:
        return RSA_verify(EVP_MD_type(rctx->md), tbs, tbs_len, sig, sig_len, rsa);
      case RSA_PKCS1_PSS_PADDING:
        return RSA_verify_pss_mgf1(rsa, tbs, tbs_len, rctx->md, rctx->mgf1md, rctx->saltlen, sig, sig_len);
      default:
        return 0;
    }
  }
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  size_t len;
  // Without a digest there is no dedicated verify call, so the padded content is recovered into
  // the scratch buffer and compared with the expected input.
  if (!setup_tbuf(rctx, ctx) || !RSA_verify_raw(rsa, &len, rctx->tbuf, key_len, sig, sig_len, rctx->pad_mode)) {
    return 0;
  }
  // The lengths are compared first, which keeps the comparison from reading past the end of tbs.
  return len == tbs_len && CRYPTO_memcmp(rctx->tbuf, tbs, len) == 0;
}

int pkey_rsa_verify_recover(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig, size_t sig_len) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  RSA *rsa = rsa_of(ctx);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  // The buffer must hold a full modulus length even when a digest is set and only the shorter hash
  // is handed out.
  if (out == nullptr || *out_len < key_len) return size_or_refuse(out, out_len, key_len);
  if (rctx->md == nullptr) return RSA_verify_raw(rsa, out_len, out, *out_len, sig, sig_len, rctx->pad_mode);
  if (rctx->pad_mode != RSA_PKCS1_PADDING) return 0;
  // The DigestInfo is checked up to the digest, which is handed out.
  const size_t hash_len = EVP_MD_size(rctx->md);
  // Stands in for the unknown hash, so that RSA_add_pkcs1_prefix can build a DigestInfo of the
  // right shape. It is sized for the largest digest.
  uint8_t zeros[EVP_MAX_MD_SIZE] = {0};
  uint8_t *prefix = nullptr;
  size_t prefix_len, recovered;
  int prefix_alloced = 0, ok = 0;
  // For SHA-256 the expected DigestInfo is 51 bytes, 19 of prefix and 32 of hash. The recovered
  // data must also be 51 bytes and agree on the first 19; the 32 bytes from offset 19 are then the
  // result. The zero bytes at the end of the template are never compared.
  if (setup_tbuf(rctx, ctx) &&
      RSA_add_pkcs1_prefix(&prefix, &prefix_len, &prefix_alloced, EVP_MD_type(rctx->md), zeros, hash_len) &&
      RSA_verify_raw(rsa, &recovered, rctx->tbuf, key_len, sig, sig_len, RSA_PKCS1_PADDING) &&
      recovered == prefix_len && CRYPTO_memcmp(rctx->tbuf, prefix, prefix_len - hash_len) == 0) {
    std::memcpy(out, rctx->tbuf + prefix_len - hash_len, hash_len);
    *out_len = hash_len;
    ok = 1;
  }
  // The prefix builder may return a pointer it did not allocate, so only the flag tells whether it
  // has to be freed.
  if (prefix_alloced) OPENSSL_free(prefix);
  return ok;
}

int pkey_rsa_encrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in, size_t in_len) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  RSA *rsa = rsa_of(ctx);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  if (out == nullptr || *out_len < key_len) return size_or_refuse(out, out_len, key_len);
  // OAEP is applied here rather than inside RSA_encrypt so that the label and both digests of the
  // context can be used. The padded block fills the whole modulus length, hence the raw encryption
  // that follows.
  if (rctx->pad_mode == RSA_PKCS1_OAEP_PADDING) {
    return setup_tbuf(rctx, ctx) &&
           RSA_padding_add_PKCS1_OAEP_mgf1(rctx->tbuf, key_len, in, in_len, rctx->oaep_label, rctx->oaep_label_len,
                                           rctx->md, rctx->mgf1md) &&
           RSA_encrypt(rsa, out_len, out, *out_len, rctx->tbuf, key_len, RSA_NO_PADDING);
  }
  return RSA_encrypt(rsa, out_len, out, *out_len, in, in_len, rctx->pad_mode);
}

int pkey_rsa_decrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in, size_t in_len) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  RSA *rsa = rsa_of(ctx);
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  // The size reported or demanded is the modulus length, an upper bound. The plaintext is shorter
  // under PKCS#1 v1.5 and OAEP, and *out_len receives its real length.
  if (out == nullptr || *out_len < key_len) return size_or_refuse(out, out_len, key_len);
  if (rctx->pad_mode == RSA_PKCS1_OAEP_PADDING) {
    size_t len;
    // Mirrors encryption: a raw decryption into the scratch buffer, then removal of the OAEP
    // padding with the same label and digests. A label that differs from the one used to encrypt
    // makes this fail.
    return setup_tbuf(rctx, ctx) && RSA_decrypt(rsa, &len, rctx->tbuf, key_len, in, in_len, RSA_NO_PADDING) &&
           RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, key_len, rctx->tbuf, len, rctx->oaep_label,
                                             rctx->oaep_label_len, rctx->md, rctx->mgf1md);
  }
  return RSA_decrypt(rsa, out_len, out, key_len, in, in_len, rctx->pad_mode);
}

int pkey_rsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  // Falls back to the exponent 65537. It is stored in the record, so later generations reuse it
  // and the cleanup hook frees it.
  if (rctx->pub_exp == nullptr) {
    rctx->pub_exp = BN_new();
    if (rctx->pub_exp == nullptr || !BN_set_word(rctx->pub_exp, 65537)) return 0;
  }
  BN_GENCB *progress = nullptr;
  // A progress object is made only if the context has a callback. It is needed just for the
  // generation call, so it is released before the result is examined.
  if (ctx->pkey_gencb != nullptr) {
    if ((progress = BN_GENCB_new()) == nullptr) return 0;
    evp_pkey_set_cb_translate(progress, ctx);
  }
  RSA *rsa = RSA_new();
  const bool generated = rsa != nullptr && RSA_generate_key_ex(rsa, rctx->nbits, rctx->pub_exp, progress);
  BN_GENCB_free(progress);
  if (!generated) {
    RSA_free(rsa);
    return 0;
  }
  if (is_pss_method(ctx)) {
    // Writes the context's digests and salt length into the new key as its PSS parameters. This
    // comes before the assign, while the key is still owned here and can be freed on failure.
    if (!RSASSA_PSS_PARAMS_create(rctx->md, rctx->mgf1md, rctx->saltlen, &rsa->pss) ||
        !EVP_PKEY_assign(pkey, EVP_PKEY_RSA_PSS, rsa)) {
      RSA_free(rsa);
      return 0;
    }
    return 1;
  }
  return EVP_PKEY_assign_RSA(pkey, rsa);
}

// A PSS-restricted key fixes the digests and the least salt length.
int pkey_pss_init(EVP_PKEY_CTX *ctx) {
  if (!is_pss_method(ctx) || ctx->pkey == nullptr) return 0;
  const RSA *rsa = static_cast<const RSA *>(ctx->pkey->pkey);
  // A PSS key without parameters is unrestricted, and the context keeps its defaults.
  if (rsa->pss == nullptr) return 1;
  const EVP_MD *md, *mgf1md;
  int min_saltlen;
  if (!RSASSA_PSS_PARAMS_get(rsa->pss, &md, &mgf1md, &min_saltlen)) return 0;
  // PSS needs room for the hash, the salt and two further bytes. A 2048-bit key with SHA-256
  // leaves 256 - 32 - 2 = 222 bytes of salt.
  int max_saltlen = int(RSA_size(rsa)) - int(EVP_MD_size(md)) - 2;
  // The PSS encoding is one bit shorter than the modulus. When the modulus has a single bit in its
  // top byte, the encoding loses that byte: 2049 bits take 257 bytes, giving 223, yet only 222 are
  // usable.
  if ((RSA_bits(rsa) & 7) == 1) max_saltlen--;
  if (min_saltlen > max_saltlen) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_PARAMETERS);
    return 0;
  }
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  rctx->md = md;
  rctx->mgf1md = mgf1md;
  // Signing starts from the key's least salt length, and a min_saltlen other than -1 is what makes
  // the control hook enforce the restrictions.
  rctx->saltlen = rctx->min_saltlen = min_saltlen;
  return 1;
}

// Raw RSA has no place to encode a digest. The check runs from both sides, when a digest is set
// and when padding is turned off, so the order of the two calls does not matter. A null digest
// passes.
bool check_padding_md(const EVP_MD *md, int padding) {
  if (md != nullptr && padding == RSA_NO_PADDING) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
    return false;
  }
  return true;
}

bool require_oaep(const RSA_PKEY_CTX *rctx) {
  if (rctx->pad_mode == RSA_PKCS1_OAEP_PADDING) return true;
  OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE);
  return false;
}

int pkey_rsa_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  RSA_PKEY_CTX *rctx = rsa_data_of(ctx);
  // True only after pkey_pss_init has loaded parameters from the key, so commands issued on a PSS
  // key generation context are not restricted.
  const bool restricted = is_pss_method(ctx) && rctx->min_saltlen != -1;
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD *md = static_cast<const EVP_MD *>(p2);
      if (!check_padding_md(md, rctx->pad_mode)) return 0;
      // A restricted key allows its own digest to be set again but neither replaced nor cleared.
      // Types are compared, not pointers.
      if (restricted && (md == nullptr || rctx->md == nullptr || EVP_MD_type(md) != EVP_MD_type(rctx->md))) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_DIGEST_DOES_NOT_MATCH);
        return 0;
      }
      rctx->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD **>(p2) = rctx->md;
      return 1;
    case EVP_PKEY_CTRL_RSA_PADDING:
      if (p1 == RSA_PKCS1_PADDING || p1 == RSA_NO_PADDING || p1 == RSA_PKCS1_OAEP_PADDING ||
          p1 == RSA_PKCS1_PSS_PADDING) {
        if (p1 == RSA_NO_PADDING && !check_padding_md(rctx->md, p1)) goto bad_pad;
        // PSS exists only for signatures and OAEP only for encryption, so the context must already
        // be initialised for a matching operation.
        if (p1 == RSA_PKCS1_PSS_PADDING && !(ctx->operation & (EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY))) goto bad_pad;
        if (p1 == RSA_PKCS1_OAEP_PADDING && !(ctx->operation & (EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT))) {
          goto bad_pad;
        }
        if (is_pss_method(ctx) && p1 != RSA_PKCS1_PSS_PADDING) {
          OPENSSL_PUT_ERROR(EVP, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
          return 0;
        }
        // Both schemes need a digest, and SHA-1 is filled in when none was chosen. A digest set
        // earlier is kept, and one set later replaces it.
        if ((p1 == RSA_PKCS1_PSS_PADDING || p1 == RSA_PKCS1_OAEP_PADDING) && rctx->md == nullptr) {
          rctx->md = EVP_sha1();
        }
        rctx->pad_mode = p1;
        return 1;
      }
    bad_pad:
      OPENSSL_PUT_ERROR(EVP, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
      return 0;
    case EVP_PKEY_CTRL_GET_RSA_PADDING:
      *static_cast<int *>(p2) = rctx->pad_mode;
      return 1;
    case EVP_PKEY_CTRL_RSA_PSS_SALTLEN:
    case EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN:
      if (rctx->pad_mode != RSA_PKCS1_PSS_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN) {
        *static_cast<int *>(p2) = rctx->saltlen;
        return 1;
      }
      // RSA_PSS_SALTLEN_AUTO is the lowest accepted value; anything below it has no meaning.
      if (p1 < RSA_PSS_SALTLEN_AUTO) return 0;
      // The symbolic digest length is turned into a real size before the comparison. With a
      // minimum of 32, an explicit 20 is refused, while RSA_PSS_SALTLEN_DIGEST passes with SHA-256
      // because it stands for 32.
      if (rctx->min_saltlen != -1 && p1 != RSA_PSS_SALTLEN_AUTO &&
          (p1 == RSA_PSS_SALTLEN_DIGEST ? int(EVP_MD_size(rctx->md)) < rctx->min_saltlen : p1 < rctx->min_saltlen)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
        return 0;
      }
      rctx->saltlen = p1;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_BITS:
      if (p1 < 256) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_KEYBITS);
        return 0;
      }
      rctx->nbits = p1;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP:
      if (p2 == nullptr) return 0;
      BN_free(rctx->pub_exp);
      // The record takes ownership of the number and the previous one is freed. If the control
      // call fails, ownership stays with the caller.
      rctx->pub_exp = static_cast<BIGNUM *>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_OAEP_MD:
    case EVP_PKEY_CTRL_GET_RSA_OAEP_MD:
      if (!require_oaep(rctx)) return 0;
      if (type == EVP_PKEY_CTRL_GET_RSA_OAEP_MD) {
        *static_cast<const EVP_MD **>(p2) = rctx->md;
      } else {
        // OAEP shares the md field with signing instead of having a field of its own.
        rctx->md = static_cast<const EVP_MD *>(p2);
      }
      return 1;
    case EVP_PKEY_CTRL_RSA_MGF1_MD:
    case EVP_PKEY_CTRL_GET_RSA_MGF1_MD:
      if (rctx->pad_mode != RSA_PKCS1_PSS_PADDING && rctx->pad_mode != RSA_PKCS1_OAEP_PADDING) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_MGF1_MD) {
        *static_cast<const EVP_MD **>(p2) = rctx->mgf1md != nullptr ? rctx->mgf1md : rctx->md;
        return 1;
      }
      // A restricted key allows only its own mask digest to be set again; null is refused too, as
      // it would drop the restriction.
      if (restricted && (rctx->mgf1md == nullptr || p2 == nullptr ||
                         EVP_MD_type(rctx->mgf1md) != EVP_MD_type(static_cast<const EVP_MD *>(p2)))) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      rctx->mgf1md = static_cast<const EVP_MD *>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_SET0_OAEP_LABEL: {
      if (!require_oaep(rctx)) return 0;
      CBS *label = static_cast<CBS *>(p2);
      OPENSSL_free(rctx->oaep_label);
      // Takes over the caller's buffer without copying, so it must come from the OPENSSL
      // allocator; the record frees it on replacement or cleanup. The CBS is only a carrier for
      // pointer and length.
      rctx->oaep_label = const_cast<uint8_t *>(CBS_data(label));
      rctx->oaep_label_len = CBS_len(label);
      return 1;
    }
    case EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL:
      if (!require_oaep(rctx)) return 0;
      // Gives a view of the stored label. The record keeps ownership, so the view ends when the
      // label is replaced or the context cleaned up.
      CBS_init(static_cast<CBS *>(p2), rctx->oaep_label, rctx->oaep_label_len);
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// A base-10 number read as strtol reads it (leading blanks and a sign, trailing characters ignored),
// with at least one digit and within [least, INT_MAX].
std::optional<int> read_rsa_number(const char *value, long least) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be mistaken for one of its own.
  errno = 0;
  const long n = strtol(value, &end, 10);
  // "2048x" gives 2048 and "x" is refused for lack of digits. "2147483648" is refused as well: by
  // the INT_MAX test where long has 64 bits, by ERANGE where it has 32.
  if (end == value || errno == ERANGE || n < least || n > INT_MAX) return std::nullopt;
  return static_cast<int>(n);
}

int pkey_rsa_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (value == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_VALUE_MISSING);
    return 0;
  }
  if (strcmp(type, "rsa_padding_mode") == 0) {
    static constexpr struct {
      const char *name;
      int padding;
    } kPaddings[] = {{"pkcs1", RSA_PKCS1_PADDING}, {"none", RSA_NO_PADDING}, {"oaep", RSA_PKCS1_OAEP_PADDING},
                     {"oeap", RSA_PKCS1_OAEP_PADDING}, {"pss", RSA_PKCS1_PSS_PADDING}};
    for (const auto &entry : kPaddings) {
      if (strcmp(value, entry.name) == 0) return EVP_PKEY_CTX_set_rsa_padding(ctx, entry.padding);
    }
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNKNOWN_PADDING_NAME);
    return -2;
  }
  const bool salt = strcmp(type, "rsa_pss_saltlen") == 0;
  if (salt || strcmp(type, "rsa_keygen_bits") == 0) {
    std::optional<int> n;
    // The symbolic form is matched before parsing, since the number reader allows no value below 0
    // for salt lengths. "-2" is therefore refused.
    if (salt && (strcmp(value, "digest") == 0 || strcmp(value, "-1") == 0)) {
      n = RSA_PSS_SALTLEN_DIGEST;
    } else {
      // Only the lower bound for text is set here. A key size of 100 parses, and the control hook
      // then refuses it for being under 256.
      n = read_rsa_number(value, salt ? 0 : 1);
    }
    if (!n) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
      return -2;
    }
    return salt ? EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, *n) : EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, *n);
  }
  if (strcmp(type, "rsa_keygen_pubexp") == 0) {
    BIGNUM *e = nullptr;
    // BN_asc2bn reads decimal unless the text starts with 0x, so "65537" and "0x10001" give the
    // same exponent.
    if (!BN_asc2bn(&e, value)) {
      BN_free(e);
      return -2;
    }
    const int ok = EVP_PKEY_CTX_set_rsa_keygen_pubexp(ctx, e);
    // The context owns the number only after success, so it is freed here on every other result,
    // including negative ones.
    if (ok <= 0) BN_free(e);
    return ok;
  }
  if (strcmp(type, "rsa_mgf1_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY | EVP_PKEY_OP_VERIFYRECOVER |
                                    EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT,
                           EVP_PKEY_CTRL_RSA_MGF1_MD, value);
  }
  if (strcmp(type, "rsa_oaep_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT, EVP_PKEY_CTRL_RSA_OAEP_MD, value);
  }
  if (strcmp(type, "rsa_oaep_label") == 0) {
    size_t len;
    uint8_t *label = OPENSSL_hexstr2buf(value, &len);
    if (label == nullptr) return 0;
    const int ok = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, len);
    // Ownership of the decoded label moves on success only, as with the exponent.
    if (ok <= 0) OPENSSL_free(label);
    return ok;
  }
  return -2;
}

}  // namespace

extern const EVP_PKEY_METHOD rsa_pkey_meth = {
    EVP_PKEY_RSA,
    pkey_rsa_init,
    pkey_rsa_copy,
    pkey_rsa_cleanup,
    pkey_rsa_keygen,
    nullptr,  // sign_init
    pkey_rsa_sign,
    nullptr,  // sign_message
    nullptr,  // verify_init
    pkey_rsa_verify,
    nullptr,  // verify_message
    pkey_rsa_verify_recover,
    pkey_rsa_encrypt,
    pkey_rsa_decrypt,
    nullptr,  // derive
    nullptr,  // paramgen
    pkey_rsa_ctrl,
    pkey_rsa_ctrl_str,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The same pkey_pss_init fills both the sign_init and verify_init slots, so the key's limits are
// loaded before either operation. The slots are positional and must keep the order of the RSA
// table.
extern const EVP_PKEY_METHOD rsa_pss_pkey_meth = {
    EVP_PKEY_RSA_PSS,
    pkey_rsa_init,
    pkey_rsa_copy,
    pkey_rsa_cleanup,
    pkey_rsa_keygen,
    pkey_pss_init,
    pkey_rsa_sign,
    nullptr,  // sign_message
    pkey_pss_init,
    pkey_rsa_verify,
    nullptr,  // verify_message
    nullptr,  // verify_recover
    nullptr,  // encrypt
    nullptr,  // decrypt
    nullptr,  // derive
    nullptr,  // paramgen
    pkey_rsa_ctrl,
    pkey_rsa_ctrl_str,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace OVX_LC_NAMESPACE

namespace {

// Checks the method up front and then passes -1 as key type, so one setter serves both RSA and
// RSA-PSS contexts. Contexts of other key types are refused before the command number could reach
// a different method.
int rsa_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2) {
  if (ctx == nullptr || ctx->pmeth == nullptr ||
      (ctx->pmeth->pkey_id != EVP_PKEY_RSA && ctx->pmeth->pkey_id != EVP_PKEY_RSA_PSS)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}

}  // namespace

int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX *ctx, int padding) {
  // The operation is left open with -1, because padding applies to several operations; the control
  // hook itself ties PSS and OAEP to the right ones.
  return rsa_ctrl(ctx, -1, EVP_PKEY_CTRL_RSA_PADDING, padding, nullptr);
}

int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int salt_len) {
  return rsa_ctrl(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY, EVP_PKEY_CTRL_RSA_PSS_SALTLEN, salt_len, nullptr);
}

int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX *ctx, int bits) {
  return rsa_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_BITS, bits, nullptr);
}

int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX *ctx, BIGNUM *e) {
  return rsa_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP, 0, e);
}

int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX *ctx, uint8_t *label, size_t label_len) {
  CBS view;
  CBS_init(&view, label, label_len);
  // Names EVP_PKEY_RSA as the key type instead of going through rsa_ctrl, because RSA-PSS keys do
  // not encrypt. On success the context owns label; on failure the caller still does.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT,
                           EVP_PKEY_CTRL_RSA_SET0_OAEP_LABEL, 0, &view);
}
