#include "sdk/ovx_fernix_types/config_bag.hpp"

namespace ovx_fernix_types {

std::optional<TypeErasedBox> Layer::insert_raw(TypeKey key, TypeErasedBox box) {
  auto [it, inserted] = m_items.try_emplace(key, std::move(box));
  if (inserted) return std::nullopt;
  // Replacing hands the old box back; the caller drops it, which destroys its value.
  std::optional<TypeErasedBox> old(std::move(it->second));
  it->second = std::move(box);
  return old;
}

WriteResult Layer::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Layer")
      .field("name", m_name)
      .field_with("items",
                  [&](DiagnosticWriter& l) {
                    ListBuilder list = l.list();
                    for (const auto& [key, box] : m_items) list.entry(box);
                    return list.finish();
                  })
      .finish();
}

CloneableLayer CloneableLayer::clone() const {
  Layer copy(m_layer.m_name);
  copy.m_items.reserve(m_layer.m_items.size());
  for (const auto& [key, box] : m_layer.m_items) {
    if (auto cloned = box.try_clone()) copy.m_items.emplace(key, std::move(*cloned));
  }
  if (copy.m_items.size() != m_layer.m_items.size()) ovx::base::fatal("only cloneable types can be inserted");
  return CloneableLayer(std::move(copy));
}

}  // namespace ovx_fernix_types
