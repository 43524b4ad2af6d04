/*
 * Runs the application from the display check to shutdown. run_shell keeps one Host on its stack
 * and passes its address to the GLib callbacks, which share the window handles and the bridge
 * through it. The first activation builds the window, connects the bridge, runs the setup and
 * loads the page; later ones bring the window forward. When the main loop ends, the shutdown step
 * runs before the signal sources, bridge and application are released.
 */
#include "shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <exception>

#include "glib_log.hpp"
#include "gtk_window.hpp"
#include "ostrane_core/log.hpp"
#include "shared/version.hpp"
#include "ui_thread.hpp"
#include "webkit_view.hpp"
#ifdef OSTRANE_AUTOMATION
#include "automation.hpp"
#endif

namespace ostrane_gui::shell {
namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::shell");
}

struct Host {
  ShellConfig config;
  WebKitWebContext* context = nullptr;
  // Shared with GtkWindowOps, which may outlive this Host and then still finds the cleared
  // pointers.
  std::shared_ptr<WindowHandles> handles = std::make_shared<WindowHandles>();
  std::shared_ptr<JsBridge> bridge;
  bool started = false;
  bool automated = false;
};

void on_window_destroy(GtkWidget*, gpointer data) {
  // Runs on the GTK thread, like the closures that read the handles, so clearing them needs no
  // lock. Detaching also drops answers still on their way to the page.
  auto* host = static_cast<Host*>(data);
  if (host->bridge) host->bridge->detach();
  host->handles->window = nullptr;
  host->handles->view = nullptr;
}

void build_window(GtkApplication* app, Host& host) {
  host.context = create_page_context();
#ifdef OSTRANE_AUTOMATION
  allow_automation(host.context, host.handles);
#endif
  WindowConfig window_config;
  window_config.title = kProductName;
  GtkWindow* window = create_app_window(app, window_config);
  // The view gets a pointer into host.config, so the config must stay in place from here on.
  WebKitWebView* view = create_page_view(host.context, host.automated, &host.config.open_external);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  host.handles->window = window;
  host.handles->view = view;
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &host);
#ifdef OSTRANE_AUTOMATION
  destroy_window_on_view_close(view, window);
#endif

  host.bridge = std::make_shared<JsBridge>(host.config.invoke);
  // Attached before setup and loading: setup receives a connected bridge, and the page's first
  // command finds its handler registered.
  host.bridge->attach(view);
  if (host.config.setup) {
    // This runs inside a GLib callback, and an exception must not unwind through C frames. After a
    // failed setup the page is still loaded.
    try {
      host.config.setup(host.bridge, std::make_shared<GtkWindowOps>(host.handles));
    } catch (const std::exception& e) {
      log()->error("Application setup failed: {}", e.what());
    }
  }
  load_page(view, host.config.start_page);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* host = static_cast<Host*>(data);
  // A second launch arrives here as another activation. The flag stays set after the window is
  // destroyed, so no second window is built.
  if (host->started) {
    if (host->handles->window) gtk_window_present(host->handles->window);
    return;
  }
  host->started = true;
  build_window(app, *host);
}

// A notification was clicked: the window comes to the front and the page opens the symbol.
void on_show_symbol(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->handles->window) gtk_window_present(host->handles->window);
  if (!host->bridge || !parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
    return;
  const char* symbol = g_variant_get_string(parameter, nullptr);
  log()->info("Notification clicked: {}", symbol);
  host->bridge->emit("notification-clicked", PageValue{{"symbol", symbol}});
}

// GLib calls this from the main loop, not from the signal handler itself, so logging and GTK calls
// are allowed.
gboolean on_stop_signal(gpointer data) {
  auto* host = static_cast<Host*>(data);
  log()->info("Stop signal received, closing the window");
  if (host->handles->window) gtk_window_close(host->handles->window);
  // Keeps the source installed, so a repeated signal is handled too and run_shell can still remove
  // it by its id.
  return G_SOURCE_CONTINUE;
}

std::string env_or_unset(const char* name) {
  // getenv returns null for an unset variable, which std::string cannot be built from.
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string("(unset)");
}

}  // namespace

ostrane_core::Error unknown_command(const std::string& name) {
  return ostrane_core::Error{"unknown command `" + name + "`"};
}

ostrane_core::Status run_shell(ShellConfig config) {
  // Comes before GTK starts, so that messages from its initialization reach the logger too.
  forward_glib_logs();
  if (!gtk_init_check(nullptr, nullptr)) {
    return ostrane_core::Error{"cannot open a display (DISPLAY=" + env_or_unset("DISPLAY") +
                               ", WAYLAND_DISPLAY=" + env_or_unset("WAYLAND_DISPLAY") + ")"};
  }
  // Claimed for the rest of the process: runtime threads that still answer or emit after
  // the loop has ended must queue their work, never run it themselves.
  claim_ui_thread();

  Host host;
  host.config = std::move(config);
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
#ifdef OSTRANE_AUTOMATION
  // Every WebDriver session starts a program of its own, even while the last one exits.
  host.automated = launched_by_webdriver();
  // Without uniqueness this process becomes its own primary instance instead of forwarding to a
  // running one.
  if (host.automated) flags = G_APPLICATION_NON_UNIQUE;
#endif
  GtkApplication* app = gtk_application_new(host.config.application_id.c_str(), flags);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &host);
  GSimpleAction* show_symbol = g_simple_action_new(kShowSymbolAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(show_symbol, "activate", G_CALLBACK(on_show_symbol), &host);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(show_symbol));
  g_object_unref(show_symbol);

  GError* error = nullptr;
  // Registering explicitly, ahead of the run, settles whether another instance already owns the
  // application id; the remote check below depends on it.
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::string text = "the application could not register: ";
    text += error ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(app);
    return ostrane_core::Error{text};
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // A non-empty text turns a second launch into an error; an empty one lets it show the running
    // window and succeed.
    if (!host.config.refused_when_running.empty()) {
      g_object_unref(app);
      return ostrane_core::Error{host.config.refused_when_running};
    }
    log()->info("{} is already running; showing its window", kProductName);
    // Run forwards the activation to the running instance and returns at once.
    g_application_run(G_APPLICATION(app), 0, nullptr);
    g_object_unref(app);
    return ostrane_core::ok_status();
  }

  const guint sigterm = g_unix_signal_add(SIGTERM, on_stop_signal, &host);
  const guint sigint = g_unix_signal_add(SIGINT, on_stop_signal, &host);
  // Blocks until the application ends, normally once its last window is gone. The command line is
  // not passed on.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);

  // Skipped when no activation came, since setup has not run then either.
  if (host.started && host.config.on_close) {
    try {
      host.config.on_close();
    } catch (const std::exception& e) {
      log()->error("Shutdown step failed: {}", e.what());
    }
  }
  // Removed only now: a stop signal during the shutdown step must not cut it short.
  g_source_remove(sigterm);
  g_source_remove(sigint);
  // Gives up this function's share; a copy kept by the setup code keeps the bridge alive.
  host.bridge.reset();
  g_object_unref(app);
  // Null when the window was never built.
  if (host.context) g_object_unref(host.context);
  if (status != 0)
    return ostrane_core::Error{"the application ended with status " + std::to_string(status)};
  return ostrane_core::ok_status();
}

}  // namespace ostrane_gui::shell
