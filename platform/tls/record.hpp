// The record layer of TLS 1.3 (RFC 8446 section 5) and TLS 1.2 (RFC 5246 section 6), sans I/O.
//
// A `RecordCipher` protects one direction with one key: it seals plaintext into whole records or
// opens one record in place, counting the sequence number itself. A `RecordReader` is fed the bytes
// that arrive, in any split, and hands back one deprotected record at a time, or "need more";
// a `RecordWriter` fragments outgoing data into records of at most 2^14 bytes. Neither does I/O.
// One connection owns them; not thread-safe.
//
// Errors carry the alert that ends the connection: record_overflow for oversized records,
// bad_record_mac for a record that does not open, unexpected_message for records that may not
// appear (an unknown content type, an unprotected record where protection is on, an empty
// handshake record, a TLS 1.3 record whose inner plaintext is all padding), decode_error for a
// malformed header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "crypto/interface/aead.hpp"
#include "platform/base/secret.hpp"
#include "platform/tls/error.hpp"
#include "platform/tls/suites.hpp"

namespace ovx::tls {

enum class ContentType : uint8_t {
  change_cipher_spec = 20,
  alert = 21,
  handshake = 22,
  application_data = 23,
};

inline constexpr size_t record_header_len = 5;
inline constexpr size_t max_plaintext_len = 1 << 14;
// Ciphertext limits: 2^14 + 256 for TLS 1.3 (RFC 8446 section 5.2), 2^14 + 2048 for TLS 1.2.
inline constexpr size_t max_ciphertext_len_tls13 = max_plaintext_len + 256;
inline constexpr size_t max_ciphertext_len_tls12 = max_plaintext_len + 2048;

class RecordCipher {
 public:
  // TLS 1.3: the key and the 12-byte IV derived from a traffic secret.
  [[nodiscard]] static std::expected<RecordCipher, Error> tls13(const CipherSuite& suite, std::span<const uint8_t> key,
                                                                std::span<const uint8_t> iv, bool sealing);
  // TLS 1.2: the key and the implicit IV of the key block (4 bytes for AES-GCM, 12 for ChaCha20).
  [[nodiscard]] static std::expected<RecordCipher, Error> tls12(const CipherSuite& suite, std::span<const uint8_t> key,
                                                                std::span<const uint8_t> iv, bool sealing);

  RecordCipher(RecordCipher&&) noexcept = default;
  RecordCipher& operator=(RecordCipher&&) noexcept = default;
  ~RecordCipher();

  // Appends one protected record holding `plaintext` (at most 2^14 bytes) of type `type`. TLS 1.3
  // records carry the type inside and application_data outside; no padding is added.
  [[nodiscard]] std::expected<void, Error> seal(ContentType type, std::span<const uint8_t> plaintext,
                                                std::vector<uint8_t>& out);
  // Opens the record with `header` and `body` (the body is decrypted in place). Returns the true
  // content type and the plaintext inside `body`.
  [[nodiscard]] std::expected<std::pair<ContentType, std::span<uint8_t>>, Error> open(
      std::span<const uint8_t, record_header_len> header, std::span<uint8_t> body);

  uint64_t sequence() const { return m_seq; }
  bool is_tls13() const { return m_tls13; }

 private:
  RecordCipher(lc::AeadKey key, std::span<const uint8_t> iv, bool tls13, bool explicit_nonce);
  void nonce_for(uint64_t seq, uint8_t (&nonce)[12]) const;

  lc::AeadKey m_key;
  uint8_t m_iv[12] = {};
  bool m_tls13;
  bool m_explicit_nonce;
  uint64_t m_seq = 0;
};

struct Record {
  ContentType type;
  // Inside the reader's buffer: valid until the next call that adds bytes, unless kept (keep_from).
  std::span<const uint8_t> fragment;
};

// Records are opened in place, in a buffer the network's bytes are read straight into (space,
// commit), so a record's bytes are copied only when its reader takes them out. Positions count
// bytes from the start of the stream and stay valid when the buffer moves its contents.
class RecordReader {
 public:
  // Appends received bytes.
  void feed(std::span<const uint8_t> bytes);
  // Room for `size` bytes after those received; `commit` then adds the ones written.
  std::span<uint8_t> space(size_t size);
  void commit(size_t n) { m_end += n; }
  // The next whole record, deprotected; nullopt when more bytes are needed. After an error the
  // reader stays failed.
  [[nodiscard]] std::expected<std::optional<Record>, Error> next();

  // Bytes from stream position `position` on (a fragment's, say) stay in the buffer until
  // `keep_none`, so that they can be read out later.
  void keep_from(uint64_t position) { m_keep = position; }
  void keep_none() { m_keep = no_keep; }
  uint64_t position_of(const uint8_t* p) const { return m_base + static_cast<uint64_t>(p - m_buf.data()); }
  const uint8_t* at(uint64_t position) const { return m_buf.data() + (position - m_base); }

  // Installs the key for the records after the last one returned (nullopt: unprotected again).
  void set_cipher(std::optional<RecordCipher> cipher) { m_cipher = std::move(cipher); }
  bool protected_() const { return m_cipher.has_value(); }
  // Whether bytes of an incomplete record are waiting.
  bool has_partial() const { return m_end > m_pos; }
  uint64_t sequence() const { return m_cipher ? m_cipher->sequence() : 0; }

 private:
  static constexpr uint64_t no_keep = UINT64_MAX;

  // Records are opened in place, so it holds the received plaintext (tokens, keys): wiped when it
  // grows and when the reader goes.
  base::SecretBytes m_buf;
  uint64_t m_base = 0;  // stream position of m_buf[0]
  size_t m_pos = 0;     // start of the first unread record
  size_t m_end = 0;
  uint64_t m_keep = no_keep;
  std::optional<RecordCipher> m_cipher;
  std::optional<Error> m_failed;
};

class RecordWriter {
 public:
  // Appends `data` as records of at most 2^14 bytes each (one empty record for empty data).
  // `legacy_version` is the header's version field: 0x0301 for the first ClientHello, else 0x0303.
  [[nodiscard]] std::expected<void, Error> write(ContentType type, std::span<const uint8_t> data,
                                                 std::vector<uint8_t>& out, uint16_t legacy_version = 0x0303);
  void set_cipher(std::optional<RecordCipher> cipher) { m_cipher = std::move(cipher); }
  bool protected_() const { return m_cipher.has_value(); }
  uint64_t sequence() const { return m_cipher ? m_cipher->sequence() : 0; }

 private:
  std::optional<RecordCipher> m_cipher;
};

}  // namespace ovx::tls
