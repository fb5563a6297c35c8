/*
 * Writes the ClientHello and turns the server's handshake messages into structs. Record fragments
 * enter HandshakeReassembler through feed(), next() hands out one whole message at a time, and its
 * body goes to the parser for that type. The parsers share one pattern: read the fields through a
 * bounds-checked Reader, refuse leftover bytes, then pass any extensions block to
 * parse_extensions. Many results are views into the reassembler's buffer, so they must be used or
 * copied before more data is fed. For a PSK offer the ClientHello is encoded with a blank binder
 * first, and set_psk_binder patches it afterwards.
 */
#include "platform/tls/messages.hpp"

#include <algorithm>
#include <cstring>

#include "platform/tls/detail/wire.hpp"

namespace ovx::tls {

using detail::Reader;
using detail::Writer;

namespace {

// SHA-256("HelloRetryRequest"), RFC 8446 section 4.1.3.
constexpr std::array<uint8_t, 32> retry_random = {0xcf, 0x21, 0xad, 0x74, 0xe5, 0x9a, 0x61, 0x11, 0xbe, 0x1d, 0x8c,
                                                  0x02, 0x1e, 0x65, 0xb8, 0x91, 0xc2, 0xa2, 0x11, 0x16, 0x7a, 0xbb,
                                                  0x8c, 0x5e, 0x07, 0x9e, 0x09, 0xe2, 0xc8, 0xa8, 0x33, 0x9c};

// Returns the unexpected wrapper rather than a plain Error, so that parsers with different result
// types can all return it directly. It also serves for trailing bytes, forbidden empty fields and
// over-long values.
std::unexpected<Error> truncated(const char* what) {
  return std::unexpected(decode_error(std::string(what) + " is malformed"));
}

}  // namespace

// An empty block gives an empty list. The data of each entry is a view into block.
std::expected<std::vector<Extension>, Error> parse_extensions(ByteView block) {
  std::vector<Extension> out;
  Reader r(block);
  while (!r.empty()) {
    Extension e{};
    if (!r.u16(e.type) || !r.vec16(e.data)) return truncated("extension list");
    // Refusing a repeated type here means the decoding loops in the callers meet each type at most
    // once, so a later copy can't overwrite a field already decoded.
    for (const Extension& seen : out)
      if (seen.type == e.type)
        return std::unexpected(protocol_error(AlertDescription::illegal_parameter, "duplicate extension"));
    out.push_back(e);
  }
  return out;
}

// The header is one type byte and a 3-byte length that doesn't count the header itself: a Finished
// with a 32-byte body starts 14 00 00 20. Bytes already in out stay in front.
void append_handshake(Bytes& out, HandshakeType type, ByteView body) {
  Writer w(out);
  w.u8(uint8_t(type));
  w.vec(3, body);
}

// Dropping the consumed prefix and resetting m_pos belong together. With 60 bytes held and m_pos
// at 50, the last 10 move to the front and the new fragment follows them. This shifts or
// reallocates m_buf, which ends every view next() returned, and fragment must not point into m_buf
// itself.
void HandshakeReassembler::feed(ByteView fragment) {
  // What next() handed out is no longer needed: only an unfinished message stays.
  m_buf.erase(m_buf.begin(), m_buf.begin() + std::ptrdiff_t(m_pos));
  m_pos = 0;
  m_buf.insert(m_buf.end(), fragment.begin(), fragment.end());
}

// An empty optional means more bytes are needed. Neither that answer nor an error moves m_pos, so
// a partial message is tried again from its header after the next feed(). Callers loop until the
// optional is empty, since one fragment may complete several messages.
std::expected<std::optional<HandshakeReassembler::Message>, Error> HandshakeReassembler::next() {
  if (m_buf.size() - m_pos < 4) return std::nullopt;
  const uint8_t* h = m_buf.data() + m_pos;
  // The length is 24 bits, big-endian: 00 01 2c gives 300, and the message then takes 304 bytes of
  // the buffer.
  const size_t len = size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
  // Tested before waiting for the body, so an oversized length is refused from the four header
  // bytes instead of being buffered up to 16 MB. A length of exactly max_message_len passes.
  if (len > max_message_len) return std::unexpected(decode_error("handshake message too long"));
  if (m_buf.size() - m_pos < 4 + len) return std::nullopt;
  Message m{HandshakeType(h[0]), ByteView(h + 4, len), ByteView(h, 4 + len)};
  m_pos += 4 + len;
  return m;
}

// Builds the body first, because the handshake header needs its final length. Each begin_vec
// returns a mark that the matching end_vec closes, inner vectors before outer ones. Values from
// the parameters are written as given, in the caller's order.
Bytes encode_client_hello(const ClientHelloParams& p) {
  Bytes body;
  Writer w(body);
  // This legacy field stays at the TLS 1.2 number even when 1.3 is offered; the real offer is in
  // supported_versions below.
  w.u16(0x0303);
  w.bytes(p.random);
  w.vec(1, p.session_id);
  size_t m = w.begin_vec(2);
  for (uint16_t s : p.cipher_suites) w.u16(s);
  w.end_vec(m);
  w.u8(1);  // compression methods: null only
  w.u8(0);
  size_t exts = w.begin_vec(2);
  if (!p.server_name.empty()) {
    w.u16(ext::server_name);
    size_t e = w.begin_vec(2);
    size_t list = w.begin_vec(2);
    // Three lengths nest here. For an 11-byte name the name length is 11, the list length 14 (type
    // byte and 2-byte length added) and the extension length 16.
    w.u8(0);  // host_name
    w.vec(2, ByteView(reinterpret_cast<const uint8_t*>(p.server_name.data()), p.server_name.size()));
    w.end_vec(list);
    w.end_vec(e);
  }
  if (p.offer_tls12) {
    w.u16(ext::extended_master_secret);
    // A zero length: the presence of the extension is the whole message.
    w.u16(0);
    // An empty renegotiation_info: a first handshake (RFC 5746 section 3.4).
    w.u16(ext::renegotiation_info);
    w.u16(1);
    w.u8(0);
    w.u16(ext::ec_point_formats);
    w.u16(2);
    w.u8(1);
    w.u8(0);  // uncompressed
  }
  w.u16(ext::supported_groups);
  size_t e = w.begin_vec(2);
  size_t list = w.begin_vec(2);
  for (uint16_t g : p.groups) w.u16(g);
  w.end_vec(list);
  w.end_vec(e);
  w.u16(ext::signature_algorithms);
  e = w.begin_vec(2);
  list = w.begin_vec(2);
  for (SignatureScheme s : offered_signature_schemes()) w.u16(uint16_t(s));
  w.end_vec(list);
  w.end_vec(e);
  if (!p.alpn.empty()) {
    w.u16(ext::alpn);
    e = w.begin_vec(2);
    list = w.begin_vec(2);
    for (const std::string& a : p.alpn) w.vec(1, ByteView(reinterpret_cast<const uint8_t*>(a.data()), a.size()));
    w.end_vec(list);
    w.end_vec(e);
  }
  w.u16(ext::supported_versions);
  e = w.begin_vec(2);
  list = w.begin_vec(1);
  // Newest first, as the list is in order of preference. With both versions the list length is 4
  // and the extension length 5.
  if (p.offer_tls13) w.u16(0x0304);
  if (p.offer_tls12) w.u16(0x0303);
  w.end_vec(list);
  w.end_vec(e);
  if (p.offer_tls13) {
    // The server's cookie goes back unchanged, with its own 2-byte length inside the extension's
    // length.
    if (p.cookie) {
      w.u16(ext::cookie);
      e = w.begin_vec(2);
      w.vec(2, *p.cookie);
      w.end_vec(e);
    }
    w.u16(ext::key_share);
    e = w.begin_vec(2);
    list = w.begin_vec(2);
    for (const KeyShareEntry& k : p.key_shares) {
      w.u16(k.group);
      w.vec(2, k.key_exchange);
    }
    w.end_vec(list);
    w.end_vec(e);
    w.u16(ext::psk_key_exchange_modes);
    w.u16(2);
    w.u8(1);
    w.u8(1);  // psk_dhe_ke only: every resumption still runs a fresh key exchange
  }
  if (p.offer_tls13 && p.psk) {
    // pre_shared_key must be the last extension (RFC 8446 section 4.2.11).
    w.u16(ext::pre_shared_key);
    e = w.begin_vec(2);
    list = w.begin_vec(2);
    w.vec(2, p.psk->identity);
    w.u32(p.psk->obfuscated_age);
    w.end_vec(list);
    list = w.begin_vec(2);
    // The zeros reserve the binder's exact size, so all enclosing lengths are already final when
    // the truncated hello is hashed; inserting the binder later would change bytes that the hash
    // covers. For a 32-byte binder the message ends in 00 21 20 and 32 zeros.
    w.vec(1, Bytes(p.psk->binder_len, 0));
    w.end_vec(list);
    w.end_vec(e);
  }
  w.end_vec(exts);
  Bytes out;
  append_handshake(out, HandshakeType::client_hello, body);
  return out;
}

// Counts the 2-byte list length, the 1-byte binder length and the one binder that
// encode_client_hello writes: 35 for a 32-byte binder, 51 for 48. Removing this many bytes from
// the end gives the truncated hello that the binder is computed over.
size_t binders_len(size_t binder_len) { return 2 + 1 + binder_len; }

// Overwrites the tail in place, which is right only because pre_shared_key is the last extension.
// The binder must have the binder_len given to the encoder: a shorter one would leave zeros in
// front, a longer one would overwrite the length bytes.
void set_psk_binder(Bytes& client_hello, ByteView binder) {
  std::memcpy(client_hello.data() + client_hello.size() - binder.size(), binder.data(), binder.size());
}

// Compares bytes 24 to 31 of the random; the two accepted tails differ only in their last byte.
bool has_downgrade_sentinel(const std::array<uint8_t, 32>& random) {
  static constexpr uint8_t tls12[8] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44, 0x01};
  static constexpr uint8_t tls11[8] = {0x44, 0x4f, 0x57, 0x4e, 0x47, 0x52, 0x44, 0x00};
  return std::memcmp(random.data() + 24, tls12, 8) == 0 || std::memcmp(random.data() + 24, tls11, 8) == 0;
}

std::expected<ServerHello, Error> parse_server_hello(ByteView body) {
  ServerHello sh;
  Reader r(body);
  ByteView random, ext_block;
  uint8_t compression;
  if (!r.u16(sh.legacy_version) || !r.bytes(32, random) || !r.vec8(sh.session_id_echo) || !r.u16(sh.cipher_suite) ||
      !r.u8(compression))
    return truncated("ServerHello");
  std::copy(random.begin(), random.end(), sh.random.begin());
  // Must be known before the extensions are decoded, since key_share has a different layout in a
  // retry request.
  sh.is_retry_request = sh.random == retry_random;
  // The 1-byte length prefix could announce up to 255 bytes, but a session id has at most 32.
  if (sh.session_id_echo.size() > 32) return truncated("ServerHello");
  if (compression != 0)
    return std::unexpected(protocol_error(AlertDescription::illegal_parameter, "compression method not offered"));
  // A TLS 1.2 ServerHello may end after the compression byte; the extension list then stays empty.
  if (!r.empty()) {
    if (!r.vec16(ext_block) || !r.empty()) return truncated("ServerHello");
    auto exts = parse_extensions(ext_block);
    if (!exts) return std::unexpected(exts.error());
    sh.extensions = std::move(*exts);
  }
  for (const Extension& e : sh.extensions) {
    Reader x(e.data);
    switch (e.type) {
      case ext::supported_versions: {
        uint16_t v;
        if (!x.u16(v) || !x.empty()) return truncated("supported_versions");
        sh.selected_version = v;
        break;
      }
      case ext::key_share: {
        uint16_t g;
        if (!x.u16(g)) return truncated("key_share");
        // A retry request names only a group, 2 bytes in all. A ServerHello carries the key too:
        // for X25519 that is 2 + 2 + 32 = 36 bytes.
        if (sh.is_retry_request) {
          if (!x.empty()) return truncated("key_share");
          sh.retry_group = g;
        } else {
          ByteView key;
          if (!x.vec16(key) || !x.empty() || key.empty()) return truncated("key_share");
          // Copied, as are the cookie and renegotiation_info, so these outlive the message buffer;
          // session_id_echo and the raw extensions remain views.
          sh.key_share = KeyShareEntry{g, Bytes(key.begin(), key.end())};
        }
        break;
      }
      case ext::cookie: {
        ByteView c;
        if (!x.vec16(c) || !x.empty() || c.empty()) return truncated("cookie");
        sh.cookie = Bytes(c.begin(), c.end());
        break;
      }
      case ext::pre_shared_key: {
        uint16_t id;
        if (!x.u16(id) || !x.empty()) return truncated("pre_shared_key");
        sh.selected_identity = id;
        break;
      }
      case ext::extended_master_secret:
        if (!e.data.empty()) return truncated("extended_master_secret");
        sh.extended_master_secret = true;
        break;
      case ext::renegotiation_info: {
        ByteView ri;
        if (!x.vec8(ri) || !x.empty()) return truncated("renegotiation_info");
        // An empty value is still stored, so a caller can tell an empty renegotiation_info from an
        // absent one.
        sh.renegotiation_info = Bytes(ri.begin(), ri.end());
        break;
      }
      default:
        break;  // the handshake checks which extensions it offered
    }
  }
  return sh;
}

// The server answers with a list that must hold exactly one non-empty name: 00 03 02 68 32 gives
// "h2". A second name leaves bytes in the inner reader and is refused.
std::expected<std::string, Error> parse_alpn_selection(ByteView data) {
  Reader r(data);
  ByteView list, proto;
  if (!r.vec16(list) || !r.empty()) return truncated("ALPN");
  Reader l(list);
  if (!l.vec8(proto) || !l.empty() || proto.empty()) return truncated("ALPN");
  return std::string(proto.begin(), proto.end());
}

// The block's length prefix is required even without extensions, so the smallest valid body is 00
// 00.
std::expected<EncryptedExtensions, Error> parse_encrypted_extensions(ByteView body) {
  Reader r(body);
  ByteView block;
  if (!r.vec16(block) || !r.empty()) return truncated("EncryptedExtensions");
  auto exts = parse_extensions(block);
  if (!exts) return std::unexpected(exts.error());
  EncryptedExtensions ee;
  ee.extensions = std::move(*exts);
  for (const Extension& e : ee.extensions) {
    if (e.type == ext::alpn) {
      auto a = parse_alpn_selection(e.data);
      if (!a) return std::unexpected(a.error());
      ee.alpn = std::move(*a);
    } else if (e.type == ext::server_name) {
      if (!e.data.empty()) return truncated("server_name");
      ee.server_name_acknowledged = true;
    }
  }
  return ee;
}

// Only the presence of signature_algorithms is tested. The context is copied, so the result
// doesn't depend on the message buffer.
std::expected<CertificateRequest13, Error> parse_certificate_request13(ByteView body) {
  Reader r(body);
  ByteView context, block;
  if (!r.vec8(context) || !r.vec16(block) || !r.empty()) return truncated("CertificateRequest");
  auto exts = parse_extensions(block);
  if (!exts) return std::unexpected(exts.error());
  bool has_sigalgs = false;
  for (const Extension& e : *exts) has_sigalgs |= e.type == ext::signature_algorithms;
  if (!has_sigalgs)
    return std::unexpected(
        protocol_error(AlertDescription::missing_extension, "CertificateRequest without signature_algorithms"));
  return CertificateRequest13{Bytes(context.begin(), context.end())};
}

// An empty list is accepted and gives no entries, while an empty certificate inside the list is
// refused. Duplicate extensions are judged per certificate, so two entries may carry the same
// type.
std::expected<Certificate13, Error> parse_certificate13(ByteView body) {
  Reader r(body);
  Certificate13 c;
  ByteView list;
  if (!r.vec8(c.context) || !r.vec24(list) || !r.empty()) return truncated("Certificate");
  Reader l(list);
  while (!l.empty()) {
    CertificateEntry entry;
    ByteView block;
    if (!l.vec24(entry.der) || !l.vec16(block) || entry.der.empty()) return truncated("Certificate");
    auto exts = parse_extensions(block);
    if (!exts) return std::unexpected(exts.error());
    entry.extensions = std::move(*exts);
    c.entries.push_back(std::move(entry));
  }
  return c;
}

// Unlike the 1.3 form there is no context and there are no per-certificate extensions. An empty
// list gives an empty vector, and the views point into body.
std::expected<std::vector<ByteView>, Error> parse_certificate12(ByteView body) {
  Reader r(body);
  ByteView list;
  if (!r.vec24(list) || !r.empty()) return truncated("Certificate");
  std::vector<ByteView> out;
  Reader l(list);
  while (!l.empty()) {
    ByteView der;
    if (!l.vec24(der) || der.empty()) return truncated("Certificate");
    out.push_back(der);
  }
  return out;
}

std::expected<CertificateVerify, Error> parse_certificate_verify(ByteView body) {
  Reader r(body);
  CertificateVerify cv{};
  if (!r.u16(cv.scheme) || !r.vec16(cv.signature) || !r.empty() || cv.signature.empty())
    return truncated("CertificateVerify");
  return cv;
}

// The nonce may be empty but the ticket may not. max_early_data stays unset unless the server sent
// early_data.
std::expected<NewSessionTicket13, Error> parse_new_session_ticket13(ByteView body) {
  Reader r(body);
  NewSessionTicket13 t{};
  ByteView block;
  if (!r.u32(t.lifetime) || !r.u32(t.age_add) || !r.vec8(t.nonce) || !r.vec16(t.ticket) || !r.vec16(block) ||
      !r.empty() || t.ticket.empty())
    return truncated("NewSessionTicket");
  auto exts = parse_extensions(block);
  if (!exts) return std::unexpected(exts.error());
  for (const Extension& e : *exts) {
    if (e.type == ext::early_data) {
      Reader x(e.data);
      uint32_t v;
      if (!x.u32(v) || !x.empty()) return truncated("early_data");
      t.max_early_data = v;
    }
  }
  return t;
}

std::expected<bool, Error> parse_key_update(ByteView body) {
  Reader r(body);
  uint8_t v;
  if (!r.u8(v) || !r.empty()) return truncated("KeyUpdate");
  // A value above 1 is well formed but not allowed, hence illegal_parameter rather than
  // decode_error.
  if (v > 1) return std::unexpected(protocol_error(AlertDescription::illegal_parameter, "unknown KeyUpdate request"));
  return v == 1;
}

std::expected<ServerKeyExchangeEcdhe, Error> parse_server_key_exchange_ecdhe(ByteView body) {
  Reader r(body);
  ServerKeyExchangeEcdhe s{};
  uint8_t curve_type;
  if (!r.u8(curve_type) || !r.u16(s.group) || !r.vec8(s.point) || s.point.empty())
    return truncated("ServerKeyExchange");
  if (curve_type != 3)
    return std::unexpected(
        protocol_error(AlertDescription::illegal_parameter, "ServerKeyExchange without a named curve"));
  // Taken before the scheme and signature are read, so it ends right after the point. For an
  // X25519 key it covers 1 + 2 + 1 + 32 = 36 bytes, exactly as received, which is what the server
  // signed.
  s.params = body.first(r.position());
  if (!r.u16(s.scheme) || !r.vec16(s.signature) || !r.empty() || s.signature.empty())
    return truncated("ServerKeyExchange");
  return s;
}

}  // namespace ovx::tls
