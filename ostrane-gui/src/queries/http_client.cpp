// The HTTP client of the server queries. The heavy Beast templates (HTTP over TCP and
// over TLS) live in this one file.

#include "queries/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <glib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include "ostrane_core/name_lookup.hpp"

#include "ostrane_core/tls_client.hpp"

namespace ostrane_gui {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using ostrane_core::Error;
using ostrane_core::Result;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first, so std::equal never reads past b. The casts matter because
  // tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Cuts the text from left to right into scheme, authority and target, and returns an error at the
// first part that does not fit. The fragment and any user information are dropped; the port falls
// back to the scheme's default.
Result<HttpEndpoint> parse_http_url(std::string_view url) {
  // Host and target are later written into the request as they are, so a line break here would end
  // a header line early. Bytes from 0x80 up pass.
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f)
      return Error{"invalid URL: it contains a space or control character"};
  }
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return Error{"invalid URL: relative URL without a base"};
  HttpEndpoint ep;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (iequals(scheme, "https")) {
    ep.secure = true;
  } else if (!iequals(scheme, "http")) {
    return Error{"invalid URL: unsupported scheme " + std::string(scheme)};
  }
  std::string_view rest = url.substr(scheme_end + 3);
  // The fragment goes first: the authority is ended below by a slash or question mark alone, so a
  // '#' right after the host would otherwise become part of it.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path_and_query =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // The last '@' counts, so one inside the user information does not end up in the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return Error{"invalid URL: empty host"};

  std::string_view host;
  std::string_view port;
  // An IPv6 host has colons of its own, so the port is looked for after the closing bracket. The
  // brackets are left out of ep.host but stay in ep.host_header.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error{"invalid URL: invalid IPv6 address"};
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error{"invalid URL: invalid port"};
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    // Without a colon the position is npos, and substr then takes the whole authority.
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error{"invalid URL: empty host"};
  // A colon with nothing after it counts as no port, and the default applies.
  if (!port.empty()) {
    // The order of these tests matters: at most five characters, then digits only, so stoul can
    // neither throw nor overflow. 99999 gets that far and is refused by the range.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::stoul(std::string(port)) > 65535)
      return Error{"invalid URL: invalid port number"};
  }
  ep.host = std::string(host);
  ep.port = port.empty() ? (ep.secure ? "443" : "80") : std::string(port);
  // Keeps the port as it was written, so "host:8080" is sent whole in the Host header.
  ep.host_header = std::string(authority);
  // A request target must begin with a slash: "?q=1" becomes "/?q=1", and nothing at all becomes
  // "/".
  if (path_and_query.empty() || path_and_query.front() == '?')
    ep.target = "/" + std::string(path_and_query);
  else
    ep.target = std::string(path_and_query);
  return ep;
}

// Returns valid UTF-8 for whatever body comes in: a foreign charset is converted first, then bytes
// that are still not valid are replaced.
std::string decode_body_text(const std::string& body, std::string_view content_type) {
  // The charset parameter of the media type, if any.
  std::string charset;
  // The lower-case copy serves the search alone. It has the same length, so the position found
  // also fits the original text.
  std::string lowered(content_type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (auto pos = lowered.find("charset="); pos != std::string::npos) {
    // Eight is the length of "charset=". From `text/html; Charset="ISO-8859-1"; x=y` this takes
    // the quoted name, and the steps below drop the quotes.
    auto value = std::string_view(content_type).substr(pos + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    charset = std::string(value);
  }
  std::string text = body;
  if (!charset.empty() && !iequals(charset, "utf-8") && !iequals(charset, "utf8")) {
    gsize written = 0;
    gchar* converted =
        g_convert_with_fallback(body.data(), static_cast<gssize>(body.size()), "UTF-8",
                                charset.c_str(), "\xEF\xBF\xBD", nullptr, &written, nullptr);
    // Null means the charset is unknown or the body does not fit it. The text then stays as
    // received and is repaired below.
    if (converted != nullptr) {
      text.assign(converted, written);
      g_free(converted);
    }
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  // GLib hands over strings of its own making, so each is copied and then released with g_free.
  std::string out(valid);
  g_free(valid);
  return out;
}

namespace {

using Outcome = std::variant<HttpResponse, HttpFailure>;

// Used for refused URLs and keys as well as network errors; a missing TLS context is reported as
// Stage::client instead.
HttpFailure transport_failure(std::string text) {
  return HttpFailure{HttpFailure::Stage::transport, std::move(text)};
}

// A header value may hold no control characters (tab aside): anything else could split
// the request.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// Everything one request owns, the TLS context included. Shared with the deadline
// watchdog, which may wake after the request has finished and must then find the
// objects still alive.
template <class Stream>
struct Exchange {
  // Members are built in declaration order, and make_stream dereferences tls, so tls must stay
  // declared before stream. Destruction runs the other way, and the stream goes before its
  // context.
  Exchange(const asio::any_io_executor& ex, std::shared_ptr<ssl::context> context)
      : tls(std::move(context)), timer(ex), stream(make_stream(ex)) {}

  Stream make_stream(const asio::any_io_executor& ex) {
    // A plain TCP request has a null context; this branch never touches it.
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
      return Stream(ex);
    else
      return Stream(ex, *tls);
  }

  std::shared_ptr<ssl::context> tls;
  asio::steady_timer timer;
  Stream stream;
  // Plain bools are enough here, because the request and its watchdog run on the same strand.
  bool timed_out = false;
  bool finished = false;
};

template <class Stream>
asio::awaitable<void> watchdog(std::shared_ptr<Exchange<Stream>> x) {
  // The normal end cancels the timer, which arrives here as an error. If the timer had already
  // fired when the request ended, there is no error, and `finished` tells the two cases apart.
  auto [ec] = co_await x->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec || x->finished) co_return;
  // Set before the close: closing makes the pending operation fail, and the request then reads
  // this flag to report a timeout instead of a cancelled operation.
  x->timed_out = true;
  beast::get_lowest_layer(x->stream).close();
}

std::string stage_error(bool timed_out, std::string_view stage,
                        const boost::system::error_code& ec) {
  if (timed_out) return "operation timed out";
  std::string out(stage);
  out += ": ";
  out += ec.message();
  return out;
}

// GET is returned after the switch, so a value outside the enumeration also becomes GET.
http::verb to_verb(HttpMethod m) {
  switch (m) {
    case HttpMethod::post:
      return http::verb::post;
    case HttpMethod::del:
      return http::verb::delete_;
    case HttpMethod::get:
      break;
  }
  return http::verb::get;
}

// Runs lookup, connect, TLS handshake, send and receive in order and returns at the first failure.
// ep and request are references, so the awaiting caller must keep them alive until it ends.
template <class Stream>
asio::awaitable<Outcome> exchange(std::shared_ptr<Exchange<Stream>> x, const HttpEndpoint& ep,
                                  const HttpRequest& request, bool read_error_body) {
  constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
  auto& tcp_layer = beast::get_lowest_layer(x->stream);

  // Bounded by the request's deadline: a lookup that hangs is given up with it.
  auto [rec, endpoints] = co_await ostrane_core::lookup<tcp>(
      ep.host, ep.port, x->timer.expiry() - asio::steady_timer::clock_type::now());
  if (rec) {
    // The lookup has its own limit, the time left until the deadline, and may report it before the
    // watchdog has run. Either sign counts as a timeout.
    const bool late = x->timed_out || rec == asio::error::timed_out;
    co_return transport_failure(stage_error(late, "resolve " + ep.host, rec));
  }

  auto [cec, connected] =
      co_await tcp_layer.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)connected;
  if (cec) co_return transport_failure(stage_error(x->timed_out, "connect", cec));

  if constexpr (kTls) {
    // Must come before the handshake. It gets the bare host name, without the port that
    // host_header may carry.
    if (auto ready = ostrane_core::prepare_tls_client(x->stream, ep.host); !ready)
      co_return transport_failure(ready.error());
    auto [hec] = co_await x->stream.async_handshake(ssl::stream_base::client,
                                                    asio::as_tuple(asio::use_awaitable));
    if (hec) co_return transport_failure(stage_error(x->timed_out, "TLS handshake", hec));
  }

  // 11 is Beast's way of writing HTTP/1.1.
  http::request<http::string_body> req{to_verb(request.method), ep.target, 11};
  req.set(http::field::host, ep.host_header);
  req.set(http::field::accept, "*/*");
  if (request.api_key && !request.api_key->empty()) req.set("X-API-Key", *request.api_key);
  if (request.json_body) {
    req.set(http::field::content_type, "application/json");
    req.body() = *request.json_body;
  }
  // Works out Content-Length from the body, so it has to follow the assignment above.
  req.prepare_payload();

  auto [wec, written] =
      co_await http::async_write(x->stream, req, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return transport_failure(stage_error(x->timed_out, "send", wec));

  // The header read may already take in part of the body. The same buffer must go to the body
  // read, or those bytes would be lost.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 64 MiB; a longer body makes the read fail with an error.
  parser.body_limit(64 * 1024 * 1024);
  auto [hrec, hread] = co_await http::async_read_header(x->stream, buffer, parser,
                                                        asio::as_tuple(asio::use_awaitable));
  (void)hread;
  if (hrec) co_return transport_failure(stage_error(x->timed_out, "receive", hrec));

  HttpResponse response;
  response.status = parser.get().result_int();
  if (auto it = parser.get().find(http::field::content_type); it != parser.get().end())
    response.content_type = std::string(it->value());
  const bool success = response.status >= 200 && response.status <= 299;
  // For a status outside 200 to 299 the body is read only if the caller asked for it; otherwise
  // the response carries the status and type with an empty body.
  if (success || read_error_body) {
    // A response without a body can be complete as soon as its header is read.
    if (!parser.is_done()) {
      auto [brec, bread] =
          co_await http::async_read(x->stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)bread;
      if (brec) response.body_error = stage_error(x->timed_out, "error reading the body", brec);
    }
    // After a failed body read the status and content type are still returned, with body_error
    // set, and the partial text is left out.
    if (!response.body_error) response.body = std::move(parser.get().body());
  }
  co_return response;
}

template <class Stream>
asio::awaitable<Outcome> run_exchange(const HttpEndpoint& ep, const HttpRequest& request,
                                      std::chrono::steady_clock::duration timeout,
                                      bool read_error_body, std::shared_ptr<ssl::context> tls) {
  auto ex = co_await asio::this_coro::executor;
  auto x = std::make_shared<Exchange<Stream>>(ex, std::move(tls));
  // Set before the watchdog starts and before exchange reads the expiry. One deadline covers all
  // stages: with a 10 s timeout, 3 s spent connecting leaves 7 s for the rest.
  x->timer.expires_after(timeout);
  asio::co_spawn(ex, watchdog(x), asio::detached);
  Outcome out = co_await exchange(x, ep, request, read_error_body);
  // Set before the cancel, for a watchdog whose timer has already fired.
  x->finished = true;
  x->timer.cancel();
  boost::system::error_code ignored;
  // The connection serves one request. The outcome is settled by now, so an error on closing
  // changes nothing.
  beast::get_lowest_layer(x->stream).socket().close(ignored);
  co_return out;
}

// Takes request and options by value: this coroutine's frame keeps them, and ep, alive while the
// stages below use references. URL and key are checked before any network work.
asio::awaitable<Outcome> send_on_strand(HttpRequest request, HttpOptions options,
                                        bool read_error_body) {
  auto ep = parse_http_url(request.url);
  if (!ep) co_return transport_failure(ep.error());
  if (request.api_key && !valid_header_value(*request.api_key))
    co_return transport_failure("the API key is not a valid header value");

  if (!ep->secure)
    co_return co_await run_exchange<beast::tcp_stream>(*ep, request, options.timeout,
                                                       read_error_body, nullptr);

  // A context from the caller takes precedence; the system's is made only when there is none.
  auto ctx = options.ssl_context;
  if (!ctx) {
    auto made = ostrane_core::system_tls_client_context();
    if (!made) co_return HttpFailure{HttpFailure::Stage::client, made.error()};
    ctx = *made;
  }
  co_return co_await run_exchange<beast::ssl_stream<beast::tcp_stream>>(
      *ep, request, options.timeout, read_error_body, std::move(ctx));
}

}  // namespace

asio::awaitable<std::variant<HttpResponse, HttpFailure>> http_send(HttpRequest request,
                                                                   HttpOptions options,
                                                                   bool read_error_body) {
  try {
    // Each call gets a strand of its own, so its request and watchdog never run at the same time,
    // even when several threads run the executor. Standard exceptions become a transport failure
    // instead of reaching the caller.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(
        strand, send_on_strand(std::move(request), std::move(options), read_error_body),
        asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return transport_failure(e.what());
  }
}

}  // namespace ostrane_gui
