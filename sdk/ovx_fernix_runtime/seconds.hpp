// Durations as real seconds and back, and the fast per-thread uniform random numbers that
// back-off and expiry jitter use (no cryptographic strength needed).
#pragma once

#include <cmath>
#include <optional>
#include <random>

#include "platform/base/system_time.hpp"

namespace ovx_fernix_runtime {

inline double seconds_of(ovx::base::Duration d) {
  return static_cast<double>(d.whole_seconds()) + static_cast<double>(d.subsec_nanos()) / 1e9;
}

// Non-negative seconds as a duration rounded to the nanosecond; none when negative, NaN or too
// large for a duration.
inline std::optional<ovx::base::Duration> duration_from_seconds(double s) {
  if (!(s >= 0.0) || s >= 9.2e9) return std::nullopt;
  double whole = std::floor(s);
  return ovx::base::Duration::from_parts(static_cast<int64_t>(whole), std::llround((s - whole) * 1e9));
}

// Uniform in [0, 1).
inline double uniform_unit() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

}  // namespace ovx_fernix_runtime
