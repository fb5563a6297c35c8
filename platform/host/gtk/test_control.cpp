/*
 * Drives a window from the main thread: runs scripts in its page, waits for conditions, answers
 * message dialogs and captures pixels. GTK and WebKit deliver their results through the main
 * context, so the waits here iterate that context instead of blocking, with `pump_until` as the
 * common base. Other handlers therefore run during a wait, and a window or dialog may change in
 * the meantime. Failures come back as text in the `unexpected` value.
 */
#include "platform/host/gtk/test_control.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "platform/host/engine_environment.hpp"

namespace ovx::host::gtk::testing {
namespace {

gboolean wake_cb(gpointer) { return G_SOURCE_CONTINUE; }

// Shared by the waiting `run_script` and the completion callback, so whichever finishes last frees
// it.
struct ScriptResult {
  bool done = false;
  std::expected<Json, std::string> value = std::unexpected("not run");
};

// `data` is a heap-allocated `shared_ptr` made for this one call. It is deleted at the end on
// success and failure alike, which drops the callback's share.
void script_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
  // The result outlives the wait only if the wait timed out; it then owns itself.
  auto* out = static_cast<std::shared_ptr<ScriptResult>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    (*out)->value = std::unexpected(error ? error->message : "the script failed");
    if (error) g_error_free(error);
  } else {
    // `undefined` has no JSON form. It and any other value that yields no JSON text are reported
    // as a default `Json`, not as an error.
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    if (!json) {
      (*out)->value = Json();
    } else if (auto parsed = Json::parse(json)) {
      (*out)->value = std::move(*parsed);
    } else {
      (*out)->value = std::unexpected("the script's value is not JSON: " + parsed.error().text());
    }
    g_free(json);
    g_object_unref(value);
  }
  (*out)->done = true;
  delete out;
}

}  // namespace

void prepare_engine_environment() {
  host::prepare_engine_environment(base::process_environment());
}

// Checks `done` once before looking at the clock, so a condition that already holds succeeds even
// with a zero timeout. `done` runs again after each iteration and should be cheap.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A periodic wake-up, so that a condition made true without a main-context event (another
  // thread's work) is seen soon; every real event wakes the loop at once.
  const guint wake = g_timeout_add(10, wake_cb, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // TRUE lets the call sleep until a source is ready. The 10 ms timer bounds that sleep, so the
    // deadline is noticed even when nothing else happens.
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

// The body is the text of an async function, so it must `return` its value and may `await`. An
// empty `world` runs it in the page's own script world.
std::expected<Json, std::string> run_script(GtkWebWindow& window, std::string_view body,
                                            std::chrono::milliseconds timeout, const std::string& world) {
  if (!window.web_view()) return std::unexpected("the window is closed");
  auto result = std::make_shared<ScriptResult>();
  const std::string text(body);
  webkit_web_view_call_async_javascript_function(window.web_view(), text.c_str(), static_cast<gssize>(text.size()),
                                                 nullptr, world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
                                                 script_done_cb,
                                                 new std::shared_ptr<ScriptResult>(result));
  // On a timeout the script is not cancelled. Its callback may still arrive later and writes into
  // the result it co-owns, not into this ended frame.
  if (!pump_until([&] { return result->done; }, timeout)) return std::unexpected("the script did not finish in time");
  return result->value;
}

// Polls until the expression is truthy. A throwing expression counts as not yet true, so it may
// name things the page has not defined so far.
std::expected<void, std::string> wait_for(GtkWebWindow& window, std::string_view expression,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each check returns at once: a script that awaited inside the page would never settle when a
  // page load discards its document. Between checks the main loop runs on.
  const std::string body = fmt::format("try {{ return !!({}); }} catch (e) {{ return false; }}", expression);
  std::string last = "the condition never held";
  while (std::chrono::steady_clock::now() < deadline) {
    auto held = run_script(window, body, 5s);
    if (held && *held == true) return {};
    // Keeps the latest script failure for the final message; a check that merely gave false leaves
    // the earlier text in place.
    if (!held) last = held.error();
    // Pauses about 20 ms between checks while still pumping events; the 40 ms limit is only an
    // upper bound.
    const auto next = std::chrono::steady_clock::now() + 20ms;
    pump_until([&] { return std::chrono::steady_clock::now() >= next; }, 40ms);
  }
  return std::unexpected(fmt::format("waiting for `{}`: {}", expression, last));
}

// Packs a pixel as 0xRRGGBB from tightly packed rows. With width 4, pixel (1, 2) starts at (2 * 4
// + 1) * 3 = 27. The coordinates must lie inside the image, as nothing checks them here.
std::uint32_t Image::pixel(int x, int y) const {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  return (std::uint32_t{rgb[at]} << 16) | (std::uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
}

std::expected<Image, std::string> capture(GtkWebWindow& window) {
  if (!window.gtk_window()) return std::unexpected("the window is closed");
  return capture(GTK_WIDGET(window.gtk_window()));
}

namespace {

// Walks the widget tree depth first and does not descend into a button. `forall` also visits
// internal children, which a plain `foreach` would skip.
void collect_buttons(GtkWidget* widget, gpointer out) {
  if (GTK_IS_BUTTON(widget)) {
    static_cast<std::vector<GtkButton*>*>(out)->push_back(GTK_BUTTON(widget));
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collect_buttons, out);
  }
}

// The returned list is ours to free, but its windows are borrowed. If several message dialogs are
// mapped, the last in the list is taken.
GtkMessageDialog* shown_message_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
      found = GTK_MESSAGE_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace

// Everything is read before the click, since the click may close and destroy the dialog. When no
// label equals `button` exactly, nothing is clicked and the dialog stays open.
std::expected<MessageDialogSeen, std::string> answer_message_dialog(std::string_view button,
                                                                    std::chrono::milliseconds timeout) {
  GtkMessageDialog* dialog = nullptr;
  if (!pump_until([&] { return (dialog = shown_message_dialog()) != nullptr; }, timeout)) {
    return std::unexpected("no message dialog was shown");
  }
  MessageDialogSeen seen;
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  // `g_object_get` hands out copies of the strings, which are freed below; the window title
  // further down is borrowed and must not be.
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
  seen.text = text ? text : "";
  seen.secondary_text = secondary ? secondary : "";
  g_free(text);
  g_free(secondary);
  const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
  seen.title = title ? title : "";
  seen.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  std::vector<GtkButton*> buttons;
  gtk_container_forall(GTK_CONTAINER(dialog), collect_buttons, &buttons);
  GtkButton* chosen = nullptr;
  for (GtkButton* candidate : buttons) {
    const gchar* label = gtk_button_get_label(candidate);
    if (!label) continue;
    seen.buttons.emplace_back(label);
    if (label == button) chosen = candidate;
  }
  if (!chosen) return std::unexpected(fmt::format("the dialog has no button {}", button));
  gtk_button_clicked(chosen);
  return seen;
}

// Captures the whole toplevel window even when given a widget inside it. The window must be
// realised, as it has no GDK window before that.
std::expected<Image, std::string> capture(GtkWidget* widget) {
  GdkWindow* surface = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  if (!surface) return std::unexpected("the window is not realised");
  const int width = gdk_window_get_width(surface), height = gdk_window_get_height(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
  if (!pixbuf) return std::unexpected("the display server gave no image");
  Image image{width, height, {}};
  image.rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may be padded and pixels may carry alpha, so stride and channel count decide the
      // offset. With 3 channels and a stride of 16, pixel (2, 1) starts at 16 + 6 = 22; only its
      // three colour bytes are copied.
      const guchar* p = pixels + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * channels;
      image.rgb.insert(image.rgb.end(), p, p + 3);
    }
  }
  g_object_unref(pixbuf);
  return image;
}

// A failure to create the directory is ignored here, because the save that follows then fails and
// reports the reason.
std::expected<void, std::string> save_png(const Image& image, const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // The pixbuf borrows the image's bytes without copying them, so `image` must stay unchanged
  // until the unref. The row stride is exactly width * 3, matching the packed layout.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                                               image.height, image.width * 3, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (saved) return {};
  std::string reason = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return std::unexpected(fmt::format("cannot save {}: {}", file.string(), reason));
}

}  // namespace ovx::host::gtk::testing
