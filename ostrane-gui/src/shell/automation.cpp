/*
 * Connects WebKit's automation signals to the existing window. allow_automation enables sessions
 * on a context; when one starts, its handler fills in the application info and connects the
 * request for a web view, which is answered with the main view.
 */
#include "automation.hpp"

#include <cstdio>
#include <cstdlib>

#include "ostrane_core/log.hpp"
#include "shared/version.hpp"

namespace ostrane_gui::shell {
namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::shell");
}

constexpr const char* kAutomationName = "ostrane-gui";

// Hands out the view already on screen instead of creating one. It is read from the shared handles
// at the time of the request, not when the signal was connected.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* handles = static_cast<std::shared_ptr<WindowHandles>*>(data);
  return (*handles)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  log()->info("Automation session started: {}", webkit_automation_session_get_id(session));
  unsigned major = 0, minor = 0, micro = 0;
  // Scanning stops after the third number: "0.9.330 (60ee8749)" gives 0, 9 and 330, and the
  // bracketed part is ignored.
  std::sscanf(kVersion, "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Passes on the same heap-held handles pointer, so it must outlive the session.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

bool launched_by_webdriver() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server && *server;
}

void allow_automation(WebKitWebContext* context, std::shared_ptr<WindowHandles> handles) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The context lives as long as the process; so does this copy of the handles.
  auto* data = new std::shared_ptr<WindowHandles>(std::move(handles));
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), data);
}

void destroy_window_on_view_close(WebKitWebView* view, GtkWindow* window) {
  // The swapped connection makes the window the handler's first argument, so gtk_widget_destroy
  // gets the window and not the view.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
}

}  // namespace ostrane_gui::shell
