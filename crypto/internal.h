// The library's shared private header: error pushing, assertions, constant-time helpers, byte-order
// helpers, the internal C++ namespace and the kernel dispatch helper. Every source file of ovx_lc
// includes it; nothing outside the library (tests of internals excepted) may.
#ifndef OVX_LC_CRYPTO_INTERNAL_H
#define OVX_LC_CRYPTO_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ovxlc/base.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"
#include "ovxlc/thread.h"

// Internal C++ code with external linkage lives in this namespace, so its mangled names carry the
// library prefix too (the symbol check of crypto/tests enforces it).
#define OVX_LC_NAMESPACE ovx_lc_0_46_0_

// Pushes an error with the real source location: OPENSSL_PUT_ERROR(DIGEST, ERR_R_OVERFLOW). The build
// maps the repository root out of __FILE__, so entries read "crypto/mem.cpp", not an absolute path.
#define OPENSSL_PUT_ERROR(library, reason) \
  ERR_put_error(ERR_LIB_##library, 0, (reason), __FILE__, __LINE__)

OVX_LC_BEGIN_C
// Prints "ovx_lc_0_46_0_ assertion failed: ..." with the location and stops the process.
[[noreturn]] void ovx_lc_assert_fail(const char *expr, const char *file, unsigned line)
    OVX_LC_SYM(assert_fail);

// The four capability words (CPUID leaf 1 EDX and ECX, leaf 7 EBX and ECX, adjusted for what the
// operating system enables and by the OPENSSL_ia32cap variable). Filled by a load-time constructor
// before any other library code runs; read-only afterwards, so dispatchers read it without locks.
extern uint32_t OPENSSL_ia32cap_P[4] OVX_LC_SYM(OPENSSL_ia32cap_P);
// Fills OPENSSL_ia32cap_P (the constructor calls it once).
void cpu_capability_vector(void) OVX_LC_SYM(cpu_capability_vector);
// Applies one OPENSSL_ia32cap value ("~0x..", "|0x..", "0x..", or decimal) to a pair of words.
void cpu_capability_override_parse(uint32_t pair[2], const char *text)
    OVX_LC_SYM(cpu_capability_override_parse);
OVX_LC_END_C

// A broken invariant stops the process; it is never compiled out.
#define OVX_LC_ASSERT(cond) \
  ((cond) ? (void)0 : ovx_lc_assert_fail(#cond, __FILE__, __LINE__))

// Constant-time checking. CONSTTIME_SECRET marks bytes as secret: under valgrind's memcheck they read
// as undefined, so any branch or memory index that depends on them is reported. CONSTTIME_DECLASSIFY
// marks a result that may be made public (a comparison outcome, a tag about to be released). Outside
// valgrind the client requests cost a few instructions and do nothing.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define CONSTTIME_SECRET(ptr, len) ((void)VALGRIND_MAKE_MEM_UNDEFINED((ptr), (len)))
#define CONSTTIME_DECLASSIFY(ptr, len) ((void)VALGRIND_MAKE_MEM_DEFINED((ptr), (len)))
#else
#define CONSTTIME_SECRET(ptr, len) ((void)(ptr), (void)(len))
#define CONSTTIME_DECLASSIFY(ptr, len) ((void)(ptr), (void)(len))
#endif

namespace OVX_LC_NAMESPACE {

// Null-tolerant copies: memcpy with len 0 may still not take a null pointer in C.
inline void *lc_memcpy(void *dst, const void *src, size_t n) {
  return n == 0 ? dst : std::memcpy(dst, src, n);
}
inline void *lc_memmove(void *dst, const void *src, size_t n) {
  return n == 0 ? dst : std::memmove(dst, src, n);
}
inline void *lc_memset(void *dst, int c, size_t n) {
  return n == 0 ? dst : std::memset(dst, c, n);
}

// Hides a value from the optimiser so that masks built from secrets stay branch-free.
template <typename T>
inline T value_barrier(T v) {
  __asm__("" : "+r"(v));
  return v;
}

// All ones when a == b, else zero; no branch.
inline uint64_t ct_eq_mask_u64(uint64_t a, uint64_t b) {
  uint64_t d = value_barrier(a ^ b);
  return ((d | (0 - d)) >> 63) - 1;
}
// mask ? a : b for a mask of all ones or all zeros.
inline uint64_t ct_select_u64(uint64_t mask, uint64_t a, uint64_t b) {
  return (value_barrier(mask) & a) | (~mask & b);
}

inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t load_le32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // x86-64 only: the library targets little-endian hosts.
}
inline uint64_t load_be64(const uint8_t *p) {
  return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}
inline uint64_t load_le64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void store_le32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store_be64(uint8_t *p, uint64_t v) {
  store_be32(p, uint32_t(v >> 32));
  store_be32(p + 4, uint32_t(v));
}
inline void store_le64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> ((64 - n) & 63)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << ((64 - n) & 63)); }

// Kernel dispatch.
//
// Every routine with several kernels asks usable(kernel) for each candidate in the fixed order its
// algorithm states and falls back to the portable routine. A kernel is usable when
//   - the processor has every capability bit it needs (the words of OPENSSL_ia32cap_P), AND
//   - it is built into this library (its availability bit: the availability mask of all kernels
//     keeps unfinished kernels unselected), AND
//   - no test has switched it off (tests force each path by switching off the kernels before it).
// A Kernel is declared once, in its algorithm's private header, as
//   inline constinit Kernel kSha256Hw{"sha256_hw", {0, 0, 0x20000000, 0}, kSha256HwBuilt};
struct Kernel {
  const char *name;
  uint32_t need[4];
  bool available;
  std::atomic<bool> disabled_for_test{false};

  constexpr Kernel(const char *n, const uint32_t (&words)[4], bool built)
      : name(n), need{words[0], words[1], words[2], words[3]}, available(built) {}
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;
};

// True when the capability words hold every bit of need.
inline bool cpu_has(const uint32_t need[4]) {
  return (OPENSSL_ia32cap_P[0] & need[0]) == need[0] && (OPENSSL_ia32cap_P[1] & need[1]) == need[1] &&
         (OPENSSL_ia32cap_P[2] & need[2]) == need[2] && (OPENSSL_ia32cap_P[3] & need[3]) == need[3];
}

inline bool usable(const Kernel &k) {
  return k.available && cpu_has(k.need) && !k.disabled_for_test.load(std::memory_order_relaxed);
}

}  // namespace OVX_LC_NAMESPACE

#endif
