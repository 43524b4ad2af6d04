#pragma once
// WebDriver support, compiled in only for test builds (OSTRANE_AUTOMATION).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "gtk_window.hpp"

namespace ostrane_gui::shell {

// True when WebKitWebDriver started this process (it passes the address of its
// inspector server in WEBKIT_INSPECTOR_SERVER).
bool launched_by_webdriver();

// Lets WebDriver drive the context: sessions get the application name "ostrane-gui" and
// the program's version, and are given the main view.
void allow_automation(WebKitWebContext* context, std::shared_ptr<WindowHandles> handles);

// A session's "close window" ends the program: the view's close request destroys the
// window.
void destroy_window_on_view_close(WebKitWebView* view, GtkWindow* window);

}  // namespace ostrane_gui::shell
