// Run-time grants against the application's own permission data, through the headless bridge.
#include "src/commands/capabilities.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/base/log.hpp"
#include "platform/host/headless.hpp"
#include "webui/context/app_permissions.hpp"

namespace zarn::commands {
namespace {

namespace fs = std::filesystem;
using ovx::host::Caller;
using ovx::host::Json;

struct GrantHarness {
  std::shared_ptr<ovx::base::log::CaptureSink> log = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink log_scope{log};
  std::shared_ptr<ovx::host::HeadlessHost> host;

  GrantHarness() {
    ovx::host::AppConfig config;
    config.identifier = "com.example.grants";
    config.product_name = "grants-test";
    config.authority = webui::app_authority();
    config.command_handler = [](ovx::host::Invocation& call, ovx::host::Responder& responder) {
      responder.resolve(call.command);
      return true;
    };
    host = ovx::host::HeadlessHost::create(std::move(config));
  }
  std::shared_ptr<ovx::host::HeadlessWindow> open(std::string label, std::string url) {
    ovx::host::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    return std::static_pointer_cast<ovx::host::HeadlessWindow>(*host->create_window(std::move(options)));
  }
  bool passes(ovx::host::HeadlessWindow& window, const std::string& command) {
    auto answer = host->call(window, command, Json::object());
    return answer && answer->ok;
  }
  size_t errors() const {
    return std::ranges::count_if(log->records(), [](const auto& r) { return r.level == ovx::base::log::Level::error; });
  }
};

TEST(Grants, TheMonitorSiteInMainGetsThePortalCommandsOnly) {
  unsetenv("APPIMAGE");
  GrantHarness h;
  auto site = h.open("main", "https://a.b.c:8443/portal/start?x=1");
  auto local_main = h.open("local-main-stand-in", "/");
  auto about_site = h.open("about", "https://a.b.c:8443/");
  EXPECT_FALSE(h.passes(*site, "get_qesk_config"));

  grant_download_capabilities(*h.host, "a.b.c", "https://a.b.c:8443/portal/start?x=1");
  EXPECT_EQ(h.errors(), 0u);
  for (const auto& entry : webui::command_permissions) {
    EXPECT_EQ(h.passes(*site, std::string(entry.command)), entry.set == webui::CommandSet::portal) << entry.command;
    EXPECT_FALSE(h.passes(*about_site, std::string(entry.command))) << entry.command;
  }
  for (const char* op : {"plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write", "plugin:dialog|save",
                         "plugin:app|version", "plugin:clipboard-manager|write_text"}) {
    EXPECT_TRUE(h.passes(*site, op)) << op;
  }
  for (const char* op : {"plugin:process|exit", "plugin:clipboard-manager|read_text", "plugin:dialog|message"}) {
    EXPECT_FALSE(h.passes(*site, op)) << op;
  }
  // The identifier is the host with dots as dashes: granting it again is no change, and a
  // different grant under that name is refused.
  auto& authority = h.host->authority();
  EXPECT_TRUE(authority.add_capability(grant_app_capabilities(*h.host, "remote-a-b-c", "https://a.b.c:8443")));
  EXPECT_FALSE(authority.add_capability(grant_app_capabilities(*h.host, "remote-a-b-c", "https://other.example")));

  // Spawning: in window main only, for local pages too, and the named client runs from the path.
  const Caller main_local{"main", "app://localhost", true};
  EXPECT_TRUE(authority.allows("plugin:shell|spawn", main_local));
  EXPECT_FALSE(authority.allows("plugin:shell|spawn", Caller{"about", "app://localhost", true}));
  const auto scope = authority.scope("plugin:shell|spawn", Caller{"main", "https://a.b.c:8443", false});
  ASSERT_EQ(scope.allow.size(), 5u);
  EXPECT_EQ(scope.allow[0], (Json{{"name", "run-keldrane-download-job"}, {"cmd", "keldrane"}, {"args", true}}));
  EXPECT_EQ(scope.allow[4]["name"], "run-keldrane-download-task");

  // A second site joins the first; an origin never launched still gets nothing.
  grant_download_capabilities(*h.host, "d.example", "https://d.example/");
  EXPECT_TRUE(authority.allows("get_qesk_config", Caller{"main", "https://d.example", false}));
  EXPECT_TRUE(authority.allows("get_qesk_config", Caller{"main", "https://a.b.c:8443", false}));
  EXPECT_FALSE(authority.allows("get_qesk_config", Caller{"main", "https://e.example", false}));
  EXPECT_TRUE(authority.allows("get_qesk_config", Caller{"main", "https://download-file", false}));
  EXPECT_EQ(h.errors(), 0u);
}

TEST(Grants, TheClientInsideAnImageRunsByItsFullPath) {
  const fs::path appdir = fs::temp_directory_path() / ("zarn-grants-" + std::to_string(::getpid()));
  const fs::path client = appdir / "usr/share/keldrane-deriz-oreviro/keldrane-client/keldrane";
  fs::create_directories(client.parent_path());
  GrantHarness h;
  setenv("APPDIR", appdir.c_str(), 1);
  setenv("APPIMAGE", "/opt/Keldrane.AppImage", 1);
  EXPECT_EQ(download_client_command(*h.host), "keldrane") << "a directory without the executable";
  std::ofstream(client) << "#!/bin/sh\n";
  EXPECT_EQ(download_client_command(*h.host), client.string());
  setenv("APPIMAGE", "", 1);
  EXPECT_EQ(download_client_command(*h.host), "keldrane") << "not inside an image";
  unsetenv("APPIMAGE");
  unsetenv("APPDIR");
  fs::remove_all(appdir);
}

}  // namespace
}  // namespace zarn::commands
