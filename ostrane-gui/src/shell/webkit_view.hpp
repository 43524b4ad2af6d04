#pragma once
// The web view that shows the page: its context (the page scheme, no stored data), its
// policies (only page addresses, no new windows, no permissions) and the inspector.

#include <string_view>

#include <webkit2/webkit2.h>

namespace ostrane_gui::shell {

// A context that keeps nothing on disk and serves the page scheme.
WebKitWebContext* create_page_context();

// A view on that context, with the navigation, window and permission policies attached.
// `controlled_by_automation` only matters for WebDriver sessions.
WebKitWebView* create_page_view(WebKitWebContext* context, bool controlled_by_automation);

// Loads one page file ("index.html") from the page scheme.
void load_page(WebKitWebView* view, std::string_view file);

// Enables the developer extras and shows the inspector.
void show_inspector(WebKitWebView* view);

}  // namespace ostrane_gui::shell
