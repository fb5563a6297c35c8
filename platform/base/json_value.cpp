/*
 * Keeps a JSON document as a tree of tagged variants and turns it into text and back. Parsing
 * picks a branch from the next character and recurses through containers; writing walks the
 * finished tree and hands each node to a Writer, which places the punctuation. Object members sit
 * in a vector sorted by key, so insertion, lookup and removal share one binary search that fails
 * if members are ever added out of order. Const lookups that miss return references to shared
 * empty constants, while mutable indexing that cannot be satisfied ends in fatal.
 */
#include "platform/base/json_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <ostream>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/json_writer.hpp"

namespace ovx::base::json {
namespace {

// Const lookups return a reference, so a miss needs an object that outlives the call. Sharing one
// also lets chained lookups such as v["a"]["b"] continue through a missing "a".
const Value null_value;
const Value::Object no_members;

// Deeper documents are refused before they are built, so copying, writing and destroying a
// parsed value never recurse further than this.
constexpr int depth_limit = 128;

// Compares keys as unsigned bytes, without regard to locale: "Z" sorts before "a", and any
// non-ASCII key after every ASCII one. Searches and insertions must use this same order.
bool key_before(const Member& member, std::string_view key) { return member.key < key; }

Value::Object::const_iterator lower_bound(const Value::Object& members, std::string_view key) {
  return std::lower_bound(members.begin(), members.end(), key, key_before);
}

bool is_pair_with_key(const Value& element) {
  const Value::Array* pair = element.array_if();
  return pair && pair->size() == 2 && (*pair)[0].is_string();
}

// The text with DEL and every non-ASCII character as \u escapes (surrogate pairs above
// U+FFFF). Outside its strings a compact JSON text is ASCII, so only string contents change.
std::string ascii_only(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    const auto lead = static_cast<unsigned char>(json[i]);
    if (lead < 0x7F) {
      out += json[i++];
      continue;
    }
    const size_t n = utf8_sequence_length(json, i);
    // The mask strips the length bits from the lead byte, then each continuation byte adds six
    // bits. For the bytes C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives 0xE9. Nothing checks
    // the bounds of the continuation bytes, so the input must be well-formed UTF-8, which
    // write_value ensures by replacing ill-formed text.
    uint32_t cp = n == 1 ? lead : n == 2 ? lead & 0x1Fu : n == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(json[i + k]) & 0x3Fu);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      fmt::format_to(std::back_inserter(out), "\\u{:04x}\\u{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", cp);
    }
  }
  return out;
}

// Each case has already fixed the kind, so the optionals and pointers are dereferenced without a
// test. A new Kind needs its own case here, since there is no default to catch it.
void write_value(const Value& value, Writer& w) {
  switch (value.kind()) {
    case Value::Kind::null: w.null(); return;
    case Value::Kind::boolean: w.boolean(*value.as_bool()); return;
    case Value::Kind::integer: w.integer(*value.as_integer<int64_t>()); return;
    case Value::Kind::unsigned_integer: w.unsigned_integer(*value.as_integer<uint64_t>()); return;
    case Value::Kind::floating: w.floating(*value.as_double()); return;
    case Value::Kind::string: {
      const std::string& text = *value.string_if();
      // Well-formed text goes to the writer directly; only ill-formed text pays for a repaired
      // copy.
      if (is_valid_utf8(text)) {
        w.string(text);
      } else {
        w.string(to_utf8_lossy(text));
      }
      return;
    }
    case Value::Kind::array:
      w.begin_array();
      for (const Value& element : value) write_value(element, w);
      w.end_array();
      return;
    case Value::Kind::object:
      w.begin_object();
      for (const Member& member : value.items()) {
        if (is_valid_utf8(member.key)) {
          w.key(member.key);
        } else {
          w.key(to_utf8_lossy(member.key));
        }
        write_value(member.value, w);
      }
      w.end_object();
      return;
  }
}

}  // namespace

// Builds the array directly, so two texts stay an array and are never taken for a key and its
// value.
Value::Value(const std::vector<std::string>& texts) : m_data(Array(texts.begin(), texts.end())) {}

Value::Value(std::initializer_list<Value> elements) {
  // The size test matters because all_of is true for an empty list, which would otherwise become
  // an object instead of an empty array.
  if (elements.size() > 0 && std::all_of(elements.begin(), elements.end(), is_pair_with_key)) {
    Value object = Value::object();
    // Insertion through operator[] sorts the members, and a repeated key keeps the value of its
    // last pair.
    for (const Value& pair : elements) object[*pair[0].string_if()] = pair[1];
    *this = std::move(object);
  } else {
    m_data = Array(elements);
  }
}

// Goes through the Array constructor, because the initializer list one would turn a list of
// string-led pairs into an object.
Value Value::array(std::initializer_list<Value> elements) { return Value(Array(elements)); }

Value Value::object() {
  Value v;
  v.m_data = Object();
  return v;
}

// A value that was read completely is still discarded when finish reports an error after it.
Result<Value> Value::parse(std::string_view text) {
  Reader r(text);
  auto value = r.read_value();
  if (!value) return value;
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return value;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&m_data)) return *b;
  return std::nullopt;
}

std::optional<std::string_view> Value::as_string() const {
  if (const std::string* s = string_if()) return std::string_view(*s);
  return std::nullopt;
}

std::optional<double> Value::as_double() const {
  if (const double* d = std::get_if<double>(&m_data)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&m_data)) return static_cast<double>(*i);
  if (const uint64_t* u = std::get_if<uint64_t>(&m_data)) return static_cast<double>(*u);
  return std::nullopt;
}

// A string counts as one value whatever its length, so empty() is false even for "".
size_t Value::size() const {
  if (const Array* a = array_if()) return a->size();
  if (const Object* o = object_if()) return o->size();
  return is_null() ? 0 : 1;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* found = find(key);
  return found ? *found : null_value;
}

// Inserting shifts the later members and may reallocate the vector, so a reference obtained from
// an earlier lookup in this object must not be used after a new key is added.
Value& Value::operator[](std::string_view key) {
  if (is_null()) m_data = Object();
  Object* members = std::get_if<Object>(&m_data);
  if (!members) fatal("a JSON member set on a value that is not an object");
  auto at = std::lower_bound(members->begin(), members->end(), key, key_before);
  // The search yields the first key not less than the wanted one, which is also where a new member
  // keeps the order. The iterator is taken from insert because the old one may no longer be valid.
  if (at == members->end() || at->key != key) at = members->insert(at, Member{std::string(key), Value()});
  return at->value;
}

const Value* Value::find(std::string_view key) const {
  const Object* members = object_if();
  if (!members) return nullptr;
  auto at = lower_bound(*members, key);
  // With keys "a" and "c", a search for "b" stops at "c", so the key must still be compared before
  // it counts as found.
  return at != members->end() && at->key == key ? &at->value : nullptr;
}

// The cast only removes the const added on this line. Callers get the value and not the key, so
// they cannot disturb the order.
Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

bool Value::erase(std::string_view key) {
  Object* members = std::get_if<Object>(&m_data);
  if (!members) return false;
  auto at = std::lower_bound(members->begin(), members->end(), key, key_before);
  if (at == members->end() || at->key != key) return false;
  members->erase(at);
  return true;
}

std::string Value::value(std::string_view key, std::string_view fallback) const {
  return std::string((*this)[key].as_string().value_or(fallback));
}

bool Value::value(std::string_view key, bool fallback) const { return (*this)[key].as_bool().value_or(fallback); }

// A floating-point member such as 3.0, or an unsigned one above the int64_t maximum, gives the
// fallback, because as_integer converts neither.
int64_t Value::value(std::string_view key, int64_t fallback) const {
  return (*this)[key].as_integer<int64_t>().value_or(fallback);
}

Value Value::value(std::string_view key, const Value& fallback) const {
  const Value* found = find(key);
  // With a fallback of 0.5, a member holding 3 is returned as it is, still an integer; a member
  // holding "3" gives the fallback.
  const bool same_kind = found && (found->kind() == fallback.kind() || (found->is_number() && fallback.is_number()));
  return same_kind ? *found : fallback;
}

// The int overload turns -1 into the largest size_t, which fails the range test and so reads as
// null.
const Value& Value::operator[](size_t index) const {
  const Array* elements = array_if();
  return elements && index < elements->size() ? (*elements)[index] : null_value;
}

Value& Value::operator[](size_t index) {
  Array& elements = array_elements();
  if (index >= elements.size()) fatal("a JSON array element past the end");
  return elements[index];
}

Value::Array& Value::array_elements() {
  Array* elements = std::get_if<Array>(&m_data);
  if (!elements) fatal("a JSON element of a value that is not an array");
  return *elements;
}

// The element is taken by value, so appending a copy of one of this array's own elements still
// works when the vector reallocates.
void Value::push_back(Value element) {
  if (is_null()) m_data = Array();
  array_elements().push_back(std::move(element));
}

const Value* Value::begin() const {
  const Array* elements = array_if();
  return elements ? elements->data() : nullptr;
}

const Value* Value::end() const {
  const Array* elements = array_if();
  return elements ? elements->data() + elements->size() : nullptr;
}

// Without as_const this would call itself instead of the const overload.
Value* Value::begin() { return const_cast<Value*>(std::as_const(*this).begin()); }
Value* Value::end() { return const_cast<Value*>(std::as_const(*this).end()); }

const Value::Object& Value::items() const {
  const Object* members = object_if();
  return members ? *members : no_members;
}

void Value::write(Writer& writer) const { write_value(*this, writer); }

std::string Value::dump(Dump style) const {
  Writer w;
  write_value(*this, w);
  return style == Dump::ascii ? ascii_only(w.text()) : w.take();
}

// Text already in the sink stays, and the pieces are appended as they are produced, without first
// building a plain string.
void Value::dump_into(SecretString& out) const {
  Writer w(out);
  write_value(*this, w);
}

// Each string keeps its length, so a wiped value still reads as a string. Numbers and booleans are
// left as they are.
void Value::wipe_texts() {
  if (std::string* text = std::get_if<std::string>(&m_data)) {
    secure_wipe(text->data(), text->size());
  } else if (Array* elements = std::get_if<Array>(&m_data)) {
    for (Value& element : *elements) element.wipe_texts();
  } else if (Object* members = std::get_if<Object>(&m_data)) {
    for (Member& member : *members) member.value.wipe_texts();
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    // If either side is floating point, both are compared as doubles, so 1 equals 1.0 and NaN
    // equals nothing, itself included.
    if (a.is_number_float() || b.is_number_float()) return *a.as_double() == *b.as_double();
    if (a.kind() == b.kind()) return a.m_data == b.m_data;
    // One signed, one unsigned: equal only when both hold the same non-negative integer.
    const auto ai = a.as_integer<uint64_t>();
    return ai && ai == b.as_integer<uint64_t>();
  }
  // Different kinds are unequal here. Arrays and objects compare their elements through this same
  // operator, so [1] equals [1.0].
  return a.m_data == b.m_data;
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << value.dump(); }

Result<Value> Reader::read_value() { return read_value_within(depth_limit); }

Result<Value> Reader::read_value_within(int remaining_depth) {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  switch (*c) {
    case 'n':
      if (auto r = parse_literal("null"); !r) return std::unexpected(r.error());
      return Value();
    case 't':
    case 'f': {
      const bool b = *c == 't';
      if (auto r = parse_literal(b ? "true" : "false"); !r) return std::unexpected(r.error());
      return Value(b);
    }
    case '"': {
      ++m_index;
      auto s = parse_string_body();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case '[': {
      // The count is this call's own copy, so nesting uses it up but siblings do not. From 128,
      // the 127th nested container leaves 1 and is read; the 128th reaches 0 and is refused.
      if (--remaining_depth == 0) return std::unexpected(peek_error("recursion limit exceeded"));
      Value array = Value::array();
      auto r = read_seq("a sequence", [&](Reader& reader) -> Result<void> {
        auto element = reader.read_value_within(remaining_depth);
        if (!element) return std::unexpected(element.error());
        array.push_back(std::move(*element));
        return {};
      });
      if (!r) return std::unexpected(r.error());
      return array;
    }
    case '{': {
      if (--remaining_depth == 0) return std::unexpected(peek_error("recursion limit exceeded"));
      Value object = Value::object();
      auto r = read_map("a map", [&](Reader& reader, std::string key) -> Result<void> {
        auto member = reader.read_value_within(remaining_depth);
        if (!member) return std::unexpected(member.error());
        // Assigning through operator[] puts the key in its sorted place and lets a repeated key
        // overwrite the earlier value.
        object[key] = std::move(*member);
        return {};
      });
      if (!r) return std::unexpected(r.error());
      return object;
    }
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        auto n = parse_number();
        if (!n) return std::unexpected(n.error());
        if (n->is_float) return Value(n->value);
        // Negating in unsigned arithmetic avoids signed overflow: a magnitude of 5 wraps to 2^64 -
        // 5, which converts to -5, and 2^63 becomes the int64_t minimum, whose positive
        // counterpart int64_t cannot hold.
        if (n->negative) return Value(static_cast<int64_t>(0 - n->magnitude));
        return Value(n->magnitude);
      }
      return std::unexpected(peek_error("expected value"));
  }
}

}  // namespace ovx::base::json
