// aead_test_schema_v1.json: AES-GCM and ChaCha20-Poly1305. Each case is sealed (a valid case must
// reproduce ct || tag) and opened (a valid case must give back msg; an invalid one must be refused
// with the output zero-filled). AES-192-GCM has no AEAD method, so its groups run on the GCM
// primitives directly under the same rules.
#include <algorithm>
#include <string>

#include "crypto/core/cipher/internal.h"
#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/aead.h"
#include "ovxlc/err.h"

namespace {

using wycheproof::Json;
using Bytes = std::vector<uint8_t>;

const EVP_AEAD* aead_for(const std::string& algorithm, size_t key_bits) {
  if (algorithm == "CHACHA20-POLY1305" && key_bits == 256) return EVP_aead_chacha20_poly1305();
  if (algorithm == "AES-GCM" && key_bits == 128) return EVP_aead_aes_128_gcm();
  if (algorithm == "AES-GCM" && key_bits == 256) return EVP_aead_aes_256_gcm();
  return nullptr;
}

struct Case {
  Bytes key, iv, aad, msg, ct, tag;
};

bool run_aead(const EVP_AEAD* aead, const Case& c, size_t tag_len, std::string* detail) {
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  if (!EVP_AEAD_CTX_init(&ctx, aead, c.key.data(), c.key.size(), tag_len, nullptr)) {
    *detail = "init refused";
    return false;
  }
  bool ok = true;
  Bytes sealed(c.msg.size() + tag_len);
  size_t sealed_len = 0;
  Bytes want = c.ct;
  want.insert(want.end(), c.tag.begin(), c.tag.end());
  if (!EVP_AEAD_CTX_seal(&ctx, sealed.data(), &sealed_len, sealed.size(), c.iv.data(), c.iv.size(),
                         c.msg.data(), c.msg.size(), c.aad.data(), c.aad.size())) {
    *detail = "seal refused";
    ok = false;
  } else if (Bytes(sealed.begin(), sealed.begin() + long(sealed_len)) != want) {
    *detail = "seal differs";
    ok = false;
  }
  Bytes opened(want.size() + 1, 0xaa);
  size_t opened_len = 99;
  if (EVP_AEAD_CTX_open(&ctx, opened.data(), &opened_len, opened.size(), c.iv.data(), c.iv.size(),
                        want.data(), want.size(), c.aad.data(), c.aad.size())) {
    if (Bytes(opened.begin(), opened.begin() + long(opened_len)) != c.msg) {
      *detail = "open gave other plaintext";
      ok = false;
    }
  } else {
    if (opened_len != 0 || std::any_of(opened.begin(), opened.end(), [](uint8_t b) { return b; })) {
      *detail = "refused open left output behind";
    } else if (detail->empty()) {
      *detail = "open refused";
    }
    ok = false;
  }
  EVP_AEAD_CTX_cleanup(&ctx);
  ERR_clear_error();
  return ok;
}

bool run_gcm_primitives(const Case& c, std::string* detail) {
  if (c.iv.empty()) {
    *detail = "empty nonce";
    return false;
  }
  AES_KEY ks;
  GCM128_KEY key;
  ctr128_f ctr = aes_ctr_set_key(&ks, &key, nullptr, c.key.data(), c.key.size());
  auto start = [&] {
    GCM128_CONTEXT gcm = {};
    gcm.gcm_key = key;
    gcm_setiv(&gcm, &ks, c.iv.data(), c.iv.size());
    CRYPTO_gcm128_aad(&gcm, c.aad.data(), c.aad.size());
    return gcm;
  };
  GCM128_CONTEXT gcm = start();
  Bytes out(c.msg.size());
  aes_gcm_encrypt_dispatch(&gcm, &ks, c.msg.data(), out.data(), out.size(), ctr);
  uint8_t tag[16];
  CRYPTO_gcm128_tag(&gcm, tag, 16);
  bool sealed_ok = out == c.ct && c.tag.size() == 16 && std::equal(c.tag.begin(), c.tag.end(), tag);
  gcm = start();
  aes_gcm_decrypt_dispatch(&gcm, &ks, c.ct.data(), out.data(), out.size(), ctr);
  bool opened_ok = CRYPTO_gcm128_finish(&gcm, c.tag.data(), c.tag.size()) && c.tag.size() == 16 &&
                   out == c.msg;
  if (!sealed_ok) *detail = "seal differs";
  return sealed_ok && opened_ok;
}

wycheproof::Counts run_aead_tests(const Json& file) {
  wycheproof::Counts counts;
  const std::string algorithm = file.value("algorithm", "");
  for (const Json& group : file["testGroups"]) {
    const size_t key_bits = group.value("keySize", 0);
    const size_t tag_len = group.value("tagSize", 0) / 8;
    const EVP_AEAD* aead = aead_for(algorithm, key_bits);
    const bool gcm192 = algorithm == "AES-GCM" && key_bits == 192;
    for (const Json& test : group["tests"]) {
      bool ok = true;
      Case c{wycheproof::hex(test["key"], &ok), wycheproof::hex(test["iv"], &ok),
             wycheproof::hex(test["aad"], &ok), wycheproof::hex(test["msg"], &ok),
             wycheproof::hex(test["ct"], &ok), wycheproof::hex(test["tag"], &ok)};
      std::string detail;
      bool got_ok = false;
      if (!ok) {
        detail = "malformed case";
      } else if (aead != nullptr) {
        got_ok = run_aead(aead, c, tag_len, &detail);
      } else if (gcm192) {
        got_ok = run_gcm_primitives(c, &detail);
      } else {
        detail = "no such algorithm";
      }
      wycheproof::record(counts, test, got_ok, detail);
    }
  }
  return counts;
}

}  // namespace

OVX_WYCHEPROOF_SCHEMA("aead_test_schema_v1.json", run_aead_tests);
