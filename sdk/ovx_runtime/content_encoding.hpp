// Chained signatures of a chunked request body: each chunk's signature covers the chunk and the
// signature before it, starting from the request's own (seed) signature, and the trailing headers
// are signed last. Every chunk and the trailer use the request's signing time. One body encoder
// uses a signer at a time, in sending order; no lock.
//
// The request signer hands a message signer to the body's encoder through a deferred-signer
// channel: the encoder makes the pair, puts the sending end into the operation's configuration
// bag and keeps the receiving end; every signed attempt sends one signer seeded with that
// attempt's signature. Sending is thread-safe.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"
#include "sdk/ovx_sigv4/http_request.hpp"

namespace ovx_runtime::content_encoding {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using TrailerPairs = std::vector<std::pair<std::string, std::string>>;

// What a chunked body's encoder signs with. Neither operation fails.
class MessageSigner {
 public:
  virtual ~MessageSigner() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  // The chunk's signature (lower-case hex), which becomes the running signature.
  virtual std::string sign_chunk(std::span<const uint8_t> chunk) = 0;
  // The trailer's signature, likewise; the trailer is signed last.
  virtual std::string sign_trailer(const TrailerPairs& trailers) = 0;
};
using BoxedMessageSigner = std::unique_ptr<MessageSigner>;

class SigV4MessageSigner final : public MessageSigner {
 public:
  // `identity` must hold credentials (the request signer checked it before signing the request).
  SigV4MessageSigner(std::string seed_signature, ovx_fernix_runtime_api::client::identity::Identity identity,
                     std::string signing_region, std::string signing_name, ovx::base::SystemTime time,
                     ovx_sigv4::http_request::SigningSettings settings);

  // SigV4MessageSigner { running_signature, identity, signing_region, signing_name, time, signing_settings }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  // 64 hex characters; becomes the running signature.
  std::string sign_chunk(std::span<const uint8_t> chunk) override;
  std::string sign_trailer(const TrailerPairs& trailers) override;
  [[nodiscard]] const std::string& running_signature() const { return m_running_signature; }

 private:
  std::string sign(std::string_view first_line, std::string_view last_hash, bool with_empty_hash);

  std::string m_running_signature;
  ovx_fernix_runtime_api::client::identity::Identity m_identity;
  std::string m_signing_region;
  std::string m_signing_name;
  ovx_fernix_async::time::StaticTimeSource m_time;
  ovx_sigv4::http_request::SigningSettings m_signing_settings;
};

// The sending end of a deferred-signer channel, kept in the configuration bag. Copies share the
// one sender and its lock.
class DeferredSignerSender {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("DeferredSignerSender"); }

 private:
  struct Shared {
    explicit Shared(ovx::runtime::Sender<BoxedMessageSigner> s) : sender(std::move(s)) {}
    std::mutex mutex;
    ovx::runtime::Sender<BoxedMessageSigner> sender;
  };
  explicit DeferredSignerSender(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
  std::shared_ptr<Shared> m_shared;

  friend std::pair<DeferredSignerSender, ovx::runtime::Receiver<BoxedMessageSigner>> deferred_signer();
  friend std::expected<void, BoxedMessageSigner> deferred_signer_send(const DeferredSignerSender& sender,
                                                                      BoxedMessageSigner signer);
};
using DeferredSignerReceiver = ovx::runtime::Receiver<BoxedMessageSigner>;

// A connected pair. The channel never fills: a retried request sends one signer per attempt
// whether or not the encoder took the last one.
[[nodiscard]] std::pair<DeferredSignerSender, DeferredSignerReceiver> deferred_signer();

// Sends under the sender's lock. Errors: the signer, back, when the receiving end is gone.
[[nodiscard]] std::expected<void, BoxedMessageSigner> deferred_signer_send(const DeferredSignerSender& sender,
                                                                           BoxedMessageSigner signer);

}  // namespace ovx_runtime::content_encoding
