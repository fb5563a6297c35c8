/*
 * Builds the handler from the inside out: each call wraps the chain made so far, so the wrapper
 * applied last is the first to see a call. The handler is moved at every step, and after that only
 * `chain` holds it.
 */
#include "src/app/page_plugins.hpp"

#include "platform/host/cli_plugin.hpp"
#include "platform/host/desktop_plugins.hpp"
#include "platform/host/process_plugin.hpp"
#include "platform/host/shell_plugin.hpp"
#include "src/utils/app_runtime.hpp"
#include "webui/context/app_context.hpp"

namespace zarn::app {

ovx::host::CommandHandler page_plugins(const std::shared_ptr<ovx::host::App>& app, std::vector<std::string> arguments,
                                       ovx::host::CommandHandler inner) {
  const ovx::host::Json plugin_settings = webui::plugin_settings();
  // `inner` enters here and nowhere else; a wrapper added further down sees calls before this one
  // does.
  ovx::host::CommandHandler chain = ovx::host::with_path_plugin(app, std::move(inner));
  chain = ovx::host::with_app_plugin(app, std::move(chain));
  chain = ovx::host::with_cli_plugin(plugin_settings.at("cli"), std::move(arguments), std::move(chain));
  chain = ovx::host::with_process_plugin(app, std::move(chain));
  chain = ovx::host::with_notification_plugin(app, std::move(chain));
  chain = ovx::host::with_clipboard_plugin(app, std::move(chain));
  chain = ovx::host::with_shell_plugin(app, utils::app_runtime(), std::move(chain));
  return ovx::host::with_dialog_plugin(app, std::move(chain));
}

}  // namespace zarn::app
