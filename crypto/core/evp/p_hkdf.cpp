// The HKDF key method: HKDF as a derivation through EVP_PKEY_derive, with its mode, digest, key, salt
// and info given by control commands.
#include <cstring>

#include "crypto/core/evp/internal.h"
#include "ovxlc/hkdf.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Adapts the HKDF functions to the generic derive operation of EVP_PKEY_CTX. Control calls, typed
// or in string form, gather the mode, digest, key, salt and info in a heap record hung on the
// context, and the derive hook reads that record without changing it. The exported setters and the
// string parser do not touch the record themselves; they go through EVP_PKEY_CTX_ctrl to the
// control hook. A digest and a non-empty key must be set before a derive, or even a size query,
// succeeds, while salt and info may stay empty.
struct HKDF_PKEY_CTX {
  int mode;
  const EVP_MD *md;
  uint8_t *key;
  size_t key_len;
  uint8_t *salt;
  size_t salt_len;
  CBB info;
};

HKDF_PKEY_CTX *hkdf_data_of(EVP_PKEY_CTX *ctx) { return static_cast<HKDF_PKEY_CTX *>(ctx->data); }

int pkey_hkdf_init(EVP_PKEY_CTX *ctx) {
  auto *data = static_cast<HKDF_PKEY_CTX *>(OPENSSL_zalloc(sizeof(HKDF_PKEY_CTX)));
  if (data == nullptr) return 0;
  // The info builder must be initialised before anything is appended to it, so the record is
  // attached to the context only once this has worked. The zeroed allocation leaves digest, key
  // and salt unset.
  if (!CBB_init(&data->info, 0)) {
    OPENSSL_free(data);
    return 0;
  }
  ctx->data = data;
  return 1;
}

void pkey_hkdf_cleanup(EVP_PKEY_CTX *ctx) {
  HKDF_PKEY_CTX *data = hkdf_data_of(ctx);
  if (data == nullptr) return;
  OPENSSL_free(data->key);
  OPENSSL_free(data->salt);
  CBB_cleanup(&data->info);
  OPENSSL_free(data);
  ctx->data = nullptr;
}

bool stow(uint8_t **out, size_t *out_len, const uint8_t *in, size_t len) {
  CBS cbs;
  CBS_init(&cbs, in, len);
  return CBS_stow(&cbs, out, out_len) != 0;
}

// Builds a fresh record in dst and duplicates key, salt and info, so that each context can be
// cleaned up on its own; only the digest pointer is shared. If a duplication fails, the cleanup
// hook releases what was already copied.
int pkey_hkdf_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_hkdf_init(dst)) return 0;
  HKDF_PKEY_CTX *s = hkdf_data_of(src), *d = hkdf_data_of(dst);
  d->mode = s->mode;
  d->md = s->md;
  if (!stow(&d->key, &d->key_len, s->key, s->key_len) || !stow(&d->salt, &d->salt_len, s->salt, s->salt_len) ||
      !CBB_add_bytes(&d->info, CBB_data(&s->info), CBB_len(&s->info))) {
    pkey_hkdf_cleanup(dst);
    return 0;
  }
  return 1;
}

int pkey_hkdf_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  HKDF_PKEY_CTX *data = hkdf_data_of(ctx);
  if (data->md == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const size_t md_size = EVP_MD_size(data->md);
  if (md_size == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  if (data->key_len == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (out == nullptr) {
    // Extraction has a fixed size; expansion produces whatever length the caller asks for.
    if (data->mode == EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) *out_len = md_size;
    return 1;
  }
  switch (data->mode) {
    case EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY:
      // Extraction yields exactly one digest, for example 32 bytes with SHA-256: a 64-byte buffer
      // is accepted and a 31-byte one refused.
      if (*out_len < md_size) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
        return 0;
      }
      return HKDF_extract(out, out_len, data->md, data->key, data->key_len, data->salt, data->salt_len);
    case EVP_PKEY_HKDEF_MODE_EXPAND_ONLY:
      // Here the configured key serves directly as the pseudorandom key and the salt is not read.
      // The length is passed by value: it says how many bytes to produce and is not updated.
      return HKDF_expand(out, *out_len, data->md, data->key, data->key_len, CBB_data(&data->info),
                         CBB_len(&data->info));
    case EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND:
      return HKDF(out, *out_len, data->md, data->key, data->key_len, data->salt, data->salt_len,
                  CBB_data(&data->info), CBB_len(&data->info));
  }
  OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
  return 0;
}

int pkey_hkdf_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  HKDF_PKEY_CTX *data = hkdf_data_of(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_HKDF_MODE:
      // The cast turns a negative mode into a huge value, so a single comparison refuses both ends
      // of the range.
      if (unsigned(p1) > EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
      }
      data->mode = p1;
      return 1;
    case EVP_PKEY_CTRL_HKDF_MD: {
      const auto *md = static_cast<const EVP_MD *>(p2);
      if (md == nullptr || EVP_MD_size(md) == 0) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
      }
      // HKDF is built on HMAC, which needs a digest of fixed output length, so extendable-output
      // functions are refused when they are configured rather than during derivation.
      if (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
        return 0;
      }
      data->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_HKDF_KEY:
      // Key and salt are replaced by each call: CBS_stow frees the former buffer and stores a
      // copy, so the caller keeps ownership of its bytes.
      return CBS_stow(static_cast<const CBS *>(p2), &data->key, &data->key_len);
    case EVP_PKEY_CTRL_HKDF_SALT:
      return CBS_stow(static_cast<const CBS *>(p2), &data->salt, &data->salt_len);
    case EVP_PKEY_CTRL_HKDF_INFO: {
      const auto *cbs = static_cast<const CBS *>(p2);
      // Info accumulates instead of being replaced: adding "ab" and then "cd" derives with "abcd".
      return CBB_add_bytes(&data->info, CBS_data(cbs), CBS_len(cbs));
    }
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

// The CBS lives on this stack frame, which is enough because the control hook copies the bytes
// before the call returns.
int send_bytes(EVP_PKEY_CTX *ctx, int cmd, const uint8_t *in, size_t len) {
  CBS cbs;
  CBS_init(&cbs, in, len);
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, cmd, 0, &cbs);
}

int pkey_hkdf_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (strcmp(type, "mode") == 0) {
    static const char *const kModes[] = {"EXTRACT_AND_EXPAND", "EXTRACT_ONLY", "EXPAND_ONLY"};
    // The array index is passed on as the numeric mode, so the order of the names must match the
    // EVP_PKEY_HKDEF_MODE constants.
    for (int mode = 0; mode < 3; mode++) {
      if (strcmp(value, kModes[mode]) == 0) return EVP_PKEY_CTX_hkdf_mode(ctx, mode);
    }
    return 0;
  }
  if (strcmp(type, "md") == 0) return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, value);
  static const struct {
    const char *name;
    int cmd;
  } kBytes[] = {{"salt", EVP_PKEY_CTRL_HKDF_SALT}, {"key", EVP_PKEY_CTRL_HKDF_KEY}, {"info", EVP_PKEY_CTRL_HKDF_INFO}};
  for (const auto &row : kBytes) {
    if (strcmp(type, row.name) == 0) {
      return send_bytes(ctx, row.cmd, reinterpret_cast<const uint8_t *>(value), strnlen(value, 32767));
    }
    // The prefix is tested first so that type + 3 stays inside the string. "hexsalt" leaves
    // "salt", which matches the first row. The decoded buffer is temporary, since the control
    // stores its own copy.
    if (strncmp(type, "hex", 3) == 0 && strcmp(type + 3, row.name) == 0) {
      size_t len;
      uint8_t *buf = OPENSSL_hexstr2buf(value, &len);
      if (buf == nullptr) return 0;
      int ret = send_bytes(ctx, row.cmd, buf, len);
      OPENSSL_free(buf);
      return ret;
    }
  }
  return -2;
}

}  // namespace

// The initialiser is positional, so the nulls count: moving one would put a function into the slot
// of another operation.
extern const EVP_PKEY_METHOD hkdf_pkey_meth = {
    EVP_PKEY_HKDF, pkey_hkdf_init, pkey_hkdf_copy, pkey_hkdf_cleanup, nullptr, nullptr, nullptr,
    nullptr,       nullptr,        nullptr,        nullptr,           nullptr, nullptr, nullptr,
    pkey_hkdf_derive, nullptr,     pkey_hkdf_ctrl, pkey_hkdf_ctrl_str, nullptr, nullptr, nullptr,
    nullptr,
};

}  // namespace OVX_LC_NAMESPACE

extern "C" {

int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX *ctx, int mode) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MODE, mode, nullptr);
}

int EVP_PKEY_CTX_set_hkdf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, 0,
                           const_cast<EVP_MD *>(md));
}

int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX *ctx, const uint8_t *key, size_t key_len) {
  return OVX_LC_NAMESPACE::send_bytes(ctx, EVP_PKEY_CTRL_HKDF_KEY, key, key_len);
}

int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX *ctx, const uint8_t *salt, size_t salt_len) {
  return OVX_LC_NAMESPACE::send_bytes(ctx, EVP_PKEY_CTRL_HKDF_SALT, salt, salt_len);
}

int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX *ctx, const uint8_t *info, size_t info_len) {
  return OVX_LC_NAMESPACE::send_bytes(ctx, EVP_PKEY_CTRL_HKDF_INFO, info, info_len);
}

}  // extern "C"
