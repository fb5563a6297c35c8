// The application's logging: opening the log file at start, and the reporters through which code
// reports a failed result — one log line (context, " - ", the error's text) plus the same text as
// a telemetry event. The reporters hand the result back unchanged: the caller words the error
// where it answers. Thread-safe.
#pragma once

#include <concepts>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "platform/base/log.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/utils/queue_logger.hpp"

namespace zarn::logging {

inline constexpr std::string_view target = "zarn::logging";

// LOG_DIR_OVERRIDE unchanged when set, else the XDG data directory joined with the application
// identifier and "logs"; with neither the start ends (fatal) with "unable to resolve application
// log directory".
std::filesystem::path log_dir(const ovx::base::Environment& env);

struct LoggingHandle {
  std::filesystem::path log_file;
  std::shared_ptr<utils::QueueLogger> logger;
};

// Creates the log directory (failure is fatal), names the file after the current UTC time,
// installs the queue logger as the process-wide logger (a second installation is fatal) and logs
// "Logging Initialized - " + path. No file is created until the queue is flushed.
LoggingHandle init_logging(const ovx::base::Environment& env);

// Tells the logger that `init_logging` installed to keep no log file for this process (see
// `QueueLogger::discard`). Nothing happens before `init_logging`.
void discard_log();

// The display text of an error value: its `display_text()`, its `text()`, or the text itself.
template <class E>
std::string error_text(const E& e) {
  if constexpr (requires { e.display_text(); }) {
    return std::string(e.display_text());
  } else if constexpr (requires { e.text(); }) {
    return std::string(e.text());
  } else if constexpr (requires { display_text(e); }) {
    return std::string(display_text(e));
  } else {
    return std::string(std::string_view(e));
  }
}

namespace detail {
void report(ovx::base::log::Level level, std::string_view context, const std::string& message);
}  // namespace detail

// One failure that is already words (an operating-system message, another component's text):
// logged at error level as "context - text" and recorded as a telemetry error event.
inline void log_error_text(std::string_view context, std::string_view text) {
  detail::report(ovx::base::log::Level::error, context, std::string(text));
}

// As `log_error_text`, at warning level with a telemetry log event of type "warn".
inline void log_warning_text(std::string_view context, std::string_view text) {
  detail::report(ovx::base::log::Level::warning, context, std::string(text));
}

// A failure is logged at error level with its display text and recorded as a telemetry error
// event; the result is returned as it came, its error still typed for the caller to word.
template <class T, class E>
std::expected<T, E> log_error(std::expected<T, E> result, std::string_view context) {
  if (!result) log_error_text(context, error_text(result.error()));
  return result;
}

// As `log_error`, at warning level with a telemetry log event of type "warn".
template <class T, class E>
std::expected<T, E> log_warning(std::expected<T, E> result, std::string_view context) {
  if (!result) log_warning_text(context, error_text(result.error()));
  return result;
}

// Reports a failure as `log_warning` does and yields `fallback` in its place.
template <class T, class E, class F = T>
T log_warning_or_default(std::expected<T, E> result, std::string_view context, F&& fallback = T{}) {
  if (result) return std::move(*result);
  detail::report(ovx::base::log::Level::warning, context, error_text(result.error()));
  return T(std::forward<F>(fallback));
}

}  // namespace zarn::logging
