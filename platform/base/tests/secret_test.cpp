#include "platform/base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace ovx::base {
namespace {

// The observer runs between the wipe and the free, so it reads memory that is still allocated.
struct WipeLog {
  static inline std::vector<std::vector<uint8_t>> blocks;
  static void observe(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    blocks.emplace_back(p, p + size);
  }
};

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WipeLog::blocks.clear();
    detail::set_wipe_observer(&WipeLog::observe);
  }
  void TearDown() override { detail::set_wipe_observer(nullptr); }
  static bool all_zero(const std::vector<uint8_t>& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
  }
};

TEST_F(SecretTest, BytesAreWipedOnDestructionAndOnGrowth) {
  {
    SecretBytes key(std::vector<uint8_t>(16, 0xAB));
    key.append(std::vector<uint8_t>(64, 0xCD));  // growth moves the contents: the old block is wiped
    ASSERT_EQ(WipeLog::blocks.size(), 1u);
    EXPECT_EQ(WipeLog::blocks[0].size(), 16u);
  }
  ASSERT_EQ(WipeLog::blocks.size(), 2u);
  EXPECT_GE(WipeLog::blocks[1].size(), 80u);
  for (const auto& b : WipeLog::blocks) EXPECT_TRUE(all_zero(b));
}

TEST_F(SecretTest, ShortStringsLiveInWipedStorageToo) {
  {
    SecretString token("abc");  // short enough for an in-object buffer, which would not be wiped
    token.append(std::string(100, 'x'));
    EXPECT_EQ(token.size(), 103u);
  }
  ASSERT_EQ(WipeLog::blocks.size(), 2u);
  for (const auto& b : WipeLog::blocks) EXPECT_TRUE(all_zero(b));
}

TEST_F(SecretTest, MovedSecretsAreWipedOnce) {
  {
    SecretString a("secret-value-that-is-long-enough");
    SecretString b(std::move(a));
    EXPECT_EQ(b.reveal(), "secret-value-that-is-long-enough");
  }
  // Only b's block held the text; a's fresh block (if any) is wiped as well, never leaked.
  for (const auto& blk : WipeLog::blocks) EXPECT_TRUE(all_zero(blk));
  EXPECT_FALSE(WipeLog::blocks.empty());
}

TEST(Secret, TextIsRedactedAndComparisonWorks) {
  SecretString token("hunter2");
  std::ostringstream out;
  out << token;
  EXPECT_EQ(out.str(), "<redacted>");
  EXPECT_EQ(fmt::format("{}", token), "<redacted>");
  EXPECT_EQ(fmt::format("{}", SecretBytes(4)), "<redacted>");
  EXPECT_TRUE(token.equals("hunter2"));
  EXPECT_FALSE(token.equals("hunter3"));
  EXPECT_FALSE(token.equals("hunter"));
  EXPECT_EQ(token.clone().reveal(), "hunter2");
}

}  // namespace
}  // namespace ovx::base
