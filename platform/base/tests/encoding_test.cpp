/*
 * Pins down the byte and text codecs of ovx::base: base64, hex, UTF-8 checking and repair, percent
 * and form encoding, and ASCII case folding. Many tests walk a table of rows and name the current
 * row with SCOPED_TRACE, so that a failure inside the loop tells which input broke. The base64 and
 * hex decoders return either bytes or a DecodeError, and the refusal tests check which error comes
 * back, not just that one does. The tests share no state and can run in any order.
 */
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
  // Lengths 0 to 6 reach each remainder modulo 3: one byte left over gives two `=`, two bytes give
  // one, and a whole group gives none.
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
  // The bits regroup as 111110 111111 111111 111110, that is 62 63 63 62, so only the two
  // characters in which the alphabets differ appear.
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
  // Read only when `url` is true; the standard decoder is called without a padding argument.
  Padding padding;
  DecodeError error;
};

TEST(Base64, StrictDecodingRefuses) {
  // Each row is meant to have one fault. The white-space text is eight characters long, so its
  // length cannot be what is refused. A lone leftover character carries six bits, too few for a
  // byte, hence bad_length and not bad_padding. For trailing bits, `h` is 33 (100001): after `Z`,
  // its low four bits belong to no byte and must be zero, as they are in `g` (100000). Likewise
  // `9` is 61 (111101), whose low two bits must be zero, as in `8`.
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
    // Stops the test here if the text was accepted, since error() on the next line needs a failed
    // result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Base64, RandomRoundTrips) {
  // The fixed seed makes each run produce the same bytes, so a failure can be repeated.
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
  // Three digits leave half a byte, while the next text has an even length and fails on its `g`.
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
    // Empty means well-formed. A fault holds the offset of its first byte and its length; an empty
    // length means that the text ended inside a sequence that more bytes could still complete.
    std::optional<Utf8Fault> want;
  };
  // In the second row 0xC3 at offset 2 wants a continuation byte, and 0x28 is none, so the fault
  // covers one byte and `(` stays outside it. In the four-byte row three bytes fit before 0x41
  // breaks the sequence, hence length 3. The NUL row passes its length because a view made from a
  // plain literal would stop at the NUL.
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

// One U+FFFD for each maximal subpart of an ill-formed sequence: the rule of the Unicode Standard
// (chapter 3, "U+FFFD Substitution of Maximal Subparts") that the WHATWG Encoding Standard's UTF-8
// decoder follows. The first four rows are the standard's own examples (tables 3-8 to 3-11).
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // U+FFFD in UTF-8.
  constexpr std::string_view r = "\xef\xbf\xbd";
  auto rs = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += r;
    return out;
  };
  struct Case {
    std::string_view name, text;
    std::string want;
  };
  // In the first row 0xE0 must be followed by 0xA0 to 0xBF, so 0x80 does not extend it and each of
  // the eight bytes is replaced alone. In the truncated row E1 80, E2, F0 91 92 and F1 BF are
  // valid beginnings, so each becomes one replacement: four in all. Letters after an escape are
  // written as \x41 because a hex escape in a literal swallows following hex digits.
  const Case cases[] = {
      {"non-shortest forms", "\xc0\xaf\xe0\x80\xbf\xf0\x81\x82\x41", rs(8) + "A"},
      {"surrogates", "\xed\xa0\x80\xed\xbf\xbf\xed\xaf\x41", rs(8) + "A"},
      {"other ill-formed sequences", "\xf4\x91\x92\x93\xff\x41\x80\xbf\x42", rs(5) + "A" + rs(2) + "B"},
      {"truncated sequences", "\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", rs(4) + "A"},
      {"well-formed stays", "a\xc3\xa9\xf0\x9f\x98\x80", "a\xc3\xa9\xf0\x9f\x98\x80"},
      {"three-byte lead and one continuation", "\xe2\x82\x41", rs(1) + "A"},
      {"four-byte lead and two continuations", "\xf0\x9f\x98", rs(1)},
      {"bad second byte", "ab\xc3\x28", "ab" + rs(1) + "("},
      {"never lead bytes", "\xff\xfe", rs(2)},
      {"ends inside a sequence", "ok\xe2\x82", "ok" + rs(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8_lossy(c.text), c.want);
  }
}

// Rows from the WHATWG URL Standard's urlencoded parser and RFC 3986's escapes.
TEST(FormEncoding, DecodesNamesAndValues) {
  struct Case {
    std::string_view name, text, want;
  };
  // In the last row `%82A` is the byte 0x82 and then a plain `A`, as an escape takes exactly two
  // digits. Its expected literal is split before `A` so that the compiler does not read that
  // letter as part of \xbd.
  constexpr Case cases[] = {
      {"plus is a space", "a+b", "a b"},
      {"escapes of either case", "%41%7e%7E", "A~~"},
      {"an escaped plus stays a plus", "%2B", "+"},
      {"a percent without two hex digits stays", "100%", "100%"},
      {"one hex digit at the end", "%4", "%4"},
      {"a non-hex digit", "%4g", "%4g"},
      {"escaped UTF-8", "%C3%A9", "\xc3\xa9"},
      {"one U+FFFD per maximal subpart", "%E2%82A%F0%9F%98", "\xef\xbf\xbd" "A\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_decode(c.text), c.want);
  }
  EXPECT_EQ(percent_decode("a+%FF"), "a+\xff") << "percent-decoding keeps plus and bytes";
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Empty pieces between `&` are dropped, a piece without `=` gets an empty value, and only the
  // first `=` splits, so `c=2=3` keeps `2=3`. Repeated names stay as separate pairs in their
  // order.
  EXPECT_EQ(form_pairs("a=1&&b&=x&c=2=3&a=%20"), (Pairs{{"a", "1"}, {"b", ""}, {"", "x"}, {"c", "2=3"}, {"a", " "}}));
  EXPECT_EQ(form_pairs(""), Pairs{});
}

TEST(FormEncoding, EncodesAllButTheKeptBytes) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // The percent sign is itself escaped, or decoding could take it for the start of an escape.
  EXPECT_EQ(percent_encode("a b/c+\xc3\xa9%"), "a%20b%2Fc%2B%C3%A9%25");
  // The second argument sets which bytes are kept: here the slash survives, but the space is still
  // escaped.
  EXPECT_EQ(percent_encode("/a b/", ascii_alnum_and("-._~/")), "/a%20b/");
  EXPECT_EQ(percent_encode(std::string_view("\0\x7f", 2)), "%00%7F");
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
  // `[` and `{` (0x5B, 0x7B), `@` and the grave accent (0x40, 0x60), and the bytes 0x89 and 0xA9
  // differ by 0x20, just as `A` and `a` do. Folding by that bit without first checking for a
  // letter would match them.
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
    // The swapped call checks that the answer does not depend on argument order, which matters
    // most where the lengths differ.
    EXPECT_EQ(eq_ignore_ascii_case(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace ovx::base
