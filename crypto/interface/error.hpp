// The interface layer's error types. Failed operations outside key loading report Unspecified; key
// loading reports KeyRejected with one of a fixed set of reason texts. Conditions the layer treats
// as impossible end the process through fatal() instead of returning an error.
#pragma once

#include <string_view>

namespace ovx::lc {

struct Unspecified {
  static constexpr std::string_view text = "Unspecified";
};

class KeyRejected {
 public:
  // reason is a static text: "InvalidEncoding", "WrongAlgorithm", "Unspecified", ...
  explicit constexpr KeyRejected(std::string_view reason) : m_reason(reason) {}
  constexpr std::string_view reason() const { return m_reason; }

 private:
  std::string_view m_reason;
};

// Prints the message and stops the process; no caller handles it.
[[noreturn]] void fatal(std::string_view message);

}  // namespace ovx::lc
