// Memory, reference counts, thread-local slots, the error queue, pointer stacks and the capability
// override of the library floor.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "crypto/internal.h"
#include "ovxlc/ex_data.h"
#include "ovxlc/stack.h"

namespace {

uint32_t last_error() { return ERR_peek_last_error(); }

class Floor : public ::testing::Test {
 protected:
  // The queue outlives a single test, so errors left by an earlier one would otherwise show up in
  // last_error().
  void SetUp() override { ERR_clear_error(); }
};

TEST_F(Floor, AllocatorEdges) {
  void *empty = OPENSSL_malloc(0);
  ASSERT_NE(empty, nullptr);
  OPENSSL_free(empty);
  EXPECT_EQ(last_error(), 0u);

  EXPECT_EQ(OPENSSL_malloc(SIZE_MAX - 7), nullptr);  // 2^64 - 8: one more than the largest request
  EXPECT_EQ(last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE));
  ERR_clear_error();

  // 2^32 times 2^32 is 2^64, which wraps to 0 in size_t. Without an overflow check this would pass
  // for a zero-size request, which succeeds below.
  EXPECT_EQ(OPENSSL_calloc(size_t{1} << 32, size_t{1} << 32), nullptr);
  EXPECT_EQ(last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
  ERR_clear_error();

  void *zero_size = OPENSSL_calloc(5, 0);
  ASSERT_NE(zero_size, nullptr);
  OPENSSL_free(zero_size);
  OPENSSL_free(nullptr);

  // A copy of zero bytes gives null but queues no error, so null alone does not prove a failure.
  EXPECT_EQ(OPENSSL_memdup("x", 0), nullptr);
  EXPECT_EQ(last_error(), 0u);
}

TEST_F(Floor, ReallocKeepsThePrefixOfTheData) {
  auto *p = static_cast<uint8_t *>(OPENSSL_malloc(16));
  for (int i = 0; i < 16; i++) p[i] = uint8_t(i);
  auto *smaller = static_cast<uint8_t *>(OPENSSL_realloc(p, 4));
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(std::memcmp(smaller, "\x00\x01\x02\x03", 4), 0);
  // Only the first 4 bytes survived the shrink, so no more than those can be compared after
  // growing.
  auto *larger = static_cast<uint8_t *>(OPENSSL_realloc(smaller, 100));
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(std::memcmp(larger, "\x00\x01\x02\x03", 4), 0);

  // A failed resize leaves the old block valid.
  EXPECT_EQ(OPENSSL_realloc(larger, SIZE_MAX), nullptr);
  EXPECT_EQ(larger[3], 3);
  OPENSSL_free(larger);
}

TEST_F(Floor, MemcmpAndHex) {
  // The differing byte is once the last and once the first, so a comparison that skips either end
  // is caught. Length 0 counts as equal whatever the bytes are.
  EXPECT_EQ(CRYPTO_memcmp("abcdefghijklmnopq", "abcdefghijklmnopq", 17), 0);
  EXPECT_NE(CRYPTO_memcmp("abcdefghijklmnopq", "abcdefghijklmnopr", 17), 0);
  EXPECT_NE(CRYPTO_memcmp("Xbcdefghij", "abcdefghij", 10), 0);
  EXPECT_EQ(CRYPTO_memcmp("a", "b", 0), 0);

  size_t len = 0;
  uint8_t *buf = OPENSSL_hexstr2buf("0aFf", &len);
  ASSERT_NE(buf, nullptr);
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(buf[0], 0x0a);
  EXPECT_EQ(buf[1], 0xff);
  OPENSSL_free(buf);
  for (const char *bad : {"abc", "0g", "zz"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(OPENSSL_hexstr2buf(bad, &len), nullptr);
  }
  EXPECT_EQ(OPENSSL_hexstr2buf(nullptr, &len), nullptr);
  uint8_t *empty = OPENSSL_hexstr2buf("", &len);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(len, 0u);
  OPENSSL_free(empty);
}

// Lets the tests pass plain arguments to the va_list function. system_malloc also decides how the
// result is released: OPENSSL_free for 0, free for 1.
int format_into(char **out, int system_malloc, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = OPENSSL_vasprintf_internal(out, fmt, args, system_malloc);
  va_end(args);
  return n;
}

TEST_F(Floor, VasprintfGrowsPastTheFirstBuffer) {
  char *out = nullptr;
  std::string long_text(200, 'q');
  // 200 letters, a dash and one digit make 202; the terminating zero is not counted.
  ASSERT_EQ(format_into(&out, 0, "%s-%d", long_text.c_str(), 7), 202);
  EXPECT_EQ(std::string(out), long_text + "-7");
  OPENSSL_free(out);
  ASSERT_EQ(format_into(&out, 1, "%d", 42), 2);
  EXPECT_STREQ(out, "42");
  free(out);
}

// A count at the maximum is permanent: neither inc nor dec changes it, so such an object is never
// reported as ready to free. The second counter goes from 1 to 2, back to 1 and then to 0, where
// dec returns 1; one more dec must end the process instead of wrapping.
TEST(FloorDeath, RefcountSaturatesAndStopsBelowZero) {
  CRYPTO_refcount_t saturated = CRYPTO_REFCOUNT_MAX;
  CRYPTO_refcount_inc(&saturated);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&saturated), 0);
  EXPECT_EQ(saturated, CRYPTO_REFCOUNT_MAX);

  CRYPTO_refcount_t one = 1;
  CRYPTO_refcount_inc(&one);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&one), 0);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&one), 1);
  EXPECT_DEATH(CRYPTO_refcount_dec_and_test_zero(&one), "");
}

// Both threads use slot 3. After the join only the other thread has ended, so one destructor call
// is expected and this thread's value still stands. value is static because the slot keeps
// pointing at it after the test returns.
TEST_F(Floor, ThreadLocalSlotsArePerThread) {
  static int destroyed = 0;
  static int value = 5;
  ASSERT_TRUE(CRYPTO_set_thread_local(thread_local_data_t(3), &value, [](void *p) {
    if (p != nullptr) destroyed++;
  }));
  std::thread([] {
    EXPECT_EQ(CRYPTO_get_thread_local(thread_local_data_t(3)), nullptr);
    static int other = 6;
    EXPECT_TRUE(CRYPTO_set_thread_local(thread_local_data_t(3), &other, [](void *p) {
      if (p != nullptr) destroyed++;
    }));
  }).join();
  EXPECT_EQ(destroyed, 1);  // the other thread's value, at its exit
  EXPECT_EQ(CRYPTO_get_thread_local(thread_local_data_t(3)), &value);
}

TEST_F(Floor, ErrorQueueKeepsTheFifteenNewest) {
  // Reasons 101 to 116 are queued; only 15 fit, so 101 is dropped and 102 becomes the oldest.
  for (int i = 1; i <= 16; i++) {
    ERR_put_error(ERR_LIB_DIGEST, 0, 100 + i, "f", i);
  }
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_DIGEST, 102));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, 116));
  ERR_clear_error();
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Floor, ErrorCodesPacking) {
  // For ERR_LIB_SYS with reason 0 the reason comes from errno: 13 is 0x0d, with the library number
  // in the top byte.
  errno = 13;
  ERR_put_error(ERR_LIB_SYS, 0, 0, "f", 1);
  EXPECT_EQ(last_error(), 0x0200000du);
  // The reason keeps its low 12 bits, so 0x1234 becomes 0x234 and cannot spill into the library
  // number.
  ERR_put_error(ERR_LIB_HKDF, 0, 0x1234, "f", 1);
  EXPECT_EQ(last_error(), 0x1f000234u);
  EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_HKDF);
  EXPECT_EQ(ERR_GET_REASON(last_error()), 0x234);
}

TEST_F(Floor, PutErrorRecordsTheRealLocationAndData) {
  ERR_add_error_dataf("dropped %d", 1);  // empty queue: nothing to attach to
  const char *file, *data;
  int line;
  EXPECT_EQ(ERR_peek_last_error_line_data(&file, &line, &data), 0u);

  // The entry names this very line of the library, not a figure copied from elsewhere.
  ERR_clear_error();
  EXPECT_EQ(OPENSSL_malloc(SIZE_MAX), nullptr);
  ERR_peek_last_error_line_data(&file, &line, &data);
  EXPECT_STREQ(file, "crypto/mem.cpp");
  EXPECT_GT(line, 0);
  EXPECT_EQ(data, nullptr);

  // The text attaches to the newest entry, here the failed allocation above.
  ERR_add_error_dataf("key %s", "k1");
  ERR_peek_last_error_line_data(&file, &line, &data);
  EXPECT_STREQ(data, "key k1");
}

// The join ensures that the other thread's error was queued before the last two checks, which must
// still see only the EC error.
TEST_F(Floor, ErrorQueueIsPerThread) {
  ERR_put_error(ERR_LIB_EC, 0, 100, "f", 1);
  std::thread([] {
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_put_error(ERR_LIB_RSA, 0, 101, "f", 1);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_RSA, 101));
  }).join();
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_EC, 100));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_EC, 100));
}

TEST_F(Floor, StackGrowsAndInserts) {
  OPENSSL_STACK *sk = OPENSSL_sk_new_null();
  ASSERT_NE(sk, nullptr);
  int a = 1, b = 2, c = 3, d = 4;
  EXPECT_EQ(OPENSSL_sk_push(sk, &a), 1u);
  EXPECT_EQ(OPENSSL_sk_push(sk, &b), 2u);
  EXPECT_EQ(OPENSSL_sk_push(sk, &c), 3u);
  EXPECT_EQ(sk->num_alloc, 4u);
  // The order becomes a, d, b, c.
  EXPECT_EQ(OPENSSL_sk_insert(sk, &d, 1), 4u);  // 3 elements at capacity 4: grows first
  EXPECT_EQ(sk->num_alloc, 8u);
  EXPECT_EQ(OPENSSL_sk_value(sk, 1), &d);
  EXPECT_EQ(OPENSSL_sk_value(sk, 2), &b);
  EXPECT_EQ(OPENSSL_sk_insert(sk, &a, 99), 5u);  // beyond the end appends
  EXPECT_EQ(OPENSSL_sk_value(sk, 4), &a);
  EXPECT_EQ(OPENSSL_sk_value(sk, 5), nullptr);

  OPENSSL_STACK *copy = OPENSSL_sk_dup(sk);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(OPENSSL_sk_num(copy), 5u);
  EXPECT_EQ(OPENSSL_sk_value(copy, 1), &d);
  OPENSSL_sk_free(copy);

  static int freed = 0;
  // The callback counts instead of freeing, as the elements are local variables, and it ignores
  // the free function, so null will do. &a was added twice and is counted twice, hence 5.
  OPENSSL_sk_pop_free_ex(sk, [](OPENSSL_sk_free_func, void *) { freed++; }, nullptr);
  EXPECT_EQ(freed, 5);
  EXPECT_EQ(OPENSSL_sk_num(nullptr), 0u);
}

TEST_F(Floor, ExDataWithoutValuesTakesNoLock) {
  CRYPTO_EX_DATA_CLASS cls = CRYPTO_EX_DATA_CLASS_INIT;
  CRYPTO_EX_DATA ad;
  CRYPTO_new_ex_data(&ad);
  // Holding the class lock for writing would deadlock a free that takes it.
  CRYPTO_STATIC_MUTEX_lock_write(&cls.lock);
  CRYPTO_free_ex_data(&cls, nullptr, &ad);
  CRYPTO_STATIC_MUTEX_unlock_write(&cls.lock);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, 0), nullptr);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, -1), nullptr);
}

// Word 0 of each pair holds the low 32 bits of the parsed number and word 1 the high 32.
struct OverrideCase {
  const char *name;
  uint32_t found[2];
  const char *text;
  uint32_t want[2];
};

TEST(CapabilityOverride, Table) {
  // A leading ~ clears the given bits, a leading | adds them and a bare number replaces the pair:
  // 0x0100000003 splits into high word 1 and low word 3, giving {3, 1}. Asking for bits that were
  // not found normally ends the process; the exceptions here are 0x40000000 and a pair found as
  // all zero.
  const OverrideCase cases[] = {
      // AES-NI is bit 25 of word 1, the high half of the pair.
      {"clear_aesni", {0x178bfbff, 0x7ed8320b}, "~0x200000000000000", {0x178bfbff, 0x7ed8320b & ~0x2000000u}},
      {"clear_high_word", {1, 0x10000000}, "~0x1000000000000000", {1, 0}},
      {"intel_flag_only", {0x178bfbff, 0x7ed8320b}, "0x40000000", {0x40000000, 0}},
      {"restate_subset", {0xff, 0xff}, "|0x0f", {0xff, 0xff}},
      {"replace_with_subset", {0xff, 0xff}, "0x0100000003", {3, 1}},
      {"decimal", {0xff, 0}, "5", {5, 0}},
      {"colon_ends_value", {0xff, 0}, "~0x1:~0x20", {0xfe, 0}},
      {"empty", {7, 8}, "", {7, 8}},
      {"letters", {7, 8}, "abc", {7, 8}},
      {"zero_found_accepts_anything", {0, 0}, "0xff", {0xff, 0}},
  };
  for (const OverrideCase &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t pair[2] = {c.found[0], c.found[1]};
    cpu_capability_override_parse(pair, c.text);
    EXPECT_EQ(pair[0], c.want[0]);
    EXPECT_EQ(pair[1], c.want[1]);
  }
}

TEST(CapabilityOverrideDeath, AskingForMissingCapabilityStops) {
  // The request is bit 62 of the number, thus bit 30 of word 1, which this pair lacks.
  uint32_t pair[2] = {0x1, 0x0};  // an AMD family 0x17 part after RDRAND was cleared
  EXPECT_DEATH(cpu_capability_override_parse(pair, "|0x4000000000000000"),
               "Fatal Error: HW capability found: 0x01 0x00, but HW capability requested: 0x00 0x40000000");
}

TEST(Capability, VectorHonoursOperatingSystemState) {
  // Bit 28 of word 0 is always set and bit 20 always clear; word 1 bit 11 is never reported.
  EXPECT_NE(OPENSSL_ia32cap_P[0] & (1u << 28), 0u);
  EXPECT_EQ(OPENSSL_ia32cap_P[0] & (1u << 20), 0u);
  EXPECT_EQ(OPENSSL_ia32cap_P[1] & (1u << 11), 0u);
}

// A kernel is usable if the CPU bits it needs are reported, it is marked available and no test has
// disabled it. impossible needs bit 11 of word 1, which is never reported, so it is refused on
// every processor.
TEST(Dispatch, UsableNeedsCpuAvailabilityAndNoOverride) {
  static constinit OVX_LC_NAMESPACE::Kernel nothing_needed{"plain", {0, 0, 0, 0}, true};
  static constinit OVX_LC_NAMESPACE::Kernel not_built{"unbuilt", {0, 0, 0, 0}, false};
  static constinit OVX_LC_NAMESPACE::Kernel impossible{"impossible", {0, 1u << 11, 0, 0}, true};
  EXPECT_TRUE(OVX_LC_NAMESPACE::usable(nothing_needed));
  EXPECT_FALSE(OVX_LC_NAMESPACE::usable(not_built));
  EXPECT_FALSE(OVX_LC_NAMESPACE::usable(impossible));
  nothing_needed.disabled_for_test = true;
  EXPECT_FALSE(OVX_LC_NAMESPACE::usable(nothing_needed));
}

}  // namespace

namespace {

// Runs the load-time fill again with OPENSSL_ia32cap set to value (null: unset) and returns the
// words; the process's own vector is restored afterwards.
std::array<uint32_t, 4> vector_with(const char *value) {
  uint32_t saved[4];
  std::memcpy(saved, OPENSSL_ia32cap_P, sizeof(saved));
  const char *old = std::getenv("OPENSSL_ia32cap");
  // Copied because setenv may invalidate the string that getenv returned; afterwards old only
  // tells whether the variable was set.
  std::string old_copy = old ? old : "";
  if (value) {
    setenv("OPENSSL_ia32cap", value, 1);
  } else {
    unsetenv("OPENSSL_ia32cap");
  }
  cpu_capability_vector();
  std::array<uint32_t, 4> got;
  std::memcpy(got.data(), OPENSSL_ia32cap_P, sizeof(saved));
  if (old) {
    setenv("OPENSSL_ia32cap", old_copy.c_str(), 1);
  } else {
    unsetenv("OPENSSL_ia32cap");
  }
  // The vector is global and other tests read it, so the saved words go back before returning.
  std::memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
  return got;
}

TEST(CapabilityEnvironment, OverridesApplyToBothPairs) {
  const auto base = vector_with(nullptr);
  EXPECT_EQ(vector_with(""), base);
  EXPECT_EQ(vector_with("abc"), base);

  // ~0 clears nothing in the first pair; after the colon, ~0x20 clears bit 5 of word 2.
  auto masked = vector_with("~0:~0x20");  // AVX2 off, words 0 and 1 untouched
  EXPECT_EQ(masked[0], base[0]);
  EXPECT_EQ(masked[1], base[1]);
  EXPECT_EQ(masked[2], base[2] & ~0x20u);
  EXPECT_EQ(masked[3], base[3]);

  // There is no colon, so the override covers the first pair and word 2 keeps its detected value.
  auto intel_only = vector_with("0x40000000");  // accepted on any processor
  EXPECT_EQ(intel_only[0], 0x40000000u);
  EXPECT_EQ(intel_only[1], 0u);
  EXPECT_EQ(intel_only[2], base[2]);
}

TEST(CapabilityEnvironmentDeath, RequestingWhatTheCpuLacksStops) {
  const auto base = vector_with(nullptr);
  if (base[1] & (1u << 11)) {
    GTEST_SKIP() << "word 1 bit 11 is never reported; cannot happen";
  }
  // Bit 11 of word 1 is always cleared, so asking for it always asks for more than was found.
  EXPECT_DEATH(vector_with("|0x80000000000"), "Fatal Error: HW capability found");
}

}  // namespace
