// Constant-time check of ML-KEM decapsulation and of ML-DSA signing's rejection loop. The secret
// parts of the keys (ML-KEM: s-hat and z; ML-DSA: K, s1, s2 and t0) and the signing randomness are
// marked secret, so memcheck reports any branch or memory index that depends on them. What the
// algorithms may reveal is declassified inside the library: the outcome of the decapsulation key's
// hash check, and per signing attempt its challenge and its accept-or-reject decisions. Outputs are
// declassified here before they are checked.
//
// CTest runs it under memcheck; with --leaky it runs the matrix sampler (variable-time on purpose,
// for public seeds) on a secret buffer, and memcheck must report it there.
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/core/kem/internal.h"
#include "crypto/core/mlkem/internal.h"
#include "crypto/core/pqdsa/internal.h"
#include "ovxlc/nid.h"

namespace {

using Bytes = std::vector<uint8_t>;

int fail(const char *what) {
  std::fprintf(stderr, "constant-time check: %s failed\n", what);
  return 1;
}

int decapsulation(int nid) {
  const KEM *kem = KEM_find_kem_by_nid(nid);
  Bytes seed(64, 0x31), ek(kem->public_key_len), dk(kem->secret_key_len), ct(kem->ciphertext_len);
  uint8_t ss[32], ss2[32];
  size_t a = ek.size(), b = dk.size(), c = ct.size(), d = 32;
  if (!kem->method->keygen_deterministic(ek.data(), &a, dk.data(), &b, seed.data()) ||
      !kem->method->encaps(ct.data(), &c, ss, &d, ek.data())) {
    return fail("ML-KEM set-up");
  }
  const size_t s_len = kem->public_key_len - 32;  // 384k bytes of s-hat
  for (int tampered = 0; tampered < 2; tampered++) {
    ct[5] ^= uint8_t(tampered);  // the second round takes the implicit-rejection result
    CONSTTIME_SECRET(dk.data(), s_len);
    CONSTTIME_SECRET(dk.data() + dk.size() - 32, 32);
    const int ok = kem->method->decaps(ss2, &d, ct.data(), dk.data());
    CONSTTIME_DECLASSIFY(&ok, sizeof(ok));
    CONSTTIME_DECLASSIFY(ss2, sizeof(ss2));
    CONSTTIME_DECLASSIFY(dk.data(), dk.size());
    if (!ok || (std::memcmp(ss, ss2, 32) == 0) != (tampered == 0)) return fail("ML-KEM decapsulation");
  }
  return 0;
}

int signing(int nid) {
  const PQDSA *dsa = PQDSA_find_dsa_by_nid(nid);
  Bytes seed(32, 0x47), pk(dsa->public_key_len), sk(dsa->private_key_len), sig(dsa->signature_len);
  const Bytes msg(100, 0x6D), ctx(5, 0x63);
  if (!dsa->method->keygen_internal(pk.data(), sk.data(), seed.data())) return fail("ML-DSA set-up");
  // Several messages, so that some signatures take more than one attempt.
  for (int round = 0; round < 4; round++) {
    Bytes m = msg;
    m[0] = uint8_t(round);
    CONSTTIME_SECRET(sk.data() + 32, 32);
    CONSTTIME_SECRET(sk.data() + 128, sk.size() - 128);
    size_t len = 0;
    // The hedged entry draws its randomness inside; the generator's output is not marked, so the
    // secret key carries the check (K feeds rho'', and with it the mask y).
    int ok = dsa->method->sign(sk.data(), sig.data(), &len, m.data(), m.size(), ctx.data(), ctx.size());
    CONSTTIME_DECLASSIFY(&ok, sizeof(ok));
    CONSTTIME_DECLASSIFY(sig.data(), sig.size());
    CONSTTIME_DECLASSIFY(sk.data(), sk.size());
    if (!ok || !dsa->method->verify(pk.data(), sig.data(), len, m.data(), m.size(), ctx.data(), ctx.size())) {
      return fail("ML-DSA signing");
    }
  }
  return 0;
}

// The planted leak: rejection sampling branches on its input, which is fine for the public matrix
// seed and must be reported for a secret buffer.
int leaky() {
  uint8_t buf[168];
  std::memset(buf, 0x5A, sizeof(buf));
  int16_t coeffs[256];
  CONSTTIME_SECRET(buf, sizeof(buf));
  const unsigned n = OVX_LC_NAMESPACE::mlkem_rej_uniform(coeffs, 0, buf, sizeof(buf));
  return n == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--leaky") == 0) return leaky();
  int bad = 0;
  for (int nid : {NID_MLKEM512, NID_MLKEM768, NID_MLKEM1024}) bad |= decapsulation(nid);
  for (int nid : {NID_MLDSA44, NID_MLDSA65, NID_MLDSA87}) bad |= signing(nid);
  return bad;
}
