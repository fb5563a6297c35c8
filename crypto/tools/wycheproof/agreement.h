// What the key-agreement handlers (ECDH, XDH) share: reading keys as the library reads them (DER
// SubjectPublicKeyInfo and PKCS#8, bare or in PEM armour), the derivation through the key objects,
// and the judgement of a case by what the agreement gave.
#ifndef OVX_LC_TOOLS_WYCHEPROOF_AGREEMENT_H
#define OVX_LC_TOOLS_WYCHEPROOF_AGREEMENT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/tools/wycheproof/schema.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/evp.h"

namespace wycheproof {

using Bytes = std::vector<uint8_t>;

// The DER inside PEM armour with the given label ("PUBLIC KEY"); ok = false when the field is not
// such a text or its body is not base64.
inline Bytes pem(const Json &field, std::string_view label, bool *ok) {
  if (!field.is_string()) {
    *ok = false;
    return {};
  }
  const std::string &text = field.get_ref<const std::string &>();
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const size_t body = text.find(begin);
  const size_t stop = text.find(end);
  if (body == std::string::npos || stop == std::string::npos || stop < body + begin.size()) {
    *ok = false;
    return {};
  }
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (size_t i = body + begin.size(); i < stop; i++) {
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      padding++;
      continue;
    }
    const int v = value(c);
    if (v < 0 || padding != 0) {
      *ok = false;
      return {};
    }
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  if (padding > 2 || bits >= 6) *ok = false;
  return out;
}

inline EVP_PKEY *parse_whole(const Bytes &der, EVP_PKEY *(*parse)(CBS *)) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY *key = parse(&cbs);
  if (key != nullptr && CBS_len(&cbs) != 0) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// A SubjectPublicKeyInfo and a PKCS#8 PrivateKeyInfo read with the library's parsers; trailing bytes
// are a refusal.
inline EVP_PKEY *parse_spki(const Bytes &der) { return parse_whole(der, EVP_parse_public_key); }
inline EVP_PKEY *parse_pkcs8(const Bytes &der) { return parse_whole(der, EVP_parse_private_key); }

// The shared secret of priv with peer through the key objects; nullopt when anything refused
// (a missing key, keys of different types or curves, an invalid peer).
inline std::optional<Bytes> derive(EVP_PKEY *priv, EVP_PKEY *peer) {
  if (priv == nullptr || peer == nullptr) return std::nullopt;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(priv, nullptr);
  Bytes out(66);
  size_t out_len = out.size();
  const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) && EVP_PKEY_derive_set_peer(ctx, peer) &&
                  EVP_PKEY_derive(ctx, out.data(), &out_len);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(out_len);
  return out;
}

// A valid case must give exactly its shared secret; an invalid one must be refused (its expected
// secret is empty, so comparing outputs would pass whatever the library did); an acceptable one may
// be refused, but a secret it gives must be the right one.
inline void judge_agreement(Counts &counts, const Json &test, const std::optional<Bytes> &got, const Bytes &want) {
  switch (expectation(test)) {
    case Expect::invalid:
      record_check(counts, test, got ? "agreement accepted" : "");
      return;
    case Expect::valid:
      record_check(counts, test, !got ? "agreement refused" : *got != want ? "wrong shared secret" : "");
      return;
    case Expect::acceptable:
      record_check(counts, test, got && *got != want ? "wrong shared secret" : "");
      return;
  }
}

}  // namespace wycheproof

#endif
