/*
 * Covers the conversions between numbers and text and between number types, then the texts of
 * documents, error metadata and build errors. Printing picks the shortest digits that read back as
 * the same value, and parsing must accept the whole text or fail. Conversions between number types
 * refuse a change that would lose information and say why through an error kind. The remaining
 * tests compare complete output strings, so a reworded message shows up as a failure.
 */
#include "sdk/ovx_fernix_types/number.hpp"

#include "sdk/ovx_fernix_types/build_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovx_fernix_types {
namespace {

TEST(PrimitiveText, FloatLayouts) {
  struct Case {
    std::string_view name;
    double value;
    std::string_view want;
  };
  // Plain notation covers magnitudes from 1e-5 up to but not including 1e16, and values outside
  // that go to exponent form: 1e15 prints all its digits, while 1e16 and 1e-6 do not. Whole values
  // in plain form keep ".0", the exponent form has no plus sign, and negative zero keeps its sign.
  const Case cases[] = {
      {"zero", 0.0, "0.0"},
      {"negative zero", -0.0, "-0.0"},
      {"one", 1.0, "1.0"},
      {"16-digit integer", 1e15, "1000000000000000.0"},
      {"17 digits switch to exponent", 1e16, "1e16"},
      {"decimal", 1.5, "1.5"},
      {"two decimals", 123.25, "123.25"},
      {"point one", 0.1, "0.1"},
      {"small plain", 1e-5, "0.00001"},
      {"small plain with digits", 1.5e-5, "0.000015"},
      {"small exponent", 1e-6, "1e-6"},
      {"exponent with digits", 1.25e-7, "1.25e-7"},
      {"large with digits", 1.5e300, "1.5e300"},
      {"negative", -2.5, "-2.5"},
      {"max", std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {"denormal", 5e-324, "5e-324"},
      {"nan", std::nan(""), "NaN"},
      {"infinity", std::numeric_limits<double>::infinity(), "Infinity"},
      {"negative infinity", -std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(primitive_text(c.value).view(), c.want);
  }
  // The digits are chosen for the float's own width. Widened to double first, 0.1f would print as
  // 0.10000000149011612.
  EXPECT_EQ(primitive_text(0.1f).view(), "0.1");
  EXPECT_EQ(primitive_text(int8_t{-128}).view(), "-128");
  // The smallest value has no positive counterpart in its type, so code that negates first and
  // then prints the digits would overflow here.
  EXPECT_EQ(primitive_text(std::numeric_limits<int64_t>::min()).view(), "-9223372036854775808");
  EXPECT_EQ(primitive_text(std::numeric_limits<uint64_t>::max()).view(), "18446744073709551615");
  EXPECT_EQ(primitive_text(true).view(), "true");
}

TEST(PrimitiveParse, F64AndI32) {
  // The names for infinity and not-a-number are accepted in any letter case, and infinity may
  // carry a sign.
  EXPECT_TRUE(std::isinf(*parse_f64("Infinity")));
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_LT(*parse_f64("-Infinity"), 0);
  EXPECT_TRUE(std::isinf(*parse_f64("+INF")));
  EXPECT_TRUE(std::isnan(*parse_f64("nan")));
  // Out-of-range exponents are not errors: too large gives infinity and too small gives zero.
  // Negative zero equals 0.0, so the next check does not look at the sign.
  EXPECT_EQ(*parse_f64("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*parse_f64("-1e-999"), 0.0);
  EXPECT_EQ(*parse_f64(".5"), 0.5);
  EXPECT_EQ(*parse_f64("1."), 1.0);
  // Some of these, such as the hex float and "nan(1)", are forms the C library's strtod accepts,
  // so handing the text straight to it would let them through. Others have a valid start with
  // something left over, like "1.5 " with its trailing blank.
  for (std::string_view bad : {"", "0x1p3", "1e", ".", "nan(1)", "1.5 ", "--1", "infinit"}) {
    SCOPED_TRACE(bad);
    auto r = parse_f64(bad);
    // Stops the test here if parsing succeeded, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().output_type(), "f64");
  }
  EXPECT_EQ(*parse_i32("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(*parse_i32("+7"), 7);
  // The first and last entries are one step outside the 32-bit range on either side.
  for (std::string_view bad : {"2147483648", "+", "", "1a", " 1", "-2147483649"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_i32(bad));
  }
}

TEST(NumberConversions, ReportTheirKinds) {
  using K = TryFromNumberError::Kind;
  EXPECT_EQ(*number_to<uint8_t>(Number::pos_int(255)), 255);
  EXPECT_EQ(number_to<uint8_t>(Number::pos_int(256)).error().kind, K::outside_integer_range);
  // A negative value for an unsigned target has its own kind, apart from the range error that 256
  // gives for an 8-bit target.
  EXPECT_EQ(number_to<uint32_t>(Number::neg_int(-1)).error().kind, K::negative_to_unsigned_lossy_conversion);
  EXPECT_EQ(number_to<int8_t>(Number::neg_int(-129)).error().kind, K::outside_integer_range);
  EXPECT_EQ(number_to<int64_t>(Number::float_(1.5)).error().to_string(),
            "cannot convert floating point number 1.5 into an integer");
  // A double has 53 bits of precision, so 2^53 + 1 (9007199254740993) is the first whole number it
  // cannot hold. It is refused instead of being rounded to its neighbour.
  EXPECT_EQ(number_to<double>(Number::pos_int((uint64_t{1} << 53) + 1)).error().to_string(),
            "cannot convert 9007199254740993u64 into a floating point type without precision loss");
  // Refused by type and not by value: 1.0 would fit a float exactly. The next check does the same
  // for 2.0 and an integer target.
  EXPECT_EQ(number_to<float>(Number::float_(1.0)).error().to_string(), "will not attempt to convert 1f64 into a f32");
  EXPECT_EQ(number_to<uint64_t>(Number::float_(2.0)).error().to_string(), "cannot convert floating point number 2 into an integer");
  EXPECT_EQ(*number_to<double>(Number::neg_int(-3)), -3.0);
}

TEST(DocumentAndMetadata, DiagnosticTexts) {
  Document d(Document::Object{{"a", Document(Document::Array{Document(Number::pos_int(1)), Document(true), Document()})},
                              {"s", Document::from_text("x")}});
  EXPECT_EQ(diagnostic_text(d),
            "Object({\"a\": Array([Number(PosInt(1)), Bool(true), Null]), \"s\": String(\"x\")})");

  auto only_message = ErrorMetadata::builder().message("m").build();
  EXPECT_EQ(diagnostic_text(only_message), "Error { message: \"m\" }");
  // A custom entry set twice keeps the later value. Fields that were not set are left out of the
  // text, so metadata with nothing in it prints just "Error".
  auto full = ErrorMetadata::builder().code("C").custom("ovx_request_id", "1").custom("ovx_request_id", "2").build();
  EXPECT_EQ(diagnostic_text(full), "Error { code: \"C\", ovx_request_id: \"2\" }");
  EXPECT_EQ(diagnostic_text(ErrorMetadata::builder().build()), "Error");
}

TEST(BuildError, Texts) {
  EXPECT_EQ(BuildError::missing_field("RoleQrn", "it is required").to_string(), "RoleQrn was missing: it is required");
  EXPECT_EQ(BuildError::invalid_field("DurationSeconds", "too long").to_string(),
            "invalid field in input: DurationSeconds (details: too long)");
  auto unknown = BuildError::serialization_error(SerializationError::cannot_serialize_unknown_variant("Choice"));
  // The chain text is needed because the build error's own text stops at "failed to serialize
  // input"; the rest comes from its source.
  EXPECT_EQ(error_chain_text(unknown),
            "failed to serialize input: Cannot serialize `Choice::Unknown`. Unknown union variants cannot be serialized. "
            "This can occur when round-tripping a response from the server that was not recognized by the SDK. Consider "
            "upgrading to the latest version of the SDK.");
  auto timestamp = SerializationError::date_time_format_error(DateTimeFormatError("x"));
  EXPECT_EQ(error_chain_text(timestamp),
            "failed to serialize timestamp: date-time cannot be formatted since it is out of range: x");
  // The wrapped message "m" does not appear in the error's own text.
  EXPECT_EQ(BuildError::other(message_error("m")).to_string(), "error during request construction");
}

}  // namespace
}  // namespace ovx_fernix_types
