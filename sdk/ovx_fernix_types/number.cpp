/*
 * Converts numbers to text, text to numbers, and numbers to narrower types, and writes the
 * diagnostic texts of documents and error metadata. Formatting goes through the primitive_text
 * overloads, which build the text in a local buffer and copy it into a PrimitiveText. Parsing
 * checks the grammar itself before it converts, so malformed input becomes a PrimitiveTextError
 * instead of a partial result. number_to refuses a conversion that might lose information and
 * reports the offending value in a TryFromNumberError, while to_f64_lossy rounds instead.
 */
#include "sdk/ovx_fernix_types/number.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "platform/base/ascii.hpp"

namespace ovx_fernix_types {

// Integers beyond 2^53 in magnitude may round to a neighbouring double: 9007199254740993 becomes
// 9007199254740992. Use number_to<double> where that must be an error.
double Number::to_f64_lossy() const {
  switch (kind()) {
    case Kind::pos_int: return static_cast<double>(as_pos_int());
    case Kind::neg_int: return static_cast<double>(as_neg_int());
    case Kind::float_: return as_float();
  }
  return 0;
}

WriteResult Number::write_diagnostic(DiagnosticWriter& w) const {
  switch (kind()) {
    case Kind::pos_int: return w.tuple("PosInt").value(as_pos_int()).finish();
    case Kind::neg_int: return w.tuple("NegInt").value(as_neg_int()).finish();
    case Kind::float_: return w.tuple("Float").value(as_float()).finish();
  }
  return {};
}

// Precondition: the text fits in m_buf, as no length is compared here. The callers in this file
// pass at most 32 characters, the size of the buffer in float_text.
PrimitiveText::PrimitiveText(std::string_view text) : m_len(text.size()) {
  std::memcpy(m_buf, text.data(), text.size());
}

namespace {

template <class I>
PrimitiveText integer_text(I v) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars cannot run out of room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return PrimitiveText(std::string_view(buf, static_cast<size_t>(end - buf)));
}

// Picks plain or exponent notation by the position of the decimal point. It is a template so that
// the shortest digits are found for the type itself: 0.1f prints as 0.1, whereas widening it to
// double first would print 0.10000000149011612.
template <class F>
PrimitiveText float_text(F v) {
  if (std::isnan(v)) return PrimitiveText("NaN");
  if (std::isinf(v)) return PrimitiveText(v > 0 ? "Infinity" : "-Infinity");
  char out[32];
  size_t len = 0;
  auto put = [&](char c) { out[len++] = c; };
  // signbit is used because negative zero does not compare below zero; it prints as -0.0. The
  // digits are later taken from the absolute value, so the sign is written only here.
  if (std::signbit(v)) put('-');
  if (v == 0) {
    put('0'), put('.'), put('0');
    return PrimitiveText(std::string_view(out, len));
  }
  // Shortest round-trip digits d1.d2...dn and exponent e, so value = 0.d1..dn x 10^(e+1).
  char sci[40];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific);
  std::string_view s(sci, static_cast<size_t>(end - sci));
  size_t e_pos = s.find('e');
  char digits[20];
  int n = 0;
  // Collects the digits without the point; a double needs at most 17. For 1234.5 the text is
  // 1.2345e+03, which gives the digits 12345 and n = 5.
  for (char c : s.substr(0, e_pos))
    if (c != '.') digits[n++] = c;
  int exponent = 0;
  // from_chars rejects a leading plus sign, so "+" is skipped together with the "e", while a minus
  // sign is left for it to read.
  std::from_chars(s.data() + e_pos + (s[e_pos + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  // k is the number of digits that stand before the decimal point; zero or less means that zeros
  // follow the point first. For 1234.5 the exponent is 3 and k is 4.
  int k = exponent + 1;
  // Whole numbers: pad with zeros up to the point and add ".0". 1500 has the digits 15 and k = 4,
  // which gives 1500.0. The limit makes 1e15 (k = 16) the last power of ten written in full; the
  // next one prints as 1e16.
  if (n <= k && k <= 16) {
    for (int i = 0; i < n; ++i) put(digits[i]);
    for (int i = n; i < k; ++i) put('0');
    put('.'), put('0');
  } else if (0 < k && k <= 16) {
    // Here the point falls inside the digits, since k < n: 12345 with k = 4 becomes 1234.5.
    for (int i = 0; i < n; ++i) {
      if (i == k) put('.');
      put(digits[i]);
    }
  } else if (-5 < k && k <= 0) {
    // Small fractions: 0.00012 has the digits 12 and k = -3, so three zeros follow the point.
    // 0.00001 (k = -4) is still written this way, while 0.000001 prints as 1e-6.
    put('0'), put('.');
    for (int i = 0; i < -k; ++i) put('0');
    for (int i = 0; i < n; ++i) put(digits[i]);
  } else {
    put(digits[0]);
    if (n > 1) {
      put('.');
      for (int i = 1; i < n; ++i) put(digits[i]);
    }
    put('e');
    // The exponent counts from after the first digit, hence k - 1. Integer to_chars adds neither a
    // plus sign nor padding, so the result is 1.5e20, not 1.5e+20.
    auto [e_end, e_ec] = std::to_chars(out + len, out + sizeof out, k - 1);
    len = static_cast<size_t>(e_end - out);
  }
  return PrimitiveText(std::string_view(out, len));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The standard decimal floating-point grammar, checked before conversion so that the C library's
// extensions (hexadecimal floats, "nan(...)") are never accepted.
bool is_decimal_float(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string_view rest = t.substr(i);
  using ovx::base::eq_ignore_ascii_case;
  // The words are compared after the optional sign and without regard to case, so "-INF" and
  // "+nan" pass.
  if (eq_ignore_ascii_case(rest, "inf") || eq_ignore_ascii_case(rest, "infinity") || eq_ignore_ascii_case(rest, "nan")) {
    return true;
  }
  // Digits on both sides of the point share one count, so "5." and ".5" are accepted but "." alone
  // is not.
  size_t mantissa_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++mantissa_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Anything left over, trailing spaces included, rejects the text. parse_f64 relies on this: it
  // passes strtod_l no end pointer and would not notice an early stop.
  return i == t.size();
}

// Created on first use and then shared by all calls for the life of the process. Parsing with it
// keeps "." as the decimal point whatever locale the program has set.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

PrimitiveText primitive_text(bool v) { return PrimitiveText(v ? "true" : "false"); }
PrimitiveText primitive_text(int8_t v) { return integer_text(v); }
PrimitiveText primitive_text(int16_t v) { return integer_text(v); }
PrimitiveText primitive_text(int32_t v) { return integer_text(v); }
PrimitiveText primitive_text(int64_t v) { return integer_text(v); }
PrimitiveText primitive_text(uint64_t v) { return integer_text(v); }
PrimitiveText primitive_text(float v) { return float_text(v); }
PrimitiveText primitive_text(double v) { return float_text(v); }
// The stored kind decides the form: a positive integer 1 gives "1", a float 1 gives "1.0".
PrimitiveText primitive_text(const Number& v) {
  switch (v.kind()) {
    case Number::Kind::pos_int: return primitive_text(v.as_pos_int());
    case Number::Kind::neg_int: return primitive_text(v.as_neg_int());
    case Number::Kind::float_: return primitive_text(v.as_float());
  }
  return {};
}

void PrimitiveTextError::display(std::string& out) const {
  out += "failed to parse input as ";
  out += m_type;
}

WriteResult PrimitiveTextError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("PrimitiveParseError").field("output_type", m_type).finish();
}

std::expected<double, PrimitiveTextError> parse_f64(std::string_view text) {
  // These are the spellings that float_text writes for the special values, so its output parses
  // back. Other spellings, such as "inf", go through the grammar check.
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (!is_decimal_float(text)) return std::unexpected(PrimitiveTextError("f64"));
  std::string copy(text);  // strtod needs a terminator
  // strtod_l rounds to nearest and saturates to infinity or zero, unlike from_chars, which
  // reports out-of-range without a value.
  return strtod_l(copy.c_str(), nullptr, c_locale());
}

// Accepts one optional sign followed by decimal digits only; empty text, a lone sign and spaces
// are errors. Leading zeros are allowed in any number.
std::expected<int32_t, PrimitiveTextError> parse_i32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected(PrimitiveTextError("i32"));
  int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::unexpected(PrimitiveTextError("i32"));
    value = value * 10 + (c - '0');
    // Checking after every digit keeps the 64-bit accumulator from overflowing on long input. The
    // bound is 2^31, one above the int32_t maximum, so that the digits of -2147483648 get through;
    // without a minus sign the check after the loop refuses that value.
    if (value > int64_t{1} << 31) return std::unexpected(PrimitiveTextError("i32"));
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::unexpected(PrimitiveTextError("i32"));
  return static_cast<int32_t>(value);
}

namespace {
// The display form of a float: shortest round-trip digits, never an exponent, no ".0" for whole
// numbers (the diagnostic form keeps it).
void append_float_display(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
  } else {
    // Fixed notation can be long: the largest doubles have 309 digits before the point and the
    // smallest need over 320 characters, so 400 is enough for any finite value.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, static_cast<size_t>(end - buf));
  }
}
}  // namespace

// The kind decides which of u64, i64 and f64 holds the refused value; the others carry zero when
// number_to made the error. The integer range text names no value.
void TryFromNumberError::display(std::string& out) const {
  switch (kind) {
    case Kind::outside_integer_range: out += "integer too large"; return;
    case Kind::u64_to_float_lossy_conversion:
      out += "cannot convert " + std::to_string(u64) + "u64 into a floating point type without precision loss";
      return;
    case Kind::i64_to_float_lossy_conversion:
      out += "cannot convert " + std::to_string(i64) + "i64 into a floating point type without precision loss";
      return;
    case Kind::f64_to_f32_lossy_conversion:
      out += "will not attempt to convert ";
      append_float_display(out, f64);
      out += "f64 into a f32";
      return;
    case Kind::float_to_integer_lossy_conversion:
      out += "cannot convert floating point number ";
      append_float_display(out, f64);
      out += " into an integer";
      return;
    case Kind::negative_to_unsigned_lossy_conversion:
      out += "cannot convert negative integer " + std::to_string(i64) + " into an unsigned integer type";
      return;
  }
}

WriteResult TryFromNumberError::write_diagnostic(DiagnosticWriter& w) const {
  auto record = w.record("TryFromNumberError");
  return record
      .field_with("kind",
                  [&](DiagnosticWriter& w2) -> WriteResult {
                    switch (kind) {
                      case Kind::outside_integer_range:
                        // Verbatim keeps this fixed text free of quotes; the refused number is not
                        // shown for this kind.
                        return w2.tuple("OutsideIntegerRange").value(Verbatim{"TryFromIntError(())"}).finish();
                      case Kind::u64_to_float_lossy_conversion:
                        return w2.tuple("U64ToFloatLossyConversion").value(u64).finish();
                      case Kind::i64_to_float_lossy_conversion:
                        return w2.tuple("I64ToFloatLossyConversion").value(i64).finish();
                      case Kind::f64_to_f32_lossy_conversion:
                        return w2.tuple("F64ToF32LossyConversion").value(f64).finish();
                      case Kind::float_to_integer_lossy_conversion:
                        return w2.tuple("FloatToIntegerLossyConversion").value(f64).finish();
                      case Kind::negative_to_unsigned_lossy_conversion:
                        return w2.tuple("NegativeToUnsignedLossyConversion").value(i64).finish();
                    }
                    return {};
                  })
      .finish();
}

// Integers convert to an integer type when they are in range and to a floating type when their
// magnitude is within the exact range. Floats never convert to an integer or to float, whatever
// their value.
template <class T>
std::expected<T, TryFromNumberError> number_to(const Number& n) {
  using K = TryFromNumberError::Kind;
  auto fail = [](K k, uint64_t u, int64_t i, double f) { return std::unexpected(TryFromNumberError(k, u, i, f)); };
  if constexpr (std::is_integral_v<T>) {
    switch (n.kind()) {
      case Number::Kind::pos_int:
        if (n.as_pos_int() > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return fail(K::outside_integer_range, n.as_pos_int(), 0, 0);
        return static_cast<T>(n.as_pos_int());
      case Number::Kind::neg_int: {
        int64_t v = n.as_neg_int();
        // Tested before the range so that -1 to uint8_t is reported as a negative value; it also
        // makes the cast to uint64_t below sound, as v is then zero or more.
        if (std::is_unsigned_v<T> && v < 0) return fail(K::negative_to_unsigned_lossy_conversion, 0, v, 0);
        if constexpr (std::is_signed_v<T>) {
          if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            return fail(K::outside_integer_range, 0, v, 0);
        } else {
          if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return fail(K::outside_integer_range, 0, v, 0);
        }
        return static_cast<T>(v);
      }
      case Number::Kind::float_:
        // Even a whole value such as 2.0 is refused.
        return fail(K::float_to_integer_lossy_conversion, 0, 0, n.as_float());
    }
  } else {
    constexpr int mantissa = std::numeric_limits<T>::digits;  // 24 or 53
    // Up to this magnitude every integer has an exact representation: 2^24 for float, 2^53 for
    // double. For float, 16777216 passes and 16777217 fails. Larger values are refused even when
    // they happen to be exact, such as 2^25.
    constexpr uint64_t exact = uint64_t{1} << mantissa;
    switch (n.kind()) {
      case Number::Kind::pos_int:
        if (n.as_pos_int() > exact) return fail(K::u64_to_float_lossy_conversion, n.as_pos_int(), 0, 0);
        return static_cast<T>(n.as_pos_int());
      case Number::Kind::neg_int: {
        int64_t v = n.as_neg_int();
        // Negating in unsigned arithmetic avoids overflow for the lowest int64_t, whose magnitude
        // 2^63 has no signed counterpart.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (magnitude > exact) return fail(K::i64_to_float_lossy_conversion, 0, v, 0);
        return static_cast<T>(v);
      }
      case Number::Kind::float_:
        if constexpr (std::is_same_v<T, float>) return fail(K::f64_to_f32_lossy_conversion, 0, 0, n.as_float());
        else return n.as_float();
    }
  }
  // Reached only if kind() returns something outside its enumerators.
  return fail(K::outside_integer_range, 0, 0, 0);
}

// The template's body lives in this source file, so a target type used from another one must be
// instantiated here or the program will not link.
template std::expected<uint8_t, TryFromNumberError> number_to<uint8_t>(const Number&);
template std::expected<uint16_t, TryFromNumberError> number_to<uint16_t>(const Number&);
template std::expected<uint32_t, TryFromNumberError> number_to<uint32_t>(const Number&);
template std::expected<uint64_t, TryFromNumberError> number_to<uint64_t>(const Number&);
template std::expected<int8_t, TryFromNumberError> number_to<int8_t>(const Number&);
template std::expected<int16_t, TryFromNumberError> number_to<int16_t>(const Number&);
template std::expected<int32_t, TryFromNumberError> number_to<int32_t>(const Number&);
template std::expected<int64_t, TryFromNumberError> number_to<int64_t>(const Number&);
template std::expected<float, TryFromNumberError> number_to<float>(const Number&);
template std::expected<double, TryFromNumberError> number_to<double>(const Number&);

// Each alternative except null is wrapped in its name, and containers come back here through
// write_value for their elements. The integer 5 prints as Number(PosInt(5)), since Number adds its
// own kind.
WriteResult Document::write_diagnostic(DiagnosticWriter& w) const {
  return std::visit(
      [&](const auto& v) -> WriteResult {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Object>) return w.tuple("Object").value(v).finish();
        else if constexpr (std::is_same_v<T, Array>) return w.tuple("Array").value(v).finish();
        else if constexpr (std::is_same_v<T, Number>) return w.tuple("Number").value(v).finish();
        else if constexpr (std::is_same_v<T, std::string>) return w.tuple("String").value(v).finish();
        else if constexpr (std::is_same_v<T, bool>) return w.tuple("Bool").value(v).finish();
        else return w.write("Null");
      },
      m_value);
}

ErrorMetadataBuilder& ErrorMetadataBuilder::custom(std::string_view key, std::string value) {
  if (!m_meta.m_extras) m_meta.m_extras.emplace();
  // A repeated key replaces the value in place, so keys stay unique and keep the order in which
  // they were first added.
  for (auto& [k, v] : *m_meta.m_extras) {
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  }
  m_meta.m_extras->emplace_back(std::string(key), std::move(value));
  return *this;
}

// The returned view points into the stored string, so it must not outlive this object. An empty
// stored value is still returned; nullopt means the key is absent.
std::optional<std::string_view> ErrorMetadata::extra(std::string_view key) const {
  if (!m_extras) return std::nullopt;
  for (const auto& [k, v] : *m_extras)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

WriteResult ErrorMetadata::write_diagnostic(DiagnosticWriter& w) const {
  // Unset parts are left out, and extras appear as fields beside code and message, not in a nested
  // map. The builder remembers a refused append, so checking finish() alone is enough.
  RecordBuilder r = w.record("Error");
  if (m_code) r.field("code", *m_code);
  if (m_message) r.field("message", *m_message);
  if (m_extras)
    for (const auto& [k, v] : *m_extras) r.field(k, v);
  return r.finish();
}

}  // namespace ovx_fernix_types
