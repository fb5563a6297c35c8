// The window module of the executable: the window layer's own objects (the GTK host, the embedded
// pages, the window start) and nothing else. Everything they use besides the toolkit comes from
// the executable, which holds the only copy of every other library and exports it (see
// CMakeLists.txt). This reference keeps the entry that the executable looks up, which the window
// layer defines, in the module.
namespace zarn::app {
struct WindowLayer;
}

extern "C" const zarn::app::WindowLayer zarn_window_layer;
[[gnu::used]] static const void* const window_layer_entry = &zarn_window_layer;
