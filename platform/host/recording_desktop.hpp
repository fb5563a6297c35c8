// The headless host's desktop: it records what the application asked of the desktop and answers
// as the test says, so command tests need no display, bus or tray.
//
// Dialogs stay open until the test answers them (oldest first). Notifications and opened targets
// are recorded, not shown or opened. Tray icons record their icon, tooltip and menu; the test
// plays the user with `choose_menu_item` and `activate`.
#pragma once

#include <deque>
#include <mutex>

#include "platform/host/desktop.hpp"

namespace ovx::host {

class RecordingTray final : public Tray {
 public:
  explicit RecordingTray(TrayOptions options) : m_options(std::move(options)) {}

  const std::string& id() const override { return m_options.id; }
  TrayBackend backend() const override { return TrayBackend::status_notifier; }
  std::expected<void, Error> set_icon(Image icon) override;
  std::expected<void, Error> set_tooltip(std::string_view tooltip) override;
  std::expected<void, Error> set_menu(std::vector<MenuItem> menu) override;
  std::expected<void, Error> set_menu_item_enabled(std::string_view id, bool enabled) override;

  Image icon() const;
  std::string tooltip() const;
  std::vector<MenuItem> menu() const;
  // The user chooses the item: false when there is none or it is disabled.
  bool choose_menu_item(std::string_view id);
  // The user clicks the icon.
  void activate(TrayEvent event);

 private:
  mutable std::mutex m_mutex;
  TrayOptions m_options;
};

class RecordingDesktop final : public Desktop {
 public:
  void message_dialog(MessageDialogRequest request, DialogAnswer answer) override;
  void file_dialog(FileDialogRequest request, FileAnswer answer) override;
  void read_clipboard_text(std::function<void(std::optional<std::string>)> answer) override;
  void write_clipboard_text(std::string text) override;
  std::expected<void, std::string> notify(Notification notification) override;
  std::expected<void, std::string> open(std::string_view target) override;
  std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayOptions options) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;

  // --- What was asked, in order.
  std::vector<MessageDialogRequest> message_dialogs() const;
  std::vector<FileDialogRequest> file_dialogs() const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened() const;
  std::optional<std::string> clipboard_text() const;
  std::shared_ptr<RecordingTray> recording_tray(std::string_view id) const;

  // --- The user's side. Each answers the oldest dialog of its kind still open; false when none is.
  bool answer_message_dialog(bool confirmed);
  bool answer_file_dialog(std::vector<std::filesystem::path> chosen);
  // What notify and open answer from now on: success, or this error.
  void set_failure(std::optional<std::string> error);

 private:
  mutable std::mutex m_mutex;
  std::vector<MessageDialogRequest> m_messages;
  std::vector<FileDialogRequest> m_files;
  std::deque<DialogAnswer> m_open_messages;
  std::deque<FileAnswer> m_open_files;
  std::vector<Notification> m_notifications;
  std::vector<std::string> m_opened;
  std::optional<std::string> m_clipboard;
  std::optional<std::string> m_failure;
  std::vector<std::shared_ptr<RecordingTray>> m_trays;
};

}  // namespace ovx::host
