// The toolkit and the web engine alone: one window of the main window's size, set up as the
// application sets up its windows for the engine (the same environment, a menu bar above the
// view, the page's background on a one-line page), and nothing of ours. The floor under the window
// rows: what the application's first paint and resident memory cost beyond it is its own.
//
// Prints "painted-at-ns=<n> rss-kib=<n> settled-rss-kib=<n>" (the monotonic clock at the first
// painted frame, VmRSS then and two seconds later) and exits 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Last: Xlib defines macros (None, Status, Bool) that other headers would trip over.
#include <gdk/gdkx.h>
#include <X11/Xutil.h>

namespace {

GtkWidget* window = nullptr;
long long painted_at_ns = 0;
long painted_kib = 0;

long rss_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
  }
  std::fclose(status);
  return kib;
}

// The pixel the application's bench waits for, read the same way (one XGetImage).
bool painted() {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface || !gdk_window_is_viewable(surface)) return false;
  GdkDisplay* display = gdk_window_get_display(surface);
  gdk_x11_display_error_trap_push(display);
  XImage* image = XGetImage(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), gdk_window_get_width(surface) / 2,
                            gdk_window_get_height(surface) - 10, 1, 1, AllPlanes, ZPixmap);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (!image) return false;
  const bool background = !failed && (XGetPixel(image, 0, 0) & 0xffffff) == 0x09090a;
  XDestroyImage(image);
  return background;
}

gboolean settled_cb(gpointer) {
  std::printf("painted-at-ns=%lld rss-kib=%ld settled-rss-kib=%ld\n", painted_at_ns, painted_kib, rss_kib());
  std::fflush(stdout);
  std::_Exit(0);
}

gboolean poll_cb(gpointer) {
  if (!painted()) return G_SOURCE_CONTINUE;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  painted_at_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  painted_kib = rss_kib();
  g_timeout_add(2000, settled_cb, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<html><body style='background:#09090a;color:#fbfbfb;margin:0'>floor</body></html>",
                            "app://localhost/");
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 1024);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const char* label : {"File", "Edit", "View", "Help"}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), gtk_menu_item_new_with_label(label));
  }
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  g_timeout_add(2, poll_cb, nullptr);
  gtk_main();
  return 1;
}
