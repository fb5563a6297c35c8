// minisign signatures: the public-key and signature files, and the check of a whole package
// against them (Ed25519 over the package, or over its BLAKE2b-512 for prehashed signatures, then
// the global signature over the signature and its trusted comment). Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zarn::updater {

enum class MinisignError {
  invalid_encoding,       // not base64, or not the text of a minisign file
  unsupported_algorithm,  // neither "Ed" (legacy) nor "ED" (prehashed)
  key_id_mismatch,        // the signature was made by another key
  invalid_signature,      // the package's signature does not verify
  invalid_global_signature,  // the trusted comment or the signature was changed
};
std::string_view display_text(MinisignError e);

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 32> key;
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": Ed25519 over BLAKE2b-512 of the package
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 64> signature;
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature;
};

// The text of a public-key file: an "untrusted comment:" line, then the key line.
[[nodiscard]] std::expected<MinisignPublicKey, MinisignError> parse_public_key_file(std::string_view text);
// A signature file: untrusted comment, signature line, "trusted comment: " line, global signature.
[[nodiscard]] std::expected<MinisignSignature, MinisignError> parse_signature_file(std::string_view text);

// The forms the updater is configured with and the manifest carries: base64 of the whole file.
[[nodiscard]] std::expected<MinisignPublicKey, MinisignError> decode_public_key(std::string_view base64);
[[nodiscard]] std::expected<MinisignSignature, MinisignError> decode_signature(std::string_view base64);

// Ok exactly when the signature was made by `key` over `data` and its trusted comment is intact.
[[nodiscard]] std::expected<void, MinisignError> verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                        std::span<const uint8_t> data);
// `verify` of a prehashed signature given the package's BLAKE2b-512, for a package read in pieces.
// A legacy signature is refused (unsupported_algorithm): it needs the whole package.
[[nodiscard]] std::expected<void, MinisignError> verify_prehashed(const MinisignPublicKey& key,
                                                                  const MinisignSignature& signature,
                                                                  std::span<const uint8_t, 64> digest);

}  // namespace zarn::updater
