// RSA: PKCS#1 v1.5 and PSS signature verification, OAEP and PKCS#1 v1.5 decryption. Every case is
// judged by the operation that must refuse it: verify with the case's signature, decrypt with the
// case's ciphertext; a valid decryption must also yield exactly the case's message.
#include <string>

#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/digest.h"
#include "ovxlc/err.h"
#include "ovxlc/nid.h"
#include "ovxlc/rsa.h"

namespace {

using wycheproof::Json;

// Matches the file's spelling exactly. A name not listed here, the empty default of a missing
// field included, gives nullptr, which run_rsa turns into unsupported cases rather than failures.
const EVP_MD *digest_by_name(const std::string &name) {
  if (name == "SHA-1") return EVP_sha1();
  if (name == "SHA-224") return EVP_sha224();
  if (name == "SHA-256") return EVP_sha256();
  if (name == "SHA-384") return EVP_sha384();
  if (name == "SHA-512") return EVP_sha512();
  if (name == "SHA-512/224") return EVP_sha512_224();
  if (name == "SHA-512/256") return EVP_sha512_256();
  if (name == "SHA3-224") return EVP_sha3_224();
  if (name == "SHA3-256") return EVP_sha3_256();
  if (name == "SHA3-384") return EVP_sha3_384();
  if (name == "SHA3-512") return EVP_sha3_512();
  return nullptr;
}

// Owns the key for one test group: it is freed when the group's iteration ends, on every path. A
// copy would free the same key twice.
struct RsaKey {
  RSA *rsa = nullptr;
  ~RsaKey() { RSA_free(rsa); }
};

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo.
RSA *parse_pkcs8(const std::vector<uint8_t> &der) {
  CBS cbs, info, algorithm, key;
  uint64_t version;
  CBS_init(&cbs, der.data(), der.size());
  // Each read advances its CBS, so the fields must be taken in DER order: version, algorithm, key.
  // None of them is copied: key is a view into der, which must outlive the parse.
  if (!CBS_get_asn1(&cbs, &info, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&info, &version) ||
      !CBS_get_asn1(&info, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&info, &key, CBS_ASN1_OCTETSTRING)) {
    return nullptr;
  }
  RSA *rsa = RSA_parse_private_key(&key);
  // The parser consumes one structure from the front of key; bytes left over mean the octet string
  // held more than the private key, and the key is refused.
  if (rsa != nullptr && CBS_len(&key) != 0) {
    RSA_free(rsa);
    return nullptr;
  }
  return rsa;
}

// out needs room for EVP_MAX_MD_SIZE bytes; len is written only on success.
bool digest_of(const EVP_MD *md, const std::vector<uint8_t> &msg, uint8_t *out, size_t *len) {
  unsigned out_len = 0;
  if (!EVP_Digest(msg.data(), msg.size(), out, &out_len, md, nullptr)) return false;
  *len = out_len;
  return true;
}

enum class Kind { pkcs1_verify, pss_verify, oaep_decrypt, pkcs1_decrypt };

// Digests and key are set up once per group, then each case adds to exactly one of the three
// counts.
wycheproof::Counts run_rsa(const Json &file, Kind kind) {
  wycheproof::Counts counts;
  for (const Json &group : file.value("testGroups", Json::array())) {
    const bool verify = kind == Kind::pkcs1_verify || kind == Kind::pss_verify;
    // PKCS#1 v1.5 decryption uses no digest; SHA-1 merely keeps md non-null so that the check for
    // unsupported digests lets its cases through.
    const EVP_MD *md = kind == Kind::pkcs1_decrypt ? EVP_sha1() : digest_by_name(group.value("sha", ""));
    const EVP_MD *mgf1_md =
        kind == Kind::pss_verify || kind == Kind::oaep_decrypt ? digest_by_name(group.value("mgfSha", ""))
                                                               : md;
    // Bad hex leaves key.rsa null just as unparsable DER does, so one null check below covers
    // both.
    bool key_ok = true;
    RsaKey key;
    if (verify) {
      const auto der = wycheproof::hex(group.value("publicKeyAsn", Json("")), &key_ok);
      if (key_ok) key.rsa = RSA_public_key_from_bytes(der.data(), der.size());
    } else {
      const auto der = wycheproof::hex(group.value("privateKeyPkcs8", Json("")), &key_ok);
      if (key_ok) key.rsa = parse_pkcs8(der);
    }
    const int salt_len = group.value("sLen", 0);
    for (const Json &test : group.value("tests", Json::array())) {
      // Tested before the key, so a group with an unknown digest counts as unsupported even if its
      // key would not parse either.
      if (md == nullptr || mgf1_md == nullptr) {
        counts.unsupported++;
        continue;
      }
      if (key.rsa == nullptr) {
        // Recorded as a refusal: a case expected to be invalid passes here, a valid one fails.
        wycheproof::record(counts, test, false, "key did not parse");
        continue;
      }
      // hex() only ever clears this flag, so one flag gathers the result of several fields.
      bool parsed = true;
      const auto msg = wycheproof::hex(test["msg"], &parsed);
      if (verify) {
        const auto sig = wycheproof::hex(test["sig"], &parsed);
        uint8_t digest[EVP_MAX_MD_SIZE];
        size_t digest_len = 0;
        if (!parsed || !digest_of(md, msg, digest, &digest_len)) {
          wycheproof::record(counts, test, false, "malformed case");
          continue;
        }
        const bool ok =
            kind == Kind::pkcs1_verify
                ? RSA_verify(EVP_MD_type(md), digest, digest_len, sig.data(), sig.size(), key.rsa) == 1
                : RSA_verify_pss_mgf1(key.rsa, digest, digest_len, md, mgf1_md, salt_len, sig.data(),
                                      sig.size()) == 1;
        // Refusals are expected here, and the errors they queue must not carry over into later
        // cases.
        ERR_clear_error();
        wycheproof::record(counts, test, ok);
        continue;
      }
      const auto ct = wycheproof::hex(test["ct"], &parsed);
      const auto label = kind == Kind::oaep_decrypt ? wycheproof::hex(test["label"], &parsed)
                                                    : std::vector<uint8_t>();
      if (!parsed) {
        wycheproof::record(counts, test, false, "malformed case");
        continue;
      }
      // The modulus length in bytes bounds both the raw block and any message in it: 256 for a
      // 2048-bit key.
      const size_t size = RSA_size(key.rsa);
      std::vector<uint8_t> out(size), block(size);
      size_t out_len = 0, block_len = 0;
      bool ok;
      if (kind == Kind::pkcs1_decrypt) {
        ok = RSA_decrypt(key.rsa, &out_len, out.data(), out.size(), ct.data(), ct.size(),
                         RSA_PKCS1_PADDING) == 1;
      } else {
        // Raw decryption first, then the padding check on the whole block, which takes the OAEP
        // digest and the MGF1 digest separately. The && keeps the check from reading a block that
        // was never filled.
        ok = RSA_decrypt(key.rsa, &block_len, block.data(), block.size(), ct.data(), ct.size(),
                         RSA_NO_PADDING) == 1 &&
             RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, out.size(), block.data(),
                                               block_len, label.data(), label.size(), md,
                                               mgf1_md) == 1;
      }
      ERR_clear_error();
      // Cut from modulus size to the message's length, say 256 to 20, or the comparison with msg
      // would fail on the unused tail.
      out.resize(ok ? out_len : 0);
      // An acceptable case may be refused, but if it decrypts the message must match. An invalid
      // case that decrypts skips this and fails in record() as an unexpected success.
      if (ok && wycheproof::expectation(test) != wycheproof::Expect::invalid && out != msg) {
        wycheproof::record_check(counts, test, "decrypted message differs");
        continue;
      }
      wycheproof::record(counts, test, ok);
    }
  }
  return counts;
}

wycheproof::Counts run_pkcs1_verify(const Json &file) { return run_rsa(file, Kind::pkcs1_verify); }
wycheproof::Counts run_pss_verify(const Json &file) { return run_rsa(file, Kind::pss_verify); }
wycheproof::Counts run_oaep_decrypt(const Json &file) { return run_rsa(file, Kind::oaep_decrypt); }
wycheproof::Counts run_pkcs1_decrypt(const Json &file) { return run_rsa(file, Kind::pkcs1_decrypt); }

}  // namespace

// The runner compares this name with the file's "schema" string exactly, and exits with 2 if a
// name is registered twice.
OVX_WYCHEPROOF_SCHEMA("rsassa_pkcs1_verify_schema_v1.json", run_pkcs1_verify);
OVX_WYCHEPROOF_SCHEMA("rsassa_pss_verify_schema_v1.json", run_pss_verify);
OVX_WYCHEPROOF_SCHEMA("rsaes_oaep_decrypt_schema_v1.json", run_oaep_decrypt);
OVX_WYCHEPROOF_SCHEMA("rsaes_pkcs1_decrypt_schema_v1.json", run_pkcs1_decrypt);
