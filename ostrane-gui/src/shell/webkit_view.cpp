/*
 * Builds the web view and attaches the handlers that decide what it may load, open or ask for.
 * create_page_context registers the page scheme first, create_page_view then makes a view on that
 * context with its policies connected, and only after that should load_page be called. Each
 * navigation passes through on_decide_policy, which either lets the view proceed, hands a clicked
 * link to the opener, or blocks it. The handlers run on the GTK thread.
 */
#include "webkit_view.hpp"

#include <chrono>
#include <string>

#include "compositing.hpp"
#include "ostrane_core/log.hpp"
#include "uri_scheme.hpp"

namespace ostrane_gui::shell {
namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::shell");
}

// Only the page's own files may be shown; links to anything else open nothing, except
// that a web link the user clicks to open in a new window goes to the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves responses to WebKit's default handling. This must come before the cast below,
  // since a response decision is not a navigation decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const auto* opener = static_cast<const ExternalOpener*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_page_url(uri)) {
    webkit_policy_decision_use(decision);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri && opener && *opener &&
             webkit_navigation_action_is_user_gesture(action) && is_web_address(uri)) {
    // The view's own decision is settled before control passes to the opener.
    webkit_policy_decision_ignore(decision);
    (*opener)(uri);
  } else {
    log()->info("Blocked navigation to: {}", uri ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit the decision is made; both navigation types have reached use or ignore by
  // now.
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  log()->info("Page loaded: {}", uri ? uri : "(none)");
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Null means no new view, so a window request that gets this far opens nothing.
  return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  // TRUE marks the request as answered and stops further handlers.
  return TRUE;
}

// A crashed page process leaves a blank window; load the page again, but not in a loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  using clock = std::chrono::steady_clock;
  // One value for the whole process, shared by all views. The epoch default means no reload has
  // happened yet, so the first end always reloads.
  static clock::time_point last_restart{};
  const bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
  log()->error("The page process ended: {}", crashed ? "crashed" : "memory limit exceeded");
  const auto now = clock::now();
  // Ends at 0 s and 12 s both reload; with ends at 0 s and 4 s the second leaves the page down.
  if (last_restart != clock::time_point{} && now - last_restart < std::chrono::seconds(10)) {
    log()->error("The page process ended twice within 10 seconds; not reloading");
    return;
  }
  last_restart = now;
  webkit_web_view_reload(view);
}

}  // namespace

WebKitWebContext* create_page_context() {
  // The document-viewer cache model would save little here and leaves the inspector
  // blank, so the default model stays.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_page_scheme(context);
  return context;
}

WebKitWebView* create_page_view(WebKitWebContext* context, bool controlled_by_automation,
                                const ExternalOpener* opener) {
  // Both properties can be set only during construction, hence g_object_new. The view starts with
  // a floating reference, which the container it is added to takes over.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation",
                                            controlled_by_automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  apply_compositing(settings);
  // The handler gets the pointer itself, not a copy of the function, and reads it at each
  // decision. The const_cast only fits the gpointer parameter; the handler casts back to const.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy),
                   const_cast<ExternalOpener*>(opener));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

void load_page(WebKitWebView* view, std::string_view file) {
  webkit_web_view_load_uri(view, page_url(file).c_str());
}

void show_inspector(WebKitWebView* view) {
  // create_page_view turned the extras off and the inspector needs them, so they are enabled
  // first; they stay on afterwards.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(view));
}

}  // namespace ostrane_gui::shell
