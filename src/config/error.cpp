#include "src/config/error.hpp"

namespace zarn::config {

std::string display_text(const Error& error) {
  switch (error.kind) {
    case ErrorKind::path_not_utf8: return "path contains invalid UTF-8 characters";
    case ErrorKind::read_failed: return error.os_error.message();
    case ErrorKind::not_utf8: return "stream did not contain valid UTF-8";
    case ErrorKind::invalid_record: return error.detail;
  }
  return error.detail;
}

}  // namespace zarn::config
