// The library's object types as the layer's headers name them, without the library's C headers:
// users of the layer hold these objects only through the layer's types and never call the C
// interface, so the C headers stay private to the layer's own sources.
#pragma once

#include <cstddef>

extern "C" {
typedef struct env_md_st EVP_MD;
typedef struct env_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct hmac_ctx_st HMAC_CTX;
typedef struct bignum_st BIGNUM;
typedef struct cbb_st CBB;
typedef struct ec_key_st EC_KEY;
typedef struct evp_aead_ctx_st EVP_AEAD_CTX;
typedef struct aes_key_st AES_KEY;
typedef struct blake2b_state_st BLAKE2B_CTX;
}

namespace ovx::lc::detail {

// Room for one library object held by value. Size and alignment are checked against the real type
// where `get` is used, which is only in the layer's sources (they see the C headers). The bytes are
// trivially copied, as the library's own structures are.
template <class T, size_t Size, size_t Align>
class LcStorage {
 public:
  T *get() {
    static_assert(sizeof(T) <= Size && alignof(T) <= Align, "the storage no longer fits the library's type");
    return reinterpret_cast<T *>(m_bytes);
  }
  const T *get() const {
    static_assert(sizeof(T) <= Size && alignof(T) <= Align, "the storage no longer fits the library's type");
    return reinterpret_cast<const T *>(m_bytes);
  }

 private:
  alignas(Align) unsigned char m_bytes[Size] = {};
};

}  // namespace ovx::lc::detail
