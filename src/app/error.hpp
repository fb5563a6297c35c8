// The one error of the start-up module's single-instance socket and URL scheme. `display_text`
// is the only place that words it.
#pragma once

#include <string>
#include <system_error>

namespace zarn::app {

struct Error {
  enum class Kind {
    // A line on the single-instance socket that is not a command; `detail` is the reader's text.
    unreadable_command,
    // This process already listens on another channel (`other`) than `channel`.
    already_listening,
    // A running instance answers on `channel`.
    another_instance,
    // The socket of `channel` could not be bound; `os_error`.
    listen_failed,
    // A scheme URL that is not a launch command for a trusted page; `subject` is the URL as given.
    refused_url,
  };
  Kind kind{};
  std::string channel{};
  std::string other{};
  std::error_code os_error{};
  std::string subject{};
  std::string detail{};
};

std::string display_text(const Error& error);

}  // namespace zarn::app
