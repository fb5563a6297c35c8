// Stand-ins for the x86-64 kernels that are not built yet. Their availability bits are false, so no
// dispatcher selects them; reaching one is a broken invariant. A kernel that lands removes its
// stand-in here and sets its availability bit in internal.h.
#include "crypto/core/sha/internal.h"

extern "C" {

#define OVX_LC_PENDING_KERNEL(name, word)                        \
  void name(word *, const uint8_t *, size_t) {                   \
    ovx_lc_assert_fail(#name " is not built", __FILE__, __LINE__); \
  }

OVX_LC_PENDING_KERNEL(sha1_block_data_order_hw, uint32_t)
OVX_LC_PENDING_KERNEL(sha1_block_data_order_avx2, uint32_t)
OVX_LC_PENDING_KERNEL(sha1_block_data_order_avx, uint32_t)
OVX_LC_PENDING_KERNEL(sha1_block_data_order_ssse3, uint32_t)
OVX_LC_PENDING_KERNEL(sha256_block_data_order_hw, uint32_t)
OVX_LC_PENDING_KERNEL(sha256_block_data_order_avx, uint32_t)
OVX_LC_PENDING_KERNEL(sha256_block_data_order_ssse3, uint32_t)
OVX_LC_PENDING_KERNEL(sha512_block_data_order_avx, uint64_t)

}  // extern "C"
