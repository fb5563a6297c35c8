/*
 * Connects the default sleep to the runtime's timer.
 */
#include "sdk/ovx_fernix_async/rt/sleep.hpp"

#include "platform/runtime/time.hpp"

namespace ovx_fernix_async::rt::sleep {

Sleep RuntimeTimerSleep::sleep(ovx::base::Duration duration) const { return ovx::runtime::sleep(duration); }

SharedAsyncSleep default_async_sleep() {
  // Built on first use, thread-safely; the returned copies share one timer object.
  static const SharedAsyncSleep sleep = SharedAsyncSleep::make(RuntimeTimerSleep());
  return sleep;
}

}  // namespace ovx_fernix_async::rt::sleep
