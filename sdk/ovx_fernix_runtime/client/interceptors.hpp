// The hook runners: one per interceptor hook. A runner calls its hook on every interceptor of the
// list, in list order, skipping those whose hook mask lacks the hook (before any other test) and
// those switched off in the bag. A failure never stops the walk: every enabled interceptor that
// implements the hook runs once. Of several failures the last is returned and each earlier one is
// logged at debug under `ovx_fernix_runtime::client::interceptors` and dropped.
#pragma once

#include <expected>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_runtime::client::interceptors {

using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_runtime_api::client::interceptors::SharedInterceptor;
using ovx_fernix_runtime_api::client::orchestrator::InterceptorError;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_runtime_api::client::runtime_components::Tracked;
using ovx_fernix_types::ConfigBag;

using InterceptorList = std::vector<Tracked<SharedInterceptor>>;
using RunResult = std::expected<void, InterceptorError>;

// Runs before the components are merged; `operation_level` says which list this is.
[[nodiscard]] RunResult run_read_before_execution_interceptors(const InterceptorList& list, bool operation_level,
                                                               InterceptorContext& ctx, ConfigBag& bag);

#define OVX_RUNNER_DECL(index, hook, View)                                                                  \
  [[nodiscard]] RunResult run_##hook##_interceptors(const InterceptorList& list, InterceptorContext& ctx, \
                                                    const RuntimeComponents& components, ConfigBag& bag);
OVX_INTERCEPTOR_HOOKS(OVX_RUNNER_DECL)
#undef OVX_RUNNER_DECL

}  // namespace ovx_fernix_runtime::client::interceptors
