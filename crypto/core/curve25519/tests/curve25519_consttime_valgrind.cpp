// Runs X25519 (the ladder), the X25519 and Ed25519 base-point multiplications and Ed25519 signing
// with the private scalar or seed marked undefined for valgrind's memcheck, on both routine forms
// (the MULX/ADX routines directly, see run_mulx_routines):
// any branch or memory index that depends on the secret is reported as a use of an uninitialised
// value. CTest runs it under valgrind with --error-exitcode. With --leaky it runs a lookup indexed by
// a secret byte instead, which memcheck must flag (proof that the check can fire).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "crypto/core/curve25519/internal.h"
#include "ovxlc/curve25519.h"

namespace {

using namespace OVX_LC_NAMESPACE;

void secret(const void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void public_(const void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

int run_all(const char *form) {
  uint8_t priv[32], peer[32], out[32];
  for (int i = 0; i < 32; i++) {
    priv[i] = (uint8_t)(0x5a ^ (i * 37));
    peer[i] = (uint8_t)(i * 11 + 3);
  }
  peer[31] &= 0x7f;
  int bad = 0;

  secret(priv, 32);
  const int agreed = X25519(out, priv, peer);
  public_(out, 32);
  X25519_public_from_private(out, priv);
  public_(out, 32);
  public_(priv, 32);
  if (agreed != 1) bad = 1;

  uint8_t seed[32], pub[32], key[64], sig[64];
  std::memcpy(seed, priv, 32);
  secret(seed, 32);
  ED25519_keypair_from_seed(pub, key, seed);
  public_(pub, 32);
  public_(key + 32, 32);
  const uint8_t msg[] = "a message to sign";
  ED25519_sign(sig, msg, sizeof(msg), key);
  public_(sig, 64);
  public_(key, 64);
  if (ED25519_verify(msg, sizeof(msg), sig, pub) != 1) bad = 1;
  if (bad) std::fprintf(stderr, "%s form: wrong result\n", form);
  return bad;
}

// The MULX/ADX routines called directly: valgrind's processor model hides ADX, so the dispatcher
// picks the plain form under it, but it executes ADCX/ADOX. The routines never test the processor.
int run_mulx_routines() {
  uint64_t k[4], u[4] = {9, 0, 0, 0}, out[8], c[4];
  for (int i = 0; i < 4; i++) k[i] = 0x0123456789abcdefu * (uint64_t)(i + 3);
  std::memcpy(c, k, 32);
  secret(k, 32);
  secret(c, 32);
  curve25519_x25519_mulx(out, k, u);
  curve25519_x25519base_mulx(out + 4, k);
  public_(out, 64);
  const int agree = std::memcmp(out, out + 4, 32) == 0;
  edwards25519_scalarmulbase_mulx(out, k);
  bignum_madd_n25519_mulx(out, k, c, k);
  public_(out, 64);
  public_(k, 32);
  public_(c, 32);
  if (!agree) std::fprintf(stderr, "mulx routines: ladder and base multiplication differ\n");
  return agree ? 0 : 1;
}

// Deliberately leaky: an index into a table taken from the secret.
int leaky() {
  static const uint8_t table[256] = {1};
  uint8_t k[1] = {0x42};
  secret(k, 1);
  volatile uint8_t v = table[k[0]];
  (void)v;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--leaky") == 0) return leaky();
  int bad = 0;
  if (usable(kCurve25519Mulx)) bad |= run_all("mulx");
  if (RUNNING_ON_VALGRIND || usable(kCurve25519Mulx)) bad |= run_mulx_routines();
  kCurve25519Mulx.disabled_for_test.store(true);
  bad |= run_all("plain");
  return bad;
}
