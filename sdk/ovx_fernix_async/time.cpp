/*
 * Prints the fixed time source and provides the default one, the system clock.
 */
#include "sdk/ovx_fernix_async/time.hpp"

namespace ovx_fernix_async::time {

WriteResult StaticTimeSource::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("StaticTimeSource").field("time", m_time).finish();
}

SharedTimeSource default_time_source() {
  // Initialised once, thread-safely; callers get copies sharing it.
  static const SharedTimeSource source = SharedTimeSource::make(SystemTimeSource());
  return source;
}

}  // namespace ovx_fernix_async::time
