/*
 * Seals records with one half of a cipher pair, feeds the bytes to a RecordReader holding the
 * other half, and checks the types, fragments or alerts that come out. Both halves share a fixed
 * key and IV and count records from zero, so a reader must see records in the order they were
 * sealed. Input goes in through feed(), or through space() and commit(), and next() is then called
 * until it reports an empty result or an error. Malformed records are partly written as raw bytes
 * and partly sealed by hand.
 */
#include "platform/tls/record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/tls/tests/split_feed.hpp"

namespace ovx::tls {
namespace {

using Bytes = std::vector<uint8_t>;

// The id must be one that find_cipher_suite knows, because the result is dereferenced without a
// check.
const CipherSuite& suite(uint16_t id) { return *find_cipher_suite(id); }

// The two directions of one connection. Tests move each half into a writer or reader, so a pair
// serves one stream from its first record.
struct Pair {
  RecordCipher seal;
  RecordCipher open;
};

// Key and IV are constants, so a pair made later can open what an earlier pair sealed. The tests
// rely on this when they make a new reader for bytes already on the wire.
Pair make_pair(const CipherSuite& s, bool tls13) {
  Bytes key(s.key_len, 0x42);
  // The condition groups as (tls13 || !explicit_nonce). TLS 1.3 and the TLS 1.2 ChaCha20 suite
  // take a full 12-byte IV; TLS 1.2 AES-GCM takes 4 bytes, since the other 8 bytes of its nonce
  // travel in each record.
  Bytes iv(tls13 || !s.explicit_nonce ? 12 : 4, 0x17);
  auto a = tls13 ? RecordCipher::tls13(s, key, iv, true) : RecordCipher::tls12(s, key, iv, true);
  auto b = tls13 ? RecordCipher::tls13(s, key, iv, false) : RecordCipher::tls12(s, key, iv, false);
  EXPECT_TRUE(a && b);
  return {std::move(*a), std::move(*b)};
}

struct SuiteCase {
  const char* name;
  uint16_t id;
  bool tls13;
};
constexpr SuiteCase suite_cases[] = {
    {"tls13_aes128", suite_id::tls13_aes_128_gcm_sha256, true},
    {"tls13_aes256", suite_id::tls13_aes_256_gcm_sha384, true},
    {"tls13_chacha", suite_id::tls13_chacha20_poly1305_sha256, true},
    {"tls12_aes128", suite_id::ecdhe_rsa_aes_128_gcm_sha256, false},
    {"tls12_aes256", suite_id::ecdhe_ecdsa_aes_256_gcm_sha384, false},
    {"tls12_chacha", suite_id::ecdhe_rsa_chacha20_poly1305_sha256, false},
};

// Writes a mix of records, then reads them back at every split point of the byte stream.
TEST(RecordLayer, RoundTripAtEverySplit) {
  for (const SuiteCase& c : suite_cases) {
    SCOPED_TRACE(c.name);
    RecordWriter writer;
    Pair p = make_pair(suite(c.id), c.tls13);
    writer.set_cipher(std::move(p.seal));
    Bytes wire;
    // The second payload is 5 bytes over the limit for one record, so the writer has to split it
    // into a full record and one of 5 bytes.
    const Bytes hello(300, 'h'), big(max_plaintext_len + 5, 'b');
    ASSERT_TRUE(writer.write(ContentType::handshake, hello, wire));
    ASSERT_TRUE(writer.write(ContentType::application_data, big, wire));  // two records
    ASSERT_TRUE(writer.write(ContentType::application_data, {}, wire));   // one empty record
    // One handshake record, two for the split payload and one empty record make 4.
    EXPECT_EQ(writer.sequence(), 4u);

    // A failed ASSERT returns from this lambda only, so the remaining splits still run.
    auto check = [&](const std::vector<Bytes>& chunks) {
      RecordReader reader;
      // The wire is replayed from its first byte for every split, so the opening cipher must start
      // again at sequence zero.
      Pair q = make_pair(suite(c.id), c.tls13);
      reader.set_cipher(std::move(q.open));
      std::vector<std::pair<ContentType, size_t>> seen;
      for (const Bytes& chunk : chunks) {
        reader.feed(chunk);
        // One chunk may complete several records or none, so the reader is drained until it has no
        // whole record left.
        for (;;) {
          auto r = reader.next();
          ASSERT_TRUE(r.has_value()) << r.error().text();
          if (!*r) break;
          seen.emplace_back((*r)->type, (*r)->fragment.size());
        }
      }
      const std::vector<std::pair<ContentType, size_t>> want = {{ContentType::handshake, 300},
                                                                {ContentType::application_data, max_plaintext_len},
                                                                {ContentType::application_data, 5},
                                                                {ContentType::application_data, 0}};
      EXPECT_EQ(seen, want);
    };
    // The wire is longer than 4096 bytes, so for_each_split tries every cut from 0 to 65, then
    // strides of 997 through the middle, and finally single bytes.
    for_each_split(wire, check);
  }
}

// A TLS 1.3 record whose inner plaintext carries padding: the type is the last non-zero byte.
TEST(RecordLayer, Tls13PaddingIsRemoved) {
  const CipherSuite& s = suite(suite_id::tls13_aes_128_gcm_sha256);
  Pair p = make_pair(s, true);
  // The inner plaintext "hi" || handshake || ten zeros: sealed as content of "type 0" whose body
  // is everything but the last zero.
  Bytes inner = {'h', 'i', uint8_t(ContentType::handshake), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes wire;
  // The cipher is used directly because the writer never pads. It gets 12 of the 13 bytes and
  // appends the type, 0, as the thirteenth. The reader then has to walk back over ten zeros to
  // find the handshake type and return the two bytes before it.
  ASSERT_TRUE(p.seal.seal(ContentType(0), std::span<const uint8_t>(inner.data(), inner.size() - 1), wire));
  RecordReader reader;
  reader.set_cipher(std::move(p.open));
  reader.feed(wire);
  auto r = reader.next();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->type, ContentType::handshake);
  EXPECT_EQ(Bytes((*r)->fragment.begin(), (*r)->fragment.end()), (Bytes{'h', 'i'}));
}

// Bytes read straight into the reader's space, and opened fragments kept while later records
// arrive: the buffer may move its contents and grow, and each kept fragment reads back whole.
TEST(RecordLayer, KeptFragmentsOutliveLaterRecords) {
  Pair p = make_pair(suite(suite_id::tls13_aes_256_gcm_sha384), true);
  RecordWriter writer;
  writer.set_cipher(std::move(p.seal));
  Bytes wire;
  std::vector<Bytes> sent;
  // Sizes run from 1000 to 15300 bytes, all under the record limit, so each write makes exactly
  // one record and got[i] can be compared with sent[i].
  for (int i = 0; i < 12; ++i) {
    sent.emplace_back(1000 + 1300 * i, uint8_t('a' + i));
    ASSERT_TRUE(writer.write(ContentType::application_data, sent.back(), wire));
  }
  RecordReader reader;
  reader.set_cipher(std::move(p.open));
  // Holds stream positions and lengths, not pointers, because a pointer into the buffer is stale
  // once the buffer moves.
  std::deque<std::pair<uint64_t, size_t>> held;  // opened, not yet taken out
  std::vector<Bytes> got;
  auto take_oldest = [&] {
    // The address is looked up only now and the bytes are copied before the keep mark moves, since
    // releasing them lets the reader reuse their space.
    const uint8_t* at = reader.at(held.front().first);
    got.emplace_back(at, at + held.front().second);
    held.pop_front();
    if (held.empty()) {
      reader.keep_none();
    } else {
      reader.keep_from(held.front().first);
    }
  };
  // The sizes mix pieces of a few bytes, which leave a record incomplete, with one of 20000,
  // larger than any record here.
  const size_t chunks[] = {7, 5000, 1, 20000, 3000, 64, 9000};
  size_t off = 0;
  for (int round = 0; off < wire.size(); ++round) {
    const size_t n = std::min(chunks[round % std::size(chunks)], wire.size() - off);
    std::span<uint8_t> space = reader.space(n);
    ASSERT_GE(space.size(), n);
    std::copy_n(wire.begin() + static_cast<ptrdiff_t>(off), n, space.begin());
    // The space handed out may be larger than asked for, so only the n bytes really written are
    // committed.
    reader.commit(n);
    off += n;
    for (;;) {
      auto r = reader.next();
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (!*r) break;
      // The mark is set only when nothing is held. Otherwise it already stands at an older
      // fragment, and moving it forward would give that one up.
      if (held.empty()) reader.keep_from(reader.position_of((*r)->fragment.data()));
      held.emplace_back(reader.position_of((*r)->fragment.data()), (*r)->fragment.size());
    }
    // Taking out one fragment every third round lets several pile up, so the buffer has to grow
    // and move with kept data in it.
    if (round % 3 == 2 && !held.empty()) take_oldest();  // the rest stay kept a while
  }
  while (!held.empty()) take_oldest();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(got[i] == sent[i]) << "record " << i;
}

struct BadCase {
  const char* name;
  Bytes wire;
  AlertDescription alert;
};

TEST(RecordLayer, MalformedRecordsEndWithTheRightAlert) {
  const CipherSuite& s = suite(suite_id::tls13_aes_128_gcm_sha256);
  // A new pair per call seals at sequence 0, the number each case's new reader expects. Tampering
  // flips one bit of the last byte, which lies in the tag.
  auto sealed = [&](ContentType t, Bytes plain, bool tamper) {
    Pair p = make_pair(s, true);
    Bytes w;
    EXPECT_TRUE(p.seal.seal(t, plain, w));
    if (tamper) w.back() ^= 1;
    return w;
  };
  Bytes only_padding;
  {
    Pair p = make_pair(s, true);
    // Type 0 with no content seals a single zero byte, so the reader finds no non-zero byte to
    // take as the type.
    EXPECT_TRUE(p.seal.seal(ContentType(0), {}, only_padding));
  }
  // Only the 5-byte header is given: the declared length alone must bring the refusal, without
  // waiting for a body.
  Bytes oversized = {23, 3, 3, uint8_t((max_ciphertext_len_tls13 + 1) >> 8), uint8_t(max_ciphertext_len_tls13 + 1)};
  // RFC 8446 section 5.4: TLSInnerPlaintext, padding included, is at most 2^14 + 1 bytes; its
  // ciphertext here stays within the record limit. Sealed by hand, as the writer never pads.
  auto padded = [&](size_t inner_len) {
    Bytes w = {23, 3, 3, uint8_t((inner_len + lc::aead_tag_len) >> 8), uint8_t(inner_len + lc::aead_tag_len)};
    Bytes inner(inner_len, 0);
    std::fill_n(inner.begin(), 100, uint8_t('x'));
    // Layout: 100 content bytes, the type at index 100, then zeros as padding, so inner_len must
    // be at least 101.
    inner[100] = uint8_t(ContentType::application_data);
    auto key = lc::aead_algorithm_call(lc::AES_128_GCM, Bytes(s.key_len, 0x42));
    EXPECT_TRUE(key);
    // The TLS 1.3 nonce is the IV XORed with the sequence number. At sequence 0 that is the IV
    // itself, the same 0x17 bytes that make_pair uses.
    const uint8_t nonce[12] = {0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17};  // sequence 0
    uint8_t tag[lc::aead_tag_len];
    // Copied while `w` is still just the header, which is the additional data in TLS 1.3;
    // ciphertext and tag are appended later.
    const Bytes ad = w;
    EXPECT_TRUE(key->seal_in_place_separate_tag(nonce, ad, inner, tag));
    w.insert(w.end(), inner.begin(), inner.end());
    w.insert(w.end(), std::begin(tag), std::end(tag));
    return w;
  };
  {
    RecordReader reader;
    reader.set_cipher(make_pair(s, true).open);
    // 16385 inner bytes are 100 of content, 1 of type and 16284 of padding. One byte more is the
    // padded_past_the_limit case below.
    reader.feed(padded(max_plaintext_len + 1));
    auto r = reader.next();
    ASSERT_TRUE(r && *r) << "padding up to the limit is allowed";
    EXPECT_EQ((*r)->fragment.size(), 100u);
  }
  const BadCase cases[] = {
      {"unknown_type", {99, 3, 3, 0, 1, 0}, AlertDescription::unexpected_message},
      {"bad_version", {23, 2, 0, 0, 1, 0}, AlertDescription::decode_error},
      {"oversized", oversized, AlertDescription::record_overflow},
      {"padded_past_the_limit", padded(max_plaintext_len + 2), AlertDescription::record_overflow},
      {"tampered", sealed(ContentType::application_data, {1, 2, 3}, true), AlertDescription::bad_record_mac},
      {"short_of_tag", {23, 3, 3, 0, 3, 1, 2, 3}, AlertDescription::bad_record_mac},
      {"only_padding", only_padding, AlertDescription::unexpected_message},
      {"plaintext_handshake", {22, 3, 3, 0, 1, 1}, AlertDescription::unexpected_message},
      {"empty_handshake", sealed(ContentType::handshake, {}, false), AlertDescription::unexpected_message},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordReader reader;
    reader.set_cipher(make_pair(s, true).open);
    reader.feed(c.wire);
    auto r = reader.next();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().alert, c.alert);
    // A second call without new input must fail again, so a caller cannot read on past a bad
    // record.
    EXPECT_FALSE(reader.next().has_value());  // stays failed
  }
}

TEST(RecordLayer, UnprotectedLimitsAndChangeCipherSpec) {
  // Before protection a record over 2^14 bytes is an overflow.
  RecordReader plain;
  // The length 0x4001 is 16385, one over 2^14, and the header alone is enough for the refusal.
  plain.feed(Bytes{22, 3, 3, 0x40, 0x01});
  auto r = plain.next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alert, AlertDescription::record_overflow);
  // After TLS 1.3 protection began, a cleartext change_cipher_spec still passes through.
  RecordReader reader;
  reader.set_cipher(make_pair(suite(suite_id::tls13_aes_128_gcm_sha256), true).open);
  reader.feed(Bytes{20, 3, 3, 0, 1, 1});
  auto ccs = reader.next();
  ASSERT_TRUE(ccs && *ccs);
  EXPECT_EQ((*ccs)->type, ContentType::change_cipher_spec);
}

// Seals two records at sequences 0 and 1 and gives a new reader only the second. The record is
// intact, but the reader authenticates it under sequence 0, so it fails with the same alert as a
// tampered one.
TEST(RecordLayer, SequenceNumbersBindRecordsToTheirOrder) {
  const CipherSuite& s = suite(suite_id::ecdhe_rsa_aes_128_gcm_sha256);
  Pair p = make_pair(s, false);
  Bytes first, second;
  ASSERT_TRUE(p.seal.seal(ContentType::application_data, Bytes{1}, first));
  ASSERT_TRUE(p.seal.seal(ContentType::application_data, Bytes{2}, second));
  RecordReader reader;
  reader.set_cipher(std::move(p.open));
  reader.feed(second);  // out of order: the explicit nonce is fine, but the AAD's sequence is 0
  auto r = reader.next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alert, AlertDescription::bad_record_mac);
}

}  // namespace
}  // namespace ovx::tls
