#include "platform/base/encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "platform/base/ascii.hpp"

namespace ovx::base {
namespace {

std::string text_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(text_of(*decoded), plain);
  }
}

TEST(Base64Url, UsesItsAlphabetAndPaddingChoice) {
  const uint8_t bytes[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(base64_encode(bytes), "+//+");
  EXPECT_EQ(base64url_encode(bytes), "-__-");
  const uint8_t two[] = {0xfb, 0xff};
  EXPECT_EQ(base64url_encode(two), "-_8");
  EXPECT_EQ(base64url_encode(two, Padding::required), "-_8=");
  EXPECT_EQ(base64url_decode("-_8").value(), std::vector<uint8_t>(two, two + 2));
  EXPECT_EQ(base64url_decode("-_8=", Padding::required).value(), std::vector<uint8_t>(two, two + 2));
}

struct Refusal {
  const char* name;
  const char* text;
  bool url;
  Padding padding;
  DecodeError error;
};

TEST(Base64, StrictDecodingRefuses) {
  const Refusal cases[] = {
      {"missing_padding", "Zg", false, Padding::required, DecodeError::bad_padding},
      {"short_padding", "Zg=", false, Padding::required, DecodeError::bad_padding},
      {"excess_padding", "Zg===", false, Padding::required, DecodeError::bad_padding},
      {"padding_inside", "Zg==Zg==", false, Padding::required, DecodeError::bad_padding},
      {"one_char_group", "Z", false, Padding::required, DecodeError::bad_length},
      {"five_chars", "Zm9vY", true, Padding::forbidden, DecodeError::bad_length},
      {"white_space", "Zm9v\nYmF", false, Padding::required, DecodeError::bad_character},
      {"url_char_in_std", "-_8=", false, Padding::required, DecodeError::bad_character},
      {"std_char_in_url", "+/8", true, Padding::forbidden, DecodeError::bad_character},
      {"padding_forbidden", "Zg==", true, Padding::forbidden, DecodeError::bad_padding},
      {"trailing_bits_two", "Zh==", false, Padding::required, DecodeError::trailing_bits},
      {"trailing_bits_one", "Zm9=", false, Padding::required, DecodeError::trailing_bits},
      {"trailing_bits_url", "Zh", true, Padding::forbidden, DecodeError::trailing_bits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.url ? base64url_decode(c.text, c.padding) : base64_decode(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Base64, RandomRoundTrips) {
  std::mt19937 rng(7);
  for (size_t len = 0; len < 200; ++len) {
    std::vector<uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(base64_decode(base64_encode(bytes)).value(), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)).value(), bytes);
  }
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00abff");
  EXPECT_EQ(hex_decode("00ABff").value(), std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_EQ(hex_decode("abc").error(), DecodeError::bad_length);
  EXPECT_EQ(hex_decode("0g").error(), DecodeError::bad_character);
}

TEST(Utf8, ValidityRules) {
  const std::pair<const char*, bool> cases[] = {
      {"plain", true}, {"caf\xc3\xa9", true}, {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},          // overlong slash
      {"\xed\xa0\x80", false},     // surrogate
      {"\xf4\x90\x80\x80", false}, // above U+10FFFF
      {"\xc3", false},               // truncated
      {"\x80", false},               // lone continuation
  };
  for (auto [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(Utf8, FaultPositionAndLength) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<Utf8Fault> want;
  };
  const Case cases[] = {
      {"valid", "a\xc3\xa9\xf0\x9f\x98\x80", std::nullopt},
      {"bad second byte", "ab\xc3\x28", Utf8Fault{2, 1}},
      {"surrogate lead", "\xed\xa0\x80", Utf8Fault{0, 1}},
      {"broken four-byte", "\xf0\x9f\x98\x41", Utf8Fault{0, 3}},
      {"lone continuation", "x\x80", Utf8Fault{1, 1}},
      {"never a lead byte", "\xff", Utf8Fault{0, 1}},
      {"ends inside a sequence", "ok\xe2\x82", Utf8Fault{2, std::nullopt}},
      {"NUL is valid", std::string_view("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_utf8_fault(c.text), c.want);
  }
}

TEST(Utf8, LossyDecodingReplacesEachIllFormedSequence) {
  EXPECT_EQ(to_utf8_lossy("a\xc3\xa9"), "a\xc3\xa9");
  EXPECT_EQ(to_utf8_lossy("ab\xc3\x28"), "ab\xef\xbf\xbd(");
  EXPECT_EQ(to_utf8_lossy("\xf0\x9f\x98\x41z"), "\xef\xbf\xbd" "Az");
  EXPECT_EQ(to_utf8_lossy("\xff\xff"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(to_utf8_lossy("ok\xe2\x82"), "ok\xef\xbf\xbd");
}

}  // namespace
}  // namespace ovx::base

namespace ovx::base {
namespace {

TEST(Ascii, CaseFoldingTouchesOnlyLetters) {
  struct Case {
    const char* name;
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"header names", "Content-Length", "content-LENGTH", true},
      {"lengths differ", "inf", "infinity", false},
      {"brackets are not letters", "[", "{", false},
      {"at sign and grave accent", "@", "`", false},
      {"non-ASCII bytes match exactly", "\xc3\x89", "\xc3\xa9", false},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eq_ignore_ascii_case(c.a, c.b), c.want);
    EXPECT_EQ(eq_ignore_ascii_case(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace ovx::base
