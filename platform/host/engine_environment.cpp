#include "platform/host/engine_environment.hpp"

#include <system_error>

namespace ovx::host {
namespace {

bool has_render_node(const std::filesystem::path& dri_directory) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void prepare_engine_environment(base::Environment& env, const std::filesystem::path& dri_directory) {
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  if (!env.get("GDK_GL")) env.set("GDK_GL", "disable");
  if (!env.get("WEBKIT_WEB_RENDER_DEVICE_FILE") && !has_render_node(dri_directory)) {
    env.set("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
  }
}

}  // namespace ovx::host
