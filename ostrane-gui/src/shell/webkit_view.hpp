#pragma once
// The web view that shows the page: its context (the page scheme, no stored data), its
// policies (only page addresses, no new windows, no permissions) and the inspector.

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace ostrane_gui::shell {

// A context that keeps nothing on disk and serves the page scheme.
WebKitWebContext* create_page_context();

// Receives an http or https address from a link the user clicked that asks for a new
// window (target="_blank"); called on the GTK thread.
using ExternalOpener = std::function<void(const std::string&)>;

// A view on that context, with the navigation, window and permission policies attached.
// `controlled_by_automation` only matters for WebDriver sessions. `opener` (may be null
// or empty) must outlive the view.
WebKitWebView* create_page_view(WebKitWebContext* context, bool controlled_by_automation,
                                const ExternalOpener* opener = nullptr);

// Loads one page file ("index.html") from the page scheme.
void load_page(WebKitWebView* view, std::string_view file);

// Enables the developer extras and shows the inspector.
void show_inspector(WebKitWebView* view);

}  // namespace ostrane_gui::shell
