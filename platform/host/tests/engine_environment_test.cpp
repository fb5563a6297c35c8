/*
 * Checks which engine variables prepare_engine_environment sets, given the entries of a device
 * directory and the values already present. Each case builds its own directory under the test's
 * temporary one, prepares a copy of the given environment and reads three variables back.
 */
#include "platform/host/engine_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ovx::host {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  // Must hold at least one element, since the loop looks at front() to decide whether to create
  // the directory.
  std::vector<const char*> dri_entries;  // nullptr for no directory at all
  base::FixedEnvironment given;
  // nullopt means the variable must stay unset, while "" means it is set but empty. An empty value
  // given by the user counts as a choice and is kept.
  std::optional<std::string> gdk_gl, render_device;
};

TEST(EngineEnvironment, TurnsTheDmabufRendererOffAndKeepsGlOutOfTheWindowProcessUnlessTheUserChose) {
  const std::vector<Case> cases = {
      {"no directory", {nullptr}, {}, "disable", "/dev/null"},
      {"only a display node", {"card0"}, {}, "disable", "/dev/null"},
      {"a render node", {"card0", "renderD128"}, {}, "disable", std::nullopt},
      {"the user's values",
       {nullptr},
       {{"GDK_GL", "always"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD129"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
       "always",
       "/dev/dri/renderD129"},
      {"empty user values", {nullptr}, {{"GDK_GL", ""}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", ""}}, "", ""},
  };
  for (const Case& c : cases) {
    const fs::path dri = fs::path(::testing::TempDir()) / "engine_environment_dri";
    // All cases share one path. Without this, the renderD128 file of the third case would still be
    // there for the fourth, which wants no directory.
    fs::remove_all(dri);
    if (c.dri_entries.front()) {
      fs::create_directories(dri);
      for (const char* entry : c.dri_entries) std::ofstream(dri / entry).put('\0');
    }
    base::FixedEnvironment env = c.given;
    prepare_engine_environment(env, dri);
    EXPECT_EQ(env.get("GDK_GL"), c.gdk_gl) << c.name;
    EXPECT_EQ(env.get("WEBKIT_WEB_RENDER_DEVICE_FILE"), c.render_device) << c.name;
    // The renderer switch is the one the program insists on, whatever was given.
    EXPECT_EQ(env.get("WEBKIT_DISABLE_DMABUF_RENDERER"), "1") << c.name;
  }
}

}  // namespace
}  // namespace ovx::host
