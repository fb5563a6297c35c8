/*
 * Pins down how an update server's answer is judged, without network or files.
 * parse_update_response turns a status, a body and the current version into NoUpdate,
 * UpdateAvailable or Invalid. The other tests fix the version order and the text limits that show
 * through in those results. The tables run each row under a SCOPED_TRACE with non-fatal checks, so
 * a failing row is named and the rows after it still run.
 */
#include "src/updater/update_response.hpp"

#include <gtest/gtest.h>

namespace zarn::updater {
namespace {

TEST(UpdateResponse, VersionComparisonTable) {
  using enum VersionComparison;
  struct Case {
    const char* a;
    const char* b;
    VersionComparison want;
  };
  // Numeric parts compare by value, not as text, so 1.10.0 is above 1.9.0, and missing parts count
  // as zero. The row of long nines does not fit 64 bits and must still compare exactly. A side
  // without any usable part gives not_comparable rather than less.
  const Case cases[] = {
      {"1.3.1", "1.3.1", equal},
      {"1.10.0", "1.9.0", greater},
      {"1.3.10", "1.3.9", greater},
      {"1.2", "1.2.0", equal},
      {"1.2.0.0", "1.2", equal},
      {"1.2.1", "1.2", greater},
      {"1.3.1-beta", "1.3.1", less},
      {"1.3.1", "1.3.1-beta", greater},
      {"1.3.2-beta", "1.3.1", greater},
      {"1.3.1-beta", "1.3.1-BETA", equal},
      {"1.3.1-alpha", "1.3.1-beta", less},
      {"1.3.1-beta", "1.3.1-beta2", less},
      {"1.3.1-rc", "1.3.1-rc.1", less},
      {"01.002", "1.2", equal},
      {"99999999999999999999999.1", "99999999999999999999998.9", greater},
      {"1.3.beta", "1.3.0", less},
      {"", "1.0", not_comparable},
      {"1.0", "+-.", not_comparable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_version_strings(c.a, c.b), c.want);
  }
}

TEST(UpdateResponse, TextFilters) {
  EXPECT_TRUE(is_displayable_error_text(""));
  EXPECT_TRUE(is_displayable_error_text("connection refused"));
  EXPECT_FALSE(is_displayable_error_text("see HTTPS://host/x"));
  EXPECT_FALSE(is_displayable_error_text("header X-Vqz-Security-Token missing"));

  EXPECT_EQ(truncate_for_display(std::string(200, 'a')), std::string(200, 'a'));
  // The limit of 200 bytes includes the dots: 201 bytes become 197 plus three.
  EXPECT_EQ(truncate_for_display(std::string(201, 'a')), std::string(197, 'a') + "...");
  // "é" is two bytes: one starting at byte 196 would be split by a cut at 197.
  std::string split = std::string(196, 'a') + "\u00e9" + std::string(10, 'b');
  EXPECT_EQ(truncate_for_display(split), std::string(196, 'a') + "...");
  // A four-byte character starting at byte 194 moves the cut back three bytes.
  std::string four = std::string(194, 'a') + "\U0001F600" + std::string(10, 'b');
  EXPECT_EQ(truncate_for_display(four), std::string(194, 'a') + "...");

  EXPECT_TRUE(is_valid_version_text("1.3.1-beta+build.7"));
  // 64 bytes is the longest version text accepted.
  EXPECT_TRUE(is_valid_version_text(std::string(64, '1')));
  EXPECT_FALSE(is_valid_version_text(std::string(65, '1')));
  EXPECT_FALSE(is_valid_version_text(""));
  EXPECT_FALSE(is_valid_version_text("1.3 beta"));
  EXPECT_FALSE(is_valid_version_text("1.\u00e9"));
}

TEST(UpdateResponse, AnswerTable) {
  struct Case {
    const char* name;
    uint16_t status;
    std::optional<std::string> body;
    UpdateCheckOutcome want;
  };
  const std::string long_version(65, '7');
  const Case cases[] = {
      {"no_content", 204, R"({"version":"9.9.9"})", NoUpdate{}},
      {"server_error", 500, std::nullopt, Invalid{"Unexpected status code: 500"}},
      {"redirect", 302, R"({"version":"9.9.9"})", Invalid{"Unexpected status code: 302"}},
      {"no_body", 200, std::nullopt, NoUpdate{}},
      {"empty_body", 200, "", NoUpdate{}},
      {"blank_body", 200, " \r\n\t\u00a0\u3000", NoUpdate{}},
      {"garbage", 200, "<html>oops</html>", Invalid{"Response body is not valid JSON"}},
      {"array", 200, R"(["1.4.0"])", NoUpdate{}},
      {"version_number", 200, R"({"version":1.4})", NoUpdate{}},
      {"no_version", 200, R"({"url":"https://x/y"})", NoUpdate{}},
      {"same", 200, R"({"version":"1.3.1"})", NoUpdate{}},
      {"older", 200, R"({"version":"1.2.9"})", NoUpdate{}},
      {"newer", 201, R"({"version":"1.4.0","notes":"n"})", UpdateAvailable{"1.4.0"}},
      {"newer_prerelease", 200, R"({"version":"1.3.2-beta"})", UpdateAvailable{"1.3.2-beta"}},
      {"older_prerelease", 200, R"({"version":"1.3.1-beta"})", NoUpdate{}},
      {"url_as_version", 200, R"({"version":"https://evil.example/1.4"})",
       Invalid{"Response version is not a version: https___evil.example_1.4"}},
      {"header_name_in_version", 200, R"({"version":"x-vqz-date: now"})",
       Invalid{"Response version is not a version"}},
      {"non_ascii_version", 200, R"({"version":"1.4\u00e9"})", Invalid{"Response version is not a version: 1.4_"}},
      {"too_long", 200, R"({"version":")" + long_version + R"("})",
       Invalid{"Response version is not a version: " + long_version}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_update_response(c.status, c.body, "1.3.1"), c.want);
  }
  // A version text over 200 bytes is cut in the message.
  const std::string huge(300, '9');
  // The version is 301 bytes long, and the x makes it differ from a plain number. The limit
  // applies to the version alone, not to the sentence before it: 197 nines and three dots remain.
  auto outcome = parse_update_response(200, R"({"version":")" + huge + R"(x"})", "1.3.1");
  EXPECT_EQ(outcome, UpdateCheckOutcome(Invalid{"Response version is not a version: " + std::string(197, '9') + "..."}));
}

}  // namespace
}  // namespace zarn::updater
