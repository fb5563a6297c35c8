// The control channel of real-window tests: drive a window by script instead of by clicks.
//
// Linked only into test executables. Every function runs on the main thread and pumps the default
// main context while it waits, so the host keeps working (bridge calls, events, painting) meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/gtk/gtk_host.hpp"

namespace ovx::host::gtk::testing {

using namespace std::chrono_literals;

// The process environment the application sets at start for the toolkit and the engine (the
// DMA-BUF renderer off: it needs a GPU that Xvfb lacks). Call it before the first host starts,
// while the test process has one thread.
void prepare_engine_environment();

// Pumps the main context until `done` holds or the timeout passes; answers whether it held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Runs `body` as the body of an async function in the page's main frame and answers its result as
// JSON (a promise is awaited). Fails with the page's exception text, or on timeout. `world` names
// an isolated script world; empty is the page's own.
std::expected<Json, std::string> run_script(GtkWebWindow& window, std::string_view body,
                                            std::chrono::milliseconds timeout = 30s, const std::string& world = {});

// Waits until the JavaScript expression is true in the page now shown, across page loads; the
// expression is checked again every few milliseconds while the main loop runs.
std::expected<void, std::string> wait_for(GtkWebWindow& window, std::string_view expression,
                                          std::chrono::milliseconds timeout = 60s);

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, 3 bytes a pixel
  // The colour at (x, y) as 0xRRGGBB.
  std::uint32_t pixel(int x, int y) const;
};

// What the window shows on screen now, as the display server has it.
std::expected<Image, std::string> capture(GtkWebWindow& window);
// The same for any realised widget's own window (a popped-up menu, a dialog).
std::expected<Image, std::string> capture(GtkWidget* widget);

// What an open message dialog showed before the test answered it.
struct MessageDialogSeen {
  std::string title, text, secondary_text;
  GtkWindow* parent = nullptr;
  std::vector<std::string> buttons;  // labels, in order
};

// The test's hook for message dialogs: waits until one is shown, reads it, and clicks its button
// with the label `button` (as given, mnemonic underscore included).
std::expected<MessageDialogSeen, std::string> answer_message_dialog(std::string_view button,
                                                                    std::chrono::milliseconds timeout = 10s);
std::expected<void, std::string> save_png(const Image& image, const std::filesystem::path& file);

}  // namespace ovx::host::gtk::testing
