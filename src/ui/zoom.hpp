// Page zoom in fixed steps, kept per window label so that a window keeps its step when its page is
// replaced (the main window re-applies it after every finished load).
//
// Threads: both operations run on the main thread in the program (menu handler, page-load hook);
// the map is behind a mutex, held across the read, the zoom call and the write of one action.
// Nothing is saved: every start begins at the neutral step.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/app.hpp"
#include "src/ui/error.hpp"

namespace zarn::zoom {

inline constexpr std::array<double, 11> zoom_steps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
inline constexpr size_t neutral_step = 5;

enum class ZoomAction { ZoomIn, ZoomOut, ZoomReset };

// Window label -> step index. Entries appear with a window's first successful action and are
// never removed.
class ZoomLevels {
 public:
  std::optional<size_t> step_of(std::string_view label) const;

 private:
  friend std::expected<void, ui::Error> apply_zoom(ovx::host::App& app, ZoomAction action, ZoomLevels& levels);
  friend std::expected<void, ui::Error> restore_zoom(ovx::host::Window& window, ZoomLevels& levels);
  mutable std::mutex m_mutex;
  std::map<std::string, size_t, std::less<>> m_steps;
};

// The process's map, created empty on first use.
ZoomLevels& zoom_levels();

// Zooms the focused web-view window (the first in the framework's list that says it has the
// focus; a window whose answer fails is skipped), else window "main". Errors: no_window; host
// when the zoom cannot be set (the stored step is then unchanged).
[[nodiscard]] std::expected<void, ui::Error> apply_zoom(ovx::host::App& app, ZoomAction action,
                                                        ZoomLevels& levels = zoom_levels());

// Sets the window's stored step again; a window without one is left alone. Error: host.
[[nodiscard]] std::expected<void, ui::Error> restore_zoom(ovx::host::Window& window,
                                                          ZoomLevels& levels = zoom_levels());

}  // namespace zarn::zoom
