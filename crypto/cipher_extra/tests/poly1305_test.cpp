/*
 * Feeds Poly1305 the same message cut into different update sizes and compares the tags, so that
 * the input buffering is tested along with the arithmetic. One helper runs init, updates and
 * finish for both tests. The first test checks fixed tags on the dispatch paths it is instantiated
 * with; the second takes the scalar form's tag as the reference for the vector form.
 */
#include "ovxlc/poly1305.h"

#include <gtest/gtest.h>

#include "crypto/cipher_extra/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/hex.h"

#include <random>
#include <string>
#include <vector>

namespace {

using ovx_lc_test::hex;
using ovx_lc_test::unhex;

using Bytes = std::vector<uint8_t>;


// The last piece is cut to what remains: 34 bytes in pieces of 7 end with one of 6. An empty
// message makes no update call at all. piece must not be 0 for a non-empty message, or off would
// never advance.
Bytes mac_in_pieces(const Bytes& key, const Bytes& msg, size_t piece) {
  alignas(64) poly1305_state st;
  CRYPTO_poly1305_init(&st, key.data());
  for (size_t off = 0; off < msg.size(); off += piece) {
    CRYPTO_poly1305_update(&st, msg.data() + off, std::min(piece, msg.size() - off));
  }
  Bytes mac(16);
  CRYPTO_poly1305_finish(&st, mac.data());
  return mac;
}

struct Case {
  const char* name;
  const char* key;
  const char* message;
  const char* tag;
};

// RFC 8439 section 2.5.2 and the edge vectors of appendix A.3 (accumulator wrap-arounds).
const Case cases[] = {
    {"rfc_2_5_2", "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
     "43727970746f6772617068696320466f72756d2052657365617263682047726f7570",
     "a8061dc1305136c6c22b8baf0c0127a9"},
    {"a3_vector5_h_wraps", "0200000000000000000000000000000000000000000000000000000000000000",
     "ffffffffffffffffffffffffffffffff", "03000000000000000000000000000000"},
    {"a3_vector6_pad_wraps", "02000000000000000000000000000000ffffffffffffffffffffffffffffffff",
     "02000000000000000000000000000000", "03000000000000000000000000000000"},
    {"a3_vector7_limb_carry", "0100000000000000000000000000000000000000000000000000000000000000",
     "fffffffffffffffffffffffffffffffff0ffffffffffffffffffffffffffffff11000000000000000000000000000000",
     "05000000000000000000000000000000"},
    {"a3_vector11_h_equals_p", "0100000000000000040000000000000000000000000000000000000000000000",
     "e33594d7505e43b900000000000000003394d7505e4379cd01000000000000000000000000000000000000000000000001"
     "000000000000000000000000000000",
     "14000000000000005500000000000000"},
};

class Poly1305Paths : public ovx_lc_test::PathTest {};

// Only messages over 32 bytes start the lanes. The 34-byte RFC message does, leaving 2 bytes for
// the scalar tail, while the 16-byte vectors end in the scalar form on either path.
TEST_P(Poly1305Paths, PublishedVectorsInEverySplit) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes key = unhex(c.key), msg = unhex(c.message);
    for (size_t piece : {size_t(1), size_t(7), size_t(16), size_t(17), size_t(1000)}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(mac_in_pieces(key, msg, piece), unhex(c.tag));
    }
  }
}

// Messages of every length to 300 bytes and a few beyond the 64-byte steps, in several splits, with
// keys and messages of all ones (the largest clamped r, limbs at their bounds) and random ones: the
// vector form's tag equals the scalar form's byte for byte.
TEST(Poly1305Forms, VectorFormGivesTheScalarFormsTags) {
  // With the vector form unusable, both sides of the comparison would come from the scalar form.
  if (!OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kPoly1305Sse2)) GTEST_SKIP() << "vector form switched off";
  std::mt19937_64 rng(1305);
  auto random = [&](size_t n, bool ones) {
    Bytes v(n);
    for (auto& b : v) b = ones ? 0xff : uint8_t(rng());
    return v;
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
  // After the 32 starting bytes and whole 64-byte steps, 1023, 1024 and 1025 leave 31, 32 and 33
  // bytes, either side of the point where finish folds in a last pair of blocks.
  for (size_t n : {size_t(1023), size_t(1024), size_t(1025), size_t(4096 + 47)}) lengths.push_back(n);
  for (bool ones : {true, false}) {
    for (size_t n : lengths) {
      SCOPED_TRACE(std::to_string(n) + (ones ? " of all ones" : " random"));
      const Bytes key = random(32, ones), msg = random(n, ones);
      // Init reads the switch and records the form in the state, so it must be back on before the
      // loop below.
      OVX_LC_NAMESPACE::kPoly1305Sse2.disabled_for_test.store(true);
      const Bytes want = mac_in_pieces(key, msg, msg.size() + 1);
      OVX_LC_NAMESPACE::kPoly1305Sse2.disabled_for_test.store(false);
      // A first piece of 32 only fills the buffer; one of 33 starts the lanes at once and leaves a
      // byte over.
      for (size_t piece : {size_t(1), size_t(15), size_t(32), size_t(33), size_t(64), size_t(100), n + 1}) {
        ASSERT_EQ(hex(mac_in_pieces(key, msg, piece)), hex(want)) << "pieces of " << piece;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Poly1305Paths,
                         testing::ValuesIn(ovx_lc_test::dispatch_paths({&OVX_LC_NAMESPACE::kPoly1305Sse2})),
                         ovx_lc_test::path_name);

}  // namespace
