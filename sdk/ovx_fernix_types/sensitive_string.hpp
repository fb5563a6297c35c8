// A text that must never reach a diagnostic text or a log line: the answer of a metadata-service
// read, which may hold credentials. Its storage is wiped when released; reading it is explicit.
// Move-only, like the wiping buffer it sits on; one owner at a time.
#pragma once

#include <string_view>

#include "platform/base/secret.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_types {

class SensitiveString {
 public:
  explicit SensitiveString(std::string_view text) : m_text(text) {}
  [[nodiscard]] std::string_view reveal() const { return m_text.reveal(); }
  // SensitiveString("** redacted **"), whatever the content.
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("SensitiveString").value(Redacted{}).finish(); }

 private:
  ovx::base::SecretString m_text;
};

}  // namespace ovx_fernix_types
