// The TLS 1.3 key schedule (RFC 8446 section 7) and the handshake transcript hash.
//
// Secrets live in wiping buffers. HKDF-Extract is HMAC under the salt; HKDF-Expand-Label runs
// through the interface layer's HKDF. A failure of the crypto layer here is impossible with the
// lengths this module asks for, so it is fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/wiped_bytes.hpp"
#include "platform/tls/suites.hpp"

namespace ovx::tls {

using Secret = lc::WipedBytes;

Secret hkdf_extract(const lc::DigestAlgorithm& hash, std::span<const uint8_t> salt, std::span<const uint8_t> ikm);
Secret hkdf_expand_label(const lc::DigestAlgorithm& hash, std::span<const uint8_t> secret, std::string_view label,
                         std::span<const uint8_t> context, size_t length);
// Derive-Secret with a transcript hash already computed.
Secret derive_secret(const lc::DigestAlgorithm& hash, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> transcript_hash);

// HMAC(finished_key, transcript_hash), finished_key from `base_key` (RFC 8446 section 4.4.4).
Secret finished_verify_data(const lc::DigestAlgorithm& hash, std::span<const uint8_t> base_key,
                            std::span<const uint8_t> transcript_hash);

struct TrafficKeys {
  Secret key;
  Secret iv;
};
TrafficKeys traffic_keys(const CipherSuite& suite, std::span<const uint8_t> traffic_secret);

// application_traffic_secret_N+1 (RFC 8446 section 7.2).
Secret next_traffic_secret(const lc::DigestAlgorithm& hash, std::span<const uint8_t> secret);

// The PSK of a ticket: HKDF-Expand-Label(resumption_master_secret, "resumption", nonce, Hash.length).
Secret resumption_psk(const lc::DigestAlgorithm& hash, std::span<const uint8_t> resumption_master_secret,
                      std::span<const uint8_t> ticket_nonce);

class KeySchedule {
 public:
  // The early secret from `psk`, or from zeros when there is none.
  KeySchedule(const lc::DigestAlgorithm& hash, std::span<const uint8_t> psk);

  const lc::DigestAlgorithm& hash() const { return *m_hash; }
  // binder_key for a resumption PSK ("res binder").
  Secret resumption_binder_key() const;
  // Early secret -> handshake secret with the (EC)DHE shared secret.
  void enter_handshake(std::span<const uint8_t> shared_secret);
  // Handshake secret -> master secret.
  void enter_master();
  // Derive-Secret of the current stage's secret.
  Secret derive(std::string_view label, std::span<const uint8_t> transcript_hash) const;

 private:
  void advance(std::span<const uint8_t> ikm);
  const lc::DigestAlgorithm* m_hash;
  Secret m_secret;
};

// The running hash of the handshake messages. Messages before the hash is known (the ClientHello
// before the ServerHello picks the suite) are kept and hashed once it is set.
class Transcript {
 public:
  void add(std::span<const uint8_t> message);
  void set_hash(const lc::DigestAlgorithm& hash);
  bool has_hash() const { return m_ctx.has_value(); }
  // After a HelloRetryRequest: the first ClientHello becomes message_hash(Hash(ClientHello1))
  // (RFC 8446 section 4.4.1). Call with only ClientHello1 added so far and the hash set.
  void replace_with_message_hash();
  // The hash of every message so far.
  std::vector<uint8_t> current() const;
  // The hash, under `hash`, of the messages so far followed by `extra` (PSK binders hash a
  // ClientHello truncated before the binders; the suite's hash may not be chosen yet).
  std::vector<uint8_t> hash_with(const lc::DigestAlgorithm& hash, std::span<const uint8_t> extra) const;

 private:
  std::vector<uint8_t> m_pending;  // until the hash is set
  std::optional<lc::DigestContext> m_ctx;
};

}  // namespace ovx::tls
