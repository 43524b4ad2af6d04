#pragma once
// The page's own URL scheme: "ostrane://app/<file>" serves the bundled page files with
// the page's content security policy. Nothing else is reachable from the page.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "resources.hpp"

namespace ostrane_gui::shell {

inline constexpr const char* kPageScheme = "ostrane";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";

// "ostrane://app/" followed by the file's path.
std::string page_url(std::string_view file);

// True for addresses served by the page scheme (the only ones the view may navigate to).
bool is_page_url(std::string_view url);

// True for an http or https address (scheme in any case) with something after "//" and
// no white space or control characters: the only addresses handed to the user's browser.
bool is_web_address(std::string_view url);

// The MIME type sent for a file, by its extension (case-insensitive).
std::string mime_type_for(std::string_view path);

struct PageResponse {
  int status = 404;
  std::string mime_type;
  BytesPtr body;
};

// What the scheme answers for a request's host and (still percent-encoded) path:
// 200 with the file, or 404 for other hosts, missing files, folders and paths that try
// to leave the page folder. "/" is index.html.
PageResponse resolve_page_request(std::string_view host, std::string_view path);

// Registers the scheme with the context and marks it secure and CORS-enabled, which
// module scripts need.
void register_page_scheme(WebKitWebContext* context);

}  // namespace ostrane_gui::shell
