// GMP as an oracle for the big-number tests: conversions both ways and a seeded source of operands
// that covers every size class (zero, one limb, the Comba sizes, the Karatsuba thresholds, RSA
// sizes) and the bit patterns that stress carries (all ones, sparse, top bit set).
#ifndef OVX_LC_CRYPTO_CORE_BN_TESTS_GMP_SUPPORT_H
#define OVX_LC_CRYPTO_CORE_BN_TESTS_GMP_SUPPORT_H

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/bn/internal.h"

namespace bn_test {

struct BnDeleter {
  void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;
struct CtxDeleter {
  void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<BN_CTX, CtxDeleter>;
struct MontDeleter {
  void operator()(BN_MONT_CTX *m) const { BN_MONT_CTX_free(m); }
};
using MontPtr = std::unique_ptr<BN_MONT_CTX, MontDeleter>;

inline BnPtr new_bn() { return BnPtr(BN_new()); }

// RAII mpz_t.
class Mpz {
 public:
  Mpz() { mpz_init(m_v); }
  explicit Mpz(const BIGNUM *bn) : Mpz() { set(bn); }
  ~Mpz() { mpz_clear(m_v); }
  Mpz(const Mpz &) = delete;
  Mpz &operator=(const Mpz &) = delete;
  mpz_ptr get() { return m_v; }
  mpz_srcptr get() const { return m_v; }
  void set(const BIGNUM *bn) {
    mpz_import(m_v, bn->width, -1, sizeof(BN_ULONG), 0, 0, bn->d);
    if (bn->neg) mpz_neg(m_v, m_v);
  }
  std::string hex() const {
    char *s = mpz_get_str(nullptr, 16, m_v);
    std::string r(s);
    free(s);
    return r;
  }

 private:
  mpz_t m_v;
};

// Sets bn from an mpz value, at minimal width.
inline void set_bn(BIGNUM *bn, mpz_srcptr v) {
  size_t count = 0;
  size_t words = (mpz_sizeinbase(v, 2) + 63) / 64;
  OVX_LC_ASSERT(bn_wexpand(bn, words + 1));
  if (mpz_sgn(v) != 0) mpz_export(bn->d, &count, -1, sizeof(BN_ULONG), 0, 0, v);
  bn->width = (int)count;
  bn->neg = mpz_sgn(v) < 0;
}

inline BnPtr bn_from(mpz_srcptr v) {
  BnPtr bn = new_bn();
  set_bn(bn.get(), v);
  return bn;
}

inline std::string hex_of(const BIGNUM *bn) {
  Mpz m(bn);
  return m.hex();
}

// Equal as values, with the name of the case in the failure message.
inline ::testing::AssertionResult same_value(const BIGNUM *got, mpz_srcptr want) {
  Mpz g(got);
  if (mpz_cmp(g.get(), want) == 0) return ::testing::AssertionSuccess();
  char *w = mpz_get_str(nullptr, 16, want);
  auto r = ::testing::AssertionFailure() << "got " << g.hex() << " want " << w;
  free(w);
  return r;
}

// The seed of a property test: OVX_BN_SEED when set, else a fresh one; printed on failure.
inline uint64_t test_seed() {
  if (const char *s = std::getenv("OVX_BN_SEED")) return std::strtoull(s, nullptr, 0);
  return std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32);
}

class Operands {
 public:
  explicit Operands(uint64_t seed) : m_rng(seed) {}

  uint64_t word() { return m_rng(); }
  uint64_t below(uint64_t n) { return m_rng() % n; }

  // A limb count from the size classes the kernels distinguish.
  int width(int max_width) {
    static const int kClasses[] = {0,  1,  2,  3,  4,  5,  7,  8,  9, 15,
                                   16, 17, 18, 31, 32, 33, 48, 64, 65};
    if (below(2) == 0) {
      int w = kClasses[below(sizeof(kClasses) / sizeof(kClasses[0]))];
      return w <= max_width ? w : (int)below((uint64_t)max_width + 1);
    }
    return (int)below((uint64_t)max_width + 1);
  }

  // A non-negative value of exactly `words` limbs (the top one non-zero unless words is 0), with
  // a random limb pattern.
  void fill(mpz_ptr out, int words) {
    std::vector<BN_ULONG> d((size_t)words);
    const int pattern = (int)below(6);
    for (int i = 0; i < words; i++) {
      switch (pattern) {
        case 0:
          d[i] = ~BN_ULONG(0);
          break;
        case 1:
          d[i] = below(4) == 0 ? word() : 0;
          break;
        case 2:
          d[i] = below(2) ? ~BN_ULONG(0) : 0;
          break;
        default:
          d[i] = word();
          break;
      }
    }
    if (words > 0 && d[words - 1] == 0) d[words - 1] = word() | 1;
    if (words > 0 && below(3) == 0) d[words - 1] |= BN_ULONG(1) << 63;
    mpz_import(out, (size_t)words, -1, sizeof(BN_ULONG), 0, 0, d.data());
  }

  void fill_signed(mpz_ptr out, int words) {
    fill(out, words);
    if (below(2)) mpz_neg(out, out);
  }

  std::mt19937_64 &rng() { return m_rng; }

 private:
  std::mt19937_64 m_rng;
};

}  // namespace bn_test

#endif
