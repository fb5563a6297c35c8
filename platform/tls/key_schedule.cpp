/*
 * Derives the TLS 1.3 secrets with HKDF and keeps the running hash of the handshake messages they
 * are bound to. KeySchedule holds one secret at a time and moves it forward from early to
 * handshake to master, so what a derivation yields depends on the stage reached. Transcript
 * buffers messages until the hash is chosen, then feeds them to a digest; its current() value is
 * what the derivations take as context. Misuse, such as asking for a hash before one is set, ends
 * in base::fatal instead of an error value.
 */
#include "platform/tls/key_schedule.hpp"

#include <array>

#include "crypto/interface/hkdf.hpp"
#include "crypto/interface/hmac.hpp"
#include "platform/base/fatal.hpp"

namespace ovx::tls {

// The salt becomes the HMAC key and the input keying material the message; swapping them would
// give a different secret.
Secret hkdf_extract(const lc::DigestAlgorithm& hash, std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
  // An absent salt is HashLen zeros, which HMAC treats exactly like an empty key.
  lc::HmacKey key(hash, salt);
  lc::HmacTag tag = lc::hmac_sign(key, ikm);
  return Secret(tag.bytes());
}

// Serializes the HkdfLabel structure and expands with it. For label "key", 16 bytes and no
// context, the info is 00 10, 09, "tls13 key", 00: the 09 counts the six-byte prefix too.
Secret hkdf_expand_label(const lc::DigestAlgorithm& hash, std::span<const uint8_t> secret, std::string_view label,
                         std::span<const uint8_t> context, size_t length) {
  constexpr std::string_view prefix = "tls13 ";
  if (label.size() + prefix.size() > 255 || context.size() > 255 || length > 0xffff)
    base::fatal("tls: HKDF label out of range");
  const uint8_t head[3] = {uint8_t(length >> 8), uint8_t(length), uint8_t(prefix.size() + label.size())};
  const uint8_t ctx_len[1] = {uint8_t(context.size())};
  auto as_bytes = [](std::string_view s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const std::array<std::span<const uint8_t>, 5> info = {std::span<const uint8_t>(head), as_bytes(prefix),
                                                        as_bytes(label), std::span<const uint8_t>(ctx_len), context};
  lc::HkdfPrk prk = lc::HkdfPrk::from_bytes(hash.id, secret);
  Secret out(length);
  if (!prk.okm_fill(info, length, out.span())) base::fatal("tls: HKDF-Expand-Label failed");
  return out;
}

// Expects a finished hash, not the messages themselves, and returns one hash length of output.
Secret derive_secret(const lc::DigestAlgorithm& hash, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> transcript_hash) {
  return hkdf_expand_label(hash, secret, label, transcript_hash, hash.output_len);
}

// Serves either side: `base_key` decides whose Finished value comes out.
Secret finished_verify_data(const lc::DigestAlgorithm& hash, std::span<const uint8_t> base_key,
                            std::span<const uint8_t> transcript_hash) {
  Secret finished_key = hkdf_expand_label(hash, base_key, "finished", {}, hash.output_len);
  lc::HmacKey key(hash, finished_key.span());
  lc::HmacTag tag = lc::hmac_sign(key, transcript_hash);
  return Secret(tag.bytes());
}

TrafficKeys traffic_keys(const CipherSuite& suite, std::span<const uint8_t> traffic_secret) {
  return {hkdf_expand_label(*suite.hash, traffic_secret, "key", {}, suite.key_len),
          hkdf_expand_label(*suite.hash, traffic_secret, "iv", {}, 12)};
}

// The step is one-way, so old secrets can't be recovered from new ones. Keys and IV must be
// derived afresh from the result.
Secret next_traffic_secret(const lc::DigestAlgorithm& hash, std::span<const uint8_t> secret) {
  return hkdf_expand_label(hash, secret, "traffic upd", {}, hash.output_len);
}

// The nonce gives tickets issued under the same master secret different PSKs.
Secret resumption_psk(const lc::DigestAlgorithm& hash, std::span<const uint8_t> resumption_master_secret,
                      std::span<const uint8_t> ticket_nonce) {
  return hkdf_expand_label(hash, resumption_master_secret, "resumption", ticket_nonce, hash.output_len);
}

// Starts at the early secret. Only a pointer to `hash` is kept, so the algorithm object must
// outlive the schedule.
KeySchedule::KeySchedule(const lc::DigestAlgorithm& hash, std::span<const uint8_t> psk) : m_hash(&hash) {
  std::vector<uint8_t> zeros(hash.output_len, 0);
  // The zeros must be explicit here: this argument is the HMAC message, where an empty input and a
  // run of zeros give different results, unlike the salt.
  m_secret = hkdf_extract(hash, {}, psk.empty() ? std::span<const uint8_t>(zeros) : psk);
}

// Valid only before enter_handshake, since it derives from the early secret that advance
// overwrites.
Secret KeySchedule::resumption_binder_key() const {
  auto empty = lc::digest(*m_hash, {});
  return derive_secret(*m_hash, m_secret.span(), "res binder", empty.bytes());
}

// The old secret passes through "derived" to become the salt for the new input, which chains each
// stage to those before it.
void KeySchedule::advance(std::span<const uint8_t> ikm) {
  auto empty = lc::digest(*m_hash, {});
  Secret derived = derive_secret(*m_hash, m_secret.span(), "derived", empty.bytes());
  m_secret = hkdf_extract(*m_hash, derived.span(), ikm);
}

void KeySchedule::enter_handshake(std::span<const uint8_t> shared_secret) { advance(shared_secret); }

// Call after enter_handshake, once the handshake secrets have been derived. No new key material
// enters here, so zeros stand in for it.
void KeySchedule::enter_master() {
  std::vector<uint8_t> zeros(m_hash->output_len, 0);
  advance(zeros);
}

Secret KeySchedule::derive(std::string_view label, std::span<const uint8_t> transcript_hash) const {
  return derive_secret(*m_hash, m_secret.span(), label, transcript_hash);
}

// Messages must be added in wire order. They are buffered at first because the server's choice of
// suite fixes the hash.
void Transcript::add(std::span<const uint8_t> message) {
  if (m_ctx) {
    m_ctx->update(message);
  } else {
    m_pending.insert(m_pending.end(), message.begin(), message.end());
  }
}

void Transcript::set_hash(const lc::DigestAlgorithm& hash) {
  if (m_ctx) base::fatal("tls: transcript hash set twice");
  m_ctx = lc::DigestContext::create(hash);
  m_ctx->update(m_pending);
  m_pending.clear();
}

// For HelloRetryRequest: the first ClientHello is replaced by a synthetic message holding its
// hash. Call it before adding the retry request, or that would be folded in too.
void Transcript::replace_with_message_hash() {
  if (!m_ctx) base::fatal("tls: transcript hash not set");
  auto first = current();
  const lc::DigestAlgorithm& hash = m_ctx->algorithm();
  m_ctx = lc::DigestContext::create(hash);
  // Type 254, then a three-byte length; with SHA-256 the header is fe 00 00 20.
  const uint8_t head[4] = {254, 0, 0, uint8_t(first.size())};
  m_ctx->update(head);
  m_ctx->update(first);
}

// Finishing consumes a digest context, so a clone is finished and the transcript can keep growing.
std::vector<uint8_t> Transcript::current() const {
  if (!m_ctx) base::fatal("tls: transcript hash not set");
  lc::DigestValue v = m_ctx->try_clone().finish();
  return {v.bytes().begin(), v.bytes().end()};
}

// Hashes the transcript plus `extra` without recording `extra`, as a PSK binder over a truncated
// ClientHello needs. It also works before set_hash, using the given algorithm.
std::vector<uint8_t> Transcript::hash_with(const lc::DigestAlgorithm& hash, std::span<const uint8_t> extra) const {
  lc::DigestContext ctx = m_ctx ? m_ctx->try_clone() : lc::DigestContext::create(hash);
  if (m_ctx && &m_ctx->algorithm() != &hash && m_ctx->algorithm().id != hash.id)
    base::fatal("tls: transcript hash differs from the binder hash");
  // Once a context exists, the clone already contains the buffered messages.
  if (!m_ctx) ctx.update(m_pending);
  ctx.update(extra);
  lc::DigestValue v = std::move(ctx).finish();
  return {v.bytes().begin(), v.bytes().end()};
}

}  // namespace ovx::tls
