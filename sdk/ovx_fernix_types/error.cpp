/*
 * Provides the error made from a plain message and turns an error with its causes into text.
 */
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types {

namespace {

class MessageError final : public StdError {
 public:
  explicit MessageError(std::string message) : m_message(std::move(message)) {}
  void display(std::string& out) const override { out += m_message; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return write_quoted(w, m_message); }

 private:
  std::string m_message;
};

}  // namespace

BoxError message_error(std::string message) { return std::make_shared<const MessageError>(std::move(message)); }

void write_error_chain(std::string& out, const StdError& error) {
  // Iterative: a long cause chain must not grow the stack.
  for (const StdError* e = &error; e != nullptr; e = e->source()) {
    // Comparing addresses leaves out the separator before the first error only, which gives
    // "outer: middle: root".
    if (e != &error) out += ": ";
    e->display(out);
  }
}

std::string error_chain_text(const StdError& error) {
  std::string out;
  write_error_chain(out, error);
  return out;
}

std::string error_with_context(const StdError& error) {
  std::string out = error_chain_text(error);
  out += " (";
  // The sink appends to the same string, so the diagnostic text lands right after the opening
  // parenthesis; the write result can be dropped because a string sink never refuses.
  StringSink sink(out);
  DiagnosticWriter w(sink, false);
  (void)error.write_diagnostic(w);
  out += ")";
  return out;
}

}  // namespace ovx_fernix_types
