// The shared handle of a runtime component: a reference-counted, immutable object whose every
// operation is reached through the handle. Copies share the object, so components must be safe for
// concurrent use.
#pragma once

#include <memory>

#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_runtime_api::shared {

// Prints as Name(inner), Name being the interface's `shared_name`.
template <class I>
class SharedComponent {
 public:
  explicit SharedComponent(std::shared_ptr<const I> inner) : m_inner(std::move(inner)) {}
  template <class T>
  static SharedComponent make(T component) {
    return SharedComponent(std::make_shared<const T>(std::move(component)));
  }
  const I* operator->() const { return m_inner.get(); }
  const I& operator*() const { return *m_inner; }
  [[nodiscard]] const std::shared_ptr<const I>& shared() const { return m_inner; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple(I::shared_name).value_with([&](ovx_fernix_types::DiagnosticWriter& i) { return m_inner->write_diagnostic(i); }).finish();
  }

 private:
  std::shared_ptr<const I> m_inner;
};

}  // namespace ovx_fernix_runtime_api::shared
