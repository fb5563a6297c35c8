#include "sdk/ovx_fernix_async/time.hpp"

namespace ovx_fernix_async::time {

WriteResult StaticTimeSource::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("StaticTimeSource")
      .field_with("time",
                  [&](DiagnosticWriter& t) {
                    return t.record("SystemTime")
                        .field("tv_sec", m_time.unix_seconds())
                        .field("tv_nsec", m_time.subsec_nanos())
                        .finish();
                  })
      .finish();
}

SharedTimeSource default_time_source() {
  static const SharedTimeSource source = SharedTimeSource::make(SystemTimeSource());
  return source;
}

}  // namespace ovx_fernix_async::time
