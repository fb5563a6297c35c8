#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "src/app/startup_checks.hpp"
#include "src/app/window_layer.hpp"

namespace zarn::app {

const WindowLayer& load_window_layer() {
  static const WindowLayer* layer = [] {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) utils::report_framework_start_failure("cannot find the executable's directory: " + ec.message());
    std::string path = (self.parent_path() / window_module_name).string();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) utils::report_framework_start_failure(::dlerror());
    auto* found = static_cast<const WindowLayer*>(::dlsym(module, "zarn_window_layer"));
    if (!found) utils::report_framework_start_failure(path + " has no window layer");
    return found;
  }();
  return *layer;
}

std::string_view webview_build_version() { return ZARN_WEBKIT_BUILD_VERSION; }

}  // namespace zarn::app
