/*
 * Draws from many threads at once and checks that no 32-byte output repeats, after timing the
 * first draw of the process on the main thread.
 */
#include "ovxlc/rand.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(RandThreads, SixteenThreadsDrawDistinctBytes) {
  // The first draw of the process seeds the jitter-fed root of the seed tree.
  auto start = std::chrono::steady_clock::now();
  uint8_t first[16];
  ASSERT_EQ(1, RAND_bytes(first, sizeof first));
  std::printf("first RAND_bytes of the process (seeding included): %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  constexpr int threads = 16, draws = 20;
  std::vector<std::vector<std::array<uint8_t, 32>>> results(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++) {
    // Each thread appends only to its own results[t], and the outer vector is already at full
    // size, so no lock is needed.
    pool.emplace_back([&, t] {
      for (int i = 0; i < draws; i++) {
        std::array<uint8_t, 32> buf{};
        ASSERT_EQ(1, RAND_bytes(buf.data(), buf.size()));
        results[t].push_back(buf);
      }
    });
  }
  for (auto& th : pool) th.join();
  // The set drops duplicates, so 16 * 20 draws must leave 320 entries.
  std::set<std::array<uint8_t, 32>> seen;
  for (const auto& r : results) seen.insert(r.begin(), r.end());
  EXPECT_EQ(seen.size(), size_t(threads * draws));
}

}  // namespace
