/*
 * Walks an interceptor list for one hook and turns the outcome into a single result. Every public
 * runner builds a view over the caller's context, then hands `run` its hook number, its hook name
 * and a lambda that calls the hook. `run` decides which interceptors take part and which failure
 * comes back. The runners differ only in view type, hook and arguments, so the macro generates all
 * but the first.
 */
#include "sdk/ovx_fernix_runtime/client/interceptors.hpp"

#include "platform/base/log.hpp"

namespace ovx_fernix_runtime::client::interceptors {

namespace log = ovx::base::log;
namespace api = ovx_fernix_runtime_api::client::interceptors;
using ovx_fernix_runtime_api::client::orchestrator::InterceptorErrorKind;
using ovx_fernix_types::BoxError;

namespace {

constexpr std::string_view target = "ovx_fernix_runtime::client::interceptors";

// The walk shared by every runner: `call` runs the hook on one interceptor.
template <class Call>
RunResult run(const InterceptorList& list, unsigned index, std::string_view hook, std::string_view running, ConfigBag& bag,
              Call&& call) {
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, std::string(running));
  std::optional<std::pair<std::string, BoxError>> held;
  for (const auto& entry : list) {
    SharedInterceptor interceptor = entry.value;
    // A hook that an interceptor implements but leaves out of its mask is not called.
    if ((interceptor.hook_mask() & api::hook_bit(index)) == 0) continue;
    const api::Interceptor* enabled = interceptor.if_enabled(bag);
    if (enabled == nullptr) continue;
    auto result = call(*enabled);
    if (result) continue;
    // A failure is logged only when a later one displaces it. If A, B and C fail in that order, A
    // is logged when B fails, B when C fails, and C is returned unlogged.
    if (held && log::enabled(log::Level::debug, target)) {
      log::write(log::Level::debug, target,
                 held->first + "::" + std::string(hook) + ": " + ovx_fernix_types::error_with_context(*held->second));
    }
    held.emplace(std::string(enabled->name()), std::move(result.error()));
  }
  if (!held) return {};
  // The hook number doubles as the error kind, so the enum's values must follow the hook
  // numbering.
  return std::unexpected(InterceptorError(static_cast<InterceptorErrorKind>(index), std::move(held->first), std::move(held->second)));
}

}  // namespace

// Written out by hand because this hook takes no components.
RunResult run_read_before_execution_interceptors(const InterceptorList& list, bool operation_level, InterceptorContext& ctx,
                                                 ConfigBag& bag) {
  std::string_view running = operation_level ? "running operation `read_before_execution` interceptors"
                                             : "running client `read_before_execution` interceptors";
  api::BeforeSerializationView view(ctx);
  return run(list, 0, "read_before_execution", running, bag,
             [&](const api::Interceptor& i) { return i.read_before_execution(view, bag); });
}

#define OVX_RUNNER_DEF(index, hook, View)                                                                         \
  RunResult run_##hook##_interceptors(const InterceptorList& list, InterceptorContext& ctx,                      \
                                      const RuntimeComponents& components, ConfigBag& bag) {                     \
    api::View view(ctx);                                                                                          \
    return run(list, index, #hook, "running `" #hook "` interceptors", bag,                                       \
               [&](const api::Interceptor& i) { return i.hook(view, components, bag); });                         \
  }
OVX_INTERCEPTOR_HOOKS(OVX_RUNNER_DEF)
#undef OVX_RUNNER_DEF

}  // namespace ovx_fernix_runtime::client::interceptors
