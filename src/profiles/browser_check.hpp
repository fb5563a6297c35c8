// Whether the desktop's default web browser is a Snap package while the application runs from an
// AppImage (such a browser cannot open the application's sign-in pages). Asks xdg-settings for
// the default browser and snap whether one of the names in it is an installed package.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/environment.hpp"
#include "platform/runtime/task.hpp"

namespace zarn::profiles {

struct BrowserCheckOptions {
  // Programs, looked up on PATH unless they hold a slash.
  std::string snap = "snap";
  std::string xdg_settings = "xdg-settings";
  // Each child gets this long; one that runs longer is killed and counts as failed.
  std::chrono::milliseconds child_limit{5000};
};

// The candidate package names in a desktop entry name ("firefox_firefox.desktop" gives firefox,
// firefox; "google-chrome.desktop" gives google, chrome); empty when there are fewer than two.
std::vector<std::string> snap_candidates(std::string_view browser);

// Never fails: every problem gives false. Runs on the current executor.
ovx::runtime::Task<bool> is_snap_default_browser(const ovx::base::Environment& env, BrowserCheckOptions options = {});

}  // namespace zarn::profiles
