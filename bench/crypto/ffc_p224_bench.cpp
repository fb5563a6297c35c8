// DSA-2048 (q of 256 bits) signing and verification, DH-2048 agreement and P-224 ECDSA signing,
// verification and ECDH, the library beside nettle in one run. nettle has no finite-field DH, so
// DH's peer is the exponentiation nettle's own code rests on, GMP's mpz_powm_sec, on the same group
// and exponent size. After the table it prints the processor, the big-number kernel path, and
// operations per second of each with the ratio ours / peer (above 1 is faster; the fastest of the
// interleaved repetitions, CPU time).
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <nettle/dsa.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/bn/internal.h"
#include "crypto/core/dh/internal.h"
#include "crypto/dsa/internal.h"
#include "../bench_main.hpp"
#include "interleaved.hpp"
#include "ovxlc/ec_key.h"
#include "ovxlc/ecdh.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/nid.h"

namespace {

// ctx must point to a std::mt19937_64, because the cast is unchecked. Each output byte takes the
// low eight bits of a whole 64-bit draw, and a fixed seed makes the sequence repeatable.
void nettle_random(void *ctx, size_t len, uint8_t *out) {
  auto *rng = static_cast<std::mt19937_64 *>(ctx);
  for (size_t i = 0; i < len; i++) out[i] = uint8_t((*rng)());
}

// Goes through big-endian bytes: the import reads one-byte words, most significant first, which is
// the order BN_bn2bin writes. The extra byte keeps the buffer non-empty for zero, and is not
// imported because the count is BN_bn2bin's return value: 0x0102 imports two bytes from a buffer
// of three. out must already be initialised.
void to_mpz(mpz_t out, const BIGNUM *bn) {
  std::vector<uint8_t> bytes(BN_num_bytes(bn) + 1);
  mpz_import(out, BN_bn2bin(bn, bytes.data()), 1, 1, 0, 0, bytes.data());
}

// One 2048/256 DSA group and key, ours and nettle's view of the same numbers.
struct DsaSetup {
  DSA *dsa = DSA_new();
  struct dsa_params params;
  mpz_t y, x;
  std::mt19937_64 rng{116};
  uint8_t digest[32] = {1, 2, 3};
  DSA_SIG *sig = nullptr;
  struct dsa_signature nsig;

  DsaSetup() {
    // Order matters: the key needs the group, and the copies below need both. After them nettle
    // works on the very p, q, g, y and x held in dsa.
    dsa_internal_paramgen(dsa, 2048, EVP_sha256(), nullptr, 0, nullptr, nullptr, nullptr);
    DSA_generate_key(dsa);
    dsa_params_init(&params);
    to_mpz(params.p, dsa->p);
    to_mpz(params.q, dsa->q);
    to_mpz(params.g, dsa->g);
    mpz_inits(y, x, nullptr);
    to_mpz(y, dsa->pub_key);
    to_mpz(x, dsa->priv_key);
    // One signature serves both verifiers: nsig receives the same r and s, so dsa_verify_ours and
    // dsa_verify_nettle check the same values over the same digest.
    sig = DSA_do_sign(digest, sizeof(digest), dsa);
    dsa_signature_init(&nsig);
    to_mpz(nsig.r, sig->r);
    to_mpz(nsig.s, sig->s);
  }
};
DsaSetup &dsa_setup() {
  // Built on first use and then kept for the whole process. The benchmark library may call a
  // function several times while it settles the iteration count, and the costly parameter
  // generation must not recur. A run filtered to P-224 never pays for it.
  static DsaSetup *s = new DsaSetup;
  return *s;
}

void dsa_sign_ours(benchmark::State &state) {
  DsaSetup &s = dsa_setup();
  for (auto _ : state) {
    // A signature object is allocated and freed in each iteration, so that cost is part of our
    // figure; the nettle side reuses one signature.
    DSA_SIG *sig = DSA_do_sign(s.digest, sizeof(s.digest), s.dsa);
    if (sig == nullptr) state.SkipWithError("sign failed");
    DSA_SIG_free(sig);
  }
}
void dsa_sign_nettle(benchmark::State &state) {
  DsaSetup &s = dsa_setup();
  struct dsa_signature sig;
  dsa_signature_init(&sig);
  for (auto _ : state) benchmark::DoNotOptimize(dsa_sign(&s.params, s.x, &s.rng, nettle_random, 32, s.digest, &sig));
  dsa_signature_clear(&sig);
}
void dsa_verify_ours(benchmark::State &state) {
  DsaSetup &s = dsa_setup();
  for (auto _ : state) {
    if (DSA_do_verify(s.digest, sizeof(s.digest), s.sig, s.dsa) != 1) state.SkipWithError("verify failed");
  }
}
void dsa_verify_nettle(benchmark::State &state) {
  DsaSetup &s = dsa_setup();
  for (auto _ : state) {
    // Takes the public value y, where signing takes the private x.
    if (dsa_verify(&s.params, s.y, 32, s.digest, &s.nsig) != 1) state.SkipWithError("verify failed");
  }
}

// DH on the DSA group's p and g without q (as a DHParameter carries them): private values of
// (p - 1) / 2's size.
struct DhSetup {
  DH *a = DH_new(), *b = DH_new();
  mpz_t p, peer, x;
  std::vector<uint8_t> out;

  DhSetup() {
    // Creates the DSA group if no benchmark has done so yet, so the DH rows also work when run
    // alone.
    const DSA *dsa = dsa_setup().dsa;
    // DH_set0_pqg takes ownership of the numbers it is given. Each DH therefore gets its own
    // duplicates; handing over dsa->p itself would leave several objects freeing one number.
    DH_set0_pqg(a, BN_dup(dsa->p), nullptr, BN_dup(dsa->g));
    DH_set0_pqg(b, BN_dup(dsa->p), nullptr, BN_dup(dsa->g));
    DH_generate_key(a);
    DH_generate_key(b);
    mpz_inits(p, peer, x, nullptr);
    // The GMP side gets b's public value, a's private value and the shared p, the same inputs
    // dh_ours passes, so both compute the same power.
    to_mpz(p, a->p);
    to_mpz(peer, b->pub_key);
    to_mpz(x, a->priv_key);
    // DH_size is the byte length of p, 256 for a 2048-bit prime, which is the room the padded
    // result needs.
    out.resize(DH_size(a));
  }
};
DhSetup &dh_setup() {
  static DhSetup *s = new DhSetup;
  return *s;
}

void dh_ours(benchmark::State &state) {
  DhSetup &s = dh_setup();
  for (auto _ : state) {
    if (DH_compute_key_padded(s.out.data(), s.b->pub_key, s.a) <= 0) state.SkipWithError("agreement failed");
  }
}
void dh_gmp(benchmark::State &state) {
  DhSetup &s = dh_setup();
  mpz_t r;
  mpz_init(r);
  // Times the modular exponentiation alone, while dh_ours also writes the result out as bytes.
  // mpz_powm_sec requires an odd modulus and a positive exponent; p is an odd prime.
  for (auto _ : state) mpz_powm_sec(r, s.peer, s.x, s.p);
  mpz_clear(r);
}

struct P224Setup {
  EC_KEY *a = EC_KEY_new(), *b = EC_KEY_new();
  // The digest has the 224 bits of the curve's order. A DER signature here takes at most 64 bytes:
  // two integers of up to 29 bytes, each with a two-byte header, inside a two-byte sequence
  // header.
  uint8_t digest[28] = {9, 8, 7}, sig[80];
  unsigned sig_len = 0;
  struct ecc_point npub, npeer;
  struct ecc_scalar npriv;
  struct dsa_signature nsig;
  std::mt19937_64 rng{224};

  P224Setup() {
    for (EC_KEY *k : {a, b}) {
      EC_KEY_set_group(k, EC_group_p224());
      EC_KEY_generate_key(k);
    }
    ECDSA_sign(0, digest, sizeof(digest), sig, &sig_len, a);
    const struct ecc_curve *curve = nettle_get_secp_224r1();
    ecc_point_init(&npub, curve);
    ecc_point_init(&npeer, curve);
    ecc_scalar_init(&npriv, curve);
    // The peer's point first; npriv then stays the key of npub.
    ecdsa_generate_keypair(&npeer, &npriv, &rng, nettle_random);
    ecdsa_generate_keypair(&npub, &npriv, &rng, nettle_random);
    dsa_signature_init(&nsig);
    // Has to follow the second key generation: p224_verify_nettle checks nsig against npub, and
    // npriv matches npub only from then on.
    ecdsa_sign(&npriv, &rng, nettle_random, sizeof(digest), digest, &nsig);
  }
};
P224Setup &p224_setup() {
  static P224Setup *s = new P224Setup;
  return *s;
}

void p224_sign_ours(benchmark::State &state) {
  P224Setup &s = p224_setup();
  // A local buffer, so that signing leaves the shared s.sig and s.sig_len intact for
  // p224_verify_ours.
  uint8_t sig[80];
  unsigned len;
  for (auto _ : state) {
    if (!ECDSA_sign(0, s.digest, sizeof(s.digest), sig, &len, s.a)) state.SkipWithError("sign failed");
  }
}
void p224_sign_nettle(benchmark::State &state) {
  P224Setup &s = p224_setup();
  struct dsa_signature sig;
  dsa_signature_init(&sig);
  for (auto _ : state) ecdsa_sign(&s.npriv, &s.rng, nettle_random, sizeof(s.digest), s.digest, &sig);
  dsa_signature_clear(&sig);
}
void p224_verify_ours(benchmark::State &state) {
  P224Setup &s = p224_setup();
  for (auto _ : state) {
    // Uses the length recorded when signing, since a DER signature's size varies with its two
    // integers.
    if (ECDSA_verify(0, s.digest, sizeof(s.digest), s.sig, s.sig_len, s.a) != 1) state.SkipWithError("verify failed");
  }
}
void p224_verify_nettle(benchmark::State &state) {
  P224Setup &s = p224_setup();
  for (auto _ : state) {
    if (!ecdsa_verify(&s.npub, sizeof(s.digest), s.digest, &s.nsig)) state.SkipWithError("verify failed");
  }
}
void p224_ecdh_ours(benchmark::State &state) {
  P224Setup &s = p224_setup();
  uint8_t out[28];
  for (auto _ : state) {
    // The length is passed by address, so it is set back to the full buffer size before each call.
    size_t len = sizeof(out);
    if (!ECDH_compute_key_fips(out, &len, EC_KEY_get0_public_key(s.b), s.a)) state.SkipWithError("ecdh failed");
  }
}
void p224_ecdh_nettle(benchmark::State &state) {
  P224Setup &s = p224_setup();
  struct ecc_point shared;
  ecc_point_init(&shared, nettle_get_secp_224r1());
  // Multiplies the other side's point by our private scalar. The result point is initialised once
  // outside the loop, which leaves only the multiplication timed.
  for (auto _ : state) ecc_point_mul(&shared, &s.npriv, &s.npeer);
  ecc_point_clear(&shared);
}

// The fastest repetition of each, in CPU time.
std::map<std::string, double> ffc_ns;

void keep_ffc_times(const ovx_bench::Section::Runs &runs) { ovx_lc_bench::keep_fastest(runs, ffc_ns); }

void print_ffc_ratios() {
  // The ours and peer strings must equal the function names registered below, because keep_fastest
  // files a row without arguments under its function name. A benchmark renamed in one place only
  // would lose its ratio line without any error.
  static const struct {
    const char *label, *ours, *peer, *peer_name;
  } kRows[] = {
      {"DSA-2048 sign", "dsa_sign_ours", "dsa_sign_nettle", "nettle"},
      {"DSA-2048 verify", "dsa_verify_ours", "dsa_verify_nettle", "nettle"},
      {"DH-2048 agreement", "dh_ours", "dh_gmp", "GMP"},
      {"P-224 sign", "p224_sign_ours", "p224_sign_nettle", "nettle"},
      {"P-224 verify", "p224_verify_ours", "p224_verify_nettle", "nettle"},
      {"P-224 ECDH", "p224_ecdh_ours", "p224_ecdh_nettle", "nettle"},
  };
  bool ran = false;
  // If a filter left out every benchmark of this table, nothing is printed, not even the processor
  // line.
  for (const auto &row : kRows) ran = ran || ffc_ns.contains(row.ours) || ffc_ns.contains(row.peer);
  if (!ran) return;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      // Skips the colon and the one space after it, so "model name : X" yields "X".
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  using OVX_LC_NAMESPACE::kBnMulx;
  using OVX_LC_NAMESPACE::kRsazIfma;
  std::printf("\nprocessor: %s\nbig-number products: %s; exponentiations with a secret exponent (DSA sign, DH): "
              "%s; P-224: its radix-2^56 method (one path)\n",
              model.c_str(), OVX_LC_NAMESPACE::usable(kBnMulx) ? "MULX/ADX" : "plain",
              OVX_LC_NAMESPACE::usable(kRsazIfma) ? "AVX-512 IFMA" : "the same products");
  std::printf("operations per second, ovx_lc vs peer (same run; ratio above 1 is faster):\n");
  for (const auto &row : kRows) {
    auto ours = ffc_ns.find(row.ours), peer = ffc_ns.find(row.peer);
    // A ratio needs both halves; a filter may have left only one. The zero check guards the
    // divisions by our time.
    if (ours == ffc_ns.end() || peer == ffc_ns.end() || ours->second == 0) continue;
    // The stored times are nanoseconds, the default unit, as no benchmark below sets another;
    // giving one a different unit would make its 1e9 conversion wrong. With 20000 ns for ours and
    // 30000 ns for the peer, this prints 50000 /s, 33333 /s and ratio 1.50.
    std::printf("  %-18s %9.0f /s vs %9.0f /s %-6s ratio %.2f\n", row.label, 1e9 / ours->second,
                1e9 / peer->second, row.peer_name, peer->second / ours->second);
  }
}

// Hands the two callbacks to the shared main; nothing in this source calls them directly.
const ovx_bench::Section ffc_section{nullptr, keep_ffc_times, print_ffc_ratios};

}  // namespace

BENCHMARK(dsa_sign_ours);
BENCHMARK(dsa_sign_nettle);
BENCHMARK(dsa_verify_ours);
BENCHMARK(dsa_verify_nettle);
BENCHMARK(dh_ours);
BENCHMARK(dh_gmp);
BENCHMARK(p224_sign_ours);
BENCHMARK(p224_sign_nettle);
BENCHMARK(p224_verify_ours);
BENCHMARK(p224_verify_nettle);
BENCHMARK(p224_ecdh_ours);
BENCHMARK(p224_ecdh_nettle);
