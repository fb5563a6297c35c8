// An operating-system error as the application reports it: the error code and its display text.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace zarn::utils {

// What an error carries inside it beyond its code and text, recognised by its type.
class IoErrorPayload {
 public:
  virtual ~IoErrorPayload() = default;
};

class IoError {
 public:
  explicit IoError(std::error_code code, std::string text = {}, std::shared_ptr<const IoErrorPayload> inner = nullptr)
      : m_code(code), m_text(std::move(text)), m_inner(std::move(inner)) {}
  // errno as it stands.
  static IoError last() { return IoError(std::error_code(errno, std::generic_category())); }
  // An argument the operation cannot work with, with its own text.
  static IoError invalid_input(std::string text) {
    return IoError(std::make_error_code(std::errc::invalid_argument), std::move(text));
  }

  const std::error_code& code() const { return m_code; }
  bool is_not_found() const { return m_code == std::errc::no_such_file_or_directory; }
  // The text users see: the operation's own text, or the operating system's.
  std::string display_text() const { return m_text.empty() ? m_code.message() : m_text; }
  // The inner payload, null when the error carries none.
  const IoErrorPayload* inner() const { return m_inner.get(); }
  const std::shared_ptr<const IoErrorPayload>& shared_inner() const { return m_inner; }

 private:
  std::error_code m_code;
  std::string m_text;
  std::shared_ptr<const IoErrorPayload> m_inner;
};

}  // namespace zarn::utils
