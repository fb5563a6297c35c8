// Strict DER reading and minimal DER writing.
#include <gtest/gtest.h>

#include "crypto/internal.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/bytestring.h"

namespace {

using ovx_lc_test::hex;
using ovx_lc_test::unhex;

// Builds with fn on a heap builder and returns the finished bytes as hex, or "failed".
template <typename F>
std::string build(F fn) {
  CBB cbb;
  // Capacity 0 makes the tests go through the growth path from the first byte. CBB_init zeroes the
  // builder before it allocates, so the cleanup below is valid even if it failed.
  if (!CBB_init(&cbb, 0) || !fn(&cbb)) {
    CBB_cleanup(&cbb);
    return "failed";
  }
  uint8_t *out = nullptr;
  size_t len = 0;
  if (!CBB_finish(&cbb, &out, &len)) return "failed";
  std::string h = hex(out, len);
  // CBB_finish handed the block over, so it is freed here once the hex copy exists.
  OPENSSL_free(out);
  return h;
}

TEST(Cbb, ChildLengthsAreMinimal) {
  // Sizes on both sides of each step in the length encoding: 127 is the last short form, 128 the
  // first with one extra octet, and 256 the first with two. 70000 is 0x011170 and needs three.
  struct Case {
    size_t content;
    const char *header;
  } cases[] = {{0, "0400"}, {127, "047f"}, {128, "048180"}, {255, "0481ff"}, {256, "04820100"}, {70000, "0483011170"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    // The flush inside the lambda settles the length while child is still in scope.
    std::string got = build([&](CBB *cbb) {
      CBB child;
      std::vector<uint8_t> body(c.content, 0xab);
      return CBB_add_asn1(cbb, &child, CBS_ASN1_OCTETSTRING) && CBB_add_bytes(&child, body.data(), body.size()) &&
             CBB_flush(cbb);
    });
    EXPECT_EQ(got.substr(0, std::strlen(c.header)), c.header);
    // Two hex digits a byte: for 128 bytes the header has 6 digits and the whole string 6 + 256 =
    // 262.
    EXPECT_EQ(got.size(), std::strlen(c.header) + 2 * c.content);
    if (c.content > 0) {
      EXPECT_EQ(got.substr(std::strlen(c.header), 2), "ab");  // contents moved intact
    }
  }
}

TEST(Cbb, NestedChildrenAndWritesToAParentCloseTheChild) {
  std::string got = build([](CBB *cbb) {
    CBB seq, inner;
    if (!CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&seq, &inner, CBS_ASN1_OCTETSTRING) ||
        !CBB_add_u8(&inner, 1)) {
      return false;
    }
    // Writing to seq flushes inner; inner refuses writes afterwards.
    if (!CBB_add_asn1_uint64(&seq, 5)) return false;
    // The flush cleared inner's base pointer, so this write fails without setting the shared error
    // bit; that is why the next write to seq still succeeds.
    if (CBB_add_u8(&inner, 2)) return false;
    return CBB_add_asn1_bool(&seq, 1) != 0;
  });
  // The sequence length 09 is three elements of three bytes: the octet string, the integer and the
  // boolean.
  EXPECT_EQ(got, "30090401010201050101ff");
}

TEST(Cbb, Integers) {
  // 127 and 128 lie on either side of the point where a zero octet must be added to keep the value
  // positive. The largest value needs nine octets for the same reason.
  struct Case {
    uint64_t v;
    const char *want;
  } cases[] = {{0, "020100"},
               {127, "02017f"},
               {128, "02020080"},
               {256, "02020100"},
               {~uint64_t{0}, "020900ffffffffffffffff"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(build([&](CBB *cbb) { return CBB_add_asn1_uint64(cbb, c.v) != 0; }), c.want);
    CBS cbs;
    std::vector<uint8_t> der = unhex(c.want);
    CBS_init(&cbs, der.data(), der.size());
    // Starts at 1 so that the case for 0 passes only if the reader really stores its result.
    uint64_t back = 1;
    ASSERT_TRUE(CBS_get_asn1_uint64(&cbs, &back));
    EXPECT_EQ(back, c.v);
  }
}

TEST(Cbb, HighTagNumbers) {
  auto tagged = [](CBS_ASN1_TAG tag) {
    return build([&](CBB *cbb) {
      CBB child;
      return CBB_add_asn1(cbb, &child, tag) && CBB_flush(cbb);
    });
  };
  // 30 is the last number that fits in the identifier octet; 31 already needs a second one. 201
  // takes two octets after the first, 0x81 and 0x49.
  EXPECT_EQ(tagged(CBS_ASN1_CONTEXT_SPECIFIC | 30), "9e00");
  EXPECT_EQ(tagged(CBS_ASN1_CONTEXT_SPECIFIC | 31), "9f1f00");
  EXPECT_EQ(tagged(CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 201), "bf814900");
  EXPECT_EQ(tagged(CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0), "a000");
}

TEST(Cbb, FixedBufferFullIsPermanent) {
  ERR_clear_error();
  uint8_t buf[4];
  CBB cbb;
  ASSERT_TRUE(CBB_init_fixed(&cbb, buf, sizeof(buf)));
  // Fills the buffer exactly, which is allowed; only the fifth byte fails.
  ASSERT_TRUE(CBB_add_bytes(&cbb, reinterpret_cast<const uint8_t *>("abcd"), 4));
  EXPECT_FALSE(CBB_add_u8(&cbb, 'e'));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
  // Even an empty write is refused, because CBB_add_space flushes first and the flush sees the
  // error bit.
  EXPECT_FALSE(CBB_add_bytes(&cbb, nullptr, 0));  // the error bit stays set
  size_t len = 9;
  // A fixed buffer may be finished without asking for the data pointer, so the failure here comes
  // from the error bit and not from the null argument.
  EXPECT_FALSE(CBB_finish(&cbb, nullptr, &len));
  CBB_cleanup(&cbb);

  CBB parent, child;
  ASSERT_TRUE(CBB_init(&parent, 0));
  ASSERT_TRUE(CBB_add_asn1(&parent, &child, CBS_ASN1_SEQUENCE));
  uint8_t *out;
  // Refused before the outputs are touched, so out stays uninitialised and must not be read or
  // freed.
  EXPECT_FALSE(CBB_finish(&child, &out, &len));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  // Cleanup needs no flush: it frees the top-level buffer without looking at the open child.
  CBB_cleanup(&parent);
  CBB zeroed;
  // A zeroed builder has can_resize 0, so cleaning it up frees nothing.
  CBB_zero(&zeroed);
  CBB_cleanup(&zeroed);
}

TEST(CbbDeath, MisuseStops) {
  CBB parent, child;
  ASSERT_TRUE(CBB_init(&parent, 0));
  ASSERT_TRUE(CBB_add_asn1(&parent, &child, CBS_ASN1_SEQUENCE));
  // The text matches the asserted expression as spelled in the source, so rewriting that
  // condition, even NULL as nullptr, would fail this test. The death runs in a separate process,
  // which leaves parent usable for the next check and the cleanup.
  EXPECT_DEATH(CBB_len(&parent), "assertion failed: cbb->child == NULL");
  EXPECT_DEATH(CBB_cleanup(&child), "assertion failed: !cbb->is_child");
  CBB_cleanup(&parent);
}

TEST(Cbs, ReadersRefuseWhatIsNotStrictDer) {
  // Each entry breaks one rule of the header parser or the bounds check. For instance, 02 81 05
  // spends a long-form octet on length 5, and 04 03 01 promises three content bytes but has one.
  struct Case {
    const char *name;
    const char *der;
  } cases[] = {
      {"indefinite_length", "308000000000"},
      {"long_form_below_128", "02810501"},
      {"leading_zero_length_octet", "04820080"},
      {"five_length_octets", "0485000000000100"},
      {"high_tag_below_31", "9f1e00"},
      {"high_tag_leading_0x80", "9f801f00"},
      {"universal_tag_zero", "0000"},
      {"truncated_contents", "040301"},
      {"missing_length", "04"},
      {"high_tag_too_large", "9f8280808000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> der = unhex(c.der);
    CBS cbs, out;
    CBS_init(&cbs, der.data(), der.size());
    CBS_ASN1_TAG tag;
    size_t header;
    EXPECT_FALSE(CBS_get_asn1_element_checked(&cbs, &out, &tag, &header));
    // Headers are parsed on a copy and the bounds check comes before the move, so this holds for
    // truncated contents too.
    EXPECT_EQ(CBS_len(&cbs), der.size());  // the cursor did not move
  }
}

TEST(Cbs, ElementsAndTrailingData) {
  std::vector<uint8_t> der = unhex("3006020101020102ff");
  CBS cbs, seq;
  CBS_init(&cbs, der.data(), der.size());
  ASSERT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE));
  EXPECT_EQ(CBS_len(&cbs), 1u);  // a trailing byte is left for the caller to refuse
  int64_t a, b;
  ASSERT_TRUE(CBS_get_asn1_int64(&seq, &a));
  ASSERT_TRUE(CBS_get_asn1_int64(&seq, &b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // Both integers were read from the sequence's own view, so it is now empty while the outer
  // cursor still has its trailing byte.
  EXPECT_EQ(CBS_len(&seq), 0u);

  // A wrong tag consumes the well-formed element.
  std::vector<uint8_t> two = unhex("0401aa020105");
  CBS_init(&cbs, two.data(), two.size());
  CBS out;
  EXPECT_FALSE(CBS_get_asn1(&cbs, &out, CBS_ASN1_INTEGER));
  // Six bytes less the three of the octet string; the integer is next.
  EXPECT_EQ(CBS_len(&cbs), 3u);

  // An optional element with a different tag next: absent, cursor unchanged.
  int present = 1;
  // present starts at 1, which shows that the call writes 0 for an absent element.
  ASSERT_TRUE(CBS_get_optional_asn1(&cbs, &out, &present, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0));
  EXPECT_EQ(present, 0);
  EXPECT_EQ(CBS_len(&cbs), 3u);
  ASSERT_TRUE(CBS_get_optional_asn1(&cbs, &out, &present, CBS_ASN1_INTEGER));
  EXPECT_EQ(present, 1);
  EXPECT_TRUE(CBS_mem_equal(&out, reinterpret_cast<const uint8_t *>("\x05"), 1));
}

TEST(Cbs, IntegerAndBooleanRules) {
  struct Case {
    const char *name;
    const char *der;
    bool ok;
    // Compared only when ok is true; the refused cases leave it 0.
    uint64_t want;
  } uints[] = {
      {"empty", "0200", false, 0},
      {"negative", "020180", false, 0},
      {"not_minimal", "0202007f", false, 0},
      {"too_large", "0209010000000000000000", false, 0},
      {"max", "020900ffffffffffffffff", true, ~uint64_t{0}},
      {"wrong_tag", "0401ff", false, 0},
  };
  for (const Case &c : uints) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> der = unhex(c.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    uint64_t v = 0;
    EXPECT_EQ(CBS_get_asn1_uint64(&cbs, &v), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(v, c.want);
    }
  }

  std::vector<uint8_t> neg = unhex("0201ff");
  CBS cbs;
  CBS_init(&cbs, neg.data(), neg.size());
  int64_t s;
  ASSERT_TRUE(CBS_get_asn1_int64(&cbs, &s));
  EXPECT_EQ(s, -1);

  // In turn: a value that is neither 00 nor ff, two content octets where one is required, and an
  // integer tag.
  for (const char *bad : {"010101", "01020000", "020100"}) {
    SCOPED_TRACE(bad);
    std::vector<uint8_t> der = unhex(bad);
    CBS_init(&cbs, der.data(), der.size());
    int b;
    EXPECT_FALSE(CBS_get_asn1_bool(&cbs, &b));
  }
  std::vector<uint8_t> yes = unhex("0101ff");
  CBS_init(&cbs, yes.data(), yes.size());
  int b = 0;
  ASSERT_TRUE(CBS_get_asn1_bool(&cbs, &b));
  EXPECT_EQ(b, 1);
}

TEST(Cbs, StowAndCopy) {
  const uint8_t data[] = {1, 2, 3};
  CBS cbs;
  CBS_init(&cbs, data, 3);
  // CBS_stow frees what the pointer holds, so it has to start as a heap block or null.
  uint8_t *stored = static_cast<uint8_t *>(OPENSSL_malloc(1));
  size_t len = 0;
  ASSERT_TRUE(CBS_stow(&cbs, &stored, &len));  // frees the old block
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(stored[2], 3);
  CBS empty;
  CBS_init(&empty, nullptr, 0);
  // The empty view frees the three-byte copy and leaves null, so nothing remains to be freed at
  // the end.
  ASSERT_TRUE(CBS_stow(&empty, &stored, &len));
  EXPECT_EQ(stored, nullptr);
  EXPECT_EQ(len, 0u);

  uint8_t out[4];
  EXPECT_FALSE(CBS_copy_bytes(&cbs, out, 4));
  // Neither stowing nor the refused copy moved the cursor, so all three bytes are still there for
  // the next call.
  EXPECT_EQ(CBS_len(&cbs), 3u);
  EXPECT_TRUE(CBS_copy_bytes(&cbs, out, 3));
}

}  // namespace
