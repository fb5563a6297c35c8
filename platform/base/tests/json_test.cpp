/*
 * Tests the pull reader and the writer of JSON through a small record type and through direct
 * calls. read_document runs read_rec over a text, and read_rec hands each known member to a
 * callback and then decides which absent members are errors. Error texts are compared whole,
 * positions included, so a change in wording or in when the reader consumes a byte shows up here.
 * The last test runs the ordinary and the secret string paths side by side and requires the same
 * results from both.
 */
#include <gtest/gtest.h>

#include "platform/base/json_reader.hpp"
#include "platform/base/json_writer.hpp"

namespace ovx::base::json {
namespace {

// A small record: `name` required, `flag` defaults to true, `note` optional without default.
struct Rec {
  std::string name;
  bool flag = true;
  std::optional<std::string> note;
};

// The callback's index `i` is the position of the member in the name list, and `present` uses the
// same numbering. The list, the switch and the checks after it must therefore change together.
// Members that never arrive leave `rec` at its defaults, so requiredness is decided only after
// read_struct has returned.
Result<Rec> read_rec(Reader& r) {
  Rec rec;
  auto seen = r.read_struct("Rec", {"name", "flag", "note"}, [&](Reader& in, size_t i) -> Result<void> {
    switch (i) {
      case 0: {
        auto v = in.read_string();
        if (!v) return std::unexpected(v.error());
        rec.name = *v;
        return {};
      }
      case 1: {
        auto v = in.read_bool();
        if (!v) return std::unexpected(v.error());
        rec.flag = *v;
        return {};
      }
      default: {
        // Accepts null as well as a string; null leaves `note` empty.
        auto v = in.read_optional_string();
        if (!v) return std::unexpected(v.error());
        rec.note = *v;
        return {};
      }
    }
  });
  // Comes first because `seen` holds no member flags after a failure.
  if (!seen) return std::unexpected(seen.error());
  if (seen->from_array) {
    // In the array form only `flag` has a default.
    if (!seen->present[0] || !seen->present[2]) return std::unexpected(r.invalid_length(seen->array_length, "Rec", 3));
  } else if (!seen->present[0]) {
    // The reader has already passed the closing brace, so the reported position is the end of the
    // object: column 2 for `{}`.
    return std::unexpected(r.missing_field("name"));
  }
  return rec;
}

struct ErrorCase {
  const char* name;
  std::string text;
  const char* error;
};

TEST(JsonReader, ErrorTextsAndPositions) {
  // Columns count from 1 and mostly name the last byte consumed. The duplicate is reported at
  // column 18, the closing quote of the second key, before its value is read. A map in place of a
  // boolean gives column 19, the colon, because the brace at column 20 is not consumed. The long
  // array fails at its fourth element, column 16, while the short one is read to its end and then
  // refused by read_rec.
  const ErrorCase cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"missing", "{}", "missing field `name` at line 1 column 2"},
      {"missing_multiline", "{\n  \"flag\": true\n}", "missing field `name` at line 3 column 1"},
      {"duplicate", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {"wrong_type_int", R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"wrong_type_string", R"({"name":"a","flag":"x"})",
       "invalid type: string \"x\", expected a boolean at line 1 column 22"},
      {"wrong_type_map", R"({"name":"a","flag":{}})", "invalid type: map, expected a boolean at line 1 column 19"},
      {"null_flag", R"({"name":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {"float", R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
      {"negative", R"({"name":-2})", "invalid type: integer `-2`, expected a string at line 1 column 10"},
      {"whole_record", "5", "invalid type: integer `5`, expected struct Rec at line 1 column 1"},
      {"trailing", R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {"trailing_comma", R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {"key_not_string", R"({name:1})", "key must be a string at line 1 column 2"},
      {"missing_colon", R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {"unterminated", R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
      {"bad_escape", R"({"name":"\q"})", "invalid escape at line 1 column 11"},
      {"array_short", R"(["a"])", "invalid length 1, expected struct Rec with 3 elements at line 1 column 5"},
      {"array_long", R"(["a",true,null,1])", "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_document<Rec>(c.text, read_rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(JsonReader, SkipsUnknownKeysAndReadsDefaults) {
  auto r = read_document<Rec>(R"( {"other":[1,{"a":null,"b":[]}],"name":"a\u00e9\ud83d\ude00","note":null} )", read_rec);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(r->flag);
  EXPECT_FALSE(r->note);

  // An array fills the members by position, in the order of the name list.
  auto arr = read_document<Rec>(R"(["n", false, "x"])", read_rec);
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_FALSE(arr->flag);
  EXPECT_EQ(arr->note, "x");
}

TEST(JsonReader, ArgumentReadersGiveNoPosition) {
  // The same failure as the `missing` row above, without its position suffix.
  auto r = read_document<Rec>("{}", read_rec, /*with_positions=*/false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "missing field `name`");
}

TEST(JsonReader, HostileNestingInAnUnknownMemberNeitherRecursesNorOverflows) {
  // A skipper that called itself for each level would need 100000 frames here. `name` comes after
  // the junk, so reading it shows that the skip ended at the right bracket.
  std::string deep = R"({"junk":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"name":"ok"})";
  auto r = read_document<Rec>(deep, read_rec);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "ok");
  // With nothing closed, the skip runs out of input and must end in an error; its wording is not
  // pinned.
  std::string open = R"({"junk":)" + std::string(100000, '{');
  EXPECT_FALSE(read_document<Rec>(open, read_rec));
}

TEST(JsonReader, UnsignedLimits) {
  // An integer out of range is an invalid value, but `1.0` is an invalid type although it is
  // whole: the written form decides. 4294967296 is 2^32, one more than the largest u32, which is
  // accepted below.
  const std::pair<const char*, const char*> cases[] = {
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"\"1\"", "invalid type: string \"1\", expected u32 at line 1 column 3"},
  };
  for (auto [text, error] : cases) {
    SCOPED_TRACE(text);
    Reader r(text);
    auto v = r.read_u32();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), error);
  }
  Reader ok("4294967295");
  EXPECT_EQ(ok.read_u32().value(), 4294967295u);
}

TEST(JsonWriter, CompactAndPrettyForms) {
  // Both styles get the same calls, so the outputs can differ only in layout. Each key() must be
  // followed by one value or one begin/end pair. Empty containers stay on one line even in the
  // pretty form.
  auto build = [](Writer& w) {
    w.begin_object().key("a").string("x\"\n\x01").key("empty").begin_object().end_object();
    w.key("list").begin_array().integer(1).boolean(false).null().end_array();
    w.key("none").begin_array().end_array().key("obj").begin_object().key("k").unsigned_integer(7).end_object();
    w.end_object();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.text(), R"({"a":"x\"\n\u0001","empty":{},"list":[1,false,null],"none":[],"obj":{"k":7}})");
  Writer pretty(Writer::Style::pretty);
  build(pretty);
  EXPECT_EQ(pretty.text(),
            "{\n  \"a\": \"x\\\"\\n\\u0001\",\n  \"empty\": {},\n  \"list\": [\n    1,\n    false,\n    null\n  ],\n"
            "  \"none\": [],\n  \"obj\": {\n    \"k\": 7\n  }\n}");
}

// Secrets take the same path as other texts, into and out of wiping storage.
TEST(JsonSecrets, WritingAndReadingThroughWipingStorage) {
  // The starting text shows that the writer appends to the storage and does not clear it.
  SecretString document("x=");
  Writer secret_writer(document);
  Writer plain;
  for (Writer* w : {&secret_writer, &plain}) {
    w->begin_object().key("k\"").string("s\\e\x01cr\u00e9t").key("n").integer(-3).key("f").floating(2);
    w->key("a").begin_array().boolean(true).null().end_array().end_object();
  }
  // This writer's output goes to `document`, so its own text stays empty.
  EXPECT_TRUE(secret_writer.text().empty());
  EXPECT_EQ(document.reveal(), "x=" + plain.text());

  for (std::string_view text : {R"("plain")", R"("a\"b\\c\/\u00e9\ud83d\ude00\n")", R"("")"}) {
    SCOPED_TRACE(text);
    // Reading consumes input, so each path needs its own reader over the same text.
    Reader plain_reader(text), secret_reader(text);
    auto want = plain_reader.read_string();
    auto got = secret_reader.read_secret_string();
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->reveal(), *want);
  }
  // These fail at a bad escape after some text, at the end of input, and on a value of another
  // type. The secret path must report each with the same words and position.
  for (std::string_view bad : {R"("ab\q")", R"("ab)", "12"}) {
    Reader plain_reader(bad), secret_reader(bad);
    auto want = plain_reader.read_string();
    auto got = secret_reader.read_secret_string();
    ASSERT_FALSE(want || got) << bad;
    EXPECT_EQ(got.error().text(), want.error().text());
  }
}

}  // namespace
}  // namespace ovx::base::json
