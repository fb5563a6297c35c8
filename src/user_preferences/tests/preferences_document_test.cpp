/*
 * Pins down the JSON forms of the preferences document: the exact error texts with their
 * positions, which fields may be absent, and the exact bytes written. The last test also reads its
 * own output back, so reader and writer are held to the same format.
 */
#include "src/user_preferences/preferences_document.hpp"

#include <gtest/gtest.h>

namespace zarn::user_preferences {
namespace {

struct ErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

// Columns count from 1 and point at the character where the reader noticed the problem. In the
// first case that is the closing brace, the 15th character, since only there is it certain that no
// version follows. 4294967296 is one more than a u32 can hold.
TEST(PreferencesDocument, ReaderErrors) {
  const ErrorCase cases[] = {
      {"no_version", R"({"profiles":{}})", "missing field `version` at line 1 column 15"},
      {"negative_version", R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"huge_version", R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"float_version", R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {"profile_without_updated_at", R"({"version":1,"profiles":{"p":{"values":{}}}})",
       "missing field `updatedAt` at line 1 column 42"},
      {"number_value", R"({"version":1,"profiles":{"p":{"updatedAt":"x","values":{"k":5}}}})",
       "invalid type: integer `5`, expected a string at line 1 column 61"},
      {"bool_value", R"({"version":1,"profiles":{"p":{"updatedAt":"x","values":{"k":true}}}})",
       "invalid type: boolean `true`, expected a string at line 1 column 64"},
      {"trailing", R"({"version":1} 1)", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_preferences_document(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(PreferencesDocument, DefaultsVersionViewAndRoundTrip) {
  // The reader does not judge the version's value: 0 passes as well as 1.
  auto only_version = read_preferences_document(R"({"version":0})");
  ASSERT_TRUE(only_version);
  EXPECT_TRUE(only_version->profiles.empty());
  auto no_values = read_preferences_document(R"({"version":1,"profiles":{"p":{"updatedAt":"t"}}})");
  ASSERT_TRUE(no_values);
  EXPECT_TRUE(no_values->profiles.at("p").values.empty());

  // A later format may change the type of profiles. The full reader fails on it, yet the version
  // can still be read and reported.
  const char* later = R"({"version":7,"profiles":"a string now"})";
  EXPECT_FALSE(read_preferences_document(later));
  EXPECT_EQ(read_preferences_version(later).value(), 7u);

  PreferencesDocument d;
  // Both profiles and keys are inserted out of order, so the expected text shows the sorting.
  d.profiles["zeta"] = {"2025-01-01T00:00:00.000Z", {{"b", "2"}, {"a", "1"}}};
  d.profiles["alpha"] = {"2025-01-02T00:00:00.000Z", {}};
  std::string text = serialize_preferences_document(d);
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"profiles\": {\n"
            "    \"alpha\": {\n      \"updatedAt\": \"2025-01-02T00:00:00.000Z\",\n      \"values\": {}\n    },\n"
            "    \"zeta\": {\n      \"updatedAt\": \"2025-01-01T00:00:00.000Z\",\n      \"values\": {\n"
            "        \"a\": \"1\",\n        \"b\": \"2\"\n      }\n    }\n  }\n}");
  EXPECT_EQ(read_preferences_document(text).value(), d);
}

}  // namespace
}  // namespace zarn::user_preferences
