/*
 * Decides whether the default browser is installed as a snap, for a program that itself runs from
 * an AppImage. It asks snap and xdg-settings through child processes, each with its own time
 * limit, and derives possible snap names from the browser's desktop file name. A step that fails
 * or overruns counts as "no" and is not reported as an error.
 */
#include "src/profiles/browser_check.hpp"

#include <optional>

#include "platform/base/encoding.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/process.hpp"

namespace zarn::profiles {
namespace {

using ovx::runtime::Command;
using ovx::runtime::Stdio;
using ovx::runtime::Task;

struct RunResult {
  bool success = false;
  std::string output;
};

// `child` and `out` outlive the task: the caller awaits it.
Task<RunResult> read_and_wait(const ovx::runtime::Child* child, ovx::runtime::Pipe* out) {
  RunResult result;
  if (out) {
    // Read before waiting: a child that fills the pipe blocks until someone reads, so waiting
    // first could hang both sides until the limit.
    auto text = co_await out->read_to_end();
    if (text) result.output = std::move(*text);
  }
  result.success = (co_await child->wait()).success();
  co_return result;
}

// Runs the command to its end within the limit; nullopt when it cannot start or overruns (it is
// killed then; the reaper collects it).
Task<std::optional<RunResult>> run(Command command, bool capture, std::chrono::milliseconds limit) {
  if (capture) command.set_stdout(Stdio::pipe).set_stderr(Stdio::null);
  auto child = command.spawn();
  if (!child) co_return std::nullopt;
  // Kept in this frame, as is `child`, because the task below holds plain pointers to both. It is
  // empty when the output is not captured.
  std::optional<ovx::runtime::Pipe> out = child->take_stdout();
  auto outcome = co_await ovx::runtime::timeout(limit, read_and_wait(&*child, out ? &*out : nullptr));
  if (!outcome) {
    (void)child->kill();
    co_return std::nullopt;
  }
  co_return std::move(*outcome);
}

std::string trim_white_space(std::string_view s) {
  constexpr std::string_view white = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  // A character that is not white space has been found, so the backward search cannot fail.
  return std::string(s.substr(first, s.find_last_not_of(white) - first + 1));
}

}  // namespace

// "firefox_firefox.desktop" gives "firefox" twice, while "firefox.desktop" has a single piece and
// gives no candidates. Duplicates are kept.
std::vector<std::string> snap_candidates(std::string_view browser) {
  size_t dot = browser.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view base = browser.substr(0, dot);
  std::vector<std::string> pieces;
  size_t start = 0;
  // The extra step at the end of `base` stores the last piece; the size test comes first so that
  // base[i] is not read there.
  for (size_t i = 0; i <= base.size(); ++i) {
    if (i == base.size() || base[i] == '_' || base[i] == '-') {
      pieces.emplace_back(base.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() < 2) return {};
  return pieces;
}

// Only the presence and encoding of APPIMAGE matter. The options are taken by value, so they live
// in the coroutine across its suspensions.
Task<bool> is_snap_default_browser(const ovx::base::Environment& env, BrowserCheckOptions options) {
  auto image = env.get("APPIMAGE");
  if (!image || !ovx::base::is_valid_utf8(*image)) co_return false;
  auto version = co_await run(Command(options.snap).arg("--version"), false, options.child_limit);
  if (!version || !version->success) co_return false;
  auto settings =
      co_await run(Command(options.xdg_settings).arg("get").arg("default-web-browser"), true, options.child_limit);
  std::string browser;
  // If the query fails, `browser` stays empty, yields no candidates and the answer is false.
  if (settings && settings->success) browser = trim_white_space(ovx::base::to_utf8_lossy(settings->output));
  for (const std::string& candidate : snap_candidates(browser)) {
    auto listed = co_await run(Command(options.snap).arg("list").arg(candidate), true, options.child_limit);
    // Success alone is not enough: the listing must also have printed something.
    if (listed && listed->success && !listed->output.empty()) co_return true;
  }
  co_return false;
}

}  // namespace zarn::profiles
