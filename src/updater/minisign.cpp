/*
 * Reads minisign key and signature files and checks a package against them. The `decode_`
 * functions undo the outer base64 and pass the text to the `parse_` functions, which split it into
 * lines and cut the binary fields out by fixed offsets. `verify` hashes the package for a
 * prehashed signature and goes on in `verify_prehashed`; a legacy one is checked over the package
 * itself. Both ways end in `verify_global`, so no signature is accepted without its trusted
 * comment being checked too.
 */
#include "src/updater/minisign.hpp"

#include <cstring>
#include <vector>

#include "crypto/interface/blake2b.hpp"
#include "crypto/interface/ed25519.hpp"
#include "platform/base/encoding.hpp"

namespace zarn::updater {

std::string_view display_text(MinisignError e) {
  switch (e) {
    case MinisignError::invalid_encoding:
      return "the signature or key is not in minisign's format";
    case MinisignError::unsupported_algorithm:
      return "the signature algorithm is not supported";
    case MinisignError::key_id_mismatch:
      return "the signature was made with another key";
    case MinisignError::invalid_signature:
      return "the signature does not match the package";
    case MinisignError::invalid_global_signature:
      return "the signature's trusted comment does not verify";
  }
  return "unknown minisign error";
}

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The file's lines with their CR (from files written on other systems) removed; a final line
// break is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  // Stopping at empty text is what makes the last line break optional: "a\r\nb\n" gives "a" and
  // "b". A blank line still counts, so "a\n\n" gives "a" and "".
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Bad base64 and a wrong length give the same error. The exact size check is what keeps the copy
// here, and the fixed offsets in the callers, within bounds.
template <size_t N>
std::expected<std::array<uint8_t, N>, MinisignError> decode_exact(std::string_view line) {
  auto bytes = ovx::base::base64_decode(line);
  if (!bytes || bytes->size() != N) return std::unexpected(MinisignError::invalid_encoding);
  std::array<uint8_t, N> out;
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

std::expected<std::string, MinisignError> base64_text(std::string_view base64) {
  auto bytes = ovx::base::base64_decode(base64);
  if (!bytes) return std::unexpected(MinisignError::invalid_encoding);
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<MinisignPublicKey, MinisignError> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  // The count is exact, so an extra blank line at the end makes three lines and is refused.
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(MinisignError::invalid_encoding);
  }
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
  auto raw = decode_exact<42>(lines[1]);
  if (!raw) return std::unexpected(raw.error());
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(MinisignError::unsupported_algorithm);
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, MinisignError> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  // The trusted prefix includes its final space, so "trusted comment:x" is refused. The untrusted
  // comment is only recognised, neither kept nor covered by a signature.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(MinisignError::invalid_encoding);
  }
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
  auto raw = decode_exact<74>(lines[1]);
  if (!raw) return std::unexpected(raw.error());
  auto global = decode_exact<64>(lines[3]);
  if (!global) return std::unexpected(global.error());
  MinisignSignature sig;
  // Only the case of the second letter separates the two forms. This comes after both lines are
  // decoded, so a malformed global signature is reported before an unknown algorithm.
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return std::unexpected(MinisignError::unsupported_algorithm);
  }
  sig.prehashed = (*raw)[1] == 'D';
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Copied, since `lines` only views the caller's text. These exact bytes, without a CR at the
  // line's end, go into the global check.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  sig.global_signature = *global;
  return sig;
}

std::expected<MinisignPublicKey, MinisignError> decode_public_key(std::string_view base64) {
  auto text = base64_text(base64);
  if (!text) return std::unexpected(text.error());
  return parse_public_key_file(*text);
}

std::expected<MinisignSignature, MinisignError> decode_signature(std::string_view base64) {
  auto text = base64_text(base64);
  if (!text) return std::unexpected(text.error());
  return parse_signature_file(*text);
}

namespace {

// The package's signature is good; then the trusted comment must be bound to it by the global
// signature over both.
std::expected<void, MinisignError> verify_global(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 bool package_signature_ok) {
  // Tested first, so invalid_global_signature implies that the package's own signature did verify.
  if (!package_signature_ok) return std::unexpected(MinisignError::invalid_signature);
  std::vector<uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The signed message is the 64 signature bytes followed directly by the comment: a comment of 20
  // bytes makes 84.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ovx::lc::ed25519_verify(ovx::lc::ed25519, key.key, global, signature.global_signature)) {
    return std::unexpected(MinisignError::invalid_global_signature);
  }
  return {};
}

}  // namespace

std::expected<void, MinisignError> verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                          std::span<const uint8_t> data) {
  if (signature.prehashed) {
    const auto digest = ovx::lc::blake2b512(data);
    return verify_prehashed(key, signature, digest);
  }
  // The id is no proof of the key; it gives a clearer error than a failed signature check would.
  if (key.key_id != signature.key_id) return std::unexpected(MinisignError::key_id_mismatch);
  return verify_global(key, signature,
                       ovx::lc::ed25519_verify(ovx::lc::ed25519, key.key, data, signature.signature).has_value());
}

std::expected<void, MinisignError> verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                    std::span<const uint8_t, 64> digest) {
  if (key.key_id != signature.key_id) return std::unexpected(MinisignError::key_id_mismatch);
  // A legacy signature is made over the package's bytes, so a digest cannot stand in for them.
  if (!signature.prehashed) return std::unexpected(MinisignError::unsupported_algorithm);
  return verify_global(key, signature,
                       ovx::lc::ed25519_verify(ovx::lc::ed25519, key.key, digest, signature.signature).has_value());
}

}  // namespace zarn::updater
