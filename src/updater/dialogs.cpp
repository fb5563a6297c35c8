#include "src/updater/dialogs.hpp"

#include <future>
#include <memory>

#include "src/localization/localization.hpp"

namespace zarn::updater {

namespace {

struct Placeholder {
  std::string_view name;
  std::string_view value;
};

std::string fill(std::string text, std::initializer_list<Placeholder> values) {
  for (const Placeholder& p : values) {
    const std::string mark = "%{" + std::string(p.name) + "}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + p.value.size())) {
      text.replace(at, mark.size(), p.value);
    }
  }
  return text;
}

bool show_blocking(ovx::host::App& app, ovx::host::MessageDialogRequest request) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  auto shown = app.block_on_main([&app, &request, answer] {
    app.desktop().message_dialog(std::move(request), [answer](bool confirmed) { answer->set_value(confirmed); });
  });
  if (!shown) return false;
  return answered.get();
}

}  // namespace

bool prompt_update_available(ovx::host::App& app, std::string_view current_version, std::string_view latest_version) {
  const std::string locale = localization::current_locale();
  auto text = [&](std::string_view key) { return localization::lookup_translation(locale, key); };
  ovx::host::MessageDialogRequest request;
  request.title = fill(text("updater.update-available-title"), {{"app_name", app_display_name}});
  request.text = fill(text("updater.update_available-message"), {{"app_name", app_display_name},
                                                                  {"latest_version", latest_version},
                                                                  {"current_version", current_version}});
  request.kind = ovx::host::MessageKind::info;
  request.buttons = ovx::host::MessageButtons::ok_cancel;
  request.ok_label = text("updater.update-yes");
  request.cancel_label = text("updater.remind-me-later");
  return show_blocking(app, std::move(request));
}

void show_update_failed_dialog(ovx::host::App& app, std::string_view latest_version) {
  const std::string locale = localization::current_locale();
  ovx::host::MessageDialogRequest request;
  request.title = localization::lookup_translation(locale, "updater.update-failed-title");
  request.text = fill(localization::lookup_translation(locale, "updater.update-failed-message"),
                      {{"app_name", app_display_name}, {"latest_version", latest_version}});
  request.kind = ovx::host::MessageKind::error;
  request.buttons = ovx::host::MessageButtons::ok;
  (void)show_blocking(app, std::move(request));
}

bool prompt_restart_after_update(ovx::host::App& app, std::string message) {
  const std::string locale = localization::current_locale();
  ovx::host::MessageDialogRequest request;
  request.title = localization::lookup_translation(locale, "updater.restart");
  request.text = std::move(message);
  request.kind = ovx::host::MessageKind::info;
  request.buttons = ovx::host::MessageButtons::ok_cancel;
  request.ok_label = localization::lookup_translation(locale, "updater.restart-now");
  request.cancel_label = localization::lookup_translation(locale, "updater.remind-me-later");
  return show_blocking(app, std::move(request));
}

void show_manual_install_dialog(ovx::host::App& app, std::string_view current_version, std::string_view latest_version) {
  const std::string locale = localization::current_locale();
  ovx::host::MessageDialogRequest request;
  request.title =
      fill(localization::lookup_translation(locale, "updater.update-available-title"), {{"app_name", app_display_name}});
  request.text = fill(localization::lookup_translation(locale, "updater.manual-install-message"),
                      {{"app_name", app_display_name},
                       {"latest_version", latest_version},
                       {"current_version", current_version}});
  request.kind = ovx::host::MessageKind::info;
  request.buttons = ovx::host::MessageButtons::ok;
  (void)show_blocking(app, std::move(request));
}

std::string ready_to_install_text(std::string_view latest_version) {
  return fill(localization::lookup_translation(localization::current_locale(), "updater.ready-to-install"),
              {{"latest_version", latest_version}});
}

}  // namespace zarn::updater
