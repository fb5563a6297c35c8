/*
 * Pins the token reader, the escaping helpers, the writer and the f64 conversion to exact results.
 * Most tests are tables of named rows run in a loop, with SCOPED_TRACE naming the row that failed.
 * For token streams a helper flattens the whole run into one line, so a single string comparison
 * covers kinds, offsets and the final error text. The other tests check what such text can't show:
 * whether a result borrows the input, and which layer of a nested result is empty.
 */
#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_fernix_json/escape.hpp"
#include "sdk/ovx_fernix_json/serialize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovx_fernix_json {
namespace {

using K = Token::Kind;
using E = DeserializeError::Kind;

// Every token of `input` as "Kind@offset", then "eos" or the error's display text.
std::string trace(std::string_view input) {
  JsonTokenReader r(input);
  std::string out;
  // Indexed by the numeric value of Token::Kind, so the order here has to follow the enum; a kind
  // inserted in the middle would shift the labels after it.
  static constexpr std::string_view names[] = {"[", "]", "key", "{", "}", "bool", "null", "num", "str"};
  // The bound turns a reader that never finishes into a failed comparison instead of a hang: after
  // 100 tokens the text comes back without "eos".
  for (int guard = 0; guard < 100; ++guard) {
    auto t = r.next();
    if (!t) {
      out += "error:" + t.error().to_string();
      auto after = r.next();
      // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
      EXPECT_TRUE(after && !*after) << "reader must be finished after an error";
      return out;
    }
    if (!*t) return out + "eos";
    // Each token ends with a space, so "[1" gives "[@0 num@1 " before the closing "eos".
    out += std::string(names[static_cast<size_t>((*t)->kind)]) + "@" + std::to_string((*t)->offset) + " ";
  }
  return out;
}

TEST(JsonTokenReader, TokenStreamsAndErrors) {
  struct Case {
    std::string_view name, input, want;
  };
  // Offsets count bytes from the start, and an unexpected end is reported at the input's length,
  // as in "nul" at 3. Input that stops right after an element gives a plain "eos", so "eos" alone
  // doesn't prove that every bracket was closed. Bad UTF-8 is reported at the closing quote
  // (offset 4), not at the bad byte (offset 2). The reader lets an escaped control byte pass,
  // since decoding escapes is left to json_unescape. A stray byte 0xE9 is shown as U+00E9, which
  // keeps the message valid UTF-8.
  const Case cases[] = {
      {"empty", "", "eos"},
      {"whitespace only", " \t\r\n", "eos"},
      {"cut after element", "[1", "[@0 num@1 eos"},
      {"open array then blank", "[ ", "[@0 error:Error at offset 2: unexpected end of stream"},
      {"object trailing comma", "{\"a\":1,}",
       "{@0 key@1 num@5 error:Error at offset 7: unexpected token '}'. Expected one of '\"'"},
      {"array trailing comma", "[1,]",
       "[@0 num@1 error:Error at offset 3: unexpected token ']'. Expected one of '{', '[', '\"', 'null', 'true', "
       "'false', <number>"},
      {"trailing garbage", "{}x",
       "{@0 }@1 error:Error at offset 2: unexpected token 'x'. Expected one of '{', '[', '\"', 'null', 'true', "
       "'false', <number>"},
      {"two top-level values", "1 2", "num@0 num@2 eos"},
      {"literal followed by letter", "truex",
       "error:Error at offset 4: unexpected token 'x'. Expected one of <whitespace>, '}', ']', ','"},
      {"short literal", "nul", "error:Error at offset 3: unexpected end of stream"},
      {"wrong literal", "nulx", "error:Error at offset 0: expected literal: null"},
      {"missing colon", "{\"a\" 1}", "{@0 key@1 error:Error at offset 5: unexpected token '1'. Expected one of ':'"},
      {"array needs comma", "[1 2]", "[@0 num@1 error:Error at offset 3: unexpected token '2'. Expected one of ']', ','"},
      {"object needs comma", "{\"a\":1 \"b\"}",
       "{@0 key@1 num@5 error:Error at offset 7: unexpected token '\"'. Expected one of '}', ','"},
      {"key must be string", "{1:2}", "{@0 error:Error at offset 1: unexpected token '1'. Expected one of '\"'"},
      {"raw tab in string", "\"\tx\"", "error:Error at offset 1: encountered unescaped control character in string: 0x9"},
      {"unterminated string", "\"abc", "error:Error at offset 4: unexpected end of stream"},
      {"escape at end", "\"a\\", "error:Error at offset 3: unexpected end of stream"},
      {"escaped control passes", "\"\\\x01\"", "str@0 eos"},
      {"bad utf8 in string", "[\"\xC3\x28\"]", "[@0 error:Error at offset 4: invalid UTF-8 codepoint in JSON stream"},
      {"byte above 0x7f found", "\xE9", "error:Error at offset 0: unexpected token '\xC3\xA9'. Expected one of '{', '[', "
                                        "'\"', 'null', 'true', 'false', <number>"},
      {"lone minus", "-", "error:Error at offset 0: invalid number"},
      {"two points", "1.2.3", "error:Error at offset 0: invalid number"},
      {"two exponents", "1e5e5", "error:Error at offset 0: invalid number"},
      {"nested", "{\"a\":[{},[]]}", "{@0 key@1 [@5 {@6 }@7 [@9 ]@10 ]@11 }@12 eos"},
      {"eos inside object", "{\"a\":", "{@0 key@1 error:Error at offset 5: unexpected end of stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trace(c.input), c.want);
  }
}

TEST(JsonTokenReader, NumberKinds) {
  struct Case {
    std::string_view name, input;
    NumberValue want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An integer that doesn't fit 64 bits turns into a float instead of failing. The literal
  // -9223372036854775809.0 rounds to -2^63, so that row differs from "i64 min" by its kind only.
  // Exponents out of range give infinity or zero without an error, and leading zeros and a bare
  // trailing point are accepted.
  const Case cases[] = {
      {"u64 max", "18446744073709551615", NumberValue::pos_int(18446744073709551615u)},
      {"u64 max + 1", "18446744073709551616", NumberValue::float_(18446744073709551616.0)},
      {"i64 min", "-9223372036854775808", NumberValue::neg_int(std::numeric_limits<int64_t>::min())},
      {"below i64 min", "-9223372036854775809", NumberValue::float_(-9223372036854775809.0)},
      {"beyond u64 negative", "-18446744073709551616", NumberValue::float_(-18446744073709551616.0)},
      {"minus zero", "-0", NumberValue::neg_int(0)},
      {"huge exponent", "1e999", NumberValue::float_(inf)},
      {"tiny exponent", "1e-999", NumberValue::float_(0.0)},
      {"leading zero", "01", NumberValue::pos_int(1)},
      {"fraction", "-1.5E+2", NumberValue::float_(-150.0)},
      {"point without digits after", "1.", NumberValue::float_(1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonTokenReader r(c.input);
    auto t = r.next();
    // Stops before the dereferences below and says whether the stream ended or failed.
    ASSERT_TRUE(t && *t) << (t ? "eos" : t.error().to_string());
    EXPECT_EQ((*t)->kind, K::value_number);
    EXPECT_EQ((*t)->number, c.want);
  }
}

TEST(JsonTokenReader, StringsAreViewsIntoTheInput) {
  std::string input = R"({"k\"ey":"v\u00e9"})";
  JsonTokenReader r(input);
  ASSERT_TRUE(r.next());
  auto key = r.next();
  ASSERT_TRUE(key && *key);
  // The token keeps the backslash: its text is the raw input between the quotes, not yet decoded.
  EXPECT_EQ((*key)->text.text, "k\\\"ey");
  // Compares addresses, not just content: the view starts at byte 2, after the brace and the
  // opening quote, so a token is usable only while the input buffer lives.
  EXPECT_EQ((*key)->text.text.data(), input.data() + 2);
  auto value = r.next();
  ASSERT_TRUE(value && *value);
  // The offset is that of the opening quote; the brace, the quoted key and the colon fill bytes 0
  // to 8.
  EXPECT_EQ((*value)->offset, 9u);
  EXPECT_EQ((*value)->text.to_unescaped()->view(), "v\xC3\xA9");
}

TEST(JsonTokenReader, HostileNestingUsesNoRecursion) {
  // Deep enough that one call frame per level would threaten the stack. The loop counts tokens
  // itself because the trace helper gives up after 100.
  constexpr size_t depth = 100'000;
  std::string input = std::string(depth, '[') + std::string(depth, ']');
  JsonTokenReader r(input);
  size_t tokens = 0;
  for (;;) {
    auto t = r.next();
    ASSERT_TRUE(t);
    if (!*t) break;
    ++tokens;
  }
  // One token for each bracket, so 200,000 in all.
  EXPECT_EQ(tokens, 2 * depth);
}

TEST(JsonEscape, EscapesOnlyWhatItMust) {
  struct Case {
    std::string_view name, input, want;
  };
  // The row with a NUL passes its length, since a view built from the bare literal would end at
  // the first zero byte.
  const Case cases[] = {
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "\\", "\\\\"},
      {"named controls", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"other controls", std::string_view("\x01\x1f\0", 3), "\\u0001\\u001f\\u0000"},
      {"solidus, DEL and non-ASCII stay", "/\x7f\xC3\xA9", "/\x7f\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_escape(c.input).view(), c.want);
  }
  std::string_view plain = "nothing to do";
  MaybeOwned same = json_escape(plain);
  // With nothing to escape, the result points at the caller's own bytes and no copy is made, so it
  // must not outlive them.
  EXPECT_TRUE(same.is_borrowed());
  EXPECT_EQ(same.view().data(), plain.data());
}

TEST(JsonUnescape, DecodesAndRefuses) {
  struct Case {
    std::string_view name, input, want;  // want: the text, or "!" and the error's display text
  };
  // The pair D83D DE00 decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
  // After a high surrogate the next six bytes are taken as the low word, which is why six letters
  // are quoted back in the error, while an input ending there reports the end of the string.
  const Case cases[] = {
      {"surrogate pair", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"simple escapes", "\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
      {"nul escape", "a\\u0000b", std::string_view("a\0b", 3)},
      {"three-byte unit", "\\u20AC", "\xE2\x82\xAC"},
      {"lone high surrogate", "\\ud83d", "!unexpected end of string"},
      {"high then letters", "\\ud83dxxxxxx", "!expected a UTF-16 surrogate pair, but got xxxxxx as the low word"},
      {"high then non-low", "\\ud83d\\u0041", "!invalid surrogate pair: \\uD83D\\u0041"},
      {"lone low surrogate", "\\ude00", "!invalid JSON Unicode escape: \\ude00"},
      {"unknown escape", "\\x", "!invalid JSON escape: \\x"},
      {"bad hex digit", "\\u12g4", "!invalid JSON Unicode escape: \\u12g4"},
      {"short unicode escape", "\\u12", "!unexpected end of string"},
      {"trailing backslash", "ab\\", "!unexpected end of string"},
      {"non-utf8 hex digits", "\\u\xC3\xA9zz", "!invalid JSON Unicode escape: \\u\xC3\xA9zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = json_unescape(c.input);
    std::string got = r ? std::string(r->view()) : "!" + r.error().to_string();
    EXPECT_EQ(got, c.want);
  }
  auto kind = json_unescape("\\ude00");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().kind(), EscapeError::Kind::invalid_unicode_escape);
  // The error keeps only the four digits; its display text puts the backslash and the "u" back.
  EXPECT_EQ(kind.error().text(), "de00");
  EXPECT_TRUE(json_unescape("plain")->is_borrowed());
}

TEST(JsonWriter, WritesCompactJson) {
  std::string out;
  auto o = json_begin_object(out);
  json_write_string(json_object_key(o, "a"), "x");
  json_write_number(json_object_key(o, "b"), NumberValue::pos_int(1));
  // Both writers append to the same string, so the array has to be finished before anything more
  // goes through the object writer.
  auto a = json_object_key(o, "c\"").start_array();
  json_write_number(a.value(), NumberValue::float_(1.0));
  json_write_number(a.value(), NumberValue::float_(std::nan("")));
  json_write_number(a.value(), NumberValue::neg_int(-7));
  // Called on temporaries, value() adds the comma and the nested writer adds "[" and "]", giving
  // ",[]".
  a.value().start_array().finish();
  a.finish();
  o.finish();
  // The float keeps its fraction as 1.0, which tells it apart from the integer 1 under "b".
  EXPECT_EQ(out, R"({"a":"x","b":1,"c\"":[1.0,"NaN",-7,[]]})");
}

TEST(JsonFloatAsString, AcceptsOnlyNonFiniteStrings) {
  // The outer layer of the result is the error, the inner optional is empty for null; hence one
  // dereference for "null" and two for a number.
  auto run = [](std::string_view input) { return json_expect_string_or_number_as_f64(JsonTokenReader(input).next()); };
  EXPECT_EQ(*run("null"), std::nullopt);
  // An integer token keeps its kind and isn't turned into a double.
  EXPECT_EQ(**run("2"), NumberValue::pos_int(2));
  EXPECT_TRUE(std::isinf((*run("\"Infinity\""))->as_float()));
  EXPECT_TRUE(std::isnan((*run("\"NaN\""))->as_float()));
  EXPECT_LT((*run("\"-inf\""))->as_float(), 0);

  auto finite = run("\"1.5\"");
  ASSERT_FALSE(finite);
  EXPECT_EQ(finite.error().to_string(),
            "Error at offset 0: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can represent a float as a "
            "string but found `1.5`");
  auto object = run("{");
  ASSERT_FALSE(object);
  // A token of the wrong kind gives an error without an offset, so its text lacks the "Error at
  // offset" prefix seen above.
  EXPECT_EQ(object.error().offset(), std::nullopt);
  EXPECT_EQ(object.error().to_string(), "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull");
  auto bad_escape = run("\"\\x\"");
  ASSERT_FALSE(bad_escape);
  // The unescaping failure is kept as the source of the outer error; the check guards the
  // dereference that follows.
  ASSERT_NE(bad_escape.error().source(), nullptr);
  EXPECT_EQ(bad_escape.error().source()->to_string(), "invalid JSON escape: \\x");
  // The token reader accepts this number as infinity, so the refusal comes from the conversion,
  // which takes infinity only as a string.
  auto infinite_number = run("1e999");
  ASSERT_FALSE(infinite_number);
  EXPECT_EQ(infinite_number.error().message(), "number must be finite");
}

}  // namespace
}  // namespace ovx_fernix_json
