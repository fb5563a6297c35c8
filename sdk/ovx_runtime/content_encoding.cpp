/*
 * Computes the linked signatures of a chunked body and provides the channel that carries a signer
 * to the body's encoder. Chunks and trailer go through one routine that signs over the stored
 * signature and then replaces it, so each call changes what the next one returns. Calls must
 * therefore follow sending order, with none repeated or skipped.
 */
#include "sdk/ovx_runtime/content_encoding.hpp"

#include <limits>

#include "platform/base/fatal.hpp"
#include "platform/base/secret.hpp"
#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_sigv4/sign.hpp"

namespace ovx_runtime::content_encoding {

// The seed becomes the first running signature, which ties the first chunk to the request's own
// signature.
SigV4MessageSigner::SigV4MessageSigner(std::string seed_signature,
                                       ovx_fernix_runtime_api::client::identity::Identity identity,
                                       std::string signing_region, std::string signing_name, ovx::base::SystemTime time,
                                       ovx_sigv4::http_request::SigningSettings settings)
    : m_running_signature(std::move(seed_signature)),
      m_identity(std::move(identity)),
      m_signing_region(std::move(signing_region)),
      m_signing_name(std::move(signing_name)),
      m_time(time),
      m_signing_settings(std::move(settings)) {}

WriteResult SigV4MessageSigner::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("SigV4MessageSigner")
      .field("running_signature", m_running_signature)
      .field("identity", m_identity)
      .field("signing_region", m_signing_region)
      .field("signing_name", m_signing_name)
      .field_with("time", [&](DiagnosticWriter& t) { return m_time.write_diagnostic(t); })
      .field_with("signing_settings", [&](DiagnosticWriter& s) { return m_signing_settings.write_diagnostic(s); })
      .finish();
}

// Builds the text to sign as lines joined by newlines, with none after the last: six lines for a
// chunk, five for a trailer, which leaves out the empty hash.
std::string SigV4MessageSigner::sign(std::string_view first_line, std::string_view last_hash, bool with_empty_hash) {
  const auto* creds = m_identity.data<ovx_credential_types::Credentials>();
  if (!creds) ovx::base::fatal("the message signer's identity holds credentials");
  // SHA-256 of the empty string: the chunk framing signs no headers of its own.
  constexpr std::string_view empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string sts(first_line);
  sts += '\n';
  // Read once so that the timestamp, the scope and the key all rest on the same time.
  const ovx::base::SystemTime time = m_time.now();
  sts += ovx_sigv4::format_date_time(time);
  sts += '\n';
  // For region us-east-1 and name storage, the scope is the date followed by
  // /us-east-1/storage/ovx4_request. The key below is derived from the same region and name, and
  // the two must agree.
  sts += ovx_sigv4::format_date(time) + "/" + m_signing_region + "/" + m_signing_name + "/ovx4_request";
  sts += '\n';
  sts += m_running_signature;
  sts += '\n';
  if (with_empty_hash) {
    sts += empty_hash;
    sts += '\n';
  }
  sts += last_hash;
  ovx_sigv4::SigningKey key =
      ovx_sigv4::sigv4_signing_key(creds->secret_access_key(), time, m_signing_region, m_signing_name);
  // Overwritten only now, after the old value has gone into `sts`; the key is wiped right after
  // this single use.
  m_running_signature = ovx_sigv4::sigv4_sign(key, sts);
  ovx_sigv4::wipe_signing_key(key);
  return m_running_signature;
}

std::string SigV4MessageSigner::sign_chunk(std::span<const uint8_t> chunk) {
  return sign("OVX4-HMAC-SHA256-PAYLOAD", ovx_sigv4::sha256_hex(chunk), true);
}

std::string SigV4MessageSigner::sign_trailer(const TrailerPairs& trailers) {
  return sign("OVX4-HMAC-SHA256-TRAILER", ovx_sigv4::sha256_hex(ovx_sigv4::canonical_trailing_headers(trailers)), false);
}

std::pair<DeferredSignerSender, DeferredSignerReceiver> deferred_signer() {
  auto [sender, receiver] = ovx::runtime::channel<BoxedMessageSigner>(std::numeric_limits<size_t>::max());
  // A mutex can't be moved or copied, so it lives on the heap with the sender, and copies of the
  // sending end share both.
  auto shared = std::make_shared<DeferredSignerSender::Shared>(std::move(sender));
  return {DeferredSignerSender(std::move(shared)), std::move(receiver)};
}

std::expected<void, BoxedMessageSigner> deferred_signer_send(const DeferredSignerSender& sender, BoxedMessageSigner signer) {
  std::lock_guard lock(sender.m_shared->mutex);
  auto sent = sender.m_shared->sender.try_send(std::move(signer));
  // Ownership of the signer comes back to the caller through the error, so a failed send does not
  // destroy it.
  if (!sent) return std::unexpected(std::move(sent.error().value));
  return {};
}

}  // namespace ovx_runtime::content_encoding
