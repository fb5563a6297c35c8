// Numbers, documents and error metadata shared by the wire protocols: `Number` (the numeric value of
// JSON bodies and query parameters), the primitive text encoder and parsers, `Document`,
// `ErrorMetadata` and the errors of building a request from an operation's input.
// Plain values; no threads, no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/ovx_fernix_types/diagnostic.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {

// One of PosInt (unsigned 64-bit), NegInt (signed 64-bit) or Float (double), in this order.
class Number {
 public:
  enum class Kind { pos_int, neg_int, float_ };

  static Number pos_int(uint64_t v) { return Number(v); }
  static Number neg_int(int64_t v) { return Number(v); }
  static Number float_(double v) { return Number(v); }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_value.index()); }
  [[nodiscard]] uint64_t as_pos_int() const { return std::get<0>(m_value); }
  [[nodiscard]] int64_t as_neg_int() const { return std::get<1>(m_value); }
  [[nodiscard]] double as_float() const { return std::get<2>(m_value); }
  // The value as a double, whatever the kind (may round).
  [[nodiscard]] double to_f64_lossy() const;

  bool operator==(const Number&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  explicit Number(uint64_t v) : m_value(std::in_place_index<0>, v) {}
  explicit Number(int64_t v) : m_value(std::in_place_index<1>, v) {}
  explicit Number(double v) : m_value(std::in_place_index<2>, v) {}
  std::variant<uint64_t, int64_t, double> m_value;
};
using NumberValue = Number;

// The text of a primitive for query strings and JSON bodies. Small enough to live on the stack.
class PrimitiveText {
 public:
  PrimitiveText() = default;
  explicit PrimitiveText(std::string_view text);
  [[nodiscard]] std::string_view view() const { return {m_buf, m_len}; }
  operator std::string_view() const { return view(); }

 private:
  char m_buf[32] = {};
  size_t m_len = 0;
};

// "true"/"false"; decimal integers; floats as "NaN", "Infinity", "-Infinity" or the shortest
// round-trip digits laid out by the decimal point's position k (value = 0.d1..dn x 10^k):
// 0.0; an integer up to 16 digits with ".0"; plain decimals for -5 < k <= 16; otherwise d.ddde-x.
PrimitiveText primitive_text(bool v);
PrimitiveText primitive_text(int8_t v);
PrimitiveText primitive_text(int16_t v);
PrimitiveText primitive_text(int32_t v);
PrimitiveText primitive_text(int64_t v);
PrimitiveText primitive_text(uint64_t v);
PrimitiveText primitive_text(float v);
PrimitiveText primitive_text(double v);
PrimitiveText primitive_text(const Number& v);
// The name the wire encoders use for the same operation.
template <class T>
PrimitiveText encode_primitive(T v) {
  return primitive_text(v);
}

// A response text that does not parse as the named primitive ("f64", "i32").
class PrimitiveTextError final : public StdError {
 public:
  explicit PrimitiveTextError(std::string_view output_type) : m_type(output_type) {}
  [[nodiscard]] std::string_view output_type() const { return m_type; }
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string_view m_type;
};

// "NaN", "Infinity" and "-Infinity" exactly; otherwise the standard decimal syntax (sign, digits,
// fraction, exponent; inf, infinity and nan in any case), out-of-range magnitudes becoming
// infinite or zero. Never reads hexadecimal floats and never depends on the process locale.
[[nodiscard]] std::expected<double, PrimitiveTextError> parse_f64(std::string_view text);
// An optional sign and decimal digits within the signed 32-bit range.
[[nodiscard]] std::expected<int32_t, PrimitiveTextError> parse_i32(std::string_view text);

// A failed conversion of a `Number` into a fixed-width type.
class TryFromNumberError final : public StdError {
 public:
  enum class Kind {
    outside_integer_range,                  // the value does not fit the integer type
    u64_to_float_lossy_conversion,          // `u64` holds the value
    i64_to_float_lossy_conversion,          // `i64` holds the value
    f64_to_f32_lossy_conversion,            // `f64` holds the value
    float_to_integer_lossy_conversion,      // `f64` holds the value
    negative_to_unsigned_lossy_conversion,  // `i64` holds the value
  };
  TryFromNumberError(Kind kind, uint64_t u64, int64_t i64, double f64)
      : kind(kind), u64(u64), i64(i64), f64(f64) {}
  Kind kind;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  double f64 = 0;
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
};

template <class T>
[[nodiscard]] std::expected<T, TryFromNumberError> number_to(const Number& n);

// Open-ended JSON-like data: Object, Array, Number, String, Bool, Null, in this order.
class Document {
 public:
  using Object = std::map<std::string, Document>;
  using Array = std::vector<Document>;
  struct Null {
    bool operator==(const Null&) const = default;
  };

  Document() : m_value(Null{}) {}
  Document(Object v) : m_value(std::move(v)) {}
  Document(Array v) : m_value(std::move(v)) {}
  Document(Number v) : m_value(v) {}
  Document(std::string v) : m_value(std::move(v)) {}
  Document(bool v) : m_value(v) {}
  static Document from_text(std::string_view text) { return Document(std::string(text)); }

  [[nodiscard]] const auto& value() const { return m_value; }
  bool operator==(const Document&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  std::variant<Object, Array, Number, std::string, bool, Null> m_value;
};

// A service error's code, message and extra fields. Extras keep insertion order by key.
class ErrorMetadataBuilder;
class ErrorMetadata {
 public:
  static ErrorMetadataBuilder builder();

  [[nodiscard]] const std::optional<std::string>& code() const { return m_code; }
  [[nodiscard]] const std::optional<std::string>& message() const { return m_message; }
  // The extra value of `key`, if any.
  [[nodiscard]] std::optional<std::string_view> extra(std::string_view key) const;
  [[nodiscard]] const auto& extras() const { return m_extras; }
  // Structure "Error" with code and message when present, then one field per extra.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class ErrorMetadataBuilder;
  std::optional<std::string> m_code;
  std::optional<std::string> m_message;
  std::optional<std::vector<std::pair<std::string, std::string>>> m_extras;
};

class ErrorMetadataBuilder {
 public:
  ErrorMetadataBuilder& code(std::string v) {
    m_meta.m_code = std::move(v);
    return *this;
  }
  ErrorMetadataBuilder& message(std::string v) {
    m_meta.m_message = std::move(v);
    return *this;
  }
  // Creates the extras map when absent; replaces an earlier value of the key.
  ErrorMetadataBuilder& custom(std::string_view key, std::string value);
  [[nodiscard]] bool has_extras() const { return m_meta.m_extras.has_value(); }
  [[nodiscard]] ErrorMetadata build() const { return m_meta; }

 private:
  ErrorMetadata m_meta;
};

inline ErrorMetadataBuilder ErrorMetadata::builder() { return {}; }

}  // namespace ovx_fernix_types
