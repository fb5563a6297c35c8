// Every call the embedded pages make reaches something in the product that serves it. The calls
// are read from the pages' sources, so a page that starts calling something new is checked too;
// each goes through the application's permissions and the product's plugin chain, whose inner
// end answers the dispatcher's commands with a body and declines the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "platform/host/headless.hpp"
#include "src/app/page_plugins.hpp"
#include "src/commands/dispatcher.hpp"
#include "webui/context/app_permissions.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
using ovx::host::Json;

// The command names the pages pass to the bridge: `invoke("...")` and the bindings' `raw` and
// `envelope` helpers, with or without a type argument.
std::set<std::string> page_commands() {
  const std::regex call(R"re(\b(?:invoke|raw|envelope)(?:<.*?>)?\(\s*"([^"]+)")re");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(OVX_WEBUI_SOURCES)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".ts" && ext != ".tsx") continue;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (auto m = std::sregex_iterator(text.begin(), text.end(), call); m != std::sregex_iterator(); ++m) {
      names.insert((*m)[1].str());
    }
  }
  return names;
}

TEST(PageCalls, EveryCallAPageMakesIsAllowedAndServed) {
  const std::set<std::string> commands = page_commands();
  // The reading still finds the calls: a change of the pages' call style must change it too.
  for (const char* known : {"plugin:app|version", "plugin:event|listen", "plugin:dialog|open", "get_qesk_config",
                            "run_network_diagnostics"}) {
    EXPECT_TRUE(commands.contains(known)) << known;
  }

  auto reached_inner = std::make_shared<std::set<std::string>>();
  auto cell = std::make_shared<std::weak_ptr<ovx::host::App>>();
  ovx::host::AppConfig config;
  config.identifier = "com.example.page-calls";
  config.package = {"page-calls", "7.8.9", "", "", ""};
  config.authority = webui::app_authority();
  config.command_handler = [cell, reached_inner, chain = std::make_shared<ovx::host::CommandHandler>()](
                               ovx::host::Invocation& call, ovx::host::Responder& responder) {
    if (!*chain) {
      *chain = page_plugins(cell->lock(), {}, [reached_inner](ovx::host::Invocation& call, ovx::host::Responder& responder) {
        reached_inner->insert(call.command);
        const commands::CommandSpec* spec = commands::find_command(call.command);
        if (!spec || !spec->served()) return false;
        responder.resolve("served");
        return true;
      });
    }
    return (*chain)(call, responder);
  };
  auto host = ovx::host::HeadlessHost::create(std::move(config));
  *cell = host;
  ovx::host::WindowOptions options;
  options.label = "main";
  options.url = "/";
  auto window = std::static_pointer_cast<ovx::host::HeadlessWindow>(*host->create_window(std::move(options)));

  for (const std::string& command : commands) {
    reached_inner->erase(command);
    // A dialog waits for its user: no answer within the short wait is an operation being served.
    auto answer = host->call(*window, command, Json::object(), std::chrono::milliseconds(300));
    const std::string text = answer ? std::string(answer->value.as_string().value_or("")) : "";
    EXPECT_NE(text, "Command " + command + " not found") << command;
    EXPECT_FALSE(text.ends_with("not allowed by ACL")) << command << ": " << text;
    if (command.starts_with("plugin:")) {
      EXPECT_FALSE(reached_inner->contains(command)) << command << " is served by no plugin";
    } else {
      EXPECT_TRUE(answer && answer->ok) << command;
    }
  }

  auto version = host->call(*window, "plugin:app|version", Json::object());
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->ok);
  EXPECT_EQ(version->value, "7.8.9");
}

}  // namespace
}  // namespace zarn::app
