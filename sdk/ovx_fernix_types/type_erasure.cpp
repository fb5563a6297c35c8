#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_types {

WriteResult TypeErasedBox::write_diagnostic(DiagnosticWriter& w) const {
  if (auto r = w.write(m_clone ? "TypeErasedBox[Clone]:" : "TypeErasedBox[!Clone]:"); !r) return r;
  return m_debug(*m_value, w);
}

}  // namespace ovx_fernix_types
