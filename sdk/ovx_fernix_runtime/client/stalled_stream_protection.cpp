/*
 * Wraps message bodies so that their throughput can be watched: uploads just before transmission,
 * downloads just before deserialisation. Both hooks read the same bag setting and do nothing when
 * it is absent or switches their direction off. Otherwise they fetch the sleep and the time source
 * first, so a missing one fails the hook before the body is touched.
 */
#include "sdk/ovx_fernix_runtime/client/stalled_stream_protection.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/http/body/minimum_throughput.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"

namespace ovx_fernix_runtime::client::stalled_stream_protection {

namespace log = ovx::base::log;
namespace mt = ovx_fernix_runtime::client::http::body::minimum_throughput;
using ovx_fernix_async::rt::sleep::SharedAsyncSleep;
using ovx_fernix_async::time::SharedTimeSource;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig;

namespace {
constexpr std::string_view target = "ovx_fernix_runtime::client::stalled_stream_protection";

void trace(std::string_view message) {
  if (log::enabled(log::Level::trace, target)) log::write(log::Level::trace, target, std::string(message));
}

// Checks the sleep first, so when both are missing the error names the sleep. The upload hook
// needs both as well, although it goes on to use only the time source.
std::expected<std::pair<SharedAsyncSleep, SharedTimeSource>, ovx_fernix_types::BoxError> sleep_and_time(const RuntimeComponents& c) {
  auto sleep = c.sleep_impl();
  if (!sleep)
    return std::unexpected(ovx_fernix_types::message_error("An async sleep implementation is required when stalled stream protection is enabled"));
  auto time = c.time_source();
  if (!time) return std::unexpected(ovx_fernix_types::message_error("A time source is required when stalled stream protection is enabled"));
  return std::pair(std::move(*sleep), std::move(*time));
}
}  // namespace

HookResult StalledStreamProtectionInterceptor::modify_before_transmit(BeforeTransmitMutView& v, const RuntimeComponents& c,
                                                                      ConfigBag& bag) const {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->upload_enabled) return {};
  auto& request = v.request_mut();
  // Only a length known to be 0 skips the wrapping. A body of unknown length yields an empty
  // optional, which compares unequal to 0, so it is still wrapped.
  if (request.body().content_length() == std::optional<uint64_t>(0)) {
    trace("skipping stalled stream protection for zero length request body");
    return {};
  }
  auto tools = sleep_and_time(c);
  if (!tools) return std::unexpected(std::move(tools.error()));
  SharedTimeSource time = std::move(tools->second);
  mt::UploadThroughput upload(ovx::base::Duration::seconds(1), time.now());
  // The log goes into the bag as well as into the wrapped body, because code that runs after this
  // hook can reach it only through the bag.
  bag.top_layer_mut().put(upload);
  trace("adding stalled stream protection to request body");
  // Captures by value, so the callable does not depend on this hook's locals if it runs after the
  // hook has returned.
  request.body_mut().map([time, upload](SdkBody inner) {
    return SdkBody::from_body(std::make_unique<mt::UploadThroughputBody>(std::move(inner), time, upload));
  });
  return {};
}

HookResult StalledStreamProtectionInterceptor::modify_before_deserialization(BeforeDeserializationMutView& v, const RuntimeComponents& c,
                                                                             ConfigBag& bag) const {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->download_enabled) return {};
  auto tools = sleep_and_time(c);
  if (!tools) return std::unexpected(std::move(tools.error()));
  trace("adding stalled stream protection to response body");
  mt::MinimumThroughputBodyOptions options;
  // Only the grace period comes from the setting; the other options keep their defaults.
  options.grace_period = config->grace_period;
  SharedAsyncSleep sleep = std::move(tools->first);
  SharedTimeSource time = std::move(tools->second);
  v.response_mut().body_mut().map([options, sleep, time](SdkBody inner) {
    return SdkBody::from_body(std::make_unique<mt::DownloadThroughputBody>(std::move(inner), options, sleep, time));
  });
  return {};
}

}  // namespace ovx_fernix_runtime::client::stalled_stream_protection
