// The interface layer's entry module: one-time initialisation and the FIPS status query.
#pragma once

#include <expected>

#include "crypto/interface/error.hpp"

namespace ovx::lc {

// Runs the library's initialisation once per process; safe to race.
void init();

// Always the error "FIPS mode not enabled!": the library has no FIPS mode. Callers treat the error as
// "FIPS mode is off".
[[nodiscard]] std::expected<void, FipsModeNotEnabled> fips_mode_status();

}  // namespace ovx::lc
