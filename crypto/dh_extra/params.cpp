// Parameter generation: a safe prime p with the residue that suits the generator.
#include "crypto/core/dh/internal.h"

#include "ovxlc/err.h"

extern "C" {

int DH_generate_parameters_ex(DH *dh, int prime_bits, int generator, BN_GENCB *cb) {
  if (prime_bits <= 0 || prime_bits > OPENSSL_DH_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DH, DH_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if ((dh->p == nullptr && (dh->p = BN_new()) == nullptr) || (dh->g == nullptr && (dh->g = BN_new()) == nullptr)) {
    return 0;
  }
  if (generator < 2) {
    OPENSSL_PUT_ERROR(DH, DH_R_BAD_GENERATOR);
    return 0;
  }
  // p = 11 (mod 24) for g = 2 and p = 3 (mod 10) for g = 5; any odd safe prime otherwise.
  BN_ULONG add = 2, rem = 1;
  if (generator == 2) {
    add = 24;
    rem = 11;
  } else if (generator == 5) {
    add = 10;
    rem = 3;
  }
  BIGNUM *t1 = BN_new(), *t2 = BN_new();
  const bool ok = t1 != nullptr && t2 != nullptr && BN_set_word(t1, add) && BN_set_word(t2, rem) &&
                  BN_generate_prime_ex(dh->p, prime_bits, 1, t1, t2, cb) && BN_GENCB_call(cb, 3, 0) &&
                  BN_set_word(dh->g, BN_ULONG(generator));
  BN_free(t1);
  BN_free(t2);
  if (!ok) {
    OPENSSL_PUT_ERROR(DH, ERR_R_BN_LIB);
    return 0;
  }
  BN_MONT_CTX_free(dh->method_mont_p);
  dh->method_mont_p = nullptr;
  return 1;
}

}  // extern "C"
