// The web engine's and the toolkit's start-up switches that only the process environment can
// carry. They are read once, when the toolkit opens the display and when the engine launches its
// first web process, and the engine's child processes inherit them; so they are set during
// start-up, while the process has one thread (see platform/base/environment.hpp).
#pragma once

#include <filesystem>

#include "platform/base/environment.hpp"

namespace ovx::host {

// WEBKIT_DISABLE_DMABUF_RENDERER=1, replacing any value: pages reach the window process as shared
// memory, which works with and without a GPU.
// The others keep OpenGL out of the window process where it would draw nothing; a value the user
// has set, even an empty one, is left as it is.
// - GDK_GL=disable: GTK 3 draws its widgets with cairo and uses OpenGL only for GL areas, which
//   no window has, and with the engine's DMA-BUF renderer off the engine hands the window process
//   no GL textures either. Without it GDK probes GLX when it opens the display, which loads the
//   machine's OpenGL driver into the process.
// - WEBKIT_WEB_RENDER_DEVICE_FILE=/dev/null when `dri_directory` holds no render node
//   (renderD*): without a GPU the engine's own probe (an EGL display, whose only driver is then
//   Mesa's software one with LLVM) can only find that there is no render device, and tells the
//   web processes so. "/dev/null" matches no device either, so they see the same. With a render
//   node the engine's probe picks the GPU the display uses, so the variable is left unset.
void prepare_engine_environment(base::Environment& env,
                                const std::filesystem::path& dri_directory = "/dev/dri");

}  // namespace ovx::host
