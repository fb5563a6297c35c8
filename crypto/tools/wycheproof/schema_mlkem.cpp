// ML-KEM: mlkem_test_schema.json (key pair from seed, then decapsulation), mlkem_encaps_test_schema.json
// (encapsulation with given randomness) and mlkem_keygen_seed_test_schema.json (key pair from seed).
//
// A valid case must reproduce the given keys, ciphertext and shared secret exactly. An invalid one
// must be refused by the operation it feeds: a bad seed, key or ciphertext length by the length check
// that sits in front of the parameter set's routine (the one the key envelope makes), an encapsulation
// key with an out-of-range coefficient by encapsulation itself.
#include <string>

#include "crypto/core/kem/internal.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/nid.h"

namespace {

using wycheproof::Json;
using Bytes = std::vector<uint8_t>;

const KEM *kem_for(const std::string &name) {
  if (name == "ML-KEM-512") return KEM_find_kem_by_nid(NID_MLKEM512);
  if (name == "ML-KEM-768") return KEM_find_kem_by_nid(NID_MLKEM768);
  if (name == "ML-KEM-1024") return KEM_find_kem_by_nid(NID_MLKEM1024);
  return nullptr;
}

// The length-checked operations, each false when it refuses.
bool keygen(const KEM *kem, const Bytes &seed, Bytes *ek, Bytes *dk) {
  if (seed.size() != kem->keygen_seed_len) return false;
  ek->assign(kem->public_key_len, 0);
  dk->assign(kem->secret_key_len, 0);
  size_t ek_len = ek->size(), dk_len = dk->size();
  return kem->method->keygen_deterministic(ek->data(), &ek_len, dk->data(), &dk_len, seed.data()) == 1;
}

bool encaps(const KEM *kem, const Bytes &ek, const Bytes &m, Bytes *c, Bytes *k) {
  if (ek.size() != kem->public_key_len || m.size() != kem->encaps_seed_len) return false;
  c->assign(kem->ciphertext_len, 0);
  k->assign(kem->shared_secret_len, 0);
  size_t c_len = c->size(), k_len = k->size();
  return kem->method->encaps_deterministic(c->data(), &c_len, k->data(), &k_len, ek.data(), m.data()) == 1;
}

bool decaps(const KEM *kem, const Bytes &dk, const Bytes &c, Bytes *k) {
  if (dk.size() != kem->secret_key_len || c.size() != kem->ciphertext_len) return false;
  k->assign(kem->shared_secret_len, 0);
  size_t k_len = k->size();
  return kem->method->decaps(k->data(), &k_len, c.data(), dk.data()) == 1;
}

template <typename Case>
wycheproof::Counts run_groups(const Json &file, Case run_case) {
  wycheproof::Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    const KEM *kem = kem_for(group.value("parameterSet", ""));
    for (const Json &test : group.value("tests", Json::array())) {
      if (kem == nullptr) {
        counts.unsupported++;
        continue;
      }
      run_case(counts, kem, test);
    }
  }
  return counts;
}

wycheproof::Counts run_mlkem_tests(const Json &file) {
  return run_groups(file, [](wycheproof::Counts &counts, const KEM *kem, const Json &test) {
    bool ok = true;
    const Bytes seed = wycheproof::hex(test["seed"], &ok), c = wycheproof::hex(test["c"], &ok);
    const Bytes want_k = wycheproof::hex(test["K"], &ok);
    const Bytes want_ek = test.contains("ek") ? wycheproof::hex(test["ek"], &ok) : Bytes();
    if (!ok) return wycheproof::record_check(counts, test, "malformed case");
    Bytes ek, dk, k;
    const bool generated = keygen(kem, seed, &ek, &dk);
    if (wycheproof::expectation(test) == wycheproof::Expect::invalid) {
      // Refused either by key generation (a seed of the wrong length) or by decapsulation.
      return wycheproof::record(counts, test, generated && decaps(kem, dk, c, &k));
    }
    if (!generated) return wycheproof::record(counts, test, false, "key generation refused");
    if (ek != want_ek) return wycheproof::record_check(counts, test, "encapsulation key differs");
    if (!decaps(kem, dk, c, &k)) return wycheproof::record(counts, test, false, "decapsulation refused");
    wycheproof::record_check(counts, test, k == want_k ? "" : "shared secret differs");
  });
}

wycheproof::Counts run_mlkem_encaps_tests(const Json &file) {
  return run_groups(file, [](wycheproof::Counts &counts, const KEM *kem, const Json &test) {
    bool ok = true;
    const Bytes ek = wycheproof::hex(test["ek"], &ok), m = wycheproof::hex(test["m"], &ok);
    const Bytes want_c = wycheproof::hex(test["c"], &ok), want_k = wycheproof::hex(test["K"], &ok);
    if (!ok) return wycheproof::record_check(counts, test, "malformed case");
    Bytes c, k;
    const bool done = encaps(kem, ek, m, &c, &k);
    if (wycheproof::expectation(test) == wycheproof::Expect::invalid || !done) {
      return wycheproof::record(counts, test, done);
    }
    wycheproof::record_check(counts, test, c != want_c ? "ciphertext differs" : k != want_k ? "shared secret differs" : "");
  });
}

wycheproof::Counts run_mlkem_keygen_tests(const Json &file) {
  return run_groups(file, [](wycheproof::Counts &counts, const KEM *kem, const Json &test) {
    bool ok = true;
    const Bytes seed = wycheproof::hex(test["seed"], &ok);
    const Bytes want_ek = wycheproof::hex(test["ek"], &ok), want_dk = wycheproof::hex(test["dk"], &ok);
    if (!ok) return wycheproof::record_check(counts, test, "malformed case");
    Bytes ek, dk;
    const bool generated = keygen(kem, seed, &ek, &dk);
    if (wycheproof::expectation(test) == wycheproof::Expect::invalid || !generated) {
      return wycheproof::record(counts, test, generated);
    }
    wycheproof::record_check(counts, test, ek != want_ek ? "encapsulation key differs" : dk != want_dk ? "decapsulation key differs" : "");
  });
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("mlkem_test_schema.json", run_mlkem_tests);
OVX_WYCHEPROOF_SCHEMA("mlkem_encaps_test_schema.json", run_mlkem_encaps_tests);
OVX_WYCHEPROOF_SCHEMA("mlkem_keygen_seed_test_schema.json", run_mlkem_keygen_tests);
