#include "sdk/ovx_fernix_types/config_bag.hpp"

namespace ovx_fernix_types {

void Layer::insert_raw(TypeKey key, TypeErasedBox box) { (void)m_items.insert_or_assign(key, std::move(box)); }

WriteResult Layer::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Layer")
      .field("name", m_name.view())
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
    if (auto cloned = box.try_clone()) copy.m_items.insert_or_assign(key, std::move(*cloned));
  }
  if (copy.m_items.size() != m_layer.m_items.size()) ovx::base::fatal("only cloneable types can be inserted");
  return CloneableLayer(std::move(copy));
}

}  // namespace ovx_fernix_types
