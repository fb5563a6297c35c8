// The error interface of the SDK: a display text, an optional source error (the cause chain) and a
// diagnostic text. Error values derive from `StdError` so that they can be boxed into a `BoxError`
// and carried as another error's source. Boxed errors are immutable and shared.
#pragma once

#include <memory>
#include <string>

#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_types {

class StdError {
 public:
  virtual ~StdError() = default;
  // Appends the error's own text (never its causes).
  virtual void display(std::string& out) const = 0;
  // The error this one wraps, or null.
  [[nodiscard]] virtual const StdError* source() const { return nullptr; }
  [[nodiscard]] virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;

  [[nodiscard]] std::string to_string() const {
    std::string out;
    display(out);
    return out;
  }
};

using BoxError = std::shared_ptr<const StdError>;

template <class E>
  requires std::derived_from<E, StdError>
BoxError box_error(E error) {
  return std::make_shared<const E>(std::move(error));
}

// A boxed error made from a plain message, for callers that have no error type of their own.
BoxError message_error(std::string message);

// The display text of `error`, then ": " and the chain text of its source, down the whole chain.
void write_error_chain(std::string& out, const StdError& error);
[[nodiscard]] std::string error_chain_text(const StdError& error);

// The chain text, then " (", the error's diagnostic text and ")": how log events show an error.
[[nodiscard]] std::string error_with_context(const StdError& error);

}  // namespace ovx_fernix_types
