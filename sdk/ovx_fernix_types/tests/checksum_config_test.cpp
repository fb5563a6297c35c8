#include "sdk/ovx_fernix_types/checksum_config.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_types {
namespace {

TEST(SettingTexts, ChecksumSettings) {
  struct Case {
    std::string_view text;
    std::string want;  // the value's name, or the error text
  };
  const Case cases[] = {
      {"WHEN_SUPPORTED", "WhenSupported"},
      {"When_Required", "WhenRequired"},
      {"when_required ",
       "unknown request_checksum_calculation value \"when_required \", please pass a known name (\"when_supported\", "
       "\"when_required\")"},
      {"", "unknown request_checksum_calculation value \"\", please pass a known name (\"when_supported\", \"when_required\")"},
      {"when-required",
       "unknown request_checksum_calculation value \"when-required\", please pass a known name (\"when_supported\", "
       "\"when_required\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = request_checksum_calculation_from_str(c.text);
    EXPECT_EQ(r ? diagnostic_text(*r) : r.error().to_string(), c.want);
  }
  auto response = response_checksum_validation_from_str("nope");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().to_string(),
            "unknown response_checksum_validation value \"nope\", please pass a known name (\"when_supported\", "
            "\"when_required\")");
  EXPECT_EQ(*response_checksum_validation_from_str("when_SUPPORTED"), ResponseChecksumValidation::when_supported);
}

TEST(SettingTexts, RetryMode) {
  EXPECT_EQ(*retry::retry_mode_from_str("ADAPTIVE"), retry::RetryMode::adaptive);
  auto bad = retry::retry_mode_from_str("fast");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "error parsing string 'fast' as RetryMode, valid options are: [Standard, Adaptive]");
  EXPECT_EQ(diagnostic_text(bad.error()), R"(RetryModeParseError { message: "fast" })");
}

}  // namespace
}  // namespace ovx_fernix_types
