/*
 * Guards the one stored update with a mutex, so of several threads taking it at once only one
 * receives it.
 */
#include "src/updater/pending_update.hpp"

#include <utility>

namespace zarn::updater {

void PendingUpdate::put(DownloadedUpdate update) {
  std::lock_guard lock(m_mutex);
  m_slot.emplace(std::move(update));
}

std::optional<DownloadedUpdate> PendingUpdate::take_pending_update_for_version(std::string_view version) {
  std::lock_guard lock(m_mutex);
  if (!m_slot || m_slot->update.version != version) return std::nullopt;
  // The exchange also empties the slot; a plain move would leave it engaged.
  return std::exchange(m_slot, std::nullopt);
}

std::optional<DownloadedUpdate> PendingUpdate::take() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_slot, std::nullopt);
}

}  // namespace zarn::updater
