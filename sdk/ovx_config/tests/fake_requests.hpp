// Reading the requests the loopback fakes of testing/fakes/fake_http.py recorded.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/ascii.hpp"

namespace ovx_config::testing {

// The value of the request's first header of that name (any case), if it had one.
inline std::optional<std::string> header(const nlohmann::json& request, std::string_view name) {
  for (const auto& h : request["headers"])
    if (ovx::base::eq_ignore_ascii_case(h[0].get<std::string>(), name)) return h[1].get<std::string>();
  return std::nullopt;
}

}  // namespace ovx_config::testing
