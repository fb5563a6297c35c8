// Interceptors: objects with nineteen hooks that the orchestrator calls at fixed points of every
// service call. One interceptor serves every operation of a client, possibly at once, so hooks take
// it read-only; per-call state belongs in the configuration bag. `overridden_hooks` lets an
// interceptor say which hooks do something, so runners skip it for the others.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_types/config_bag.hpp"

namespace ovx_fernix_runtime_api::client::runtime_components {
class RuntimeComponents;
}

namespace ovx_fernix_runtime_api::client::interceptors {

using context::AfterDeserializationView;
using context::BeforeDeserializationMutView;
using context::BeforeDeserializationView;
using context::BeforeSerializationMutView;
using context::BeforeSerializationView;
using context::BeforeTransmitMutView;
using context::BeforeTransmitView;
using context::FinalizerMutView;
using context::FinalizerView;
using context::InterceptorContext;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using runtime_components::RuntimeComponents;

using HookResult = std::expected<void, BoxError>;

// Every hook but the first, in hook order: X(index, name, view type).
#define OVX_INTERCEPTOR_HOOKS(X)                                          \
  X(1, modify_before_serialization, BeforeSerializationMutView)           \
  X(2, read_before_serialization, BeforeSerializationView)                \
  X(3, read_after_serialization, BeforeTransmitView)                      \
  X(4, modify_before_retry_loop, BeforeTransmitMutView)                   \
  X(5, read_before_attempt, BeforeTransmitView)                           \
  X(6, modify_before_signing, BeforeTransmitMutView)                      \
  X(7, read_before_signing, BeforeTransmitView)                           \
  X(8, read_after_signing, BeforeTransmitView)                            \
  X(9, modify_before_transmit, BeforeTransmitMutView)                     \
  X(10, read_before_transmit, BeforeTransmitView)                         \
  X(11, read_after_transmit, BeforeDeserializationView)                   \
  X(12, modify_before_deserialization, BeforeDeserializationMutView)      \
  X(13, read_before_deserialization, BeforeDeserializationView)           \
  X(14, read_after_deserialization, AfterDeserializationView)             \
  X(15, modify_before_attempt_completion, FinalizerMutView)               \
  X(16, read_after_attempt, FinalizerView)                                \
  X(17, modify_before_completion, FinalizerMutView)                       \
  X(18, read_after_execution, FinalizerView)

class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Hook 0: no runtime components exist yet.
  [[nodiscard]] virtual HookResult read_before_execution(const BeforeSerializationView&, ConfigBag&) const { return {}; }
#define OVX_HOOK_DECL(index, hook, View) \
  [[nodiscard]] virtual HookResult hook(View&, const RuntimeComponents&, ConfigBag&) const { return {}; }
  OVX_INTERCEPTOR_HOOKS(OVX_HOOK_DECL)
#undef OVX_HOOK_DECL
  // Bit i set: hook i may do something. The default claims every hook.
  [[nodiscard]] virtual uint32_t overridden_hooks() const { return 0xFFFFFFFFu; }
};

// The mask bit of a hook.
constexpr uint32_t hook_bit(unsigned index) { return 1u << index; }

using EnableCheck = std::function<bool(const ConfigBag&)>;

// The setting that switches an interceptor of type T off (false) or on through the bag.
template <class T>
struct DisableInterceptor {
  bool enabled = false;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("DisableInterceptor").field("enabled", enabled).finish();
  }
};

// The handle in which interceptors are stored: the interceptor, an optional enable check, and the
// hook mask taken once when the handle is made. Copies share the interceptor and the check.
class SharedInterceptor final : public Interceptor {
 public:
  // Can be switched off with `DisableInterceptor<T>` in the bag.
  template <class T>
  static SharedInterceptor make(T interceptor) {
    auto check = std::make_shared<const EnableCheck>([](const ConfigBag& bag) {
      const auto* setting = bag.load<DisableInterceptor<T>>();
      return setting == nullptr || setting->enabled;
    });
    return SharedInterceptor(std::make_shared<const T>(std::move(interceptor)), std::move(check));
  }
  // Runs whatever the bag holds.
  template <class T>
  static SharedInterceptor permanent(T interceptor) {
    return SharedInterceptor(std::make_shared<const T>(std::move(interceptor)), nullptr);
  }
  SharedInterceptor(std::shared_ptr<const Interceptor> inner, std::shared_ptr<const EnableCheck> check)
      : m_inner(std::move(inner)), m_check(std::move(check)), m_mask(m_inner->overridden_hooks()) {}

  [[nodiscard]] bool enabled(const ConfigBag& bag) const { return !m_check || (*m_check)(bag); }
  [[nodiscard]] const Interceptor* if_enabled(const ConfigBag& bag) const { return enabled(bag) ? m_inner.get() : nullptr; }
  [[nodiscard]] uint32_t hook_mask() const { return m_mask; }

  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.record("SharedInterceptor")
        .field_with("interceptor", [&](ovx_fernix_types::DiagnosticWriter& i) { return m_inner->write_diagnostic(i); })
        .field("permanent", m_check == nullptr)
        .finish();
  }
  std::string_view name() const override { return m_inner->name(); }
  HookResult read_before_execution(const BeforeSerializationView& v, ConfigBag& bag) const override {
    return m_inner->read_before_execution(v, bag);
  }
#define OVX_HOOK_FORWARD(index, hook, View)                                                  \
  HookResult hook(View& v, const RuntimeComponents& c, ConfigBag& bag) const override { \
    return m_inner->hook(v, c, bag);                                                         \
  }
  OVX_INTERCEPTOR_HOOKS(OVX_HOOK_FORWARD)
#undef OVX_HOOK_FORWARD

 private:
  std::shared_ptr<const Interceptor> m_inner;
  std::shared_ptr<const EnableCheck> m_check;
  uint32_t m_mask;
};

}  // namespace ovx_fernix_runtime_api::client::interceptors
