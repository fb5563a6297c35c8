// A resolved identity, as the signers consume it: data of any type (credentials, a token), an
// optional expiration, and properties keyed by type. Built with `IdentityBuilder`; immutable and
// shared between threads once built.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_types/error.hpp"
#include "sdk/ovx_fernix_types/type_erasure.hpp"

namespace ovx_fernix_runtime_api::client::identity {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::TypeKey;
using ovx_fernix_types::WriteResult;

namespace detail {
// A shared value with the function that prints it.
struct SharedValue {
  TypeKey key;
  std::shared_ptr<const void> value;
  std::function<WriteResult(const void*, DiagnosticWriter&)> debug;

  template <class T>
  static SharedValue make(T v) {
    return SharedValue{ovx_fernix_types::type_key<T>(), std::make_shared<const T>(std::move(v)),
                       [](const void* p, DiagnosticWriter& w) { return ovx_fernix_types::write_value(w, *static_cast<const T*>(p)); }};
  }
  template <class T>
  const T* get() const {
    return key == ovx_fernix_types::type_key<T>() ? static_cast<const T*>(value.get()) : nullptr;
  }
};
}  // namespace detail

class Identity {
 public:
  // An identity of `data` (any shareable value) with no properties.
  template <class T>
  static Identity make(T data, std::optional<ovx::base::SystemTime> expiration) {
    Identity identity;
    identity.m_data = detail::SharedValue::make(std::move(data));
    identity.m_expiration = expiration;
    return identity;
  }
  // The data as T, or null when it is of another type.
  template <class T>
  [[nodiscard]] const T* data() const {
    return m_data.get<T>();
  }
  [[nodiscard]] const std::optional<ovx::base::SystemTime>& expiration() const { return m_expiration; }
  // The property stored for T, or null.
  template <class T>
  [[nodiscard]] const T* property() const {
    auto it = m_properties.find(ovx_fernix_types::type_key<T>());
    return it == m_properties.end() ? nullptr : it->second.template get<T>();
  }
  // Identity { data: ..., expiration: ..., property_0: ..., ... }.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class IdentityBuilder;
  Identity() = default;
  detail::SharedValue m_data;
  std::optional<ovx::base::SystemTime> m_expiration;
  std::unordered_map<TypeKey, detail::SharedValue, ovx_fernix_types::TypeKeyHash> m_properties;
};

// Building without data.
class IdentityBuildError final : public ovx_fernix_types::StdError {
 public:
  explicit IdentityBuildError(std::string_view field) : m_field(field) {}
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  std::string_view m_field;
};

class IdentityBuilder {
 public:
  template <class T>
  IdentityBuilder& data(T value) {
    m_identity.m_data = detail::SharedValue::make(std::move(value));
    m_has_data = true;
    return *this;
  }
  IdentityBuilder& expiration(std::optional<ovx::base::SystemTime> at) {
    m_identity.m_expiration = at;
    return *this;
  }
  // Replaces an older property of the same type.
  template <class T>
  IdentityBuilder& property(T value) {
    auto v = detail::SharedValue::make(std::move(value));
    m_identity.m_properties.insert_or_assign(v.key, std::move(v));
    return *this;
  }
  // Fails naming "data" when no data was set.
  [[nodiscard]] std::expected<Identity, IdentityBuildError> build() &&;

 private:
  Identity m_identity;
  bool m_has_data = false;
};

}  // namespace ovx_fernix_runtime_api::client::identity
