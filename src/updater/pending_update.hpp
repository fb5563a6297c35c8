// The slot for one update that was downloaded but not installed, registered empty with the
// application at start. An update taken from it for the restart prompt and declined there goes
// back; the exit installs what it still holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/system_time.hpp"
#include "src/updater/updater.hpp"

namespace zarn::updater {

// The package with what its installation and its failure report need.
struct DownloadedUpdate {
  std::optional<uint64_t> content_length;
  uint64_t downloaded = 0;
  // The updater the package was fetched with: its key and the AppImage it replaces.
  Updater updater;
  Update update;
  PackageFile package;
  ovx::base::SystemTime response_time;
  ovx::base::SystemTime download_time;
};

class PendingUpdate {
 public:
  // Replaces what the slot held.
  void put(DownloadedUpdate update);
  // The stored update when its version text equals `version` byte for byte; another stays.
  std::optional<DownloadedUpdate> take_pending_update_for_version(std::string_view version);
  std::optional<DownloadedUpdate> take();

  // Whether the exit under way runs the program anew.
  std::atomic<bool> restart_on_exit{false};

 private:
  std::mutex m_mutex;
  std::optional<DownloadedUpdate> m_slot;
};

}  // namespace zarn::updater
