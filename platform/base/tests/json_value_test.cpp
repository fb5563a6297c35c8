#include "platform/base/json_value.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <new>
#include <string>

namespace {
// Allocations made by this thread while counting (the parse tests count a string's blocks).
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

void* operator new(size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace ovx::base::json {
namespace {

size_t allocations_of(auto&& run) {
  allocations = 0;
  counting = true;
  run();
  counting = false;
  return allocations;
}

// Each text parses and writes back as `written` (keys sorted, white space gone, later repeated
// keys winning); nlohmann reads both texts as the same document, so the meaning survives.
TEST(JsonValue, ParseAndWriteRoundTrip) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.5", "1.5"},
      {"1.0", "1.0"},
      {"-2.5e-3", "-0.0025"},
      {"1e100", "1e+100"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {R"("a\"b\\c\/d\n\t\u0001\u00e9\ud83d\ude00")", "\"a\\\"b\\\\c/d\\n\\t\\u0001\xC3\xA9\xF0\x9F\x98\x80\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"( { "b" : [1, {"z": null, "a": []}], "a" : "x" } )", R"({"a":"x","b":[1,{"a":[],"z":null}]})"},
      {R"({"k": 1, "k": 2})", R"({"k":2})"},
  };
  for (const Case& c : cases) {
    auto value = Value::parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->dump(), c.written) << c.text;
    auto again = Value::parse(value->dump());
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(*again, *value) << c.text;
    EXPECT_EQ(nlohmann::json::parse(value->dump()), nlohmann::json::parse(c.written)) << c.text;
  }
}

// The texts and positions of the pull reader, since the value is read by it.
TEST(JsonValue, ParseErrorsAreTheReadersTexts) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[\n  \"x", "EOF while parsing a string at line 2 column 4"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\\ud800b\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\udfff\"", nullptr},
      {"01", "invalid number at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {std::string(127, '[') + std::string(127, ']'), nullptr},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(100000, '{'), "key must be a string at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto value = Value::parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(value) << c.text.substr(0, 20);
      continue;
    }
    ASSERT_FALSE(value) << c.text.substr(0, 20);
    EXPECT_EQ(value.error().text(), c.error) << c.text.substr(0, 20);
  }
  // Deep nesting, never recursing past the limit whatever the text holds.
  auto deep = Value::parse(std::string(1000000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
}

// A string is decoded into one block of its final size: a growing string would leave partial
// copies of the text (a secret key, say) in the blocks it gave up.
TEST(JsonValue, AStringIsReadIntoOneBlock) {
  const std::string secret(5000, 'k');
  for (const std::string& text : {"\"" + secret + "\"", "\"" + secret + "\\n\\u00e9" + secret + "\""}) {
    Result<Value> value = Value();
    const size_t blocks = allocations_of([&] { value = Value::parse(text); });
    ASSERT_TRUE(value && value->is_string());
    EXPECT_GE(value->string_if()->size(), secret.size());
    EXPECT_EQ(blocks, 1u) << text.size();
  }
}

TEST(JsonValue, SecretsAreDumpedIntoWipingStorageAndWiped) {
  Value value = Value::parse(R"({"token":"t0k3n","list":["s3cret",{"k":"v4lue"}],"n":1})").value();
  SecretString text;
  value.dump_into(text);
  EXPECT_EQ(text.reveal(), value.dump());
  value.wipe_texts();
  EXPECT_EQ(value.dump(), R"({"list":["\u0000\u0000\u0000\u0000\u0000\u0000",{"k":"\u0000\u0000\u0000\u0000\u0000"}],"n":1,)"
                          R"("token":"\u0000\u0000\u0000\u0000\u0000"})");
}

TEST(JsonValue, IntegersStayExact) {
  auto value = Value::parse(R"([9007199254740993, -9007199254740993, 18446744073709551615, 5, 5.0, -1])");
  ASSERT_TRUE(value);
  const Value& v = *value;
  // Beyond 2^53 a double would have rounded these.
  EXPECT_EQ(v[0].as_integer<uint64_t>(), 9007199254740993u);
  EXPECT_EQ(v[1].as_integer<int64_t>(), -9007199254740993);
  EXPECT_EQ(v[2].as_integer<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(v[2].as_integer<int64_t>(), std::nullopt);
  EXPECT_EQ(v[3].as_integer<uint8_t>(), 5);
  EXPECT_EQ(v[4].as_integer<int>(), std::nullopt);  // floating point never converts
  EXPECT_EQ(v[4].as_double(), 5.0);
  EXPECT_EQ(v[5].as_integer<unsigned>(), std::nullopt);
  EXPECT_EQ(v[5].as_integer<int>(), -1);
  EXPECT_EQ(v.dump(), "[9007199254740993,-9007199254740993,18446744073709551615,5,5.0,-1]");
  EXPECT_TRUE(v[3].is_number_unsigned());
  EXPECT_TRUE(v[5].is_number_integer() && !v[5].is_number_unsigned());
  // Numbers compare by value across kinds; a negative never equals an unsigned.
  EXPECT_EQ(v[3], Value(5));
  EXPECT_EQ(v[3], v[4]);
  EXPECT_NE(Value(-1), Value(std::numeric_limits<uint64_t>::max()));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(false), Value(0));
}

TEST(JsonValue, ConstLookupsNeverInsert) {
  const Value v = Value::parse(R"({"a": {"b": [1, 2]}, "s": "text"})").value();
  EXPECT_TRUE(v["missing"].is_null());
  EXPECT_TRUE(v["a"]["missing"]["deeper"].is_null());
  EXPECT_TRUE(v["a"]["b"][7].is_null());
  EXPECT_TRUE(v["s"]["not an object"].is_null());
  EXPECT_EQ(v["a"]["b"][1], Value(2));
  EXPECT_EQ(v.find("missing"), nullptr);
  ASSERT_NE(v.find("s"), nullptr);
  EXPECT_EQ(v.find("s")->as_string(), "text");
  EXPECT_TRUE(v.contains("a"));
  EXPECT_FALSE(v["a"].contains("missing"));
  EXPECT_EQ(v.dump(), R"({"a":{"b":[1,2]},"s":"text"})");

  // Typed getters of another kind are empty, never an error.
  EXPECT_EQ(v["s"].as_bool(), std::nullopt);
  EXPECT_EQ(v["a"].as_string(), std::nullopt);
  EXPECT_EQ(v["missing"].as_double(), std::nullopt);
  EXPECT_EQ(v.value("s", "fallback"), "text");
  EXPECT_EQ(v.value("a", "fallback"), "fallback");
  EXPECT_EQ(v.value("missing", true), true);

  // A mutable lookup inserts, in key order.
  Value m = v;
  m["0"] = nullptr;
  m["a"]["c"] = true;
  EXPECT_EQ(m.dump(), R"({"0":null,"a":{"b":[1,2],"c":true},"s":"text"})");
  EXPECT_TRUE(m.erase("0"));
  EXPECT_FALSE(m.erase("0"));
}

TEST(JsonValue, InitializerListsMakeObjectsOfKeyedPairs) {
  const Value v = {{"b", 1}, {"a", {{"nested", Value::array({1, "x"})}}}, {"list", {1, 2, 3}}, {"pairs", Value::array({{"k", 1}})}};
  EXPECT_EQ(v.dump(), R"({"a":{"nested":[1,"x"]},"b":1,"list":[1,2,3],"pairs":[["k",1]]})");
  EXPECT_EQ(Value({1, "two"}).dump(), R"([1,"two"])");
  EXPECT_EQ(Value::array().dump(), "[]");
  EXPECT_EQ(Value::object().dump(), "{}");
  Value list;
  list.push_back(1);
  list.emplace_back("two");
  EXPECT_EQ(list.dump(), R"([1,"two"])");
}

TEST(JsonValue, WrittenTextIsAlwaysWellFormedUtf8) {
  // Ill-formed sequences become U+FFFD, so the text reaches a page or a parser intact.
  const Value bad = {{"k\xFF", "a\xC3(b\xED\xA0\x80"}};
  EXPECT_EQ(bad.dump(), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  // The ASCII form is also a script literal: U+2028 cannot end a line inside it.
  const Value text = {{"\xC3\xA9", "\xE2\x80\xA8 \xF0\x9F\x98\x80 \x01\x7F~"}};
  EXPECT_EQ(text.dump(Value::Dump::ascii), R"({"\u00e9":"\u2028 \ud83d\ude00 \u0001\u007f~"})");
  EXPECT_EQ(Value::parse(text.dump(Value::Dump::ascii)).value(), text);
  EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).dump(), "null");
}

}  // namespace
}  // namespace ovx::base::json
