#include "sdk/ovx_fernix_runtime/client/http/connection_poisoning.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::http::connection_poisoning {

namespace log = ovx::base::log;
using ovx_fernix_runtime_api::client::connection::CaptureFernixConnection;
using ovx_fernix_runtime_api::client::retries::ErrorKind;
using ovx_fernix_types::retry::ReconnectMode;

namespace {

constexpr std::string_view log_target = "ovx_fernix_runtime::client::http::connection_poisoning";

ReconnectMode reconnect_mode(const ConfigBag& bag) {
  const auto* config = bag.load<ovx_fernix_types::retry::RetryConfig>();
  if (config == nullptr) return ReconnectMode::reconnect_on_transient_error;
  if (config->retry_spec && config->retry_spec->version == ovx_fernix_types::retry::RetrySpecVersion::v2_1)
    return ReconnectMode::reuse_all_connections;
  return config->reconnect_mode;
}

}  // namespace

HookResult ConnectionPoisoningInterceptor::modify_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v,
                                                                  const RuntimeComponents&, ConfigBag& bag) const {
  CaptureFernixConnection capture;
  v.request_mut().add_extension(capture);
  bag.top_layer_mut().put(std::move(capture));
  return {};
}

HookResult ConnectionPoisoningInterceptor::read_after_deserialization(ovx_fernix_runtime_api::client::interceptors::AfterDeserializationView& v,
                                                                      const RuntimeComponents& c, ConfigBag& bag) const {
  ReconnectMode mode = reconnect_mode(bag);
  const auto* capture = bag.load<CaptureFernixConnection>();
  auto action = retries::classifiers::run_classifiers_on_ctx(c.retry_classifiers(), v.inner());
  bool transient = action.reason() && action.reason()->kind == ErrorKind::transient_error && !action.reason()->retry_after;
  if (!transient || mode != ReconnectMode::reconnect_on_transient_error) return {};
  log::write(log::Level::debug, log_target, "received a transient error, marking the connection for closure...");
  if (auto connection = capture ? capture->get() : std::nullopt) {
    connection->poison();
    log::write(log::Level::debug, log_target, "the connection was marked for closure");
  } else {
    log::write(log::Level::error, log_target,
               "unable to mark the connection for closure because no connection was found! The underlying HTTP connector never set a "
               "connection.");
  }
  return {};
}

}  // namespace ovx_fernix_runtime::client::http::connection_poisoning
