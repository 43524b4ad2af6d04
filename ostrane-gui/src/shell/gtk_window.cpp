#include "gtk_window.hpp"

#include "ui_thread.hpp"
#include "webkit_view.hpp"

namespace ostrane_gui::shell {

GtkWindow* create_app_window(GtkApplication* app, const WindowConfig& config) {
  auto* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
  gtk_window_set_title(window, config.title.c_str());
  // The installed icon carries the application id as its name; docks and switchers use it.
  gtk_window_set_icon_name(window, g_application_get_application_id(G_APPLICATION(app)));
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_keep_above(window, FALSE);
  return window;
}

void GtkWindowOps::set_always_on_top(bool on_top) {
  post_to_ui([h = handles_, on_top] {
    if (h->window) gtk_window_set_keep_above(h->window, on_top ? TRUE : FALSE);
  });
}

void GtkWindowOps::close() {
  post_to_ui([h = handles_] {
    if (h->window) gtk_window_close(h->window);
  });
}

void GtkWindowOps::open_devtools() {
  post_to_ui([h = handles_] {
    if (h->view) show_inspector(h->view);
  });
}

void GtkWindowOps::set_title(const std::string& title) {
  post_to_ui([h = handles_, title] {
    if (h->window) gtk_window_set_title(h->window, title.c_str());
  });
}

}  // namespace ostrane_gui::shell
