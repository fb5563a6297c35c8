/*
 * Sets up the process's one log file and sends reported failures to both the log and telemetry.
 * `init_logging` registers the queue logger as a sink and leaves a weak reference to it, through
 * which `discard_log` reaches it later. `report` does the work behind the reporter templates.
 */
#include "src/logging/logging.hpp"

#include <atomic>
#include <system_error>

#include "platform/base/fatal.hpp"
#include "platform/base/xdg.hpp"
#include "src/version.hpp"

namespace zarn::logging {
namespace fs = std::filesystem;

fs::path log_dir(const ovx::base::Environment& env) {
  if (auto v = env.get("LOG_DIR_OVERRIDE")) return *v;
  auto data = ovx::base::data_directory(env);
  if (!data) ovx::base::fatal("unable to resolve application log directory");
  return *data / app_identifier / "logs";
}

namespace {
// Weak, so that this reference alone doesn't keep the logger alive; `discard_log` does nothing
// once it is gone.
std::weak_ptr<utils::QueueLogger>& installed_logger() {
  static std::weak_ptr<utils::QueueLogger> logger;
  return logger;
}
}  // namespace

void discard_log() {
  if (auto logger = installed_logger().lock()) logger->discard();
}

LoggingHandle init_logging(const ovx::base::Environment& env) {
  static std::atomic<bool> installed{false};
  fs::path dir = log_dir(env);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) ovx::base::fatal("could not create the log directory " + dir.string() + ": " + ec.message());

  fs::path file = dir / utils::log_file_name(ovx::base::SystemTime::now());
  // `exchange` sets the flag and returns its old value in one step, so of two racing calls only
  // one gets past.
  if (installed.exchange(true)) ovx::base::fatal("the application logger was installed twice");
  auto logger = std::make_shared<utils::QueueLogger>(file);
  ovx::base::log::add_sink(logger);
  installed_logger() = logger;
  OVX_LOG_INFO(target, "Logging Initialized - {}", file.string());
  return {file, logger};
}

namespace detail {

void report(ovx::base::log::Level level, std::string_view context, const std::string& message) {
  std::string text = std::string(context) + " - " + message;
  // Must come before the branches below, which move `text` away.
  ovx::base::log::write(level, target, text);
  auto telemetry = telemetry::lock_telemetry();
  if (level == ovx::base::log::Level::error) {
    telemetry->record_error_event(std::move(text), std::nullopt);
  } else {
    telemetry->record_log_event(std::move(text), "warn");
  }
}

}  // namespace detail
}  // namespace zarn::logging
