#include "platform/tls/record.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/base/fatal.hpp"
#include "platform/base/secret.hpp"

namespace ovx::tls {

namespace {

bool known_content_type(uint8_t t) { return t >= 20 && t <= 23; }

std::expected<lc::AeadKey, Error> make_key(const CipherSuite& suite, std::span<const uint8_t> key, bool sealing,
                                           uint8_t protocol) {
  if (key.size() != suite.key_len) return std::unexpected(internal_error("record key of the wrong length"));
  // AES-GCM goes through the library's TLS record keys, whose sealing side refuses a nonce that
  // does not follow the sequence; ChaCha20-Poly1305 has no such variant.
  auto made = suite.aead->id == lc::CHACHA20_POLY1305.id
                  ? lc::aead_algorithm_call(*suite.aead, key)
                  : (sealing ? lc::tls_aead_ctx_new_tls13(*suite.aead, protocol, key)
                             : lc::tls_aead_ctx_new_tls12(*suite.aead, protocol, key));
  if (!made) return std::unexpected(internal_error("record key set-up failed"));
  return std::move(*made);
}

}  // namespace

RecordCipher::RecordCipher(lc::AeadKey key, std::span<const uint8_t> iv, bool tls13, bool explicit_nonce)
    : m_key(std::move(key)), m_tls13(tls13), m_explicit_nonce(explicit_nonce) {
  std::memcpy(m_iv, iv.data(), iv.size());
}

RecordCipher::~RecordCipher() { base::secure_wipe(m_iv, sizeof m_iv); }

std::expected<RecordCipher, Error> RecordCipher::tls13(const CipherSuite& suite, std::span<const uint8_t> key,
                                                       std::span<const uint8_t> iv, bool sealing) {
  if (iv.size() != 12) return std::unexpected(internal_error("record IV of the wrong length"));
  auto k = make_key(suite, key, sealing, 1);
  if (!k) return std::unexpected(k.error());
  return RecordCipher(std::move(*k), iv, true, false);
}

std::expected<RecordCipher, Error> RecordCipher::tls12(const CipherSuite& suite, std::span<const uint8_t> key,
                                                       std::span<const uint8_t> iv, bool sealing) {
  if (iv.size() != (suite.explicit_nonce ? 4u : 12u))
    return std::unexpected(internal_error("record IV of the wrong length"));
  auto k = make_key(suite, key, sealing, 0);
  if (!k) return std::unexpected(k.error());
  uint8_t full[12] = {};
  std::memcpy(full, iv.data(), iv.size());
  return RecordCipher(std::move(*k), std::span<const uint8_t>(full, 12), false, suite.explicit_nonce);
}

void RecordCipher::nonce_for(uint64_t seq, uint8_t (&nonce)[12]) const {
  // The sequence number as 8 big-endian bytes: salt(4) || seq(8) with an explicit nonce (the
  // explicit part is the sequence number, which never repeats), else XORed into the IV's last 8.
  const uint64_t seq_be = std::endian::native == std::endian::little ? std::byteswap(seq) : seq;
  uint64_t tail;
  std::memcpy(&tail, m_iv + 4, 8);
  tail = m_explicit_nonce ? seq_be : tail ^ seq_be;
  std::memcpy(nonce, m_iv, 4);
  std::memcpy(nonce + 4, &tail, 8);
}

std::expected<void, Error> RecordCipher::seal(ContentType type, std::span<const uint8_t> plaintext,
                                              std::vector<uint8_t>& out) {
  if (plaintext.size() > max_plaintext_len) base::fatal("tls: record plaintext over 2^14 bytes");
  if (m_seq == UINT64_MAX) return std::unexpected(internal_error("record sequence number exhausted"));
  const size_t explicit_len = m_explicit_nonce ? 8 : 0;
  const size_t inner_len = plaintext.size() + (m_tls13 ? 1 : 0);
  const size_t body_len = explicit_len + inner_len + lc::aead_tag_len;
  const size_t start = out.size();
  const uint8_t outer_type = m_tls13 ? uint8_t(ContentType::application_data) : uint8_t(type);
  const uint8_t header[record_header_len] = {outer_type, 0x03, 0x03, uint8_t(body_len >> 8), uint8_t(body_len)};
  uint8_t nonce[12];
  nonce_for(m_seq, nonce);
  // The record is appended part by part: growing the buffer to its size first would zero the
  // room that the plaintext then overwrites. Its room is reserved first, growing as the vector
  // would, so that no growth frees a block that holds the plaintext before it is sealed.
  const size_t end = start + record_header_len + body_len;
  if (out.capacity() < end) out.reserve(std::max(end, 2 * out.capacity()));
  out.insert(out.end(), header, header + record_header_len);
  if (explicit_len) out.insert(out.end(), nonce + 4, nonce + 12);
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  if (m_tls13) out.push_back(uint8_t(type));
  out.resize(out.size() + lc::aead_tag_len);  // the tag's room
  uint8_t* rec = out.data() + start;
  uint8_t* inner = rec + record_header_len + explicit_len;
  uint8_t ad[13];
  std::span<const uint8_t> ad_span;
  if (m_tls13) {
    ad_span = std::span<const uint8_t>(rec, record_header_len);
  } else {
    for (int i = 0; i < 8; ++i) ad[i] = uint8_t(m_seq >> (8 * (7 - i)));
    ad[8] = outer_type;
    ad[9] = 0x03;
    ad[10] = 0x03;
    ad[11] = uint8_t(plaintext.size() >> 8);
    ad[12] = uint8_t(plaintext.size());
    ad_span = ad;
  }
  auto sealed =
      m_key.seal_in_place_separate_tag(nonce, ad_span, std::span<uint8_t>(inner, inner_len),
                                       std::span<uint8_t, lc::aead_tag_len>(inner + inner_len, lc::aead_tag_len));
  if (!sealed) {
    out.resize(start);
    return std::unexpected(internal_error("record sealing failed"));
  }
  ++m_seq;
  return {};
}

std::expected<std::pair<ContentType, std::span<uint8_t>>, Error> RecordCipher::open(
    std::span<const uint8_t, record_header_len> header, std::span<uint8_t> body) {
  if (m_seq == UINT64_MAX) return std::unexpected(internal_error("record sequence number exhausted"));
  const size_t explicit_len = m_explicit_nonce ? 8 : 0;
  if (body.size() < explicit_len + lc::aead_tag_len)
    return std::unexpected(protocol_error(AlertDescription::bad_record_mac, "record shorter than its tag"));
  uint8_t nonce[12];
  nonce_for(m_seq, nonce);
  if (explicit_len) std::memcpy(nonce + 4, body.data(), 8);
  std::span<uint8_t> sealed = body.subspan(explicit_len);
  uint8_t ad[13];
  std::span<const uint8_t> ad_span;
  if (m_tls13) {
    ad_span = header;
  } else {
    const size_t plain_len = sealed.size() - lc::aead_tag_len;
    for (int i = 0; i < 8; ++i) ad[i] = uint8_t(m_seq >> (8 * (7 - i)));
    ad[8] = header[0];
    ad[9] = header[1];
    ad[10] = header[2];
    ad[11] = uint8_t(plain_len >> 8);
    ad[12] = uint8_t(plain_len);
    ad_span = ad;
  }
  auto opened = m_key.open_in_place(nonce, ad_span, sealed);
  if (!opened) return std::unexpected(protocol_error(AlertDescription::bad_record_mac, "record does not authenticate"));
  ++m_seq;
  std::span<uint8_t> plain = *opened;
  if (!m_tls13) {
    if (plain.size() > max_plaintext_len)
      return std::unexpected(protocol_error(AlertDescription::record_overflow, "record plaintext over 2^14 bytes"));
    return std::pair{ContentType(header[0]), plain};
  }
  // TLSInnerPlaintext: content || type || zeros, at most 2^14 + 1 bytes with its padding (RFC
  // 8446 section 5.4). The type is the last non-zero byte.
  if (plain.size() > max_plaintext_len + 1)
    return std::unexpected(protocol_error(AlertDescription::record_overflow, "record plaintext over 2^14 bytes"));
  size_t n = plain.size();
  while (n > 0 && plain[n - 1] == 0) --n;
  if (n == 0) return std::unexpected(protocol_error(AlertDescription::unexpected_message, "record holds only padding"));
  const uint8_t inner_type = plain[n - 1];
  if (!known_content_type(inner_type) || inner_type == uint8_t(ContentType::change_cipher_spec))
    return std::unexpected(protocol_error(AlertDescription::unexpected_message, "unexpected inner content type"));
  return std::pair{ContentType(inner_type), plain.first(n - 1)};
}

void RecordReader::feed(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(space(bytes.size()).data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

std::span<uint8_t> RecordReader::space(size_t size) {
  // Bytes before the first unread record or kept fragment are done with. When nothing after them
  // is left the buffer starts over; otherwise the rest (a partial record, kept plaintext) moves
  // to the front only when it stands in the way of the room asked for. The buffer grows to twice
  // that room, so a steady run of reads moves bytes about every other read.
  const size_t keep = m_keep == no_keep ? m_pos : std::min(m_pos, static_cast<size_t>(m_keep - m_base));
  if (keep > 0 && (keep == m_end || m_buf.size() - m_end < size)) {
    std::memmove(m_buf.data(), m_buf.data() + keep, m_end - keep);
    m_end -= keep;
    m_pos -= keep;
    m_base += keep;
  }
  if (m_buf.size() - m_end < size) m_buf.resize(m_end + 2 * size);
  return m_buf.mutable_bytes().subspan(m_end, size);
}

std::expected<std::optional<Record>, Error> RecordReader::next() {
  if (m_failed) return std::unexpected(*m_failed);
  auto fail = [&](Error e) -> std::expected<std::optional<Record>, Error> {
    m_failed = e;
    return std::unexpected(std::move(e));
  };
  if (m_end - m_pos < record_header_len) return std::nullopt;
  uint8_t* h = m_buf.data() + m_pos;
  const uint8_t type = h[0];
  const size_t len = size_t(h[3]) << 8 | h[4];
  if (!known_content_type(type))
    return fail(protocol_error(AlertDescription::unexpected_message, "unknown record content type"));
  if (h[1] != 0x03) return fail(decode_error("record version is not 3.x"));
  const bool tls13 = m_cipher && m_cipher->is_tls13();
  // TLS 1.3 lets a peer send an unprotected change_cipher_spec record for middlebox compatibility;
  // the handshake layer decides whether it is allowed.
  const bool cleartext = !m_cipher || (tls13 && type == uint8_t(ContentType::change_cipher_spec));
  const size_t limit = cleartext ? max_plaintext_len : tls13 ? max_ciphertext_len_tls13 : max_ciphertext_len_tls12;
  if (len > limit) return fail(protocol_error(AlertDescription::record_overflow, "record too long"));
  if (tls13 && !cleartext && type != uint8_t(ContentType::application_data))
    return fail(protocol_error(AlertDescription::unexpected_message, "unprotected record after protection began"));
  if (m_end - m_pos < record_header_len + len) return std::nullopt;
  std::span<uint8_t> body(h + record_header_len, len);
  m_pos += record_header_len + len;
  ContentType out_type = ContentType(type);
  std::span<const uint8_t> fragment = body;
  if (!cleartext) {
    auto opened = m_cipher->open(std::span<const uint8_t, record_header_len>(h, record_header_len), body);
    if (!opened) return fail(opened.error());
    out_type = opened->first;
    fragment = opened->second;
  }
  if (fragment.empty() && out_type != ContentType::application_data)
    return fail(protocol_error(AlertDescription::unexpected_message, "empty record"));
  return Record{out_type, fragment};
}

std::expected<void, Error> RecordWriter::write(ContentType type, std::span<const uint8_t> data,
                                               std::vector<uint8_t>& out, uint16_t legacy_version) {
  size_t off = 0;
  do {
    const size_t n = std::min(max_plaintext_len, data.size() - off);
    auto piece = data.subspan(off, n);
    if (m_cipher) {
      auto sealed = m_cipher->seal(type, piece, out);
      if (!sealed) return sealed;
    } else {
      out.push_back(uint8_t(type));
      out.push_back(uint8_t(legacy_version >> 8));
      out.push_back(uint8_t(legacy_version));
      out.push_back(uint8_t(n >> 8));
      out.push_back(uint8_t(n));
      out.insert(out.end(), piece.begin(), piece.end());
    }
    off += n;
  } while (off < data.size());
  return {};
}

}  // namespace ovx::tls
