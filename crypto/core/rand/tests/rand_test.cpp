/*
 * Compares the counter-mode generator byte for byte with a small model built on another AES
 * library, then tests the layers around it. The thread tests read the per-thread call and reseed
 * counters between requests to place the reseed exactly, and the fork test sends the child's
 * output through a pipe to compare it with the parent's. The RDRAND fill and its retry wrapper
 * take their draw source as an argument, so scripted failures can stand in for the hardware. The
 * entropy and jitter tests run on the real machine and adapt where a feature is absent.
 */
#include "ovxlc/rand.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "crypto/core/rand/internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SP 800-90A CTR_DRBG (AES-256, no derivation function) written straight from the standard over
// nettle's AES, as the oracle for ours.
class ReferenceDrbg {
 public:
  // Key and counter block start as zeros, so seeding is a single update with entropy XOR
  // personalisation. Entropy must be 48 bytes and pers no longer, since pers indexes into the
  // seed.
  ReferenceDrbg(const Bytes& entropy, const Bytes& pers) {
    Bytes seed = entropy;
    for (size_t i = 0; i < pers.size(); i++) seed[i] ^= pers[i];
    update(seed);
  }
  void reseed(const Bytes& entropy, const Bytes& add) {
    Bytes seed = entropy;
    for (size_t i = 0; i < add.size(); i++) seed[i] ^= add[i];
    update(seed);
  }
  // Additional input is mixed in before the output and again after it. When it is empty the first
  // update is skipped, but the last still runs on 48 zero bytes, so the key changes after every
  // call. Whole blocks are produced and the tail cut: 37 bytes take three blocks, of which 11
  // bytes are dropped.
  Bytes generate(size_t len, const Bytes& add) {
    if (!add.empty()) update(add);
    Bytes out;
    while (out.size() < len) {
      increment();
      uint8_t block[16];
      encrypt(m_v, block);
      out.insert(out.end(), block, block + 16);
    }
    out.resize(len);
    update(add);
    return out;
  }

 private:
  // Only the last four bytes count, big-endian, and a carry out of byte 12 is dropped: the other
  // twelve bytes of the block stay fixed.
  void increment() {
    for (int i = 15; i >= 12; i--) {
      if (++m_v[i] != 0) break;
    }
  }
  void encrypt(const uint8_t in[16], uint8_t out[16]) {
    aes256_ctx ctx;
    aes256_set_encrypt_key(&ctx, m_key);
    aes256_encrypt(&ctx, 16, out, in);
  }
  // Takes data by value because it pads its own copy to 48 bytes. All three blocks are encrypted
  // under the old key before the key (32 bytes) and the counter block (16) are replaced.
  void update(Bytes data) {
    data.resize(48, 0);
    uint8_t temp[48];
    for (int i = 0; i < 3; i++) {
      increment();
      encrypt(m_v, temp + 16 * i);
    }
    for (int i = 0; i < 48; i++) temp[i] ^= data[i];
    memcpy(m_key, temp, 32);
    memcpy(m_v, temp + 32, 16);
  }
  uint8_t m_key[32] = {};
  uint8_t m_v[16] = {};
};

Bytes counting(size_t len, uint8_t start) {
  Bytes b(len);
  for (size_t i = 0; i < len; i++) b[i] = uint8_t(start + i);
  return b;
}

TEST(CtrDrbg, MatchesTheStandardAcrossBlocksChunksAndAdditionalInput) {
  struct Case {
    const char* name;
    size_t pers_len, add_len, out_len;
  };
  // 37 ends inside a block, 65536 is the longest request accepted (65537 is refused below), and
  // lengths 13 and 7 exercise the zero padding of short inputs.
  const Case cases[] = {{"plain", 0, 0, 64},        {"partial_block", 48, 0, 37},
                        {"additional", 0, 48, 100}, {"long_chunks", 13, 7, 65536},
                        {"one_byte", 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes entropy = counting(48, 1), pers = counting(c.pers_len, 100), add = counting(c.add_len, 200);
    CTR_DRBG_STATE drbg;
    ASSERT_TRUE(CTR_DRBG_init(&drbg, entropy.data(), pers.data(), pers.size()));
    ReferenceDrbg ref(entropy, pers);
    // The second round starts from the state the first left behind, so it also checks the update
    // that closes a generate call.
    for (int round = 0; round < 2; round++) {
      Bytes out(c.out_len);
      ASSERT_TRUE(CTR_DRBG_generate(&drbg, out.data(), out.size(), add.data(), add.size()));
      EXPECT_EQ(out, ref.generate(c.out_len, add)) << "round " << round;
    }
    Bytes fresh = counting(48, 50);
    ASSERT_TRUE(CTR_DRBG_reseed(&drbg, fresh.data(), add.data(), add.size()));
    ref.reseed(fresh, add);
    Bytes out(33);
    ASSERT_TRUE(CTR_DRBG_generate(&drbg, out.data(), out.size(), nullptr, 0));
    EXPECT_EQ(out, ref.generate(33, {}));
    // The two generate calls before the reseed no longer count: reseeding sets the counter to 1
    // and the one call after it makes 2.
    EXPECT_EQ(drbg.reseed_counter, 2u);
  }
}

TEST(CtrDrbg, Refusals) {
  uint8_t buf[200] = {};
  CTR_DRBG_STATE drbg;
  EXPECT_FALSE(CTR_DRBG_init(&drbg, buf, buf + 100, 49));
  // The entropy is buf[0..47] and this personalisation buf[10..25]; the other calls use buf + 100
  // to stay clear of it.
  EXPECT_FALSE(CTR_DRBG_init(&drbg, buf, buf + 10, 16)) << "personalisation overlaps the entropy";
  ASSERT_TRUE(CTR_DRBG_init(&drbg, buf, buf + 100, 48));
  EXPECT_FALSE(CTR_DRBG_reseed(&drbg, buf, buf + 100, 49));
  std::vector<uint8_t> big(65537);
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, big.data(), big.size(), nullptr, 0));
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, big.data(), 16, buf, 49));
  // One past the limit of 2^48, so even a short request must fail until a reseed.
  drbg.reseed_counter = (uint64_t(1) << 48) + 1;
  EXPECT_FALSE(CTR_DRBG_generate(&drbg, big.data(), 16, nullptr, 0));
}

TEST(Rand, ZeroLengthLargeRequestsAndUserInput) {
  EXPECT_EQ(1, RAND_bytes(nullptr, 0));
  Bytes a(65537), b(65537);
  EXPECT_EQ(1, RAND_bytes(a.data(), a.size()));
  EXPECT_EQ(1, RAND_bytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // The piece after the first 64 KiB is generated separately; it is not all zeros.
  EXPECT_NE(a[65536] | a[65535] | a[65534], 0);
  uint8_t user[32] = {1};
  EXPECT_EQ(1, RAND_bytes_with_user_input(a.data(), 64, user));
}

// A thread's generator reseeds on its 4097th generate call since seeding, not before; a request over
// 64 KiB is one call per piece. Without fork and snapshot detection every request reseeds instead.
TEST(Rand, ReseedsAfter4096GenerateCalls) {
  // The counters belong to the calling thread, so a new thread gives a known start whatever
  // earlier tests drew.
  std::thread([] {
    uint64_t calls = 0, reseeds = 0;
    ASSERT_EQ(0, rand_thread_counters(&calls, &reseeds)) << "a new thread has no generator yet";
    uint8_t byte;
    RAND_bytes(&byte, 1);
    ASSERT_EQ(1, rand_thread_counters(&calls, &reseeds));
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(reseeds, 0u) << "the first request seeds, it does not reseed";
    uint64_t generation;
    if (!CRYPTO_get_ube_generation(&generation)) {
      RAND_bytes(&byte, 1);
      ASSERT_EQ(1, rand_thread_counters(&calls, &reseeds));
      EXPECT_EQ(reseeds, 1u) << "untracked forks must reseed every request";
      GTEST_SKIP() << "no fork and snapshot detection here: the 4096-call limit never applies";
    }
    // Two full pieces and one byte make three generate calls, which bring the count from 1 to 4.
    Bytes big(2 * CTR_DRBG_MAX_GENERATE_LENGTH + 1);
    RAND_bytes(big.data(), big.size());
    ASSERT_EQ(1, rand_thread_counters(&calls, &reseeds));
    EXPECT_EQ(calls, 4u);
    while (calls < 4096) {
      RAND_bytes(&byte, 1);
      ASSERT_EQ(1, rand_thread_counters(&calls, &reseeds));
    }
    EXPECT_EQ(reseeds, 0u) << "reseeded before the limit";
    // The count stands at 4096, so this is call 4097: it reseeds first, and the count restarts
    // with this call as 1.
    RAND_bytes(&byte, 1);
    ASSERT_EQ(1, rand_thread_counters(&calls, &reseeds));
    EXPECT_EQ(reseeds, 1u);
    EXPECT_EQ(calls, 1u);
  }).join();
}

// A pipe may deliver fewer bytes than asked, hence the loop. End of file or an error ends it early
// and the result is shorter, so callers check the size.
Bytes read_all(int fd, size_t len) {
  Bytes out(len);
  size_t got = 0;
  while (got < len) {
    ssize_t r = read(fd, out.data() + got, len - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  out.resize(got);
  return out;
}

TEST(Rand, ForkedChildDrawsDifferentBytesFromItsParent) {
  // Seeds the parent's generator before the fork, so the child inherits a copy of live state and
  // would repeat the parent's bytes if the fork went unnoticed.
  Bytes warm(16);
  RAND_bytes(warm.data(), warm.size());
  uint64_t parent_generation = 0;
  const bool tracked = CRYPTO_get_ube_generation(&parent_generation);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint8_t buf[40] = {};
    RAND_bytes(buf, 32);
    uint64_t generation = 0;
    CRYPTO_get_ube_generation(&generation);
    memcpy(buf + 32, &generation, 8);
    ssize_t ignored = write(fds[1], buf, sizeof buf);
    (void)ignored;
    // Leaves without running the parent's exit handlers or flushing its copied stdio buffers a
    // second time.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early shows up as end of file instead of
  // a read that blocks forever.
  close(fds[1]);
  Bytes parent(32);
  RAND_bytes(parent.data(), parent.size());
  Bytes child = read_all(fds[0], 40);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  ASSERT_EQ(child.size(), 40u);
  EXPECT_NE(Bytes(child.begin(), child.begin() + 32), parent);
  if (tracked) {
    uint64_t child_generation;
    memcpy(&child_generation, child.data() + 32, 8);
    EXPECT_EQ(child_generation, parent_generation + 1);
    // The fork is an event for the child alone, so the parent's generation must not move.
    uint64_t now;
    ASSERT_TRUE(CRYPTO_get_ube_generation(&now));
    EXPECT_EQ(now, parent_generation);
  }
}

TEST(Entropy, FillsAndRdrandLengthRule) {
  uint8_t a[48] = {}, b[48] = {};
  rand_entropy_fill(a, sizeof a);
  EXPECT_EQ(1, rand_entropy_fill_if_ready(b, sizeof b));
  EXPECT_NE(0, memcmp(a, b, 48));
  // Lengths that are zero or not a multiple of 8 are refused with or without the instruction,
  // unlike the inner fill, which accepts 0.
  EXPECT_EQ(0, rdrand_fill_retry(a, 12));
  EXPECT_EQ(0, rdrand_fill_retry(a, 0));
  if (rdrand_available()) {
    EXPECT_EQ(1, rdrand_fill_retry(a, 48));
  }
}

// The fill and its retry with draws scripted: a failing instruction (carry clear) or a value of 0 or
// all ones ends the attempt at once; the wrapper starts again from the buffer's start, ten times.
TEST(Rdrand, FailedDrawsEndTheAttemptAndTheWrapperRetriesTenTimes) {
  using OVX_LC_NAMESPACE::rdrand_fill_with;
  using OVX_LC_NAMESPACE::rdrand_retry_with;
  // Replays draws in order and counts them in next; at() throws if the fill draws more often than
  // scripted.
  struct Script {
    std::vector<std::pair<bool, unsigned long long>> draws;
    size_t next = 0;
    bool operator()(unsigned long long* w) {
      const auto [ok, value] = draws.at(next++);
      *w = value;
      return ok;
    }
  };
  uint8_t buf[48];
  memset(buf, 0xee, sizeof buf);
  Script none{{}};
  EXPECT_EQ(1, rdrand_fill_with(buf, 0, none));
  EXPECT_EQ(0u, none.next);

  for (unsigned long long bad : {0ull, ~0ull}) {
    Script one{{{true, bad}}};
    EXPECT_EQ(0, rdrand_fill_with(buf, 8, one)) << bad;
    EXPECT_EQ(1u, one.next);
  }
  // The third draw fails at offset 16: the two words already stored remain, and bytes 16 to 47
  // keep the 0xee pattern. A failed fill can thus leave partial output.
  Script third_fails{{{true, 0x1111}, {true, 0x2222}, {false, 0x3333}}};
  EXPECT_EQ(0, rdrand_fill_with(buf, 48, third_fails));
  unsigned long long w0, w1;
  memcpy(&w0, buf, 8), memcpy(&w1, buf + 8, 8);
  EXPECT_EQ(w0, 0x1111u);
  EXPECT_EQ(w1, 0x2222u);
  for (size_t i = 16; i < 48; i++) ASSERT_EQ(buf[i], 0xee) << i;

  int attempts = 0;
  // Reports failure nine times without drawing; the tenth attempt fills all 48 bytes with six
  // draws of 7.
  auto fails_nine_times = [&](uint8_t* b, size_t len) { return ++attempts == 10 ? rdrand_fill_with(b, len, [](unsigned long long* w) { return *w = 7, true; }) : 0; };
  EXPECT_EQ(1, rdrand_retry_with(buf, 48, fails_nine_times));
  EXPECT_EQ(10, attempts);
  attempts = 0;
  auto always_fails = [&](uint8_t*, size_t) { return ++attempts, 0; };
  EXPECT_EQ(0, rdrand_retry_with(buf, 32, always_fails));
  EXPECT_EQ(10, attempts);
  attempts = 0;
  EXPECT_EQ(0, rdrand_retry_with(buf, 12, always_fails));  // short read refused before any draw
  EXPECT_EQ(0, attempts);
}

TEST(Jitter, StartUpTestCollectorsAndSeedingTime) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, jitter_entropy_init()) << "the CPU-jitter start-up test failed on this machine";
  jitter_entropy_collector* c = jitter_entropy_collector_alloc(0, JENT_FORCE_FIPS);
  ASSERT_NE(c, nullptr);
  uint8_t out[48] = {}, again[48] = {};
  EXPECT_EQ(48, jitter_entropy_read(c, out, sizeof out));
  EXPECT_EQ(48, jitter_entropy_read(c, again, sizeof again));
  EXPECT_NE(0, memcmp(out, again, 48));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The time is only printed, so a slow machine does not fail the test.
  std::printf("jitter start-up test, collector and two 48-byte seeds: %.1f ms\n", ms);
  jitter_entropy_collector_free(c);

  // Contradictory timer flags must yield no collector.
  EXPECT_EQ(nullptr, jitter_entropy_collector_alloc(0, JENT_FORCE_INTERNAL_TIMER | JENT_DISABLE_INTERNAL_TIMER));
  jitter_entropy_collector* no_buffer = jitter_entropy_collector_alloc(0, JENT_DISABLE_MEMORY_ACCESS);
  ASSERT_NE(no_buffer, nullptr);
  EXPECT_EQ(16, jitter_entropy_read(no_buffer, out, 16));
  jitter_entropy_collector_free(no_buffer);
  EXPECT_EQ(-1, jitter_entropy_read(nullptr, out, 16));
  jitter_entropy_collector_free(nullptr);
}

}  // namespace
