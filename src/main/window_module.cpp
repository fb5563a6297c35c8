// The window module of the executable: the entry the executable looks up after loading it.
#include "src/app/window_layer.hpp"
#include "src/app/window_start.hpp"

extern "C" [[gnu::visibility("default")]] const zarn::app::WindowLayer zarn_window_layer{zarn::app::run_window,
                                                                                        zarn::app::webview_version_text};
