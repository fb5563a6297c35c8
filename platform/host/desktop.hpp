// What the desktop offers beside windows: message and file dialogs, the clipboard, notifications,
// opening a file or URL with the user's default program, and tray icons.
//
// Each host has one `Desktop` (`App::desktop()`): the GTK host talks to GTK and the session bus,
// the headless host records what was asked and answers as the test told it to.
//
// Threads: main thread only. Answers (dialog choices, clipboard text) arrive later, on the main
// thread; a host whose event loop ends first drops them unanswered.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/menu.hpp"
#include "platform/host/window.hpp"

namespace ovx::host {

enum class MessageKind { info, warning, error, question };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogRequest {
  std::string title;    // the dialog window's title
  std::string text;     // the primary text
  std::string message;  // the secondary text; empty for none
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  // Texts in place of the standard labels of the confirming and the declining button.
  std::string ok_label, cancel_label;
  // The window it is modal to; empty for none, or when that window is gone.
  std::string parent;
};
// Told once whether the confirming button (OK, Yes) was chosen; closing the dialog any other way
// (the other button, Escape, the window's close button) is false.
using DialogAnswer = std::function<void(bool confirmed)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct FileDialogRequest {
  bool save = false;       // choose a file name to write, not existing files
  bool directory = false;  // choose directories (open only)
  bool multiple = false;   // several at once (open only)
  std::string title;
  std::filesystem::path default_path;  // a directory to start in, or a file name to suggest
  std::vector<FileFilter> filters;
  std::string parent;
};
// Told the chosen paths; none when the user cancelled.
using FileAnswer = std::function<void(std::vector<std::filesystem::path> chosen)>;

struct Notification {
  std::string title;
  std::string body;
};

// An image as straight (not premultiplied) RGBA, row by row.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// How the desktop shows a tray icon: as a StatusNotifierItem on the session bus, when a watcher
// is there, or else as an XEmbed icon in a system tray.
enum class TrayBackend { status_notifier, xembed };

struct TrayEvent {
  enum class Kind { click, double_click } kind = Kind::click;
  enum class Button { left, middle, right } button = Button::left;
};
using TrayEventHandler = std::function<void(const TrayEvent& event)>;

struct TrayOptions {
  std::string id;
  Image icon;
  std::string tooltip;
  std::vector<MenuItem> menu;  // items, separators and submenus; accelerators are not shown
  MenuHandler menu_handler;    // told the chosen item's id
  TrayEventHandler event_handler;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual TrayBackend backend() const = 0;
  virtual std::expected<void, Error> set_icon(Image icon) = 0;
  virtual std::expected<void, Error> set_tooltip(std::string_view tooltip) = 0;
  virtual std::expected<void, Error> set_menu(std::vector<MenuItem> menu) = 0;
  // menu_item_not_found when the menu has no item with the id.
  virtual std::expected<void, Error> set_menu_item_enabled(std::string_view id, bool enabled) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual void message_dialog(MessageDialogRequest request, DialogAnswer answer) = 0;
  virtual void file_dialog(FileDialogRequest request, FileAnswer answer) = 0;

  // Told the clipboard's text; none when it holds no text.
  virtual void read_clipboard_text(std::function<void(std::optional<std::string>)> answer) = 0;
  virtual void write_clipboard_text(std::string text) = 0;

  // Hands the notification to the desktop's notification service. Errors: no session bus.
  // Whether the service showed it is logged, not answered.
  virtual std::expected<void, std::string> notify(Notification notification) = 0;

  // Opens a file, directory or URL with the user's default program for it, without waiting for
  // that program. A path that is not absolute is taken from the working directory. Errors: the
  // opener could not be started.
  virtual std::expected<void, std::string> open(std::string_view target) = 0;

  // Builds a tray icon; the desktop keeps it until the process ends. An id in use is refused.
  virtual std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayOptions options) = 0;
  // Null when no tray icon has the id.
  virtual std::shared_ptr<Tray> tray(std::string_view id) const = 0;
};

// Starts xdg-open, by its absolute path, on the target (a path made absolute, or a URL) and lets
// it run; the child is reaped when it ends.
std::expected<void, std::string> open_with_xdg_open(std::string_view target);

}  // namespace ovx::host
