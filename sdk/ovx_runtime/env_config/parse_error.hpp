// The error of the profile-file parser: the file, the 1-based line and what was wrong there.
#pragma once

#include <cstddef>
#include <string>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_runtime::env_config {

struct Location {
  size_t line_number = 0;
  std::string path;  // empty for in-memory contents
  bool operator==(const Location&) const = default;
};

class EnvConfigParseError final : public ovx_fernix_types::StdError {
 public:
  EnvConfigParseError(Location location, std::string message)
      : location(std::move(location)), message(std::move(message)) {}
  Location location;
  std::string message;
  // "error parsing PATH on line N:\n  MESSAGE".
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
};

}  // namespace ovx_runtime::env_config
