// A parsed JSON value: null, boolean, number, string, array or object. The one document type of
// the platform and the application, read with the exact diagnostics of `Reader` and written
// through `Writer`. Not thread-safe; a value shared between threads is only read.
//
// Objects keep their keys in ascending byte order, one member per key (a repeated key in a text
// keeps its later value), so a written object always lists its keys sorted. Numbers keep their
// kind: a negative integer is signed, a non-negative one unsigned, anything with a fraction or
// exponent (or beyond 64 bits) floating point; equality compares numbers by their value.
//
// Nothing throws. Lookups on a const value never insert: a missing member or element reads as
// null. Typed getters return an empty optional for a value of another kind or out of range.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/json_reader.hpp"

namespace ovx::base::json {

struct Member;
class Writer;

class Value {
 public:
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  using Array = std::vector<Value>;
  // Sorted by key, keys unique.
  using Object = std::vector<Member>;

  // Defined below Member: the variant's special members need every alternative complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T n);
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(const std::vector<std::string>& texts);
  // An object when every element is a two-element array whose first element is a string
  // ({{"key", 1}, {"other", "x"}}), else an array of the elements. `array` always makes an array.
  Value(std::initializer_list<Value> elements);

  static Value array(std::initializer_list<Value> elements = {});
  static Value object();
  // The text as one value, or the reader's error ("expected value at line 1 column 1"). Nesting
  // deeper than 127 arrays or objects is "recursion limit exceeded".
  [[nodiscard]] static Result<Value> parse(std::string_view text);

  Kind kind() const { return static_cast<Kind>(m_data.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_boolean() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::integer || kind() == Kind::unsigned_integer || is_number_float(); }
  bool is_number_integer() const { return kind() == Kind::integer || kind() == Kind::unsigned_integer; }
  bool is_number_unsigned() const { return kind() == Kind::unsigned_integer; }
  bool is_number_float() const { return kind() == Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  std::optional<bool> as_bool() const;
  // The text of a string; it lives as long as the value is not changed.
  std::optional<std::string_view> as_string() const;
  // An integer that `T` holds exactly; floating point never converts.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  std::optional<T> as_integer() const;
  // Any number, integers rounded to the nearest double.
  std::optional<double> as_double() const;
  // The string's own storage, for moving it out or keeping a reference; null for other kinds.
  const std::string* string_if() const { return std::get_if<std::string>(&m_data); }
  std::string* string_if() { return std::get_if<std::string>(&m_data); }
  const Array* array_if() const { return std::get_if<Array>(&m_data); }
  const Object* object_if() const { return std::get_if<Object>(&m_data); }

  // Elements of an array, members of an object; 0 for null, 1 for other kinds.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Object members. The const forms read a missing member (or any member of a non-object) as
  // null. The non-const `operator[]` turns null into an empty object and inserts a null member
  // when the key is new; on any other non-object it is a bug and stops the process.
  const Value& operator[](std::string_view key) const;
  Value& operator[](std::string_view key);
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  Value& operator[](const char* key) { return (*this)[std::string_view(key)]; }
  // The const lookup, also on a mutable value: never inserts.
  const Value& at(std::string_view key) const { return (*this)[key]; }
  const Value& at(size_t index) const { return (*this)[index]; }
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Removes a member; returns whether there was one.
  bool erase(std::string_view key);
  // The member's value when it has the fallback's kind (every number counting as one kind), else
  // the fallback.
  std::string value(std::string_view key, std::string_view fallback) const;
  std::string value(std::string_view key, const char* fallback) const { return value(key, std::string_view(fallback)); }
  bool value(std::string_view key, bool fallback) const;
  int64_t value(std::string_view key, int64_t fallback) const;
  int64_t value(std::string_view key, int fallback) const { return value(key, int64_t{fallback}); }
  Value value(std::string_view key, const Value& fallback) const;

  // Array elements. The const form reads a missing element as null; the non-const one requires
  // an array and an index in range.
  const Value& operator[](size_t index) const;
  Value& operator[](size_t index);
  const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }
  Value& operator[](int index) { return (*this)[static_cast<size_t>(index)]; }
  // Appends to an array; null becomes an empty array first. Any other kind is a bug.
  void push_back(Value element);
  template <class... A>
  Value& emplace_back(A&&... args) {
    push_back(Value(std::forward<A>(args)...));
    return array_elements().back();
  }

  // An array iterates over its elements; every other kind is an empty range (an object's members
  // are `items()`).
  const Value* begin() const;
  const Value* end() const;
  Value* begin();
  Value* end();
  // The members of an object in key order; empty for every other kind.
  const Object& items() const;

  enum class Dump {
    compact,
    // DEL and every non-ASCII character as \u escapes: the text is then also a valid script
    // literal.
    ascii,
  };
  // Compact text. Strings that are not well-formed UTF-8 are written with every ill-formed
  // sequence replaced by U+FFFD; non-finite floats as null.
  std::string dump(Dump style = Dump::compact) const;
  // The compact text appended to wiping storage, for values that carry secrets.
  void dump_into(SecretString& out) const;
  void write(Writer& writer) const;
  // Overwrites every string in the value (member values and elements, nested ones included) with
  // zeros, before a value that carried secrets is dropped. Keys and the shape stay.
  void wipe_texts();

  friend bool operator==(const Value& a, const Value& b);

 private:
  Array& array_elements();
  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object> m_data;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : m_data(b) {}
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
Value::Value(T n) {
  if constexpr (std::is_signed_v<T>) {
    m_data = static_cast<int64_t>(n);
  } else {
    m_data = static_cast<uint64_t>(n);
  }
}
inline Value::Value(double d) : m_data(d) {}
inline Value::Value(const char* s) : m_data(std::string(s)) {}
inline Value::Value(std::string s) : m_data(std::move(s)) {}
inline Value::Value(std::string_view s) : m_data(std::string(s)) {}
inline Value::Value(Array a) : m_data(std::move(a)) {}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::optional<T> Value::as_integer() const {
  if (const int64_t* i = std::get_if<int64_t>(&m_data)) {
    if (!std::in_range<T>(*i)) return std::nullopt;
    return static_cast<T>(*i);
  }
  if (const uint64_t* u = std::get_if<uint64_t>(&m_data)) {
    if (!std::in_range<T>(*u)) return std::nullopt;
    return static_cast<T>(*u);
  }
  return std::nullopt;
}

// The compact text (for test failure messages and logs).
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace ovx::base::json
