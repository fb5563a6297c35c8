// Handshake messages of the client side of TLS 1.3 and 1.2: the ClientHello it writes and the
// server messages it reads, with strict parsing. A parser answers decode_error for truncated or
// trailing bytes, illegal_parameter for values the protocol forbids (a duplicate extension, an
// unknown KeyUpdate request), and leaves the checks against what this client offered to the
// handshake (client.cpp). Parsed values borrow from the message bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/tls/error.hpp"
#include "platform/tls/suites.hpp"

namespace ovx::tls {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

enum class HandshakeType : uint8_t {
  client_hello = 1,
  server_hello = 2,
  new_session_ticket = 4,
  end_of_early_data = 5,
  encrypted_extensions = 8,
  certificate = 11,
  server_key_exchange = 12,
  certificate_request = 13,
  server_hello_done = 14,
  certificate_verify = 15,
  client_key_exchange = 16,
  finished = 20,
  key_update = 24,
  message_hash = 254,
};

namespace ext {
inline constexpr uint16_t server_name = 0;
inline constexpr uint16_t status_request = 5;
inline constexpr uint16_t supported_groups = 10;
inline constexpr uint16_t ec_point_formats = 11;
inline constexpr uint16_t signature_algorithms = 13;
inline constexpr uint16_t alpn = 16;
inline constexpr uint16_t extended_master_secret = 23;
inline constexpr uint16_t session_ticket = 35;
inline constexpr uint16_t pre_shared_key = 41;
inline constexpr uint16_t early_data = 42;
inline constexpr uint16_t supported_versions = 43;
inline constexpr uint16_t cookie = 44;
inline constexpr uint16_t psk_key_exchange_modes = 45;
inline constexpr uint16_t certificate_authorities = 47;
inline constexpr uint16_t signature_algorithms_cert = 50;
inline constexpr uint16_t key_share = 51;
inline constexpr uint16_t renegotiation_info = 0xff01;
}  // namespace ext

struct Extension {
  uint16_t type;
  ByteView data;
};
// Splits an extensions block (without its length prefix); a repeated type is illegal_parameter.
[[nodiscard]] std::expected<std::vector<Extension>, Error> parse_extensions(ByteView block);

// Appends the 4-byte handshake header and `body`.
void append_handshake(Bytes& out, HandshakeType type, ByteView body);

// Collects handshake messages from handshake records; a message may span records and a record may
// hold several messages.
class HandshakeReassembler {
 public:
  static constexpr size_t max_message_len = 1 << 18;
  struct Message {
    HandshakeType type;
    ByteView body;
    ByteView raw;  // header and body, for the transcript; valid until the next call
  };
  void feed(ByteView fragment);
  [[nodiscard]] std::expected<std::optional<Message>, Error> next();
  bool empty() const { return m_pos == m_buf.size(); }
  // Bytes kept: an unfinished message, and the messages the last feed completed.
  size_t held() const { return m_buf.size(); }

 private:
  Bytes m_buf;
  size_t m_pos = 0;
};

struct KeyShareEntry {
  uint16_t group;
  Bytes key_exchange;
};

struct PskOffer {
  Bytes identity;
  uint32_t obfuscated_age;
  size_t binder_len;
};

struct ClientHelloParams {
  std::array<uint8_t, 32> random{};
  Bytes session_id;  // 32 random bytes in middlebox-compatibility mode
  std::vector<uint16_t> cipher_suites;
  bool offer_tls13 = true;
  bool offer_tls12 = true;
  std::string server_name;  // DNS name, sent as SNI; empty for an IP address
  std::vector<uint16_t> groups;
  std::vector<KeyShareEntry> key_shares;
  std::vector<std::string> alpn;
  std::optional<Bytes> cookie;
  std::optional<PskOffer> psk;  // TLS 1.3 resumption; the binder is filled in later
};
// The whole ClientHello message (header included); a PSK binder is left zero, to be filled by
// set_psk_binder.
Bytes encode_client_hello(const ClientHelloParams& params);
// The length of the binders list at the end of a ClientHello with a PSK offer.
size_t binders_len(size_t binder_len);
void set_psk_binder(Bytes& client_hello, ByteView binder);

struct ServerHello {
  bool is_retry_request = false;  // the random is the HelloRetryRequest constant
  uint16_t legacy_version = 0;
  std::array<uint8_t, 32> random{};
  ByteView session_id_echo;
  uint16_t cipher_suite = 0;
  std::vector<Extension> extensions;
  // Decoded extensions.
  std::optional<uint16_t> selected_version;
  std::optional<KeyShareEntry> key_share;  // ServerHello
  std::optional<uint16_t> retry_group;     // HelloRetryRequest
  std::optional<Bytes> cookie;
  std::optional<uint16_t> selected_identity;
  bool extended_master_secret = false;
  std::optional<Bytes> renegotiation_info;
};
[[nodiscard]] std::expected<ServerHello, Error> parse_server_hello(ByteView body);
// The last 8 bytes of a TLS 1.3 server's random when it negotiates TLS 1.2 or below (RFC 8446
// section 4.1.3).
bool has_downgrade_sentinel(const std::array<uint8_t, 32>& random);

struct EncryptedExtensions {
  std::vector<Extension> extensions;
  std::optional<std::string> alpn;
  bool server_name_acknowledged = false;
};
[[nodiscard]] std::expected<EncryptedExtensions, Error> parse_encrypted_extensions(ByteView body);
// The single protocol of a server's ALPN extension.
[[nodiscard]] std::expected<std::string, Error> parse_alpn_selection(ByteView data);

struct CertificateRequest13 {
  Bytes context;
};
[[nodiscard]] std::expected<CertificateRequest13, Error> parse_certificate_request13(ByteView body);

struct CertificateEntry {
  ByteView der;
  std::vector<Extension> extensions;
};
struct Certificate13 {
  ByteView context;
  std::vector<CertificateEntry> entries;
};
[[nodiscard]] std::expected<Certificate13, Error> parse_certificate13(ByteView body);
// TLS 1.2 Certificate: a list of DER certificates.
[[nodiscard]] std::expected<std::vector<ByteView>, Error> parse_certificate12(ByteView body);

struct CertificateVerify {
  uint16_t scheme;
  ByteView signature;
};
[[nodiscard]] std::expected<CertificateVerify, Error> parse_certificate_verify(ByteView body);

struct NewSessionTicket13 {
  uint32_t lifetime;
  uint32_t age_add;
  ByteView nonce;
  ByteView ticket;
  std::optional<uint32_t> max_early_data;
};
[[nodiscard]] std::expected<NewSessionTicket13, Error> parse_new_session_ticket13(ByteView body);

// KeyUpdate: true when the peer asks for an update in return.
[[nodiscard]] std::expected<bool, Error> parse_key_update(ByteView body);

struct ServerKeyExchangeEcdhe {
  uint16_t group;
  ByteView point;
  ByteView params;  // curve_type .. point, the signed part after the randoms
  uint16_t scheme;
  ByteView signature;
};
[[nodiscard]] std::expected<ServerKeyExchangeEcdhe, Error> parse_server_key_exchange_ecdhe(ByteView body);

}  // namespace ovx::tls
