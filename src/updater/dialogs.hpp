// The update dialogs: the offer of a new version, the report of a failed installation and the
// question whether to restart now. Texts come from the translation table in the current locale,
// with "%{app_name}", "%{latest_version}" and "%{current_version}" filled in that order.
//
// Threads: each call blocks until the user answers, so it must not run on the main thread or on
// a runtime worker (the update check's own thread, or the runtime's blocking pool). When the host
// has stopped the dialog is not shown and the answer is the second button's.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/app.hpp"

namespace zarn::updater {

// The product's display name in the dialogs.
inline constexpr std::string_view app_display_name = "Keldrane Zadud monitor";

// True for "Yes".
bool prompt_update_available(ovx::host::App& app, std::string_view current_version, std::string_view latest_version);
void show_update_failed_dialog(ovx::host::App& app, std::string_view latest_version);
// `message` is already translated. True for "Restart now".
bool prompt_restart_after_update(ovx::host::App& app, std::string message);
// The note for an update this program cannot install itself (it does not run from an AppImage).
void show_manual_install_dialog(ovx::host::App& app, std::string_view current_version, std::string_view latest_version);
// The restart prompt's text for an update that was downloaded before.
std::string ready_to_install_text(std::string_view latest_version);

}  // namespace zarn::updater
