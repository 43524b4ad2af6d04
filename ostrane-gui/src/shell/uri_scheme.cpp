/*
 * Answers requests for the page's own scheme from bundled files and classifies addresses for the
 * navigation policy. A request passes from on_page_request to resolve_page_request, which checks
 * the host, has the path decoded and vetted, and looks up the file; finish then turns the result
 * into a WebKit response. Every refusal takes the same 404 form, so the page cannot tell a
 * rejected path from a missing file. No state is kept here between requests.
 */
#include "uri_scheme.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "ostrane_core/log.hpp"

namespace ostrane_gui::shell {
namespace {

// Keys must be lower case, because mime_type_for lowers the extension before comparing. Keep the
// array size equal to the number of rows: a spare row would have an empty key, which matches a
// name ending in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMimeTypes{{
    {"html", "text/html"},       {"htm", "text/html"},       {"css", "text/css"},
    {"js", "text/javascript"},   {"mjs", "text/javascript"}, {"json", "application/json"},
    {"map", "application/json"}, {"svg", "image/svg+xml"},   {"png", "image/png"},
    {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
    {"webp", "image/webp"},      {"ico", "image/x-icon"},    {"woff2", "font/woff2"},
    {"woff", "font/woff"},       {"ttf", "font/ttf"},        {"txt", "text/plain"},
    {"wav", "audio/wav"},        {"mp3", "audio/mpeg"},
}};

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};

// The path inside the page folder, or nothing when the request must not be served.
std::optional<std::string> page_file_of(std::string_view encoded_path) {
  // The view need not end in a NUL, which GLib's C string functions require, hence the copy.
  std::string raw(encoded_path);
  // Encoded slashes would let one segment pose as several; refuse them outright.
  std::unique_ptr<char, GFreeDeleter> decoded(g_uri_unescape_string(raw.c_str(), "/\\"));
  // Null means a malformed escape or a forbidden one: "/a%2Fb" ends here.
  if (!decoded) return std::nullopt;
  std::string_view path(decoded.get());
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Both an empty path and one made only of slashes land here.
  if (path.empty()) return std::string("index.html");
  if (path.back() == '/') return std::nullopt;
  std::size_t start = 0;
  // Segments are checked after decoding, so "%2e%2e/x" is refused just like "../x". For
  // "css/app.css" (11 characters) start goes 0, 4, 12 and the loop ends; "a//b" fails on its empty
  // middle segment.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  // Copies the text out, since path points into the buffer that decoded frees on return.
  return std::string(path);
}

void finish(WebKitURISchemeRequest* request, const PageResponse& page) {
  // Static because the memory stream refers to these bytes without copying them, and WebKit may
  // read them after this function returns.
  static const char kNotFound[] = "Not Found";
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (page.status == 200 && page.body) {
    stream = g_memory_input_stream_new_from_bytes(page.body.get());
    length = static_cast<gint64>(g_bytes_get_size(page.body.get()));
  } else {
    // The size leaves out the terminating NUL: 9 bytes for "Not Found".
    stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
    length = sizeof kNotFound - 1;
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  if (page.status == 200)
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  else
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, page.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Type", page.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds its own reference to the stream and WebKit its own to the response, so only
  // the local references are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The ENCODED flag leaves percent escapes in the path, so page_file_of decodes exactly once:
  // "%252e" becomes "%2e", not a dot.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  PageResponse page;
  page.mime_type = "text/plain";
  if (parsed) {
    const char* host = g_uri_get_host(parsed);
    // Host and path belong to parsed, so the answer must be built before the unref. A missing host
    // becomes "", which fails the host check. If parsing failed, page keeps its default status of
    // 404.
    page = resolve_page_request(host ? host : "", g_uri_get_path(parsed));
    g_uri_unref(parsed);
  }
  if (page.status != 200)
    ostrane_core::logger("ostrane_gui::shell")->warn("Page file not found: {}", uri);
  finish(request, page);
}

}  // namespace

std::string page_url(std::string_view file) {
  // The file name is appended as it is, without percent-encoding.
  std::string url = std::string(kPageScheme) + "://" + kPageHost + "/";
  url += file;
  return url;
}

bool is_page_url(std::string_view url) {
  const std::string prefix = std::string(kPageScheme) + "://" + kPageHost + "/";
  return url.substr(0, prefix.size()) == prefix;
}

bool is_web_address(std::string_view url) {
  auto starts_with_ci = [url](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  if (!starts_with_ci("http://") && !starts_with_ci("https://")) return false;
  for (unsigned char c : url) {
    // Covers space, the ASCII control characters and DEL; bytes from 0x80 up pass.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last segment counts, so the dot in "v1.2/readme" is not taken for an extension.
  // "app.min.JS" gives "js".
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, mime] : kMimeTypes)
    if (e == ext) return std::string(mime);
  return "application/octet-stream";
}

PageResponse resolve_page_request(std::string_view host, std::string_view path) {
  PageResponse response;
  response.mime_type = "text/plain";
  // Status starts at 404, so each early return below is a complete refusal.
  if (host != kPageHost) return response;
  auto file = page_file_of(path);
  if (!file) return response;
  auto body = lookup_page_file(*file);
  if (!body) return response;
  response.status = 200;
  response.mime_type = mime_type_for(*file);
  response.body = std::move(body);
  return response;
}

void register_page_scheme(WebKitWebContext* context) {
  // The bundled files are registered before the scheme, so the handler is not installed ahead of
  // what it looks up.
  register_page_resources();
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace ostrane_gui::shell
