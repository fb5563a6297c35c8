/*
 * Keeps the state of a desktop and its tray icons in memory, each object behind its own mutex.
 * Requests are appended to lists, and dialog answers also wait in queues until the user's side
 * takes them out. Handlers and answers are copied or moved out under the lock and called after it
 * is released, because they may call back into the same object and the mutex is not recursive.
 * Getters return by value, so a caller holds nothing that the lock protects.
 */
#include "platform/host/recording_desktop.hpp"

#include <algorithm>

namespace ovx::host {

std::expected<void, Error> RecordingTray::set_icon(Image icon) {
  std::lock_guard lock(m_mutex);
  m_options.icon = std::move(icon);
  return {};
}

std::expected<void, Error> RecordingTray::set_tooltip(std::string_view tooltip) {
  std::lock_guard lock(m_mutex);
  m_options.tooltip = tooltip;
  return {};
}

// Replaces the whole menu, so enabled states set earlier by id are lost along with the old items.
std::expected<void, Error> RecordingTray::set_menu(std::vector<MenuItem> menu) {
  std::lock_guard lock(m_mutex);
  m_options.menu = std::move(menu);
  return {};
}

std::expected<void, Error> RecordingTray::set_menu_item_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(m_mutex);
  MenuItem* item = find_menu_item(m_options.menu, id);
  // An unknown id leaves the menu as it was.
  if (!item) return std::unexpected(Error::menu_item_not_found);
  item->enabled = enabled;
  return {};
}

Image RecordingTray::icon() const {
  std::lock_guard lock(m_mutex);
  return m_options.icon;
}

std::string RecordingTray::tooltip() const {
  std::lock_guard lock(m_mutex);
  return m_options.tooltip;
}

std::vector<MenuItem> RecordingTray::menu() const {
  std::lock_guard lock(m_mutex);
  return m_options.menu;
}

bool RecordingTray::choose_menu_item(std::string_view id) {
  MenuHandler handler;
  {
    std::lock_guard lock(m_mutex);
    MenuItem* item = find_menu_item(m_options.menu, id);
    // A missing item, a disabled one and a tray without a handler all give false, and nothing is
    // called.
    if (!item || !item->enabled || !m_options.menu_handler) return false;
    handler = m_options.menu_handler;
  }
  handler(id);  // outside the lock: the handler may change the menu
  return true;
}

void RecordingTray::activate(TrayEvent event) {
  TrayEventHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_options.event_handler;
  }
  if (handler) handler(event);
}

void RecordingDesktop::message_dialog(MessageDialogRequest request, DialogAnswer answer) {
  std::lock_guard lock(m_mutex);
  // The request stays in this list after the dialog is answered; only the queue of answers
  // shrinks.
  m_messages.push_back(std::move(request));
  m_open_messages.push_back(std::move(answer));
}

void RecordingDesktop::file_dialog(FileDialogRequest request, FileAnswer answer) {
  std::lock_guard lock(m_mutex);
  m_files.push_back(std::move(request));
  m_open_files.push_back(std::move(answer));
}

void RecordingDesktop::read_clipboard_text(std::function<void(std::optional<std::string>)> answer) {
  // clipboard_text takes the lock and releases it before the answer runs. Locking here as well
  // would deadlock.
  answer(clipboard_text());
}

void RecordingDesktop::write_clipboard_text(std::string text) {
  std::lock_guard lock(m_mutex);
  m_clipboard = std::move(text);
}

std::expected<void, std::string> RecordingDesktop::notify(Notification notification) {
  std::lock_guard lock(m_mutex);
  // A set failure comes before recording, so a refused notification does not show up in
  // notifications().
  if (m_failure) return std::unexpected(*m_failure);
  m_notifications.push_back(std::move(notification));
  return {};
}

std::expected<void, std::string> RecordingDesktop::open(std::string_view target) {
  std::lock_guard lock(m_mutex);
  if (m_failure) return std::unexpected(*m_failure);
  // Makes a string of its own, as the view may not outlive the call.
  m_opened.emplace_back(target);
  return {};
}

std::expected<std::shared_ptr<Tray>, std::string> RecordingDesktop::create_tray(TrayOptions options) {
  std::lock_guard lock(m_mutex);
  // Ids are unique among the trays, and trays are never removed from the list, so an id stays
  // taken for the life of this object. Reading a tray's id needs no tray lock, because no setter
  // changes it.
  if (std::ranges::any_of(m_trays, [&](const auto& tray) { return tray->id() == options.id; })) {
    return std::unexpected("a tray icon with the id " + options.id + " exists");
  }
  // The list keeps one reference and the caller gets another, so the tray can still be found after
  // the caller drops its own.
  return m_trays.emplace_back(std::make_shared<RecordingTray>(std::move(options)));
}

std::shared_ptr<Tray> RecordingDesktop::tray(std::string_view id) const { return recording_tray(id); }

std::shared_ptr<RecordingTray> RecordingDesktop::recording_tray(std::string_view id) const {
  std::lock_guard lock(m_mutex);
  for (const auto& tray : m_trays) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

std::vector<MessageDialogRequest> RecordingDesktop::message_dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_messages;
}

std::vector<FileDialogRequest> RecordingDesktop::file_dialogs() const {
  std::lock_guard lock(m_mutex);
  return m_files;
}

std::vector<Notification> RecordingDesktop::notifications() const {
  std::lock_guard lock(m_mutex);
  return m_notifications;
}

std::vector<std::string> RecordingDesktop::opened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

std::optional<std::string> RecordingDesktop::clipboard_text() const {
  std::lock_guard lock(m_mutex);
  // Empty until the first write, which differs from a clipboard holding an empty text.
  return m_clipboard;
}

bool RecordingDesktop::answer_message_dialog(bool confirmed) {
  DialogAnswer answer;
  {
    std::lock_guard lock(m_mutex);
    if (m_open_messages.empty()) return false;
    // The answer leaves the queue before it is called, so a dialog it opens joins the back. With A
    // and B open, answering A while its answer opens C leaves B, then C.
    answer = std::move(m_open_messages.front());
    m_open_messages.pop_front();
  }
  answer(confirmed);
  return true;
}

bool RecordingDesktop::answer_file_dialog(std::vector<std::filesystem::path> chosen) {
  FileAnswer answer;
  {
    std::lock_guard lock(m_mutex);
    if (m_open_files.empty()) return false;
    answer = std::move(m_open_files.front());
    m_open_files.pop_front();
  }
  answer(std::move(chosen));
  return true;
}

void RecordingDesktop::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(m_mutex);
  // Stays in force for every later notify and open until it is replaced; nullopt brings success
  // back.
  m_failure = std::move(error);
}

}  // namespace ovx::host
