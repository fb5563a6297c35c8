// The x86-64 MD5 transform: one form for every processor. The four state words and their saved
// copies stay in registers across the whole run of blocks, the 64 constants are immediates, and the
// round functions are written so that each compiles to two or three simple instructions.
#include "crypto/core/md5/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {

// Expands to two statements and reads the array `x` from the surrounding scope, so it must not be
// the sole body of an unbraced if or loop. The new value lands in the argument named a, and b, c
// and d are only read.
#define OVX_MD5_STEP(f, a, b, c, d, k, t, s) \
  a += f(b, c, d) + x[k] + (t);              \
  a = rotl32(a, s) + b

// Equals (b & c) | (~b & d) with one operation fewer. With b = 1100, c = 1010 and d = 0110, c ^ d
// is 1100, the AND with b leaves 1100, and the XOR with d gives 1010: c's bits where b is set, d's
// elsewhere.
inline uint32_t md5_f(uint32_t b, uint32_t c, uint32_t d) { return ((c ^ d) & b) ^ d; }
// (b & d) | (c & ~d): the two terms never share a bit, so their sum is their OR.
inline uint32_t md5_g(uint32_t b, uint32_t c, uint32_t d) { return (b & d) + (c & ~d); }
inline uint32_t md5_h(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// The XOR with all ones is ~d, so this is the same function as the last branch of the portable
// loop.
inline uint32_t md5_i(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | (d ^ 0xffffffffu)); }

}  // namespace

extern "C" {

// The state is read once before the loop and written once after it. With zero blocks it is stored
// back unchanged.
void md5_block_asm_data_order(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; blocks--, data += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = load_le32(data + 4 * i);
    // Taken before the first step, as the 64 steps overwrite all four variables.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    // For the first block of a fresh MD5 state, a is 0x67452301 and md5_f gives 0x98badcfe. They
    // add up to 0xffffffff, so the value rotated by 7 is x[0] + 0xd76aa477 modulo 2^32.
    OVX_MD5_STEP(md5_f, a, b, c, d, 0, 0xd76aa478, 7);
    // The argument names rotate where the portable loop moves values: the step that updates a is
    // followed by those for d, c and b. After four steps the names are back in place, so a group
    // of four must stay whole and in order.
    OVX_MD5_STEP(md5_f, d, a, b, c, 1, 0xe8c7b756, 12);
    OVX_MD5_STEP(md5_f, c, d, a, b, 2, 0x242070db, 17);
    OVX_MD5_STEP(md5_f, b, c, d, a, 3, 0xc1bdceee, 22);
    OVX_MD5_STEP(md5_f, a, b, c, d, 4, 0xf57c0faf, 7);
    OVX_MD5_STEP(md5_f, d, a, b, c, 5, 0x4787c62a, 12);
    OVX_MD5_STEP(md5_f, c, d, a, b, 6, 0xa8304613, 17);
    OVX_MD5_STEP(md5_f, b, c, d, a, 7, 0xfd469501, 22);
    OVX_MD5_STEP(md5_f, a, b, c, d, 8, 0x698098d8, 7);
    OVX_MD5_STEP(md5_f, d, a, b, c, 9, 0x8b44f7af, 12);
    OVX_MD5_STEP(md5_f, c, d, a, b, 10, 0xffff5bb1, 17);
    OVX_MD5_STEP(md5_f, b, c, d, a, 11, 0x895cd7be, 22);
    OVX_MD5_STEP(md5_f, a, b, c, d, 12, 0x6b901122, 7);
    OVX_MD5_STEP(md5_f, d, a, b, c, 13, 0xfd987193, 12);
    OVX_MD5_STEP(md5_f, c, d, a, b, 14, 0xa679438e, 17);
    OVX_MD5_STEP(md5_f, b, c, d, a, 15, 0x49b40821, 22);

    // The word index advances by 5 modulo 16 in this round, so 11 is followed by 0.
    OVX_MD5_STEP(md5_g, a, b, c, d, 1, 0xf61e2562, 5);
    OVX_MD5_STEP(md5_g, d, a, b, c, 6, 0xc040b340, 9);
    OVX_MD5_STEP(md5_g, c, d, a, b, 11, 0x265e5a51, 14);
    OVX_MD5_STEP(md5_g, b, c, d, a, 0, 0xe9b6c7aa, 20);
    OVX_MD5_STEP(md5_g, a, b, c, d, 5, 0xd62f105d, 5);
    OVX_MD5_STEP(md5_g, d, a, b, c, 10, 0x02441453, 9);
    OVX_MD5_STEP(md5_g, c, d, a, b, 15, 0xd8a1e681, 14);
    OVX_MD5_STEP(md5_g, b, c, d, a, 4, 0xe7d3fbc8, 20);
    OVX_MD5_STEP(md5_g, a, b, c, d, 9, 0x21e1cde6, 5);
    OVX_MD5_STEP(md5_g, d, a, b, c, 14, 0xc33707d6, 9);
    OVX_MD5_STEP(md5_g, c, d, a, b, 3, 0xf4d50d87, 14);
    OVX_MD5_STEP(md5_g, b, c, d, a, 8, 0x455a14ed, 20);
    OVX_MD5_STEP(md5_g, a, b, c, d, 13, 0xa9e3e905, 5);
    OVX_MD5_STEP(md5_g, d, a, b, c, 2, 0xfcefa3f8, 9);
    OVX_MD5_STEP(md5_g, c, d, a, b, 7, 0x676f02d9, 14);
    OVX_MD5_STEP(md5_g, b, c, d, a, 12, 0x8d2a4c8a, 20);

    // Here the index starts at 5 and advances by 3, so 14 is followed by 1.
    OVX_MD5_STEP(md5_h, a, b, c, d, 5, 0xfffa3942, 4);
    OVX_MD5_STEP(md5_h, d, a, b, c, 8, 0x8771f681, 11);
    OVX_MD5_STEP(md5_h, c, d, a, b, 11, 0x6d9d6122, 16);
    OVX_MD5_STEP(md5_h, b, c, d, a, 14, 0xfde5380c, 23);
    OVX_MD5_STEP(md5_h, a, b, c, d, 1, 0xa4beea44, 4);
    OVX_MD5_STEP(md5_h, d, a, b, c, 4, 0x4bdecfa9, 11);
    OVX_MD5_STEP(md5_h, c, d, a, b, 7, 0xf6bb4b60, 16);
    OVX_MD5_STEP(md5_h, b, c, d, a, 10, 0xbebfbc70, 23);
    OVX_MD5_STEP(md5_h, a, b, c, d, 13, 0x289b7ec6, 4);
    OVX_MD5_STEP(md5_h, d, a, b, c, 0, 0xeaa127fa, 11);
    OVX_MD5_STEP(md5_h, c, d, a, b, 3, 0xd4ef3085, 16);
    OVX_MD5_STEP(md5_h, b, c, d, a, 6, 0x04881d05, 23);
    OVX_MD5_STEP(md5_h, a, b, c, d, 9, 0xd9d4d039, 4);
    OVX_MD5_STEP(md5_h, d, a, b, c, 12, 0xe6db99e5, 11);
    OVX_MD5_STEP(md5_h, c, d, a, b, 15, 0x1fa27cf8, 16);
    OVX_MD5_STEP(md5_h, b, c, d, a, 2, 0xc4ac5665, 23);

    // The last round starts at word 0 and advances by 7, so 14 is followed by 5.
    OVX_MD5_STEP(md5_i, a, b, c, d, 0, 0xf4292244, 6);
    OVX_MD5_STEP(md5_i, d, a, b, c, 7, 0x432aff97, 10);
    OVX_MD5_STEP(md5_i, c, d, a, b, 14, 0xab9423a7, 15);
    OVX_MD5_STEP(md5_i, b, c, d, a, 5, 0xfc93a039, 21);
    OVX_MD5_STEP(md5_i, a, b, c, d, 12, 0x655b59c3, 6);
    OVX_MD5_STEP(md5_i, d, a, b, c, 3, 0x8f0ccc92, 10);
    OVX_MD5_STEP(md5_i, c, d, a, b, 10, 0xffeff47d, 15);
    OVX_MD5_STEP(md5_i, b, c, d, a, 1, 0x85845dd1, 21);
    OVX_MD5_STEP(md5_i, a, b, c, d, 8, 0x6fa87e4f, 6);
    OVX_MD5_STEP(md5_i, d, a, b, c, 15, 0xfe2ce6e0, 10);
    OVX_MD5_STEP(md5_i, c, d, a, b, 6, 0xa3014314, 15);
    OVX_MD5_STEP(md5_i, b, c, d, a, 13, 0x4e0811a1, 21);
    OVX_MD5_STEP(md5_i, a, b, c, d, 4, 0xf7537e82, 6);
    OVX_MD5_STEP(md5_i, d, a, b, c, 11, 0xbd3af235, 10);
    OVX_MD5_STEP(md5_i, c, d, a, b, 2, 0x2ad7d2bb, 15);
    OVX_MD5_STEP(md5_i, b, c, d, a, 9, 0xeb86d391, 21);

    // Since 64 is a multiple of four, each name again holds its own state word and can be added to
    // its saved copy. The sums stay in these variables as the input of the next block.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

}  // extern "C"
