#include "sdk/ovx_runtime/interceptors.hpp"

#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_runtime {
namespace {
ic::HookResult header_error(const auto& error) { return std::unexpected(ovx_fernix_types::box_error(error)); }
}  // namespace

namespace invocation_id {

ic::HookResult InvocationIdInterceptor::modify_before_retry_loop(ic::BeforeTransmitMutView&, const ic::RuntimeComponents&,
                                                                 ic::ConfigBag& bag) const {
  const auto* own = bag.load<SharedInvocationIdGenerator>();
  if (!own) {
    bag.top_layer_mut().put(m_default->generate());
    return {};
  }
  auto id = own->inner->generate();
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id) bag.top_layer_mut().put(std::move(**id));
  return {};
}

ic::HookResult InvocationIdInterceptor::modify_before_transmit(ic::BeforeTransmitMutView& ctx,
                                                               const ic::RuntimeComponents&, ic::ConfigBag& bag) const {
  const InvocationId* id = bag.load<InvocationId>();
  if (!id) return {};
  auto r = ctx.request_mut().headers_mut().append(std::string(invocation_id_header), id->value);
  if (!r) return header_error(r.error());
  return {};
}

}  // namespace invocation_id

namespace request_info {

ic::HookResult RequestInfoInterceptor::modify_before_transmit(ic::BeforeTransmitMutView& ctx,
                                                              const ic::RuntimeComponents& rc, ic::ConfigBag& bag) const {
  auto time_source = rc.time_source();
  if (!time_source) return std::unexpected(ovx_fernix_types::message_error("A timesource must be provided"));
  const auto* attempts = bag.load<ovx_fernix_runtime_api::client::retries::RequestAttempts>();
  const auto* retry = bag.load<ovx_fernix_types::retry::RetryConfig>();
  const auto* timeouts = bag.load<ovx_fernix_types::timeout::TimeoutConfig>();
  const auto* skew = bag.load<AttemptSkew>();
  std::string value = request_info_value(
      attempts ? std::optional<uint32_t>(attempts->attempts) : std::nullopt,
      retry ? std::optional<uint32_t>(retry->max_attempts) : std::nullopt,
      timeouts ? timeouts->read_timeout.duration() : std::nullopt, time_source->now(), skew ? skew->skew.millis : 0);
  auto r = ctx.request_mut().headers_mut().insert_value(std::string(request_info_header),
                                                        ovx_fernix_runtime_api::http::HeaderValue{std::move(value), false});
  if (!r) return header_error(r.error());
  return {};
}

}  // namespace request_info

namespace recursion_detection {

ic::HookResult RecursionDetectionInterceptor::modify_before_signing(ic::BeforeTransmitMutView& ctx,
                                                                    const ic::RuntimeComponents&, ic::ConfigBag&) const {
  auto& headers = ctx.request_mut().headers_mut();
  if (headers.contains(trace_id_header)) return {};
  auto value = trace_header_value(*m_env);
  if (!value) return {};
  auto r = headers.insert(std::string(trace_id_header), *value);
  if (!r) return header_error(r.error());
  return {};
}

}  // namespace recursion_detection

namespace service_clock_skew {
namespace {
bool disabled(const ic::ConfigBag& bag) {
  const auto* d = bag.load<DisableClockSkewCorrection>();
  return d && d->disabled;
}
ic::HookResult no_time_source() {
  return std::unexpected(ovx_fernix_types::message_error("a time source is required (clock skew)"));
}
}  // namespace

ic::HookResult ServiceClockSkewInterceptor::modify_before_retry_loop(ic::BeforeTransmitMutView&,
                                                                     const ic::RuntimeComponents&,
                                                                     ic::ConfigBag& bag) const {
  if (disabled(bag)) return {};
  bag.top_layer_mut().put(AttemptSkew{m_client_skew->get()});
  return {};
}

ic::HookResult ServiceClockSkewInterceptor::read_before_transmit(ic::BeforeTransmitView&, const ic::RuntimeComponents& rc,
                                                                 ic::ConfigBag& bag) const {
  if (disabled(bag)) return {};
  auto ts = rc.time_source();
  if (!ts) return no_time_source();
  bag.top_layer_mut().put(TimeRequestSent{ts->now()});
  return {};
}

ic::HookResult ServiceClockSkewInterceptor::modify_before_deserialization(ic::BeforeDeserializationMutView& ctx,
                                                                          const ic::RuntimeComponents& rc,
                                                                          ic::ConfigBag& bag) const {
  if (disabled(bag)) return {};
  auto ts = rc.time_source();
  if (!ts) return no_time_source();
  ovx::base::SystemTime received = ts->now();
  const auto* sent = bag.load<TimeRequestSent>();
  const auto& headers = ctx.response().headers();
  auto skew = measure_clock_skew(sent ? std::optional(sent->time) : std::nullopt, received, headers.get("date"),
                                 headers.get("age").has_value());
  if (!skew) return {};
  bag.top_layer_mut().put(AttemptSkew{*skew});
  m_client_skew->set(*skew);
  ctx.response_mut().extensions_mut().insert(ResponseClockSkew{skew->millis});
  return {};
}

}  // namespace service_clock_skew

}  // namespace ovx_runtime
