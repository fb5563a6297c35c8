/*
 * Decides when a cached value is stale and logs the discarding of one.
 */
#include "sdk/ovx_fernix_runtime/expiring_cache.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_runtime::expiring_cache {

namespace log = ovx::base::log;

bool system_time_before(SystemTime expiry, Duration buffer_time, SystemTime now) {
  auto stale_from = expiry.checked_sub(buffer_time);
  // With expiry at 100 s and a buffer of 10 s, 89 s is fresh and 90 s is stale. If the subtraction
  // has no representable result, the value counts as stale.
  return !stale_from || now >= *stale_from;
}

void detail::log_expired(SystemTime expiry, SystemTime now) {
  constexpr std::string_view target = "ovx_fernix_runtime::expiring_cache";
  if (!log::enabled(log::Level::debug, target)) return;
  auto delta = now.duration_since(expiry);
  // Inside the buffer the expiry is still ahead: expiry 100 s and now 95 s logs the remaining 5 s
  // in the error form.
  std::string delta_text = delta && !delta->is_negative() ? ovx_fernix_types::diagnostic_text(*delta)
                                                          : "Err(SystemTimeError(" + ovx_fernix_types::diagnostic_text(*expiry.duration_since(now)) + "))";
  log::write(log::Level::debug, target, "An item existed but it expired.",
             {{"expiry", ovx_fernix_types::DateTime::from_system_time(expiry).to_string()}, {"delta", std::move(delta_text)}});
}

}  // namespace ovx_fernix_runtime::expiring_cache
