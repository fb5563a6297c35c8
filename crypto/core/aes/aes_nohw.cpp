// Portable AES, bit-sliced so that nothing indexes memory or branches on the key or the data.
//
// A batch holds eight blocks in eight 128-bit words. After transposition word j is bit-plane j: its
// byte k holds, in bit i, bit j of byte k of block i. Each 32-bit lane of a plane is then one AES
// column (lane c = column c, byte r = row r), so ShiftRows moves lanes and MixColumns rotates bytes
// inside a lane. The S-box is a fixed Boolean circuit over the planes.
#include <string.h>

#include "crypto/core/aes/internal.h"
#include "crypto/internal.h"

namespace {

typedef uint32_t Word __attribute__((vector_size(16)));
constexpr int batch_size = 8;

struct Batch {
  Word w[8];
};

constexpr Word splat(uint32_t v) { return Word{v, v, v, v}; }

Word load_word(const uint8_t in[16]) {
  Word w;
  memcpy(&w, in, 16);
  return w;
}

void store_word(uint8_t out[16], Word w) { memcpy(out, &w, 16); }

// Exchanges the bits of a selected by (mask << shift) with the bits of b selected by mask.
inline void swap_bits(Word& a, Word& b, uint32_t mask, int shift) {
  Word t = ((a >> shift) ^ b) & splat(mask);
  b ^= t;
  a ^= t << shift;
}

// An 8 x 8 bit transpose in every byte position across the eight words; its own inverse.
void transpose(Batch& b) {
  swap_bits(b.w[0], b.w[1], 0x55555555, 1);
  swap_bits(b.w[2], b.w[3], 0x55555555, 1);
  swap_bits(b.w[4], b.w[5], 0x55555555, 1);
  swap_bits(b.w[6], b.w[7], 0x55555555, 1);
  swap_bits(b.w[0], b.w[2], 0x33333333, 2);
  swap_bits(b.w[1], b.w[3], 0x33333333, 2);
  swap_bits(b.w[4], b.w[6], 0x33333333, 2);
  swap_bits(b.w[5], b.w[7], 0x33333333, 2);
  swap_bits(b.w[0], b.w[4], 0x0f0f0f0f, 4);
  swap_bits(b.w[1], b.w[5], 0x0f0f0f0f, 4);
  swap_bits(b.w[2], b.w[6], 0x0f0f0f0f, 4);
  swap_bits(b.w[3], b.w[7], 0x0f0f0f0f, 4);
}

// The AES S-box as the depth-16 circuit of Boyar and Peralta (113 gates). U0 and S0 are the most
// significant bits, so they live in plane 7.
void sub_bytes(Batch& b) {
  const Word U0 = b.w[7], U1 = b.w[6], U2 = b.w[5], U3 = b.w[4];
  const Word U4 = b.w[3], U5 = b.w[2], U6 = b.w[1], U7 = b.w[0];

  Word T1 = U0 ^ U3, T2 = U0 ^ U5, T3 = U0 ^ U6, T4 = U3 ^ U5, T5 = U4 ^ U6;
  Word T6 = T1 ^ T5, T7 = U1 ^ U2, T8 = U7 ^ T6, T9 = U7 ^ T7, T10 = T6 ^ T7;
  Word T11 = U1 ^ U5, T12 = U2 ^ U5, T13 = T3 ^ T4, T14 = T6 ^ T11, T15 = T5 ^ T11;
  Word T16 = T5 ^ T12, T17 = T9 ^ T16, T18 = U3 ^ U7, T19 = T7 ^ T18, T20 = T1 ^ T19;
  Word T21 = U6 ^ U7, T22 = T7 ^ T21, T23 = T2 ^ T22, T24 = T2 ^ T10, T25 = T20 ^ T17;
  Word T26 = T3 ^ T16, T27 = T1 ^ T12;

  Word M1 = T13 & T6, M2 = T23 & T8, M3 = T14 ^ M1, M4 = T19 & U7, M5 = M4 ^ M1;
  Word M6 = T3 & T16, M7 = T22 & T9, M8 = T26 ^ M6, M9 = T20 & T17, M10 = M9 ^ M6;
  Word M11 = T1 & T15, M12 = T4 & T27, M13 = M12 ^ M11, M14 = T2 & T10, M15 = M14 ^ M11;
  Word M16 = M3 ^ M2, M17 = M5 ^ T24, M18 = M8 ^ M7, M19 = M10 ^ M15, M20 = M16 ^ M13;
  Word M21 = M17 ^ M15, M22 = M18 ^ M13, M23 = M19 ^ T25, M24 = M22 ^ M23, M25 = M22 & M20;
  Word M26 = M21 ^ M25, M27 = M20 ^ M21, M28 = M23 ^ M25, M29 = M28 & M27, M30 = M26 & M24;
  Word M31 = M20 & M23, M32 = M27 & M31, M33 = M27 ^ M25, M34 = M21 & M22, M35 = M24 & M34;
  Word M36 = M24 ^ M25, M37 = M21 ^ M29, M38 = M32 ^ M33, M39 = M23 ^ M30, M40 = M35 ^ M36;
  Word M41 = M38 ^ M40, M42 = M37 ^ M39, M43 = M37 ^ M38, M44 = M39 ^ M40, M45 = M42 ^ M41;
  Word M46 = M44 & T6, M47 = M40 & T8, M48 = M39 & U7, M49 = M43 & T16, M50 = M38 & T9;
  Word M51 = M37 & T17, M52 = M42 & T15, M53 = M45 & T27, M54 = M41 & T10, M55 = M44 & T13;
  Word M56 = M40 & T23, M57 = M39 & T19, M58 = M43 & T3, M59 = M38 & T22, M60 = M37 & T20;
  Word M61 = M42 & T1, M62 = M45 & T4, M63 = M41 & T2;

  Word L0 = M61 ^ M62, L1 = M50 ^ M56, L2 = M46 ^ M48, L3 = M47 ^ M55, L4 = M54 ^ M58;
  Word L5 = M49 ^ M61, L6 = M62 ^ L5, L7 = M46 ^ L3, L8 = M51 ^ M59, L9 = M52 ^ M53;
  Word L10 = M53 ^ L4, L11 = M60 ^ L2, L12 = M48 ^ M51, L13 = M50 ^ L0, L14 = M52 ^ M61;
  Word L15 = M55 ^ L1, L16 = M56 ^ L0, L17 = M57 ^ L1, L18 = M58 ^ L8, L19 = M63 ^ L4;
  Word L20 = L0 ^ L1, L21 = L1 ^ L7, L22 = L3 ^ L12, L23 = L18 ^ L2, L24 = L15 ^ L9;
  Word L25 = L6 ^ L10, L26 = L7 ^ L9, L27 = L8 ^ L10, L28 = L11 ^ L14, L29 = L11 ^ L17;

  b.w[7] = L6 ^ L24;
  b.w[6] = ~(L16 ^ L26);
  b.w[5] = ~(L19 ^ L28);
  b.w[4] = L6 ^ L21;
  b.w[3] = L20 ^ L22;
  b.w[2] = L25 ^ L29;
  b.w[1] = ~(L13 ^ L27);
  b.w[0] = ~(L6 ^ L23);
}

// The inverse of the S-box's affine map: b'_i = b_(i+2) ^ b_(i+5) ^ b_(i+7) ^ (0x05)_i.
void inv_affine(Batch& b) {
  Word in[8];
  for (int i = 0; i < 8; i++) in[i] = b.w[i];
  for (int i = 0; i < 8; i++) b.w[i] = in[(i + 2) % 8] ^ in[(i + 5) % 8] ^ in[(i + 7) % 8];
  b.w[0] = ~b.w[0];
  b.w[2] = ~b.w[2];
}

// InvS(x) = InvA(S(InvA(x))), since S = A o inverse.
void inv_sub_bytes(Batch& b) {
  inv_affine(b);
  sub_bytes(b);
  inv_affine(b);
}

// Row r moves r columns towards column 0 (new column c = old column c + r).
Word shift_rows_word(Word x) {
  Word r0 = x & splat(0x000000ff);
  Word r1 = x & splat(0x0000ff00);
  Word r2 = x & splat(0x00ff0000);
  Word r3 = x & splat(0xff000000);
  return r0 | __builtin_shufflevector(r1, r1, 1, 2, 3, 0) |
         __builtin_shufflevector(r2, r2, 2, 3, 0, 1) | __builtin_shufflevector(r3, r3, 3, 0, 1, 2);
}

Word inv_shift_rows_word(Word x) {
  Word r0 = x & splat(0x000000ff);
  Word r1 = x & splat(0x0000ff00);
  Word r2 = x & splat(0x00ff0000);
  Word r3 = x & splat(0xff000000);
  return r0 | __builtin_shufflevector(r1, r1, 3, 0, 1, 2) |
         __builtin_shufflevector(r2, r2, 2, 3, 0, 1) | __builtin_shufflevector(r3, r3, 1, 2, 3, 0);
}

void shift_rows(Batch& b) {
  for (Word& w : b.w) w = shift_rows_word(w);
}

void inv_shift_rows(Batch& b) {
  for (Word& w : b.w) w = inv_shift_rows_word(w);
}

// Byte r of each lane receives byte r + 1 (r + 2) of the same lane.
inline Word rot_rows_1(Word x) { return (x >> 8) | (x << 24); }
inline Word rot_rows_2(Word x) { return (x >> 16) | (x << 16); }

// Multiplication by x in GF(2^8) moves plane j to plane j + 1 and folds plane 7 back through the
// reduction polynomial 0x11b into planes 0, 1, 3 and 4.
void xtime(const Word in[8], Word out[8]) {
  Word top = in[7];
  out[7] = in[6];
  out[6] = in[5];
  out[5] = in[4];
  out[4] = in[3] ^ top;
  out[3] = in[2] ^ top;
  out[2] = in[1];
  out[1] = in[0] ^ top;
  out[0] = top;
}

// b_r = 2 a_r + 3 a_(r+1) + a_(r+2) + a_(r+3) = 2 t_r + a_(r+1) + t_(r+2), with t_r = a_r + a_(r+1).
void mix_columns(Batch& b) {
  Word t[8], t2[8];
  for (int j = 0; j < 8; j++) t[j] = b.w[j] ^ rot_rows_1(b.w[j]);
  xtime(t, t2);
  for (int j = 0; j < 8; j++) b.w[j] = t2[j] ^ rot_rows_1(b.w[j]) ^ rot_rows_2(t[j]);
}

// The inverse matrix factors as MixColumns times the circulant (05 00 04 00):
// c_r = a_r + 4 (a_r + a_(r+2)), then MixColumns.
void inv_mix_columns(Batch& b) {
  Word u[8], u2[8], u4[8];
  for (int j = 0; j < 8; j++) u[j] = b.w[j] ^ rot_rows_2(b.w[j]);
  xtime(u, u2);
  xtime(u2, u4);
  for (int j = 0; j < 8; j++) b.w[j] ^= u4[j];
  mix_columns(b);
}

void add_round_key(Batch& b, const Batch& key) {
  for (int j = 0; j < 8; j++) b.w[j] ^= key.w[j];
}

struct BatchSchedule {
  Batch keys[AES_MAXNR + 1];
};

void expand_to_batch(const AES_KEY* key, BatchSchedule& out) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(key->rd_key);
  for (unsigned r = 0; r <= key->rounds; r++) {
    Word w = load_word(bytes + 16 * r);
    for (Word& slot : out.keys[r].w) slot = w;
    transpose(out.keys[r]);
  }
}

void encrypt_batch(const BatchSchedule& ks, unsigned rounds, Batch& b) {
  add_round_key(b, ks.keys[0]);
  for (unsigned r = 1; r < rounds; r++) {
    sub_bytes(b);
    shift_rows(b);
    mix_columns(b);
    add_round_key(b, ks.keys[r]);
  }
  sub_bytes(b);
  shift_rows(b);
  add_round_key(b, ks.keys[rounds]);
}

void decrypt_batch(const BatchSchedule& ks, unsigned rounds, Batch& b) {
  add_round_key(b, ks.keys[rounds]);
  for (unsigned r = rounds; r-- > 0;) {
    inv_shift_rows(b);
    inv_sub_bytes(b);
    add_round_key(b, ks.keys[r]);
    if (r > 0) inv_mix_columns(b);
  }
}

// SubWord without a table: one lane of a batch through the S-box circuit.
uint32_t sub_word(uint32_t w) {
  Batch b = {};
  b.w[0] = Word{w, 0, 0, 0};
  transpose(b);
  sub_bytes(b);
  transpose(b);
  uint32_t out = b.w[0][0];
  OPENSSL_cleanse(&b, sizeof b);
  return out;
}

uint32_t rot_word(uint32_t w) { return (w >> 8) | (w << 24); }


// One block in slot 0 of an otherwise empty batch: it costs as much as eight.
void one_block(const uint8_t* in, uint8_t* out, const AES_KEY* key,
               void (*cipher)(const BatchSchedule&, unsigned, Batch&)) {
  BatchSchedule ks;
  expand_to_batch(key, ks);
  Batch b = {};
  b.w[0] = load_word(in);
  transpose(b);
  cipher(ks, key->rounds, b);
  transpose(b);
  store_word(out, b.w[0]);
  OPENSSL_cleanse(&ks, sizeof ks);
  OPENSSL_cleanse(&b, sizeof b);
}

}  // namespace

extern "C" {

int aes_nohw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) {
  unsigned nk;
  switch (bits) {
    case 128: nk = 4; break;
    case 192: nk = 6; break;
    case 256: nk = 8; break;
    default: return 1;
  }
  unsigned rounds = nk + 6;
  aes_key->rounds = rounds;
  // Words are kept in memory order (byte 0 of a FIPS word in the low byte), so RotWord is a right
  // rotation and the round constant goes into the low byte.
  uint32_t* w = aes_key->rd_key;
  memcpy(w, key, 4 * nk);
  static constexpr uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  for (unsigned i = nk; i < 4 * (rounds + 1); i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub_word(rot_word(t)) ^ rcon[i / nk - 1];
    } else if (nk == 8 && i % nk == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  return 0;
}

int aes_nohw_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY* aes_key) {
  return aes_nohw_set_encrypt_key(key, bits, aes_key);
}

void aes_nohw_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  one_block(in, out, key, encrypt_batch);
}

void aes_nohw_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  one_block(in, out, key, decrypt_batch);
}

void aes_nohw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                   const AES_KEY* key, const uint8_t ivec[16]) {
  if (blocks == 0) return;
  BatchSchedule ks;
  expand_to_batch(key, ks);
  Batch ivs;
  for (Word& w : ivs.w) w = load_word(ivec);
  uint32_t ctr = (uint32_t(ivec[12]) << 24) | (uint32_t(ivec[13]) << 16) |
                 (uint32_t(ivec[14]) << 8) | uint32_t(ivec[15]);
  Batch b;
  while (blocks > 0) {
    for (int i = 0; i < batch_size; i++) {
      // Lane 3 holds bytes 12-15; the counter is big-endian there and never carries into byte 11.
      ivs.w[i][3] = __builtin_bswap32(ctr + uint32_t(i));
    }
    b = ivs;
    transpose(b);
    encrypt_batch(ks, key->rounds, b);
    transpose(b);
    size_t todo = blocks < batch_size ? blocks : batch_size;
    for (size_t i = 0; i < todo; i++) {
      store_word(out + 16 * i, load_word(in + 16 * i) ^ b.w[i]);
    }
    in += 16 * todo;
    out += 16 * todo;
    blocks -= todo;
    ctr += batch_size;
  }
  OPENSSL_cleanse(&ks, sizeof ks);
  OPENSSL_cleanse(&b, sizeof b);
}
}
