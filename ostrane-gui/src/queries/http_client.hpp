#pragma once
// One HTTP(S) request per call, for the server queries: no pool, no cookies, one total
// deadline over resolving, connecting, the TLS handshake, the request and the body.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "ostrane_core/result.hpp"
#include "shared/http_status.hpp"

namespace boost::asio::ssl {
class context;
}

namespace ostrane_gui {

// What a request needs from an http or https URL.
struct HttpEndpoint {
  bool secure = false;      // https
  std::string host;         // name or address, IPv6 without brackets
  std::string port;         // as written, else "80" or "443"
  std::string host_header;  // host and explicit port as written
  std::string target;       // path ("/" when empty) and "?query" when present
  friend bool operator==(const HttpEndpoint&, const HttpEndpoint&) = default;
};

// Accepts http:// and https:// (scheme case-insensitive); user information is dropped,
// the fragment ignored.
ostrane_core::Result<HttpEndpoint> parse_http_url(std::string_view url);

enum class HttpMethod { get, post, del };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  // Sent as "X-API-Key" when present and not empty.
  std::optional<std::string> api_key;
  // Sent with content type application/json when present.
  std::optional<std::string> json_body;
};

struct HttpOptions {
  // Trust for https; null: the system's trusted roots.
  std::shared_ptr<boost::asio::ssl::context> ssl_context;
  // Total time for one request, body included.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(10);
};

struct HttpResponse {
  unsigned status = 0;
  std::string content_type;               // the Content-Type header, empty when none
  std::string body;                       // read for 2xx answers, and for others when asked to
  std::optional<std::string> body_error;  // why the body could not be read
};

// Where a request failed: before an answer's status arrived (the client could not be
// made, or the transport failed), or while reading the body.
struct HttpFailure {
  enum class Stage { client, transport } stage = Stage::transport;
  std::string text;
};

// Sends one request. The status and headers are read within the deadline; the body of a
// 2xx answer (and of any other when `read_error_body`) within the rest of it. A failure
// to read the body is reported in `body_error`, not as a failure. The API key is checked
// to be a valid header value first (a transport failure otherwise).
boost::asio::awaitable<std::variant<HttpResponse, HttpFailure>> http_send(HttpRequest request,
                                                                          HttpOptions options,
                                                                          bool read_error_body);

// The body as text: decoded with the charset of the content type (UTF-8 when none is
// named), invalid sequences replaced by U+FFFD.
std::string decode_body_text(const std::string& body, std::string_view content_type);

}  // namespace ostrane_gui
