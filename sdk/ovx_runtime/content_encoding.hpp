// Chained signatures of a chunked request body: each chunk's signature covers the chunk and the
// signature before it, starting from the request's own (seed) signature, and the trailing headers
// are signed last. Every chunk and the trailer use the request's signing time. One body encoder
// uses a signer at a time, in sending order; no lock.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"
#include "sdk/ovx_sigv4/http_request.hpp"

namespace ovx_runtime::content_encoding {

class SigV4MessageSigner {
 public:
  // `identity` must hold credentials (the request signer checked it before signing the request).
  SigV4MessageSigner(std::string seed_signature, ovx_fernix_runtime_api::client::identity::Identity identity,
                     std::string signing_region, std::string signing_name, ovx::base::SystemTime time,
                     ovx_sigv4::http_request::SigningSettings settings);

  // 64 hex characters; becomes the running signature.
  std::string sign_chunk(std::span<const uint8_t> chunk);
  std::string sign_trailer(const std::vector<std::pair<std::string, std::string>>& trailers);
  [[nodiscard]] const std::string& running_signature() const { return m_running_signature; }

 private:
  std::string sign(std::string_view first_line, std::string_view last_hash, bool with_empty_hash);

  std::string m_running_signature;
  ovx_fernix_runtime_api::client::identity::Identity m_identity;
  std::string m_signing_region;
  std::string m_signing_name;
  ovx::base::SystemTime m_time;
  ovx_sigv4::http_request::SigningSettings m_signing_settings;
};

}  // namespace ovx_runtime::content_encoding
