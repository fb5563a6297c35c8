// Errors of the interface layer. Operations outside key loading fail with Unspecified; key loading
// fails with KeyRejected and one of its fixed reasons. Conditions the layer treats as impossible stop
// the process through fatal_error instead of returning. The library's own error queue keeps the
// details of a failed call for diagnostics.
#pragma once

#include <string_view>

namespace ovx::lc {

struct Unspecified {
  std::string_view text() const { return "Unspecified"; }
  friend bool operator==(Unspecified, Unspecified) = default;
};

class KeyRejected {
 public:
  static constexpr KeyRejected invalid_encoding() { return KeyRejected("InvalidEncoding"); }
  static constexpr KeyRejected wrong_algorithm() { return KeyRejected("WrongAlgorithm"); }
  static constexpr KeyRejected unspecified() { return KeyRejected("Unspecified"); }
  static constexpr KeyRejected unexpected_error() { return KeyRejected("UnexpectedError"); }
  static constexpr KeyRejected inconsistent_components() { return KeyRejected("InconsistentComponents"); }
  static constexpr KeyRejected too_small() { return KeyRejected("TooSmall"); }
  static constexpr KeyRejected too_large() { return KeyRejected("TooLarge"); }

  // The reason, which is also the display and diagnostic text.
  constexpr std::string_view text() const { return m_reason; }
  friend bool operator==(KeyRejected a, KeyRejected b) { return a.m_reason == b.m_reason; }

 private:
  constexpr explicit KeyRejected(std::string_view reason) : m_reason(reason) {}
  std::string_view m_reason;
};

// The error of fips_mode_status: this build never runs in a FIPS mode.
struct FipsModeNotEnabled {
  std::string_view text() const { return "FIPS mode not enabled!"; }
};

// Writes "ovx-lc fatal error: <message>" to standard error and stops the process. No caller handles
// these: they mark states the layer treats as impossible.
[[noreturn]] void fatal_error(std::string_view message);
[[noreturn]] void fatal_error(std::string_view message, std::string_view inner);

}  // namespace ovx::lc
