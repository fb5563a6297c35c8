// The diagnostic text of every SDK type: a compact one-line form ("Name { field: value }") and an
// alternate multi-line form with four-space indentation. One writer and five builders produce both;
// each type only says which fields it has.
//
// A type takes part by defining `WriteResult write_diagnostic(DiagnosticWriter&) const` or a free
// `write_diagnostic(DiagnosticWriter&, const T&)` found by argument-dependent lookup. Texts, numbers,
// booleans, durations, optionals, sequences, maps and pairs are written by `write_value` itself.
//
// Errors: a sink may refuse an append; the refusal travels upward unchanged and every builder that
// has seen it writes nothing more. Secrets are never written: types holding them print one of the
// redaction markers below instead.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/system_time.hpp"

namespace ovx_fernix_types {

// The sink refused an append.
struct WriteError {};
using WriteResult = std::expected<void, WriteError>;

// Shown in place of a secret field's value.
inline constexpr std::string_view redacted_marker = "** redacted **";
// Shown in place of a member that the service model marks sensitive.
inline constexpr std::string_view sensitive_marker = "*** Sensitive Data Redacted ***";

// Where the text goes. A string sink never refuses.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  [[nodiscard]] virtual bool append(std::string_view text) = 0;
};

class StringSink final : public DiagnosticSink {
 public:
  explicit StringSink(std::string& out) : m_out(out) {}
  bool append(std::string_view text) override {
    m_out.append(text);
    return true;
  }

 private:
  std::string& m_out;
};

class RecordBuilder;
class TupleBuilder;
class CollectionBuilder;
using ListBuilder = CollectionBuilder;
using SetBuilder = CollectionBuilder;
class MapBuilder;

// The destination of one diagnostic text. A writer made for a nested value in the alternate form
// forwards to its parent and inserts four spaces at the start of every line it passes on.
class DiagnosticWriter {
 public:
  DiagnosticWriter(DiagnosticSink& sink, bool alternate) : m_sink(&sink), m_alternate(alternate) {}

  [[nodiscard]] WriteResult write(std::string_view text);
  [[nodiscard]] bool alternate() const { return m_alternate; }

  RecordBuilder record(std::string_view name);
  TupleBuilder tuple(std::string_view name);
  ListBuilder list();
  SetBuilder set();
  MapBuilder map();

  // A writer that indents every line by four more spaces; only for the alternate form.
  [[nodiscard]] DiagnosticWriter indented() { return DiagnosticWriter(*this); }

 private:
  explicit DiagnosticWriter(DiagnosticWriter& parent)
      : m_parent(&parent), m_alternate(parent.m_alternate), m_padding(true) {}

  DiagnosticSink* m_sink = nullptr;
  DiagnosticWriter* m_parent = nullptr;
  bool m_alternate = false;
  bool m_padding = false;
  bool m_on_newline = true;
};

template <class T>
WriteResult write_value(DiagnosticWriter& w, const T& value);

namespace detail {
// One field, value or entry of a builder: inline in the compact form; in the alternate form on
// its own indented line ending in ",".
template <class F>
WriteResult write_item(DiagnosticWriter& w, F&& write) {
  if (!w.alternate()) return write(w);
  DiagnosticWriter inner = w.indented();
  WriteResult r = write(inner);
  if (r) r = inner.write(",\n");
  return r;
}
}  // namespace detail

// A named record: Name { a: 1, b: 2 }.
class RecordBuilder {
 public:
  RecordBuilder(DiagnosticWriter& w, std::string_view name);
  template <class T>
  RecordBuilder& field(std::string_view name, const T& value) {
    return field_with(name, [&](DiagnosticWriter& w) { return write_value(w, value); });
  }
  // Writes the field's value through `write`, for values that are not a single typed value.
  template <class F>
  RecordBuilder& field_with(std::string_view name, F&& write) {
    if (!m_result) return *this;
    if (m_writer.alternate()) {
      if (!m_has_fields) m_result = m_writer.write(" {\n");
    } else {
      m_result = m_writer.write(m_has_fields ? ", " : " { ");
    }
    if (m_result) {
      m_result = detail::write_item(m_writer, [&](DiagnosticWriter& item) {
        WriteResult r = item.write(name);
        if (r) r = item.write(": ");
        if (r) r = write(item);
        return r;
      });
    }
    m_has_fields = true;
    return *this;
  }
  [[nodiscard]] WriteResult finish();
  // Ends a record that leaves some of its fields out: Name { a: 1, .. }.
  [[nodiscard]] WriteResult finish_open();

 private:
  DiagnosticWriter& m_writer;
  WriteResult m_result;
  bool m_has_fields = false;
};

// A named tuple: Name(a, b). An empty name with one value prints (a,).
class TupleBuilder {
 public:
  TupleBuilder(DiagnosticWriter& w, std::string_view name);
  template <class T>
  TupleBuilder& value(const T& v) {
    return value_with([&](DiagnosticWriter& w) { return write_value(w, v); });
  }
  template <class F>
  TupleBuilder& value_with(F&& write) {
    if (!m_result) return *this;
    m_result = begin_value();
    if (!m_result) return *this;
    m_result = detail::write_item(m_writer, write);
    ++m_count;
    return *this;
  }
  [[nodiscard]] WriteResult finish();

 private:
  WriteResult begin_value();
  DiagnosticWriter& m_writer;
  WriteResult m_result;
  size_t m_count = 0;
  bool m_empty_name;
};

// A list [a, b] or a set {a, b}.
class CollectionBuilder {
 public:
  CollectionBuilder(DiagnosticWriter& w, char open, char close);
  template <class T>
  CollectionBuilder& entry(const T& v) {
    return entry_with([&](DiagnosticWriter& w) { return write_value(w, v); });
  }
  template <class F>
  CollectionBuilder& entry_with(F&& write) {
    if (!m_result) return *this;
    m_result = begin_entry();
    if (!m_result) return *this;
    m_result = detail::write_item(m_writer, write);
    m_has_entries = true;
    return *this;
  }
  template <class Range>
  CollectionBuilder& entries(const Range& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  [[nodiscard]] WriteResult finish();

 private:
  WriteResult begin_entry();
  DiagnosticWriter& m_writer;
  WriteResult m_result;
  char m_close;
  bool m_has_entries = false;
};

// A map {k: v, ...}.
class MapBuilder {
 public:
  explicit MapBuilder(DiagnosticWriter& w);
  template <class K, class V>
  MapBuilder& entry(const K& key, const V& value) {
    return entry_with([&](DiagnosticWriter& w) { return write_value(w, key); },
                      [&](DiagnosticWriter& w) { return write_value(w, value); });
  }
  template <class FK, class FV>
  MapBuilder& entry_with(FK&& write_key, FV&& write_value_fn) {
    if (!m_result) return *this;
    m_result = begin_entry();
    if (!m_result) return *this;
    m_result = detail::write_item(m_writer, [&](DiagnosticWriter& item) {
      WriteResult r = write_key(item);
      if (r) r = item.write(": ");
      if (r) r = write_value_fn(item);
      return r;
    });
    m_has_entries = true;
    return *this;
  }
  [[nodiscard]] WriteResult finish();

 private:
  WriteResult begin_entry();
  DiagnosticWriter& m_writer;
  WriteResult m_result;
  bool m_has_entries = false;
};

inline RecordBuilder DiagnosticWriter::record(std::string_view name) { return RecordBuilder(*this, name); }
inline TupleBuilder DiagnosticWriter::tuple(std::string_view name) { return TupleBuilder(*this, name); }
inline ListBuilder DiagnosticWriter::list() { return CollectionBuilder(*this, '[', ']'); }
inline SetBuilder DiagnosticWriter::set() { return CollectionBuilder(*this, '{', '}'); }
inline MapBuilder DiagnosticWriter::map() { return MapBuilder(*this); }

// Leaf writers.
WriteResult write_quoted(DiagnosticWriter& w, std::string_view text);  // "text" with escapes
WriteResult write_float(DiagnosticWriter& w, double value);             // 1.0, 1e21, inf, NaN
WriteResult write_duration(DiagnosticWriter& w, std::chrono::nanoseconds d);  // 1.5s, 250ms, 0ns
WriteResult write_duration(DiagnosticWriter& w, ovx::base::Duration d);
// The operating system's form of a point in time: SystemTime { tv_sec: 5, tv_nsec: 0 }.
WriteResult write_system_time(DiagnosticWriter& w, ovx::base::SystemTime t);
WriteResult write_byte_string(DiagnosticWriter& w, std::span<const uint8_t> bytes);  // b"..."

// Names a type without data and prints only that name (a record without fields).
struct UnitName {
  std::string_view name;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write(name); }
};

// Writes a verbatim piece of text as a value (no quotes).
struct Verbatim {
  std::string_view text;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write(text); }
};

// A string already known to be secret: prints the quoted redaction marker.
struct Redacted {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return write_quoted(w, redacted_marker); }
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_duration : std::false_type {};
template <class R, class P>
struct is_duration<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_unique_ptr : std::false_type {};
template <class T, class D>
struct is_unique_ptr<std::unique_ptr<T, D>> : std::true_type {};
template <class T>
concept map_like = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin();
};
template <class T>
concept sequence = requires(const T& s) {
  s.begin();
  s.end();
  typename T::value_type;
};
template <class T>
concept has_member_diagnostic = requires(const T& v, DiagnosticWriter& w) {
  { v.write_diagnostic(w) } -> std::same_as<WriteResult>;
};
template <class T>
concept has_free_diagnostic = requires(const T& v, DiagnosticWriter& w) {
  { write_diagnostic(w, v) } -> std::same_as<WriteResult>;
};
}  // namespace detail

template <class T>
WriteResult write_value(DiagnosticWriter& w, const T& value) {
  if constexpr (detail::has_member_diagnostic<T>) {
    return value.write_diagnostic(w);
  } else if constexpr (detail::has_free_diagnostic<T>) {
    return write_diagnostic(w, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return w.write(value ? "true" : "false");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return write_quoted(w, std::string_view(value));
  } else if constexpr (std::is_same_v<T, char>) {
    return write_quoted(w, std::string_view(&value, 1));
  } else if constexpr (std::is_integral_v<T>) {
    return w.write(std::to_string(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return write_float(w, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, ovx::base::Duration>) {
    return write_duration(w, value);
  } else if constexpr (std::is_same_v<T, ovx::base::SystemTime>) {
    return write_system_time(w, value);
  } else if constexpr (detail::is_duration<T>::value) {
    return write_duration(w, std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) return w.write("None");
    return w.tuple("Some").value(*value).finish();
  } else if constexpr (detail::is_shared_ptr<T>::value || detail::is_unique_ptr<T>::value) {
    if (!value) return w.write("None");
    return write_value(w, *value);
  } else if constexpr (detail::is_pair<T>::value) {
    return w.tuple("").value(value.first).value(value.second).finish();
  } else if constexpr (detail::map_like<T>) {
    MapBuilder m = w.map();
    for (const auto& [k, v] : value) m.entry(k, v);
    return m.finish();
  } else if constexpr (detail::sequence<T>) {
    return w.list().entries(value).finish();
  } else {
    static_assert(sizeof(T) == 0, "type has no diagnostic text");
  }
}

// The text of `value`, compact or alternate.
template <class T>
std::string diagnostic_text(const T& value, bool alternate = false) {
  std::string out;
  StringSink sink(out);
  DiagnosticWriter w(sink, alternate);
  (void)write_value(w, value);
  return out;
}

}  // namespace ovx_fernix_types
