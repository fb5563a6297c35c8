// The proxy environment lint: what in the proxy variables of the running process, and in the
// desktop's proxy settings, makes proxied traffic fail or bypass the proxy. Reads the environment
// it is given; never fails (unset, empty and non-text variables count as unset). Values in findings
// pass through the proxy-password masking. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/environment.hpp"
#include "src/network/records.hpp"

namespace zarn::network {

// The findings in check order.
std::vector<EnvironmentFinding> lint_proxy_environment(
    const SystemProxySettings& system, const ovx::base::Environment& env = ovx::base::process_environment());
// The first of the two names that is set (the upper-case one wins), with its value.
std::optional<std::pair<std::string, std::string>> first_set_variable(
    std::string_view upper, std::string_view lower, const ovx::base::Environment& env = ovx::base::process_environment());

}  // namespace zarn::network
