// The cryptographic core of the request signer: the date texts of the credential scope, the v4
// HMAC key chain and signature, the v4a private-key derivation, and the canonical text of trailing
// headers. Pure functions of their arguments; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/system_time.hpp"

namespace ovx_sigv4 {

using SigningKey = std::array<uint8_t, 32>;

// "YYYYMMDD" (UTC).
[[nodiscard]] std::string format_date(ovx::base::SystemTime t);
// "YYYYMMDDTHHMMSSZ" (UTC); the fraction of a second is dropped.
[[nodiscard]] std::string format_date_time(ovx::base::SystemTime t);

// Lower-case hex of SHA-256.
[[nodiscard]] std::string sha256_hex(std::span<const uint8_t> data);
[[nodiscard]] inline std::string sha256_hex(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Appends the 64 lower-case hex characters of SHA-256, without a text of their own.
void append_sha256_hex(std::string& out, std::string_view text);
void append_sha256_hex(std::pmr::string& out, std::string_view text);

// HMAC-SHA256 chain: "OVX4"+secret, then the date, region, name and "ovx4_request".
[[nodiscard]] SigningKey sigv4_signing_key(std::string_view secret_access_key, ovx::base::SystemTime time,
                                           std::string_view region, std::string_view name);
// 64 lower-case hex characters.
[[nodiscard]] std::string sigv4_sign(const SigningKey& key, std::string_view string_to_sign);

// The v4a private scalar (1..n-1 of P-256) derived by one block of the SP 800-108 counter-mode KDF
// over HMAC-SHA256, with a retry on the rare candidate above n-2. Depends only on the two texts.
// Wipes its own secret buffers; the caller wipes the result with `wipe_signing_key`.
[[nodiscard]] SigningKey sigv4a_signing_key(std::string_view access_key_id, std::string_view secret_access_key);
void wipe_signing_key(SigningKey& key);

// ECDSA P-256 over SHA-256 of the string to sign, nonce of RFC 6979 (deterministic), s as computed;
// the lower-case hex of the DER signature (at most 144 characters). `key` must come from
// `sigv4a_signing_key`.
[[nodiscard]] std::string sigv4a_sign(const SigningKey& key, std::string_view string_to_sign);

namespace detail {
// The v4 key for a date text already formatted by `format_date`.
[[nodiscard]] SigningKey sigv4_signing_key_for_date(std::string_view secret_access_key, std::string_view date,
                                                    std::string_view region, std::string_view name);
// The KDF input for one counter value: 0x00000001, "OVX4-ECDSA-P256-SHA256", 0x00, the access key
// id, the counter byte, 0x00000100. Exposed for the step-by-step check of the derivation.
[[nodiscard]] std::vector<uint8_t> sigv4a_kdf_message(std::string_view access_key_id, uint8_t counter);
}  // namespace detail

// "name:value\n" per pair, sorted stably by lower-cased name, values trimmed; every line ends in
// "\n". Pairs whose value is not UTF-8 are left out.
[[nodiscard]] std::string canonical_trailing_headers(const std::vector<std::pair<std::string, std::string>>& trailers);

}  // namespace ovx_sigv4
