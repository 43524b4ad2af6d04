/*
 * Builds the application window and turns window requests into work for the GTK thread. Each
 * operation copies its arguments into a closure for post_to_ui. The window operations also capture
 * the shared handles and test the pointer when the closure runs, not when it is posted, so a
 * request that outlives the window finds null.
 */
#include "gtk_window.hpp"

#include "notification_text.hpp"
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
  // GDK_HINT_MIN_SIZE tells GTK which fields to read, so the others can stay zero. With the
  // defaults the window opens at 1200x800 and shrinks no further than 900x400.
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

void GtkWindowOps::show_notification(const std::string& id, const std::string& title,
                                     const std::string& body, const std::string& symbol) {
  // No window handle is needed here: the notification belongs to the application, and a new one
  // with the same id replaces the earlier one.
  post_to_ui([id, title, body, symbol] {
    GApplication* app = g_application_get_default();
    if (!app) return;
    GNotification* notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, notification_body_text(body).c_str());
    g_notification_set_priority(notification, G_NOTIFICATION_PRIORITY_HIGH);
    const std::string action = std::string("app.") + kShowSymbolAction;
    // The "s" target must match the string parameter type that run_shell gives the action, here
    // "app.show-symbol".
    g_notification_set_default_action_and_target(notification, action.c_str(), "s", symbol.c_str());
    g_application_send_notification(app, id.c_str(), notification);
    g_object_unref(notification);
  });
}

namespace {

// Carries the callback through the signal's gpointer; on_save_response frees it.
struct SaveRequest {
  std::function<void(std::optional<std::string>)> done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<SaveRequest*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Null when the choice has no local path; the caller then gets nullopt, as on cancel.
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  // Moved out first, so the request and the dialog are released before the callback runs.
  auto done = std::move(request->done);
  delete request;
  g_object_unref(dialog);
  done(std::move(path));
}

}  // namespace

void GtkWindowOps::choose_save_path(const std::string& suggested_name,
                                    std::function<void(std::optional<std::string>)> done) {
  post_to_ui([h = handles_, suggested_name, done = std::move(done)]() mutable {
    // The callback still gets its answer when the window is gone.
    if (!h->window) return done(std::nullopt);
    // The desktop's own dialog (through its portal where there is one).
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Export alerts", h->window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response),
                     new SaveRequest{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace ostrane_gui::shell
