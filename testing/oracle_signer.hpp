// The loopback fakes' own request signer, on nettle (a test oracle, never linked into the
// product): the fakes recompute a request's signature with it instead of trusting ours.
#pragma once

#include <string>
#include <string_view>

namespace ovx::testing {

// Lower-case hex of the SHA-256 of `data`.
[[nodiscard]] std::string oracle_sha256_hex(std::string_view data);

// Lower-case hex of the request signature of `to_sign` under the key chain
// HMAC("OVX4" + secret, date) -> region -> service -> "ovx4_request".
[[nodiscard]] std::string oracle_signature(std::string_view secret, std::string_view date, std::string_view region,
                                           std::string_view service, std::string_view to_sign);

}  // namespace ovx::testing
