// Values whose types only the code that stored them knows: operation inputs and outputs, errors,
// configuration entries, identity data. A box keeps the value (or refers to a constant of the
// program) with a shared function that prints it and, optionally, one that copies it. Type checks
// compare 128-bit type keys, nothing else.
//
// A box has one owner at a time and may move between threads; the shared functions are immutable.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {

// The identity of a type. `hash` is already well mixed, so hash tables use it as it is.
struct TypeKey {
  uint64_t id;
  uint64_t hash;
  bool operator==(const TypeKey&) const = default;
};

namespace detail {
template <class T>
struct TypeKeyAnchor {
  static constexpr char anchor = 0;
};
constexpr uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
// The type's full name as the compiler spells it, from the function signature.
template <class T>
constexpr std::string_view pretty_type_name() {
  std::string_view f = __PRETTY_FUNCTION__;
  size_t start = f.find("T = ") + 4;
  size_t end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
}
}  // namespace detail

template <class T>
TypeKey type_key() {
  // One anchor object per type: its address is unique in the process.
  auto id = reinterpret_cast<uint64_t>(&detail::TypeKeyAnchor<std::remove_cvref_t<T>>::anchor);
  return TypeKey{id, detail::mix64(id)};
}

struct TypeKeyHash {
  size_t operator()(const TypeKey& k) const { return static_cast<size_t>(k.hash); }
};
// The same under a per-table seed, for maps whose iteration order must not be predictable.
struct SeededTypeKeyHash {
  uint64_t seed;
  size_t operator()(const TypeKey& k) const { return static_cast<size_t>(detail::mix64(k.hash ^ seed)); }
};

namespace detail {
// Up to `N` values kept in the object itself, all of them in an array of their own from the first
// one more on. Moving it moves only the values it holds, one by one (or the array whole), which is
// all a move needs: a general small vector's move also goes through its capacity and allocator
// bookkeeping, and these maps move at every layer a request or a response passes.
template <class T, size_t N>
class InlineValues {
 public:
  InlineValues() noexcept {}
  InlineValues(InlineValues&& other) noexcept : m_size(other.m_size), m_spilled(std::move(other.m_spilled)) {
    take_inline(other);
  }
  InlineValues& operator=(InlineValues&& other) noexcept {
    if (this == &other) return *this;
    destroy_inline();
    m_size = other.m_size;
    m_spilled = std::move(other.m_spilled);
    take_inline(other);
    return *this;
  }
  InlineValues(const InlineValues&) = delete;
  InlineValues& operator=(const InlineValues&) = delete;
  ~InlineValues() { destroy_inline(); }

  [[nodiscard]] bool empty() const { return m_size == 0; }
  [[nodiscard]] size_t size() const { return m_size; }
  [[nodiscard]] T* begin() { return spilled() ? m_spilled.data() : m_inline; }
  [[nodiscard]] T* end() { return begin() + m_size; }
  [[nodiscard]] const T* begin() const { return spilled() ? m_spilled.data() : m_inline; }
  [[nodiscard]] const T* end() const { return begin() + m_size; }

  template <class... Args>
  void emplace_back(Args&&... args) {
    if (m_size < N) {
      std::construct_at(&m_inline[m_size], std::forward<Args>(args)...);
      ++m_size;
      return;
    }
    if (m_size == N) {
      m_spilled.reserve(2 * N);
      for (T& v : std::span<T>(m_inline, N)) m_spilled.push_back(std::move(v));
      std::destroy_n(m_inline, N);
    }
    m_spilled.emplace_back(std::forward<Args>(args)...);
    m_size = m_spilled.size();
  }

 private:
  [[nodiscard]] bool spilled() const { return m_size > N; }
  // Takes `other`'s values kept in place (a spilled array came with the move of m_spilled) and
  // leaves `other` empty; m_size is already other's.
  void take_inline(InlineValues& other) noexcept {
    if (!spilled()) {
      for (size_t i = 0; i < m_size; ++i) std::construct_at(&m_inline[i], std::move(other.m_inline[i]));
      other.destroy_inline();
    }
    other.m_size = 0;
  }
  void destroy_inline() noexcept {
    if (!spilled()) std::destroy_n(m_inline, m_size);
  }

  union {
    T m_inline[N];  // the first m_size values while there are no more than N
  };
  size_t m_size = 0;
  std::vector<T> m_spilled;  // every value once there are more than N
};
}  // namespace detail

// A few values keyed by type, kept in insertion order. These maps hold a handful to a few dozen
// entries, where scanning one short array beats hashing, and they cost one allocation in all
// instead of one per entry; with `Inline` set, the first that many entries are kept in the map
// itself and cost none. A value moves when a later insertion grows the array (or the map moves,
// with entries kept inline), so keep only values whose own storage stays put (a box, a shared
// handle) if their addresses are handed out.
template <class V, size_t Inline = 0>
class TypeKeyMap {
 public:
  using Entry = std::pair<TypeKey, V>;
  [[nodiscard]] bool empty() const { return m_entries.empty(); }
  [[nodiscard]] size_t size() const { return m_entries.size(); }
  [[nodiscard]] auto begin() const { return m_entries.begin(); }
  [[nodiscard]] auto end() const { return m_entries.end(); }
  void reserve(size_t n)
    requires(Inline == 0)
  {
    m_entries.reserve(n);
  }

  [[nodiscard]] const V* find(TypeKey key) const {
    for (const Entry& e : m_entries)
      if (e.first.id == key.id) return &e.second;
    return nullptr;
  }
  [[nodiscard]] V* find(TypeKey key) { return const_cast<V*>(std::as_const(*this).find(key)); }
  // Stores `value` under `key`; answers the value it replaced, if any (the entry keeps its place).
  std::optional<V> insert_or_assign(TypeKey key, V value) {
    if (V* old = find(key)) return std::exchange(*old, std::move(value));
    if constexpr (Inline == 0) {
      if (m_entries.capacity() == 0) m_entries.reserve(initial_capacity);
    }
    m_entries.emplace_back(key, std::move(value));
    return std::nullopt;
  }
  // Drops the entry of `key`, if any; the others keep their order.
  void erase(TypeKey key)
    requires(Inline == 0)
  {
    std::erase_if(m_entries, [&](const Entry& e) { return e.first.id == key.id; });
  }

 private:
  static constexpr size_t initial_capacity = 8;
  std::conditional_t<Inline == 0, std::vector<Entry>, detail::InlineValues<Entry, Inline>> m_entries;
};

// The full path name of a type, as `ExplicitlyUnset` shows it: a type may name itself with a
// `static constexpr std::string_view type_name`; otherwise the compiler's spelling is used.
template <class T>
constexpr std::string_view type_name() {
  if constexpr (requires { T::type_name; }) {
    return T::type_name;
  } else {
    return detail::pretty_type_name<T>();
  }
}

// Room for values that never moves: chunks that are only ever added, so each value keeps its
// address for the arena's life. A configuration layer keeps its values here (the bag hands out
// their addresses); a replaced value's room is not reused. Moving the arena moves the chunks' owner
// only.
class ValueArena {
 public:
  ValueArena() = default;
  ValueArena(ValueArena&& other) noexcept
      : m_chunk(std::exchange(other.m_chunk, nullptr)), m_used(std::exchange(other.m_used, 0)), m_first(other.m_first) {}
  ValueArena& operator=(ValueArena&& other) noexcept {
    if (this != &other) {
      release();
      m_chunk = std::exchange(other.m_chunk, nullptr);
      m_used = std::exchange(other.m_used, 0);
      m_first = other.m_first;
    }
    return *this;
  }
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;
  ~ValueArena() { release(); }

  // Null for an alignment beyond the chunks' own; the caller then takes the heap.
  [[nodiscard]] void* allocate(size_t size, size_t align);
  // The size of the first chunk, before it is made.
  void set_first_chunk(size_t bytes) { m_first = bytes; }

 private:
  struct Chunk {
    Chunk* previous;
    size_t size;  // usable bytes after the header
  };
  void release() noexcept;
  Chunk* m_chunk = nullptr;
  size_t m_used = 0;  // bytes taken in the newest chunk
  size_t m_first = 1024;
};

class TypeErasedBox {
  template <class T>
  struct HolderOf;

 public:
  struct Holder {
    virtual ~Holder() = default;
    [[nodiscard]] virtual TypeKey key() const = 0;
  };
  // One function of each kind per type, so a box keeps plain pointers to them.
  // Deletes a heap holder, or only destroys one that lives in an arena.
  struct HolderDelete {
    bool in_arena;
    void operator()(Holder* h) const {
      if (in_arena)
        h->~Holder();
      else
        delete h;
    }
  };
  using OwnedHolder = std::unique_ptr<Holder, HolderDelete>;
  using DebugFn = WriteResult (*)(const Holder&, DiagnosticWriter&);
  using CloneFn = TypeErasedBox (*)(const Holder&);

  // A value that lives as long as the program, which boxes can refer to instead of holding a copy
  // (see `refer_to`).
  template <class T>
    requires std::is_copy_constructible_v<T>
  class Constant {
   public:
    explicit Constant(T value) : m_holder(std::move(value)) {}

   private:
    friend class TypeErasedBox;
    HolderOf<T> m_holder;
  };

  // A box without a clone function.
  template <class T>
  static TypeErasedBox make(T value) {
    return TypeErasedBox(OwnedHolder(new HolderOf<T>(std::move(value)), HolderDelete{false}), &debug_value<T>, nullptr);
  }
  // The same in `arena`, which must outlive the box (a layer's boxes never leave it).
  template <class T>
  static TypeErasedBox make_in(ValueArena& arena, T value) {
    void* room = arena.allocate(sizeof(HolderOf<T>), alignof(HolderOf<T>));
    if (room == nullptr) return make(std::move(value));
    return TypeErasedBox(OwnedHolder(new (room) HolderOf<T>(std::move(value)), HolderDelete{true}), &debug_value<T>, nullptr);
  }
  // A box whose copies can be copied again.
  template <class T>
    requires std::is_copy_constructible_v<T>
  static TypeErasedBox make_with_clone(T value) {
    return TypeErasedBox(OwnedHolder(new HolderOf<T>(std::move(value)), HolderDelete{false}), &debug_value<T>, &clone_value<T>);
  }
  // A box with a clone function that refers to `constant` rather than holding a copy, so making it
  // allocates nothing. Mutable access first copies the value into the box, so the constant never
  // changes.
  template <class T>
  static TypeErasedBox refer_to(const Constant<T>& constant) {
    return TypeErasedBox(nullptr, &constant.m_holder, &debug_value<T>, &clone_value<T>);
  }

  TypeErasedBox(TypeErasedBox&& other) noexcept
      : m_owned(std::move(other.m_owned)),
        m_value(std::exchange(other.m_value, nullptr)),
        m_debug(other.m_debug),
        m_clone(other.m_clone) {}
  TypeErasedBox& operator=(TypeErasedBox&& other) noexcept {
    m_owned = std::move(other.m_owned);
    m_value = std::exchange(other.m_value, nullptr);
    m_debug = other.m_debug;
    m_clone = other.m_clone;
    return *this;
  }

  [[nodiscard]] TypeKey key() const { return m_value->key(); }
  [[nodiscard]] bool has_clone() const { return m_clone != nullptr; }
  // A copy made by the clone function, or nothing when the box has none.
  [[nodiscard]] std::optional<TypeErasedBox> try_clone() const {
    if (!m_clone) return std::nullopt;
    return m_clone(*m_value);
  }

  template <class T>
  [[nodiscard]] const T* downcast_ref() const {
    if (!(m_value->key() == type_key<T>())) return nullptr;
    return &static_cast<const HolderOf<T>&>(*m_value).value;
  }
  template <class T>
  [[nodiscard]] T* downcast_mut() {
    if (!(m_value->key() == type_key<T>())) return nullptr;
    if (!m_owned) *this = m_clone(*m_value);  // a box that refers to a constant takes a copy
    return &static_cast<HolderOf<T>&>(*m_owned).value;
  }
  // The value, or the untouched box when it holds another type.
  template <class T>
  [[nodiscard]] static std::expected<T, TypeErasedBox> downcast(TypeErasedBox box) {
    if (T* v = box.downcast_mut<T>()) return std::move(*v);
    return std::unexpected(std::move(box));
  }

  // "TypeErasedBox[Clone]:" or "TypeErasedBox[!Clone]:" and the value's own text.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
  // The value's own text alone.
  WriteResult write_value_diagnostic(DiagnosticWriter& w) const { return m_debug(*m_value, w); }

 private:
  template <class T>
  struct HolderOf final : Holder {
    explicit HolderOf(T v) : value(std::move(v)) {}
    TypeKey key() const override { return type_key<T>(); }
    T value;
  };

  template <class T>
  static WriteResult debug_value(const Holder& h, DiagnosticWriter& w) {
    if (!(h.key() == type_key<T>())) ovx::base::fatal("type-checked");
    return write_value(w, static_cast<const HolderOf<T>&>(h).value);
  }
  template <class T>
  static TypeErasedBox clone_value(const Holder& h) {
    if (!(h.key() == type_key<T>())) ovx::base::fatal("typechecked");
    return make_with_clone<T>(static_cast<const HolderOf<T>&>(h).value);
  }

  TypeErasedBox(OwnedHolder value, DebugFn debug, CloneFn clone)
      : m_owned(std::move(value)), m_value(m_owned.get()), m_debug(debug), m_clone(clone) {}
  TypeErasedBox(OwnedHolder owned, const Holder* value, DebugFn debug, CloneFn clone)
      : m_owned(std::move(owned)), m_value(value), m_debug(debug), m_clone(clone) {}

  OwnedHolder m_owned;  // none when the box refers to a constant
  const Holder* m_value;            // the owned value or the constant
  DebugFn m_debug;
  CloneFn m_clone;
};

// An error value of any type, acting as an error: its display text and source are the wrapped
// error's own.
class TypeErasedError final : public StdError {
 public:
  template <class E>
    requires std::derived_from<E, StdError>
  explicit TypeErasedError(E error) : m_key(type_key<E>()), m_error(std::make_unique<E>(std::move(error))) {}

  template <class E>
  [[nodiscard]] const E* downcast_ref() const {
    if (!(m_key == type_key<E>())) return nullptr;
    return static_cast<const E*>(m_error.get());
  }
  // Moves the error out when it is an E; otherwise answers this error unchanged.
  template <class E>
  [[nodiscard]] std::expected<E, TypeErasedError> downcast() && {
    if (!(m_key == type_key<E>())) return std::unexpected(std::move(*this));
    return std::move(*static_cast<E*>(m_error.get()));
  }
  void display(std::string& out) const override { m_error->display(out); }
  const StdError* source() const override { return m_error->source(); }
  // "TypeErasedError:" and the wrapped error's text.
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    if (auto r = w.write("TypeErasedError:"); !r) return r;
    return m_error->write_diagnostic(w);
  }

 private:
  TypeKey m_key;
  std::unique_ptr<StdError> m_error;
};

// The names the SDK's components use.
template <class T>
TypeErasedBox erase_value(T value) {
  return TypeErasedBox::make(std::move(value));
}
template <class T>
TypeErasedBox erase_value_cloneable(T value) {
  return TypeErasedBox::make_with_clone(std::move(value));
}
template <class T>
std::expected<T, TypeErasedBox> downcast_erased(TypeErasedBox box) {
  return TypeErasedBox::downcast<T>(std::move(box));
}

}  // namespace ovx_fernix_types
