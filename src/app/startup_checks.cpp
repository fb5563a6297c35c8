/*
 * Checks and tidies the process's surroundings around the start of the application. The
 * environment functions share `text_variable`, and the loader variables are rewritten in place
 * through the `Environment` they are given. The version check compares dotted numbers and hands an
 * engine that is too old to a detached coroutine, which waits for the user to close a dialog
 * before it ends the process. Failures that can't be survived end in `ovx::base::fatal`, while the
 * certificate check just reports false to its caller.
 */
#include "src/app/startup_checks.hpp"

#include <charconv>
#include <vector>

#include "platform/base/atomic_file.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/base/xdg.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/process.hpp"
#include "sdk/ovx_login_cache/login_cache_path.hpp"
#include "src/app/cli.hpp"
#include "src/config/zarn_config.hpp"
#include "src/localization/localization.hpp"
#include "src/utils/app_runtime.hpp"

namespace zarn::utils {
namespace {

// A variable that is not valid text counts as unset.
std::optional<std::string> text_variable(const ovx::base::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || !ovx::base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// With APPDIR=/tmp/img, the value /tmp/img/lib:/usr/lib::/tmp/img2/lib becomes
// /usr/lib:/tmp/img2/lib. `appdir` is taken by value because its trailing slashes are cut off
// here.
void clean_variable(ovx::base::Environment& env, std::string_view name, bool in_image, std::string appdir) {
  auto value = text_variable(env, name);
  // This removal happens outside an image too; only the filtering below depends on `in_image`.
  if (!value || value->empty()) {
    env.unset(name);
    return;
  }
  if (!in_image || appdir.empty()) return;
  while (appdir.ends_with('/')) appdir.pop_back();
  std::string kept;
  size_t start = 0;
  // The bound includes the size itself, so the empty piece after a trailing colon is visited as
  // well; the next start is then past the size and the loop ends.
  while (start <= value->size()) {
    size_t end = value->find(':', start);
    if (end == std::string::npos) end = value->size();
    std::string_view entry = std::string_view(*value).substr(start, end - start);
    // The added slash keeps siblings: /tmp/img2/lib starts with /tmp/img but doesn't lie under it.
    bool inside = entry == appdir || entry.starts_with(appdir + "/");
    if (!entry.empty() && !inside) {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
    start = end + 1;
  }
  if (kept.empty()) {
    env.unset(name);
  } else {
    env.set(name, kept);
  }
}

// Shows the message for an engine below the minimum and stops the process once the user closed
// it. The dialog blocks only this task; the start goes on beneath it on the main thread.
ovx::runtime::Task<void> show_webview_unsupported(ovx::host::AppHandle app, std::string os_type, std::string current,
                                                  std::string minimum, std::string app_version) {
  // The parameters are taken by value because this coroutine outlives the call that spawned it.
  if (!app->get_window("main")) ovx::base::fatal("the main window does not exist");
  ovx::host::MessageDialogRequest request;
  request.title = std::string(webview_unsupported_title);
  request.text =
      localization::translate("webview-unsupported", {{"current_version", current}, {"minimum_version", minimum}});
  // The only sender goes with the dialog's answer, so a host that drops the dialog unanswered
  // ends the wait as closing it does.
  auto [closed, wait] = ovx::runtime::channel<bool>(1);
  auto show = [&app, &request, closed = std::move(closed)]() mutable {
    app->desktop().message_dialog(std::move(request), [closed = std::move(closed)](bool) { (void)closed.try_send(true); });
  };
  (void)co_await app->run_on_main(std::move(show));
  (void)co_await wait.recv();
  ovx::base::fatal("Does not meet minimum webview version requirements. OS type: " + os_type + ", WebView version: " +
                   current + ", Minimum WebView version: " + minimum + ", Keldrane Zadud monitor version: " + app_version);
}

}  // namespace

void clean_appimage_environment(ovx::base::Environment& env) {
  auto image = env.get("APPIMAGE");
  bool in_image = image && !image->empty();
  std::string appdir = text_variable(env, "APPDIR").value_or("");
  clean_variable(env, "LD_LIBRARY_PATH", in_image, appdir);
  clean_variable(env, "LD_PRELOAD", in_image, appdir);
}

bool check_ca_certificates(const ovx::base::Environment& env, const std::string& ls_program) {
  if (!text_variable(env, "APPIMAGE")) return true;
  ovx::runtime::Command ls(ls_program);
  ls.arg(std::string(system_ca_bundle_path));
  auto child = ls.spawn();
  // A failed spawn and a non-zero exit of `ls` count alike; the order of the test keeps a child
  // that never started from being used.
  if (!child || !app_runtime().block_on(child->wait()).success()) {
    OVX_LOG_ERROR(cert_target, "{} does not exist", system_ca_bundle_path);
    return false;
  }
  return true;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view text) -> std::optional<std::vector<uint64_t>> {
    std::vector<uint64_t> numbers;
    size_t start = 0;
    while (true) {
      size_t dot = text.find('.', start);
      // Without a further dot the length is npos less the start, which `substr` clamps to the rest
      // of the text.
      std::string_view piece = text.substr(start, dot - start);
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      // Refuses an empty piece, trailing characters and a number beyond 64 bits, so "2..1" and
      // "2.16-rc" give no version.
      if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
      numbers.push_back(n);
      if (dot == std::string_view::npos) return numbers;
      start = dot + 1;
    }
  };
  auto x = parts(a), y = parts(b);
  if (!x || !y) return std::nullopt;
  // The shorter list is padded with zeros, so 2.16 equals 2.16.0.
  x->resize(std::max(x->size(), y->size()));
  y->resize(x->size());
  // Parts compare as numbers from the left: 2.9.1 is below 2.16.0 because 9 is less than 16,
  // though as text it would sort after it.
  return *x < *y ? -1 : *x == *y ? 0 : 1;
}

void check_webview_version(const ovx::host::AppHandle& app, std::string app_version, const ovx::base::Environment& env) {
  auto version = app->engine_version();
  if (!version) ovx::base::fatal("the web engine's version is unknown");
  std::string kind = text_variable(env, "APPIMAGE") ? "APPIMAGE" : "Application";
  OVX_LOG_INFO(webview_target, "OS type: {}, KCM type: {}, WebView version: {}", "linux", kind, *version);
  auto order = compare_versions(*version, minimum_webview_version);
  // An unreadable version has no order and falls through to the message, just as an older one
  // does.
  if (order && *order >= 0) return;
  app_runtime()
      .spawn(show_webview_unsupported(app, "linux", *version, std::string(minimum_webview_version), std::move(app_version)))
      .detach();
}

void report_framework_start_failure(std::string_view error) {
  std::string message = "The window framework failed to start: " + std::string(error);
  OVX_LOG_ERROR(webview_target, "{}", message);
  ovx::base::fatal(message);
}

void remove_stale_temporaries(const ovx::base::Environment& env, std::string_view app_identifier) {
  // Only the directories that resolve: one that needs a missing home is left to the step that
  // resolves it, which ends the start with its own text.
  std::vector<std::filesystem::path> directories;
  // Each entry is added on its own condition, so one location that can't be resolved doesn't keep
  // the others from being tidied.
  if (auto config = config::find_config_dir(env)) directories.push_back(std::move(*config));
  const auto home = ovx::base::find_home_directory(env);
  if (home) {
    directories.push_back(*home / ".ovx");
    directories.push_back(*home / ".keldrane");
  }
  // An explicit cache directory works without a home, so either one is enough to ask for the path.
  if (home || env.get_non_empty("OVX_LOGIN_CACHE_DIRECTORY")) directories.push_back(ovx::login_cache::login_cache_directory(env));
  if (auto cache = cli::system_cache_dir(env)) directories.push_back(*cache / app_identifier);
  for (const auto& directory : directories) ovx::base::remove_stale_temporaries(directory);
}

}  // namespace zarn::utils
