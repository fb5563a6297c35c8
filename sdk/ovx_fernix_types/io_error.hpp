// An operating-system I/O failure as an error value that keeps its code, so that a caller can
// still tell "not found" from "permission denied" once it sits in an error chain.
#pragma once

#include <system_error>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {

class IoError final : public StdError {
 public:
  explicit IoError(std::error_code code) : m_code(code) {}
  [[nodiscard]] std::error_code code() const { return m_code; }
  // The system's text for the code.
  void display(std::string& out) const override { out += m_code.message(); }
  // Os { code: 2, message: "No such file or directory" }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("Os").field("code", static_cast<int64_t>(m_code.value())).field("message", m_code.message()).finish();
  }

 private:
  std::error_code m_code;
};

}  // namespace ovx_fernix_types
