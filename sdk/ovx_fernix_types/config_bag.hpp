// The configuration bag of one operation: frozen layers shared by the client and the operation,
// plus one mutable top layer that the running operation writes into. Values are found by type; the
// newest layer holding an entry for a type decides, and an explicit unset hides older layers.
//
// A bag and its top layer belong to the one task that runs the operation (no locks). Frozen
// layers are immutable and shared through atomic reference counts.
//
// Each stored type has one mode: a single value (the default) or a list that grows by appending
// (a type opts in with `static constexpr bool store_append = true;`, or by specialising
// `store_append_v`). Entries are always `StoredSetting` of the payload, keyed by that wrapper.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_types {

template <class T>
inline constexpr bool store_append_v = requires { T::store_append; };

// `Set` holding a value, or `ExplicitlyUnset` holding the full name of the value's type.
template <class T>
class StoredSetting {
 public:
  static StoredSetting set(T value) { return StoredSetting(std::move(value)); }
  static StoredSetting explicitly_unset(std::string_view type_name) { return StoredSetting(Unset{type_name}); }

  [[nodiscard]] bool is_set() const { return m_value.index() == 0; }
  [[nodiscard]] const T* value() const { return std::get_if<0>(&m_value); }
  [[nodiscard]] T* value() { return std::get_if<0>(&m_value); }

  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    if (const T* v = value()) return w.tuple("Set").value(*v).finish();
    return w.tuple("ExplicitlyUnset").value(std::get<1>(m_value).name).finish();
  }

 private:
  struct Unset {
    std::string_view name;
  };
  explicit StoredSetting(T v) : m_value(std::in_place_index<0>, std::move(v)) {}
  explicit StoredSetting(Unset u) : m_value(std::in_place_index<1>, u) {}
  std::variant<T, Unset> m_value;
};
template <class T>
using SetOrUnset = StoredSetting<T>;

// What a layer keeps for T: T itself, or a list of T in list mode.
template <class T>
using StoredPayload = std::conditional_t<store_append_v<T>, std::vector<T>, T>;

class FrozenLayer;

// A layer's name. A string literal is kept by reference (layer names are nearly always constants
// of the program, and an operation makes layers on its own path); any other text is copied.
class LayerName {
 public:
  // Both convert implicitly, so that a layer is made from a name as from a text. A literal is kept
  // by reference; the constructor is immediate, so a local char array (whose address is not a
  // constant) does not compile here and must come as a std::string.
  template <size_t N>
  consteval LayerName(const char (&literal)[N]) : m_literal(literal), m_literal_size(N - 1) {}
  LayerName(std::string owned) : m_owned(std::move(owned)) {}
  [[nodiscard]] std::string_view view() const {
    return m_literal != nullptr ? std::string_view(m_literal, m_literal_size) : std::string_view(*m_owned);
  }

 private:
  const char* m_literal = nullptr;
  size_t m_literal_size = 0;
  std::optional<std::string> m_owned;  // empty for a literal, so the literal form is a constant
};

class Layer {
 public:
  explicit Layer(LayerName name) : m_name(std::move(name)) {}
  Layer(Layer&&) noexcept = default;
  // The old values go before the arena that holds them.
  Layer& operator=(Layer&& other) noexcept {
    m_name = std::move(other.m_name);
    m_items = std::move(other.m_items);
    m_arena = std::move(other.m_arena);
    return *this;
  }

  [[nodiscard]] std::string_view name() const { return m_name.view(); }
  void set_name(LayerName name) { m_name = std::move(name); }
  [[nodiscard]] bool empty() const { return m_items.empty(); }
  [[nodiscard]] size_t size() const { return m_items.size(); }
  // Room for `entries` values now, and `bytes` of arena when the first value comes.
  void reserve(size_t entries, size_t bytes) {
    m_items.reserve(entries);
    m_arena.set_first_chunk(bytes);
  }

  // Sets T, dropping whatever the layer held for T.
  template <class T>
    requires(!store_append_v<T>)
  Layer& put(T value) {
    insert_box<T>(TypeErasedBox::make_in(m_arena, StoredSetting<T>::set(std::move(value))));
    return *this;
  }
  // Hides T (or T's list) of older layers.
  template <class T>
  Layer& unset() {
    insert_box<T>(TypeErasedBox::make_in(m_arena, StoredSetting<StoredPayload<T>>::explicitly_unset(type_name<T>())));
    return *this;
  }
  // Appends to T's list; an explicit unset in this layer is replaced by a list of this item alone.
  template <class T>
    requires store_append_v<T>
  Layer& append(T item) {
    auto* entry = find_mut<T>();
    if (entry == nullptr) {
      insert_box<T>(TypeErasedBox::make_in(m_arena, StoredSetting<std::vector<T>>::set({std::move(item)})));
    } else if (auto* list = entry->value()) {
      list->push_back(std::move(item));
    } else {
      *entry = StoredSetting<std::vector<T>>::set({std::move(item)});
    }
    return *this;
  }
  // Hides every older item of T's list.
  template <class T>
    requires store_append_v<T>
  Layer& clear() {
    return unset<T>();
  }
  // Drops this layer's own entry for T (a value or an unset), so older layers show through.
  template <class T>
  Layer& remove() {
    m_items.erase(key_of<T>());
    return *this;
  }
  // The layer's own entry for T, or null.
  template <class T>
  [[nodiscard]] const StoredSetting<StoredPayload<T>>* get() const {
    const TypeErasedBox* box = m_items.find(key_of<T>());
    if (box == nullptr) return nullptr;
    auto* stored = box->template downcast_ref<StoredSetting<StoredPayload<T>>>();
    if (stored == nullptr) ovx::base::fatal("typechecked");
    return stored;
  }
  template <class T>
  [[nodiscard]] StoredSetting<StoredPayload<T>>* find_mut() {
    TypeErasedBox* box = m_items.find(key_of<T>());
    if (box == nullptr) return nullptr;
    auto* stored = box->template downcast_mut<StoredSetting<StoredPayload<T>>>();
    if (stored == nullptr) ovx::base::fatal("typechecked");
    return stored;
  }

  // Inserts a box under the key of T's stored wrapper; a replaced box is dropped here, since it
  // may live in this layer's arena.
  template <class T>
  void insert_box(TypeErasedBox box) {
    insert_raw(key_of<T>(), std::move(box));
  }

  [[nodiscard]] FrozenLayer freeze() &&;

  // Structure "Layer" with the name and the entries' texts.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class CloneableLayer;
  template <class T>
  static TypeKey key_of() {
    return type_key<StoredSetting<StoredPayload<T>>>();
  }
  void insert_raw(TypeKey key, TypeErasedBox box);

  LayerName m_name;
  // Values put here live in the arena (one allocation for a layer's usual handful), the boxes
  // point at them, so a value's address survives the array growing and the layer moving. The
  // arena is declared first so that it outlives the boxes.
  ValueArena m_arena;
  TypeKeyMap<TypeErasedBox> m_items;
};

// The shared, immutable form of a layer; copies share it.
class FrozenLayer {
 public:
  [[nodiscard]] const Layer& layer() const { return *m_layer; }
  const Layer* operator->() const { return m_layer.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("FrozenLayer").value(*m_layer).finish(); }

 private:
  friend class Layer;
  explicit FrozenLayer(std::shared_ptr<const Layer> layer) : m_layer(std::move(layer)) {}
  std::shared_ptr<const Layer> m_layer;
};

inline FrozenLayer Layer::freeze() && { return FrozenLayer(std::make_shared<const Layer>(std::move(*this))); }

// A layer that admits only values stored with a clone function, so it can be copied per operation.
class CloneableLayer {
 public:
  explicit CloneableLayer(LayerName name) : m_layer(std::move(name)) {}
  CloneableLayer(CloneableLayer&&) noexcept = default;

  template <class T>
    requires(!store_append_v<T>)
  CloneableLayer& put(T value) {
    m_layer.insert_box<T>(erase_value_cloneable(StoredSetting<T>::set(std::move(value))));
    return *this;
  }
  template <class T>
  CloneableLayer& unset() {
    m_layer.insert_box<T>(erase_value_cloneable(StoredSetting<StoredPayload<T>>::explicitly_unset(type_name<T>())));
    return *this;
  }
  // Appends to T's list as `Layer::append` does, keeping the list cloneable.
  template <class T>
    requires store_append_v<T>
  CloneableLayer& append(T item) {
    auto* entry = m_layer.find_mut<T>();
    if (entry != nullptr && entry->value() != nullptr) {
      entry->value()->push_back(std::move(item));
    } else {
      m_layer.insert_box<T>(erase_value_cloneable(StoredSetting<std::vector<T>>::set({std::move(item)})));
    }
    return *this;
  }
  template <class T>
  CloneableLayer& remove() {
    m_layer.remove<T>();
    return *this;
  }
  template <class T>
  [[nodiscard]] const StoredSetting<StoredPayload<T>>* get() const {
    return m_layer.get<T>();
  }
  // Copies every entry through its clone function; an entry without one is a broken invariant.
  [[nodiscard]] CloneableLayer clone() const;
  [[nodiscard]] Layer into_layer() && { return std::move(m_layer); }
  [[nodiscard]] FrozenLayer freeze() && { return std::move(m_layer).freeze(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return m_layer.write_diagnostic(w); }

 private:
  explicit CloneableLayer(Layer layer) : m_layer(std::move(layer)) {}
  Layer m_layer;
};

class ConfigBag {
 public:
  // An operation puts some thirty values into the top layer, the endpoint and the user agent
  // among them (over 6 KB): room for them at once.
  ConfigBag() : m_top("interceptor_state") { m_top.reserve(40, 16384); }

  // Freezes the layer and puts it on top of the frozen layers.
  void push_layer(Layer layer) { push_shared_layer(std::move(layer).freeze()); }
  void reserve_layers(size_t n) { m_frozen.reserve(n); }
  void push_shared_layer(FrozenLayer layer) {
    // Room for a client's usual plugin layers at once, rather than growing one by one.
    if (m_frozen.capacity() == 0) m_frozen.reserve(8);
    m_frozen.push_back(std::move(layer));
  }
  [[nodiscard]] Layer& top_layer_mut() { return m_top; }
  [[nodiscard]] const Layer& top_layer() const { return m_top; }
  [[nodiscard]] const std::vector<FrozenLayer>& frozen_layers() const { return m_frozen; }

  // The newest value of T, or null when the newest entry is an unset or no layer has one.
  template <class T>
    requires(!store_append_v<T>)
  [[nodiscard]] const T* load() const {
    const StoredSetting<T>* entry = newest<T>();
    return entry == nullptr ? nullptr : entry->value();
  }

  // Items of T's list, newest first: the top layer's items from the last appended, then older
  // layers', up to the first layer that unset the list.
  template <class T>
    requires store_append_v<T>
  [[nodiscard]] std::vector<const T*> load_list() const {
    std::vector<const T*> items;
    for_each_in_list<T>([&](const T& item) { items.push_back(&item); });
    return items;
  }
  // Calls `f` with each item of T's list in the order `load_list` gives them, collecting nothing.
  template <class T, class F>
    requires store_append_v<T>
  void for_each_in_list(F&& f) const {
    auto visit = [&](const Layer& layer) {
      if (layer.empty()) return true;
      const auto* entry = layer.get<T>();
      if (entry == nullptr) return true;
      const auto* list = entry->value();
      if (list == nullptr) return false;
      for (auto it = list->rbegin(); it != list->rend(); ++it) f(*it);
      return true;
    };
    if (visit(m_top)) {
      for (auto it = m_frozen.rbegin(); it != m_frozen.rend(); ++it)
        if (!visit(it->layer())) break;
    }
  }

  // Calls `f` with every layer's own entry for T, in search order (top layer, then newest frozen
  // first). Merges that run per attempt use it, so it collects nothing.
  template <class T, class F>
  void for_each_entry(F&& f) const {
    if (!m_top.empty())
      if (const auto* e = m_top.get<T>()) f(*e);
    for (auto it = m_frozen.rbegin(); it != m_frozen.rend(); ++it) {
      if ((*it)->empty()) continue;
      if (const auto* e = (*it)->get<T>()) f(*e);
    }
  }

  // The top layer's value of T, copied there first from the oldest frozen layer that sets it.
  // Null when the top layer unsets T or no frozen layer sets it.
  template <class T>
    requires(!store_append_v<T> && std::is_copy_constructible_v<T>)
  [[nodiscard]] T* get_mut() {
    if (auto* entry = m_top.find_mut<T>()) return entry->value();
    for (const FrozenLayer& frozen : m_frozen) {
      const auto* entry = frozen->get<T>();
      if (entry == nullptr || !entry->is_set()) continue;
      m_top.put<T>(T(*entry->value()));
      return m_top.find_mut<T>()->value();
    }
    return nullptr;
  }

 private:
  template <class T>
  const StoredSetting<StoredPayload<T>>* newest() const {
    if (!m_top.empty())
      if (const auto* entry = m_top.get<T>()) return entry;
    for (auto it = m_frozen.rbegin(); it != m_frozen.rend(); ++it) {
      if ((*it)->empty()) continue;
      if (const auto* entry = (*it)->get<T>()) return entry;
    }
    return nullptr;
  }

  std::vector<FrozenLayer> m_frozen;
  Layer m_top;
};

// The names the SDK's components use.
template <class T>
Layer& layer_store_put(Layer& layer, T value) {
  return layer.put<T>(std::move(value));
}
template <class T>
const T* config_bag_load(const ConfigBag& bag) {
  return bag.load<T>();
}

}  // namespace ovx_fernix_types
