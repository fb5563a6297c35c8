// The first lookups race from eight threads: the table is built once, and every thread reads the
// same texts from it. A process of its own, so that no earlier lookup has built the table.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "src/localization/detail/translation_entries.hpp"
#include "src/localization/localization.hpp"

namespace zarn::localization {
namespace {

TEST(TranslationTable, IsBuiltOnceUnderRacingFirstLookups) {
  ASSERT_EQ(detail::translation_table_builds(), 0u);
  constexpr int threads = 8;
  std::latch start(threads);
  std::vector<std::string> seen(threads);
  std::vector<std::thread> workers;
  for (int n = 0; n < threads; ++n) {
    workers.emplace_back([&, n] {
      start.arrive_and_wait();
      std::string_view locale = supported_locales[static_cast<size_t>(n) % supported_locales.size()];
      seen[static_cast<size_t>(n)] = lookup_translation(locale, "quit.menu") + "|" + lookup_translation("en", "about");
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(detail::translation_table_builds(), 1u);
  for (int n = 0; n < threads; ++n) {
    std::string_view locale = supported_locales[static_cast<size_t>(n) % supported_locales.size()];
    EXPECT_EQ(seen[static_cast<size_t>(n)], lookup_translation(locale, "quit.menu") + "|About Keldrane Zadud monitor");
  }
  EXPECT_EQ(detail::translation_table_builds(), 1u);
}

}  // namespace
}  // namespace zarn::localization
