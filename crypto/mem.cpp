// The library allocator and memory helpers. Each block is preceded by its requested length so that
// OPENSSL_free can wipe it whole and OPENSSL_realloc can copy it without being told its size. Outside
// allocator hooks are deliberately not looked up: the library always uses its own allocator and wipes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "crypto/internal.h"

namespace {
// Hands out heap blocks that sit just after a hidden 8-byte length, and builds the library's
// string, hex and comparison helpers on top. Allocation stores the length, and freeing or resizing
// reads it back from just before the caller's pointer, so a block from here must be released by
// OPENSSL_free and not by the system's free. OPENSSL_cleanse does the wiping that OPENSSL_free
// relies on. Failures return null or an error value, and ownership of a returned buffer passes to
// the caller.
constexpr size_t kPrefix = sizeof(uint64_t);
// A larger request would wrap when the prefix is added: SIZE_MAX - 7 plus 8 is 0, and malloc would
// be asked for nothing while the caller expected a huge block.
constexpr size_t kMaxRequest = SIZE_MAX - kPrefix;  // 2^64 - 9
}  // namespace

extern "C" {

// A request for 0 bytes still succeeds with a non-null pointer, because the prefix alone is
// allocated; null therefore means failure, and an error has been pushed.
void *OPENSSL_malloc(size_t len) {
  if (len <= kMaxRequest) {
    auto *base = static_cast<uint8_t *>(std::malloc(len + kPrefix));
    if (base != nullptr) {
      uint64_t stored = len;
      std::memcpy(base, &stored, kPrefix);
      return base + kPrefix;
    }
  }
  OPENSSL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
  return nullptr;
}

void *OPENSSL_zalloc(size_t len) {
  void *block = OPENSSL_malloc(len);
  if (block != nullptr && len > 0) {
    std::memset(block, 0, len);
  }
  return block;
}

void *OPENSSL_calloc(size_t num, size_t size) {
  size_t total;
  // Without this check 2^32 items of 2^32 bytes would wrap to a 0-byte block. A size of 0 cannot
  // overflow, so it skips the check and yields an empty, non-null block.
  if (size != 0 && __builtin_mul_overflow(num, size, &total)) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return nullptr;
  }
  return OPENSSL_zalloc(num * size);
}

void OPENSSL_free(void *block) {
  if (block == nullptr) {
    return;
  }
  uint8_t *base = static_cast<uint8_t *>(block) - kPrefix;
  uint64_t len;
  // The length has to be copied out first, since the wipe below erases the prefix along with the
  // contents.
  std::memcpy(&len, base, kPrefix);
  OPENSSL_cleanse(base, size_t(len) + kPrefix);
  std::free(base);
}

void OPENSSL_free_callback(void *block) { OPENSSL_free(block); }

// Moves the contents to a new block every time, so that the old one goes through OPENSSL_free and
// is wiped. If the allocation fails, the old block is untouched and still belongs to the caller.
void *OPENSSL_realloc(void *block, size_t new_len) {
  if (block == nullptr) {
    return OPENSSL_malloc(new_len);
  }
  uint64_t old_len;
  std::memcpy(&old_len, static_cast<uint8_t *>(block) - kPrefix, kPrefix);
  void *fresh = OPENSSL_malloc(new_len);
  if (fresh == nullptr) {
    return nullptr;
  }
  // Copies the smaller of the two lengths: growing 16 bytes to 64 copies 16 and leaves the other
  // 48 uninitialised.
  OVX_LC_NAMESPACE::lc_memcpy(fresh, block, old_len < new_len ? size_t(old_len) : new_len);
  OPENSSL_free(block);
  return fresh;
}

// Null comes back for an empty input as well as for a failed allocation, so a caller that accepts
// empty data must look at len to tell them apart.
void *OPENSSL_memdup(const void *data, size_t len) {
  if (len == 0) {
    return nullptr;
  }
  void *copy = OPENSSL_malloc(len);
  if (copy != nullptr) {
    std::memcpy(copy, data, len);
  }
  return copy;
}

void OPENSSL_cleanse(void *ptr, size_t len) {
  if (ptr == nullptr || len == 0) {
    return;
  }
  std::memset(ptr, 0, len);
  // The empty asm with a memory clobber makes the stores observable, so they cannot be dropped as
  // dead even when the block is freed right after.
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

// Gathers the differences of all bytes before deciding, so the running time depends on len and not
// on where the inputs differ. Zero means equal; a nonzero result says nothing about order.
int CRYPTO_memcmp(const void *a, const void *b, size_t len) {
  const auto *x = static_cast<const uint8_t *>(a);
  const auto *y = static_cast<const uint8_t *>(b);
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    acc |= OVX_LC_NAMESPACE::load_le64(x + i) ^ OVX_LC_NAMESPACE::load_le64(y + i);
  }
  for (; i < len; i++) {
    acc |= uint8_t(x[i] ^ y[i]);
  }
  // Folds the 64-bit difference into its low byte: a lone difference at bit 40 is copied to bit 8
  // by the first shift and to bit 0 by the last, giving 1.
  acc |= acc >> 32;
  acc |= acc >> 16;
  acc |= acc >> 8;
  return int(uint8_t(acc));
}

int OPENSSL_vasprintf_internal(char **out, const char *format, va_list args, int system_malloc) {
  // The three functions must come from the same family, and the caller must free the result with
  // the matching one, as the two kinds of block are laid out differently.
  void *(*alloc)(size_t) = system_malloc ? std::malloc : OPENSSL_malloc;
  void *(*resize)(void *, size_t) = system_malloc ? std::realloc : OPENSSL_realloc;
  void (*release)(void *) = system_malloc ? std::free : OPENSSL_free;

  constexpr size_t kFirst = 64;
  char *buf = static_cast<char *>(alloc(kFirst));
  if (buf != nullptr) {
    va_list copy;
    // The first formatting pass consumes its argument list, so it gets a copy and args stays fresh
    // for a second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(buf, kFirst, format, copy);
    va_end(copy);
    // n excludes the terminator: 63 characters fit in the first buffer, while 64 need 65 bytes and
    // take the resize path.
    if (n >= 0 && size_t(n) < kFirst) {
      *out = buf;
      return n;
    }
    if (n >= 0) {
      char *bigger = static_cast<char *>(resize(buf, size_t(n) + 1));
      if (bigger != nullptr) {
        buf = bigger;
        int m = std::vsnprintf(buf, size_t(n) + 1, format, args);
        if (m >= 0 && m < n + 1) {
          *out = buf;
          return m;
        }
      }
    }
    // A failed resize leaves the first buffer alive, so it is released here, as it is after a
    // formatting error.
    release(buf);
  }
  *out = nullptr;
  errno = ENOMEM;
  return -1;
}

size_t OPENSSL_strnlen(const char *s, size_t max) {
  size_t n = 0;
  // The bound is tested before the byte is read, so s[max] is never touched.
  while (n < max && s[n] != '\0') {
    n++;
  }
  return n;
}

int OPENSSL_isdigit(int c) { return c >= '0' && c <= '9'; }

int OPENSSL_isxdigit(int c) {
  return OPENSSL_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int OPENSSL_fromxdigit(uint8_t *out, int c) {
  if (OPENSSL_isdigit(c)) {
    *out = uint8_t(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *out = uint8_t(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *out = uint8_t(c - 'A' + 10);
  } else {
    return 0;
  }
  return 1;
}

uint8_t *OPENSSL_hexstr2buf(const char *str, size_t *out_len) {
  if (str == nullptr || out_len == nullptr) {
    return nullptr;
  }
  // A string of 32767 or more characters is counted as 32767, which is odd, so the next check
  // turns it away. An empty string passes and gives a non-null buffer with length 0.
  size_t len = OPENSSL_strnlen(str, 32767);
  if (len % 2 != 0) {
    return nullptr;
  }
  auto *buf = static_cast<uint8_t *>(OPENSSL_zalloc(len / 2));
  if (buf == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < len; i += 2) {
    uint8_t hi, lo;
    if (!OPENSSL_fromxdigit(&hi, str[i]) || !OPENSSL_fromxdigit(&lo, str[i + 1])) {
      OPENSSL_free(buf);
      return nullptr;
    }
    // The first digit is the high half: "4f" gives 4 and 15, hence 0x4f. The output length is
    // written only after every pair has parsed.
    buf[i / 2] = uint8_t(hi << 4 | lo);
  }
  *out_len = len / 2;
  return buf;
}

void ovx_lc_assert_fail(const char *expr, const char *file, unsigned line) {
  std::fprintf(stderr, "%sassertion failed: %s (%s:%u)\n", OVX_LC_PREFIX_STR, expr, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // extern "C"
