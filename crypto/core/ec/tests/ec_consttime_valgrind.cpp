// Runs signing and the constant-time scalar multiplications with the private scalar and the nonce
// marked undefined for valgrind's memcheck: any branch or memory index that depends on them is
// reported as a use of an uninitialised value. The P-256, P-384 and P-521 kernels in both forms (MULX
// and plain, each named as it is checked), the P-256 portable code and P-224's own method run with
// the scalar, the point and the inverted values all secret. CTest runs it under valgrind with --error-exitcode; with --leaky it
// runs the variable-time multiplication on a secret scalar instead, which memcheck must flag (proof
// that the check can fire).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/core/ec/p256_x86_64.h"
#include "crypto/core/ec/nistp_x86_64.h"
#include "crypto/core/ecdsa/internal.h"
#include "ovxlc/digest.h"

namespace {

using namespace OVX_LC_NAMESPACE;

template <typename T>
void secret(T *v) {
  VALGRIND_MAKE_MEM_UNDEFINED(v, sizeof(T));
}
template <typename T>
void reveal(T *v) {
  VALGRIND_MAKE_MEM_DEFINED(v, sizeof(T));
}

int fail(const char *what) {
  std::fprintf(stderr, "%s failed\n", what);
  return 1;
}

int sign_case(const EC_GROUP *group) {
  EC_KEY *key = EC_KEY_new();
  if (!EC_KEY_set_group(key, group) || !EC_KEY_generate_key(key)) return fail("key");
  EC_SCALAR k;
  static const uint8_t kExtra[32] = {7};
  uint8_t digest[32] = {1, 2, 3};
  if (!ec_random_nonzero_scalar(group, &k, kExtra)) return fail("nonce");
  int bad = 0;
  // Random nonce through the signing core.
  secret(&key->priv_key->scalar);
  secret(&k);
  int retry;
  ECDSA_SIG *sig = ecdsa_sign_with_nonce(group, &retry, &key->priv_key->scalar, &k, digest, sizeof(digest));
  // RFC 6979: the nonce comes out of HMAC over the secret key.
  ECDSA_SIG *det = ECDSA_sign_rfc6979(digest, sizeof(digest), EVP_sha256(), kExtra, sizeof(kExtra), key);
  reveal(&key->priv_key->scalar);
  reveal(&k);
  if (sig == nullptr || det == nullptr) bad = fail("sign");
  if (!bad && (ECDSA_do_verify(digest, sizeof(digest), sig, key) != 1 ||
               ECDSA_do_verify(digest, sizeof(digest), det, key) != 1)) {
    bad = fail("verify");
  }
  ECDSA_SIG_free(sig);
  ECDSA_SIG_free(det);
  EC_KEY_free(key);
  return bad;
}

// k*P through the constant-time entries on P-256 and P-384, the secret k and the point public.
int mul_case(const EC_GROUP *group, bool leaky) {
  EC_SCALAR k, zero = {};
  static const uint8_t kExtra[32] = {9};
  if (!ec_random_nonzero_scalar(group, &k, kExtra)) return fail("scalar");
  EC_JACOBIAN base_result, point_result, batch_result, leaky_result;
  secret(&k);
  bool ok;
  if (leaky) {
    ok = ec_point_mul_scalar_public(group, &leaky_result, &zero, &group->generator.raw, &k);
  } else {
    ok = ec_point_mul_scalar_base(group, &base_result, &k) &&
         ec_point_mul_scalar(group, &point_result, &group->generator.raw, &k);
    // P-224's method has no batch entry.
    batch_result = point_result;
    ok = ok && (group->meth->mul_batch == nullptr ||
                ec_point_mul_scalar_batch(group, &batch_result, &group->generator.raw, &k, &group->generator.raw,
                                          &zero, nullptr, nullptr));
  }
  reveal(&k);
  reveal(&base_result);
  reveal(&point_result);
  reveal(&batch_result);
  reveal(&leaky_result);
  if (!ok) return fail("multiplication");
  if (!leaky && (!ec_points_equal(group, &base_result, &point_result) ||
                 !ec_points_equal(group, &base_result, &batch_result))) {
    return fail("agreement");
  }
  return 0;
}

// The P-256 kernels of one form on secret values: the variable-point multiplication, the field
// inversion of a secret Z, the window selections with a secret index and the order arithmetic.
void p256_kernel_case(const char *form) {
  static const uint8_t kExtra[32] = {11};
  const EC_GROUP *group = EC_group_p256();
  EC_SCALAR k;
  if (!ec_random_nonzero_scalar(group, &k, kExtra)) return;
  BN_ULONG point[12], out[12], z[4], inv[4], ord[4];
  std::memcpy(point, group->generator.raw.X.words, 32);
  std::memcpy(point + 4, group->generator.raw.Y.words, 32);
  std::memcpy(point + 8, group->generator.raw.Z.words, 32);
  uint32_t index = uint32_t(k.words[0] & 0x7f);
  secret(&k);
  secret(&index);
  if (usable(kP256Adx)) {
    p256_montjscalarmul_mulx(out, k.words, point);
  } else {
    p256_montjscalarmul_plain(out, k.words, point);
  }
  std::memcpy(z, out + 8, sizeof(z));
  p256_montinv(inv, z);
  ecp_nistz256_ord_sqr_mont(ord, k.words, 3);
  ecp_nistz256_ord_mul_mont(ord, ord, k.words);
  p256_point sel5;
  p256_point_affine sel7;
  static p256_point_affine table7[64];
  static p256_point table5[16];
  ecp_nistz256_select_w5(&sel5, table5, index & 31);
  ecp_nistz256_select_w7(&sel7, table7, index);
  reveal(&k);
  reveal(&out);
  reveal(&inv);
  reveal(&ord);
  std::fprintf(stderr, "P-256 kernels checked: %s\n", form);
}

// Valgrind runs MULX, ADCX and ADOX but leaves ADX out of the CPUID it shows, so the MULX forms of
// every curve are reached by setting their capability bits while one of these lives.
class MulxForced {
 public:
  MulxForced() : word2_(OPENSSL_ia32cap_P[2]) {
    OPENSSL_ia32cap_P[2] |= kP256Adx.need[2] | kP384Mulx.need[2] | kP521Mulx.need[2];
  }
  ~MulxForced() { OPENSSL_ia32cap_P[2] = word2_; }
  MulxForced(const MulxForced &) = delete;
  MulxForced &operator=(const MulxForced &) = delete;

 private:
  uint32_t word2_;
};

int p256_all_forms() {
  int bad = 0;
  {
    const MulxForced mulx;
    p256_kernel_case("MULX/ADX");
    bad |= sign_case(EC_group_p256()) | mul_case(EC_group_p256(), false);
  }
  kP256Adx.disabled_for_test.store(true);
  p256_kernel_case("plain");
  kP256SelectAvx2.disabled_for_test.store(true);
  p256_kernel_case("plain, SSE2 selections");
  kP256SelectAvx2.disabled_for_test.store(false);
  bad |= sign_case(EC_group_p256()) | mul_case(EC_group_p256(), false);
  kP256Nohw.disabled_for_test.store(true);  // the portable code
  bad |= sign_case(EC_group_p256()) | mul_case(EC_group_p256(), false);
  kP256Nohw.disabled_for_test.store(false);
  kP256Adx.disabled_for_test.store(false);
  return bad;
}

// The kernels directly: k*P with k and P secret, the inversions of a secret value.
struct KernelForm {
  const Kernel *p384, *p521;  // the forms' kernels: their names and the capabilities they need
  void (*p384_mul)(uint64_t *, const uint64_t *, const uint64_t *);
  void (*p521_mul)(uint64_t *, const uint64_t *, const uint64_t *);
};
const KernelForm kForms[] = {{&kP384Mulx, &kP521Mulx, p384_montjscalarmul_mulx, p521_jscalarmul_mulx},
                             {&kP384Plain, &kP521Plain, p384_montjscalarmul_plain, p521_jscalarmul_plain}};

void scalar_from_seed(uint64_t *k, size_t n, uint64_t seed) {
  for (size_t i = 0; i < n; i++) k[i] = seed = seed * 6364136223846793005u + 1442695040888963407u;
}

int kernel_case() {
  const MulxForced mulx;
  const EC_GROUP *p384 = EC_group_p384(), *p521 = EC_group_p521();
  for (const KernelForm &f : kForms) {
    if (!cpu_has(f.p384->need) || !cpu_has(f.p521->need)) continue;
    uint64_t k[9], pt384[18], pt521[27], out384[18], out521[27];
    scalar_from_seed(k, 9, 1);
    lc_memcpy(pt384, p384->generator.raw.X.words, 48);
    lc_memcpy(pt384 + 6, p384->generator.raw.Y.words, 48);
    lc_memcpy(pt384 + 12, p384->generator.raw.Z.words, 48);
    // P-521's kernels take plain values: the affine generator with Z = 1.
    uint8_t buf[EC_MAX_UNCOMPRESSED];
    size_t len;
    EC_AFFINE g;
    if (!ec_jacobian_to_affine(p521, &g, &p521->generator.raw) ||
        !ec_point_to_bytes(p521, &g, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof(buf), &len)) {
      return fail("p521 generator");
    }
    for (size_t i = 0; i < 27; i++) pt521[i] = 0;
    bn_big_endian_to_words(pt521, 9, buf + 1, 66);
    bn_big_endian_to_words(pt521 + 9, 9, buf + 67, 66);
    pt521[18] = 1;
    secret(&k);
    secret(&pt384);
    secret(&pt521);
    f.p384_mul(out384, k, pt384);
    f.p521_mul(out521, k, pt521);
    uint64_t inv384[6], inv521[9];
    p384_montinv(inv384, out384 + 12);
    p521_inv(inv521, out521 + 18);
    reveal(&out384);
    reveal(&out521);
    reveal(&inv384);
    reveal(&inv521);
    std::fprintf(stderr, "P-384 and P-521 kernels checked: %s, %s\n", f.p384->name, f.p521->name);
  }
  return 0;
}

// The form a curve's method runs: its MULX kernels, its plain ones, or the portable code.
const char *method_form(const Kernel &mulx, const Kernel &plain) {
  return usable(mulx) ? mulx.name : usable(plain) ? plain.name : "portable";
}

// The method-level paths on one kernel form: signing and the multiplications through the methods.
int method_cases(Kernel *off384, Kernel *off521) {
  if (off384 != nullptr) off384->disabled_for_test.store(true);
  if (off521 != nullptr) off521->disabled_for_test.store(true);
  int bad = sign_case(EC_group_p384()) | sign_case(EC_group_p521()) | mul_case(EC_group_p384(), false) |
            mul_case(EC_group_p521(), false);
  std::fprintf(stderr, "P-384 and P-521 methods checked: %s, %s\n", method_form(kP384Mulx, kP384Plain),
               method_form(kP521Mulx, kP521Plain));
  if (off384 != nullptr) off384->disabled_for_test.store(false);
  if (off521 != nullptr) off521->disabled_for_test.store(false);
  return bad;
}

}  // namespace

int main(int argc, char **argv) {
  const bool leaky = argc > 1 && std::strcmp(argv[1], "--leaky") == 0;
  int bad = 0;
  if (!leaky) bad |= sign_case(EC_group_p256());
  bad |= mul_case(EC_group_p256(), leaky);
  if (!leaky) {
    bad |= p256_all_forms();
    {
      const MulxForced mulx;
      bad |= method_cases(nullptr, nullptr);  // the MULX kernels
    }
    bad |= method_cases(&kP384Mulx, &kP521Mulx);  // the plain kernels
    bad |= kernel_case();
    bad |= sign_case(EC_group_p224()) | mul_case(EC_group_p224(), false);
  }
  return bad;
}
