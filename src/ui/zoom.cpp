#include "src/ui/zoom.hpp"

#include <algorithm>

namespace zarn::zoom {
namespace {

ovx::host::WindowPtr target_window(ovx::host::App& app) {
  for (const std::string& label : app.window_labels()) {
    ovx::host::WindowPtr window = app.get_window(label);
    if (!window) continue;
    if (auto focused = window->is_focused(); focused && *focused) return window;
  }
  return app.get_window("main");
}

size_t next_step(size_t current, ZoomAction action) {
  switch (action) {
    case ZoomAction::ZoomIn:
      return std::min(current + 1, zoom_steps.size() - 1);
    case ZoomAction::ZoomOut:
      return current == 0 ? 0 : current - 1;
    case ZoomAction::ZoomReset:
      break;
  }
  return neutral_step;
}

}  // namespace

std::optional<size_t> ZoomLevels::step_of(std::string_view label) const {
  std::lock_guard lock(m_mutex);
  auto found = m_steps.find(label);
  if (found == m_steps.end()) return std::nullopt;
  return found->second;
}

ZoomLevels& zoom_levels() {
  static ZoomLevels levels;
  return levels;
}

std::expected<void, ui::Error> apply_zoom(ovx::host::App& app, ZoomAction action, ZoomLevels& levels) {
  ovx::host::WindowPtr window = target_window(app);
  if (!window) return std::unexpected(ui::Error{ui::Error::Kind::no_window});
  std::lock_guard lock(levels.m_mutex);
  auto found = levels.m_steps.find(window->label());
  const size_t step = next_step(found == levels.m_steps.end() ? neutral_step : found->second, action);
  if (auto set = window->set_zoom(zoom_steps[step]); !set) {
    return std::unexpected(ui::host_failure(set.error()));
  }
  levels.m_steps.insert_or_assign(window->label(), step);
  return {};
}

std::expected<void, ui::Error> restore_zoom(ovx::host::Window& window, ZoomLevels& levels) {
  std::lock_guard lock(levels.m_mutex);
  auto found = levels.m_steps.find(window.label());
  if (found == levels.m_steps.end()) return {};
  if (auto set = window.set_zoom(zoom_steps[found->second]); !set) {
    return std::unexpected(ui::host_failure(set.error()));
  }
  return {};
}

}  // namespace zarn::zoom
