// The plugins that serve the pages' framework calls ("plugin:<plugin>|<operation>") around the
// application's own command handler: what the product's window answers to every call a page makes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host/app.hpp"

namespace zarn::app {

// Each plugin serves its own operations and hands every other call inwards, so the order only
// decides which one sees a call first: dialog, shell, clipboard, notification, process, command
// line, app facts, then the host's path operations around `inner`. `arguments` are the program's
// arguments without its name, for the command-line matches.
ovx::host::CommandHandler page_plugins(const std::shared_ptr<ovx::host::App>& app, std::vector<std::string> arguments,
                                       ovx::host::CommandHandler inner);

}  // namespace zarn::app
