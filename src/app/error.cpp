#include "src/app/error.hpp"

namespace zarn::app {

std::string display_text(const Error& error) {
  using enum Error::Kind;
  switch (error.kind) {
    case unreadable_command: return error.detail;
    case already_listening: return "Cannot start listener for " + error.channel + ", already listening to " + error.other;
    case another_instance: return "Cannot start listener for " + error.channel + ". Another instance is listening on it.";
    case listen_failed: return "Cannot start listener for " + error.channel + ". " + error.os_error.message();
    case refused_url: return error.subject;
  }
  return error.detail;
}

}  // namespace zarn::app
